/*
 * Keeps the state that brushes share: the target images, the stroke flag, and the scale and offset
 * relating screen to canvas. Forced values wait in their own fields, and Update picks between them
 * and the viewport's, so SetScale, SetOffset and ResetScale take effect only at the next Update.
 * An override that skips this Update leaves size, scale, offset and frame counter untouched.
 */
#include "vantu/brushes/brush.h"

#include "vantu/image/image.h"
#include "vantu/view/viewport.h"

Brush::Brush(Mouse const* mouse, Viewport* viewport)
    : mpMouse(mouse)
    , mpViewport(viewport)
{
    // The viewport is read without a test, so it must not be null.
    Coord2d<int> const size = viewport->GetCanvasSize();
    mWidth = size.x;
    mHeight = size.y;
}

Brush::~Brush() = default;

void Brush::StartDrawing()
{
    mDirtyBox.Reset();
    mIsDrawing = true;
    mFrameCounter = 0;
    // Listeners run last, so they already see the stroke in progress with an empty dirty box.
    mOnStartDrawing.Process();
}

void Brush::FinishDrawing()
{
    mIsDrawing = false;
}

void Brush::FinishDrawingImmediately()
{
    mIsDrawing = false;
}

bool Brush::IsDrawing() const
{
    return mIsDrawing;
}

void Brush::Update()
{
    ++mFrameCounter;
    // The target image's size replaces one taken from a one-frame image.
    if (mpImage) {
        mWidth = mpImage->GetWidth();
        mHeight = mpImage->GetHeight();
    }
    if (mFixedScale > 0.0f) {
        mScale = mFixedScale;
        mInvScale = 1.0f / mFixedScale;
    } else {
        mScale = mpViewport->mScale;
        mInvScale = mpViewport->mInverseScale;
    }
    mOffset = mHasFixedOffset ? mFixedOffset : mpViewport->mOffset;
}

void Brush::Draw() {}

RenderPoints* Brush::GenerateCursor()
{
    return nullptr;
}

void Brush::IncreaseBrushSize() {}

void Brush::DecreaseBrushSize() {}

void Brush::SetImage(Image* image)
{
    mpImage = image;
    // A null image leaves the last known size in place.
    if (image) {
        mWidth = image->GetWidth();
        mHeight = image->GetHeight();
    }
}

void Brush::SetImageOneFrame(ImageOneFrame* frame)
{
    mpImageOneFrame = frame;
    if (frame) {
        mWidth = frame->GetWidth();
        mHeight = frame->GetHeight();
    }
}

void Brush::SetScale(float scale)
{
    mFixedScale = scale;
}

void Brush::SetOffset(Coord2d<float> offset)
{
    mFixedOffset = offset;
    mHasFixedOffset = true;
}

void Brush::ResetScale()
{
    mFixedScale = -1.0f;
    mHasFixedOffset = false;
}

void Brush::AddOnStartDrawingCallback(std::function<void()> f, bool callNow)
{
    mOnStartDrawing.Add(f);
    if (callNow && mIsDrawing)
        f();
}

void Brush::AddCursorPoint(float x, float y)
{
    unsigned char c = 255;
    Image const* view = mpViewport ? mpViewport->mpViewportImage : nullptr;
    if (view && x > 0.0f && y > 0.0f && x < static_cast<float>(view->GetWidth()) &&
        y < static_cast<float>(view->GetHeight())) {
        // Truncation picks the pixel: at width 100, the point (3.7, 2.2) reads index 203.
        Image::Pixel const& p =
            view->GetPixels()[static_cast<int>(x) + static_cast<int>(y) * view->GetWidth()];
        if (int(p.r) + int(p.g) + int(p.b) > 500)
            c = 0;
    }
    mCursor.Add(x, y, c, c, c, 255);
}
