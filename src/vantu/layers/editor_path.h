#pragma once

#include "vantu/brushes/bounding_box_editable_object.h"
#include "vantu/brushes/strings.h"
#include "vantu/image/coord2d.h"
#include "vantu/layers/editor_path_paint_params.h"
#include "vantu/layers/editor_point.h"
#include "vantu/view/mouse.h"

#include <memory>
#include <vector>

class Viewport;

// The stroke of an editable layer: its control points, the curve sampled through them,
// the particle chain and pointer state of its first frame, the seed and view zoom of the
// recording and the paint parameters, which is all a replay through the generative
// brush needs. Points, curve and first-frame state are in canvas pixels; the snap and
// falloff lengths are screen pixels at the viewport's current zoom.
// Not locked: used on the GUI thread; the repaint thread works on its own copy.
class EditorPath : public BoundingBoxEditableObject
{
public:
    explicit EditorPath(Viewport* viewport);
    // Deep copies. Assignment keeps this path's viewport and its first-frame string
    // object (the contents are copied into it), so box editors aimed at it stay valid.
    EditorPath(EditorPath const& other);
    EditorPath& operator=(EditorPath const& other);
    ~EditorPath() override;

    // Uniform Catmull-Rom through the points, 10 samples per segment plus the last point.
    void UpdateCurve();
    // Recomputes every snap flag from angles and screen lengths, then the curve.
    void DetectSnapPoints();
    void ComputePointAngles();
    void ComputeCornerAngles();

    // The first-frame chain and pointer, converted from screen to canvas units.
    void SetFirstFrameString(StringVec const& src, float scale, Coord2d<float> offset);
    // Restores a saved first-frame chain as it is.
    void CopyFirstFrameString(StringVec const& src);
    void SetFirstFrameMouse(Mouse const& src, float scale, Coord2d<float> offset);

    // The soft-drag list of the point at index: from the snap point before it to the snap
    // point after it, in point order, each with its distance from the grabbed point.
    void ComputeFalloffList(int index, std::vector<EditorPathDistPoint>& out);
    // Moves the listed points by delta fading to nothing at the list's ends; the grabbed
    // point moves by the whole delta.
    void MovePointWithFalloff(std::vector<EditorPathDistPoint> const& list, int index, Coord2d<float> delta);
    // Indices of the points (snap points only, with snapOnly) whose screen position
    // (point + viewOffset) * zoom lies closer than radius to screenPos.
    void FindPointsNear(int radius, bool snapOnly, Coord2d<float> screenPos, float zoom,
                        Coord2d<float> viewOffset, std::vector<int>& out) const;
    // Follows a canvas resize: without scale the stroke keeps its place relative to the
    // centre; with scale the old area inside oldMargin maps onto the new one.
    void Resize(int oldWidth, int oldHeight, int newWidth, int newHeight, bool scale, int oldMargin,
                int newMargin);

    // Exchanges what a resize changes (points, curve, first-frame string and pointer,
    // seed, view scale) with the other path; the paint parameters and viewport stay.
    void SwapGeometry(EditorPath& other) noexcept;

    BoundingBox<float> GetBoundingBox() override;
    BoundingBox<float> GetRotatedBoundingBox(Coord2d<int> centre, bool centred, float angle) override;
    void Move(Coord2d<float> delta) override;
    void ScaleRotate(float scale, float angle, Coord2d<float> centre) override;
    void ScaleAxis(int axis, float factor, float angle, Coord2d<float> centre) override;

    Viewport* mpViewport; // not owned; null maps canvas to screen unchanged
    std::vector<EditorPoint> mPoints;
    std::vector<Coord2d<float>> mCurve;
    std::vector<float> mSegmentLengths;
    std::unique_ptr<StringVec> mpFirstFrameString;
    std::unique_ptr<Mouse> mpFirstFrameMouse;
    unsigned mStringSeed = 0;
    float mViewportScale = 1.0f;
    EditorPathPaintParams mPaintParams;

private:
    void ComputeSegmentLengths();
    Coord2d<float> ToScreen(EditorPoint const& p) const;
};

// delta weighted by 0.5 + 0.5 cos(pi t): the whole delta at t = 0, half at 0.5, none at 1.
Coord2d<float> CosineFalloff(Coord2d<float> delta, float t);
