/*
 * Holds the composited image and writes flat colours into it. Both fills premultiply the colour
 * once, keep their writes inside the image and then store the same pixel everywhere. Sizes are
 * read from the image itself, so they follow a Resize at once.
 */
#include "vantu/view/canvas.h"

#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"

#include <algorithm>

Canvas::Canvas(int width, int height)
{
    Resize(width, height);
}

Canvas::~Canvas() = default;

void Canvas::Resize(int width, int height)
{
    // Throws before anything here changes.
    std::unique_ptr<Image> image(new Image(width, height));
    // The old image leaves with the local pointer at the end of this function.
    mpImage.swap(image);
    mResolution = 72.0f;
    mSafeBoundary = 0;
}

int Canvas::GetWidth() const
{
    return mpImage->GetWidth();
}

int Canvas::GetHeight() const
{
    return mpImage->GetHeight();
}

void Canvas::FillPixels(ImageOneFrame_PixelsIndicesIterator const& pixels, ColorAuc color)
{
    const Image::Pixel p = Premultiplied(color);
    Image::Pixel* out = mpImage->GetPixels();
    int const count = mpImage->GetCount();
    for (int index : pixels) {
        if (index >= 0 && index < count)
            out[index] = p;
    }
}

void Canvas::FillRect(BoundingBox<int> const& box, ColorAuc color)
{
    BoundingBox<int> b = box;
    b.Clip(mpImage->GetWidth(), mpImage->GetHeight());
    if (b.IsEmpty())
        return;
    const Image::Pixel p = Premultiplied(color);
    if (p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0) {
        // Outside what was ever written the image is zero already, and its pages may not
        // even be provided: a blank canvas stays untouched.
        BoundingBox<int> const painted = mpImage->GetPaintBox();
        // Filling columns 0 to 99 with transparent when 40 to 59 were painted writes 40 to 59
        // only.
        b = BoundingBox<int>{std::max(b.x0, painted.x0), std::max(b.y0, painted.y0),
                             std::min(b.x1, painted.x1), std::min(b.y1, painted.y1)};
        if (b.IsEmpty())
            return;
    }
    const std::size_t width = static_cast<std::size_t>(mpImage->GetWidth());
    // The pointer is used from the image's origin, not from the box's corner: row y starts at y *
    // width.
    Image::Pixel* pixels = mpImage->GetPixelsInBox(b);
    for (int y = b.y0; y <= b.y1; ++y) {
        Image::Pixel* row = pixels + static_cast<std::size_t>(y) * width;
        // x1 belongs to the box, while std::fill stops before its end pointer, hence the + 1.
        std::fill(row + b.x0, row + b.x1 + 1, p);
    }
}

BoundingBox<int> Canvas::GetBoundingBoxWithoutSafeBoundary() const
{
    int const b = mSafeBoundary;
    // A 100 × 80 canvas with a margin of 10 gives (10, 10, 89, 69).
    return BoundingBox<int>{b, b, GetWidth() - 1 - b, GetHeight() - 1 - b};
}
