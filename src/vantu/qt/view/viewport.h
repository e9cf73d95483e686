#pragma once

#include "vantu/image/coord2d.h"

class Image;

// The view transform of the canvas on screen:
//   canvas position = screen position * mInverseScale - mOffset
//   screen position = (canvas position + mOffset) * mScale
// and the picture of the view (mpViewportImage, one pixel per screen pixel), which the
// brush cursors sample for contrast. The public fields are read without a lock by the
// code that runs the brushes.
class Viewport
{
public:
    // A view of a canvas of the given size at scale 1, offset (0, 0), with an empty
    // view picture.
    Viewport(int canvasWidth, int canvasHeight);
    virtual ~Viewport();

    Viewport(Viewport const&) = delete;
    Viewport& operator=(Viewport const&) = delete;

    // Width and height of the canvas shown.
    Coord2d<int> GetCanvasSize() const;
    void SetCanvasSize(int width, int height);

    Image* mpViewportImage = nullptr;  // owned
    Coord2d<float> mOffset{0.0f, 0.0f};
    float mScale = 1.0f;
    float mInverseScale = 1.0f;

private:
    Coord2d<int> mCanvasSize{0, 0};
};
