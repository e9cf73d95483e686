/*
 * Owns the view picture from construction to destruction and keeps the canvas size as a plain
 * value, stored without any check.
 */
#include "vantu/qt/view/viewport.h"

#include "vantu/image/image.h"

Viewport::Viewport(int canvasWidth, int canvasHeight)
    : mpViewportImage(new Image())
    , mCanvasSize{canvasWidth, canvasHeight}
{
}

Viewport::~Viewport()
{
    delete mpViewportImage;
}

Coord2d<int> Viewport::GetCanvasSize() const
{
    return mCanvasSize;
}

void Viewport::SetCanvasSize(int width, int height)
{
    mCanvasSize = Coord2d<int>{width, height};
}
