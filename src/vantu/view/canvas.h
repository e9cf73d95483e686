#pragma once

#include "vantu/image/bounding_box.h"
#include "vantu/image/color.h"

#include <memory>

class Image;
class ImageOneFrame_PixelsIndicesIterator;

// The artwork image that the layers are composited into and the viewport shows, with the
// artwork's print resolution and the width of its safe boundary: the margin on every side
// that painting may reach but that saving, copying and exporting crop away.
class Canvas
{
public:
    // Throws std::bad_alloc when the image cannot be had.
    Canvas(int width, int height);
    virtual ~Canvas();

    Canvas(Canvas const&) = delete;
    Canvas& operator=(Canvas const&) = delete;

    // A fresh, fully transparent image of the new size (whole image modified), resolution
    // 72 and no safe boundary. The new image is built before the old one goes: on
    // std::bad_alloc the old image, resolution and safe boundary stay as they were.
    // The image object changes; pointers to the old one are stale afterwards.
    void Resize(int width, int height);

    Image* GetImage() { return mpImage.get(); }
    Image const* GetImage() const { return mpImage.get(); }
    int GetWidth() const;
    int GetHeight() const;

    // Write the straight colour, premultiplied, into the listed pixels (entries 1 .. last;
    // negative and out-of-image entries are skipped) or into every pixel of the box
    // (clipped to the image). Record no modification: the compositing does that.
    void FillPixels(ImageOneFrame_PixelsIndicesIterator const& pixels, ColorAuc color);
    void FillRect(BoundingBox<int> const& box, ColorAuc color);

    // The artwork area without the margin, (b, b, width - 1 - b, height - 1 - b); empty
    // when the margin takes more than half a side.
    BoundingBox<int> GetBoundingBoxWithoutSafeBoundary() const;

    // Print resolution in dots per inch.
    float mResolution = 72.0f;
    // Width of the safe boundary in pixels, the same on all four sides.
    int mSafeBoundary = 0;

private:
    std::unique_ptr<Image> mpImage;
};
