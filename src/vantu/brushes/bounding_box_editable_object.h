#pragma once

#include "vantu/image/bounding_box.h"
#include "vantu/image/coord2d.h"

// An object the vector editor's bounding-box editing transforms: editable strokes,
// placed pictures and the first-frame particle state of a stroke.
class BoundingBoxEditableObject
{
public:
    virtual ~BoundingBoxEditableObject() = default;
    // Axis-aligned box of the object's points.
    virtual BoundingBox<float> GetBoundingBox() = 0;
    // Box of the points turned by angle about centre, relative to centre; with centred,
    // shifted by its own middle so that it is symmetric about 0.
    virtual BoundingBox<float> GetRotatedBoundingBox(Coord2d<int> centre, bool centred, float angle) = 0;
    virtual void Move(Coord2d<float> delta) = 0;
    // Coordinates relative to centre are divided by scale and turned by angle.
    virtual void ScaleRotate(float scale, float angle, Coord2d<float> centre) = 0;
    // In the frame turned by angle, divides the first coordinate (axis 0), the second
    // (axis 1) or both (axis -1) by scale.
    virtual void ScaleAxis(int axis, float scale, float angle, Coord2d<float> centre) = 0;
};
