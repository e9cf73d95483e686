/*
 * Exercises the canvas as the owner of one image, a resolution and a safe margin, together with
 * its two fill calls. Results are read back through GetImage() and through the image's modified
 * box, whose corners are inclusive: a 30 x 20 image spans {0, 0, 29, 19}. Resize is all or
 * nothing, giving a cleared and fully modified image or throwing with the old state intact.
 * FillRect stores premultiplied colour and leaves the modified box alone, so its caller has to see
 * to the recording.
 */
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/view/canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

// The box is {b, b, width - 1 - b, height - 1 - b}: for 940 x 740 and b = 70 the far corner is 939
// - 70 = 869 and 739 - 70 = 669. One inverted axis is enough to make it empty: at 100 x 60 and b =
// 30 y runs from 30 to 29 while x is still valid. The inverted corners are returned as they are,
// so callers must ask IsEmpty() first.
TEST(Canvas, BoxWithoutSafeBoundary)
{
    struct Row
    {
        int width, height, boundary;
        BoundingBox<int> expect;
        bool empty;
    };
    const Row rows[] = {
        {940, 740, 0, {0, 0, 939, 739}, false},
        {940, 740, 70, {70, 70, 869, 669}, false},
        {1, 1, 0, {0, 0, 0, 0}, false},
        {100, 60, 29, {29, 29, 70, 30}, false}, // the last two rows of margin meet
        {100, 60, 30, {30, 30, 69, 29}, true},  // half the smaller side: nothing left
        {100, 60, 45, {45, 45, 54, 14}, true},
    };
    for (Row const& row : rows) {
        Canvas canvas(row.width, row.height);
        canvas.mSafeBoundary = row.boundary;
        BoundingBox<int> const box = canvas.GetBoundingBoxWithoutSafeBoundary();
        EXPECT_EQ(box, row.expect) << row.width << "x" << row.height << " b=" << row.boundary;
        EXPECT_EQ(box.IsEmpty(), row.empty) << row.width << "x" << row.height << " b=" << row.boundary;
    }
}

TEST(Canvas, ResizeGivesAFreshImageAndResetsResolutionAndBoundary)
{
    Canvas canvas(30, 20);
    EXPECT_EQ(canvas.mResolution, 72.0f);
    EXPECT_EQ(canvas.mSafeBoundary, 0);
    // Leaves a state that differs from a new canvas in pixels, modified box, resolution and
    // boundary, so a Resize that skipped any of them would show.
    canvas.GetImage()->Fill(Image::Pixel{9, 9, 9, 9});
    canvas.GetImage()->ResetModified();
    canvas.mResolution = 300.0f;
    canvas.mSafeBoundary = 5;

    canvas.Resize(30, 20); // the same size still starts over
    EXPECT_EQ(canvas.mResolution, 72.0f);
    EXPECT_EQ(canvas.mSafeBoundary, 0);
    EXPECT_EQ(canvas.GetWidth(), 30);
    EXPECT_EQ(canvas.GetHeight(), 20);
    Image const& image = *canvas.GetImage();
    EXPECT_TRUE(image.IsTransparent());
    EXPECT_EQ(image.GetFillColor(), (Image::Pixel{0, 0, 0, 0}));
    EXPECT_TRUE(image.IsModified());
    EXPECT_EQ(image.GetModifiedBox(), (BoundingBox<int>{0, 0, 29, 19}));

    canvas.Resize(7, 3);
    EXPECT_EQ(canvas.GetWidth(), 7);
    EXPECT_EQ(canvas.GetHeight(), 3);
    EXPECT_EQ(canvas.GetImage()->GetModifiedBox(), (BoundingBox<int>{0, 0, 6, 2}));
}

// Sizes whose 32-bit byte count wraps (100000² × 4 is about 1.3 GB modulo 2³²) or that do
// not fit at all must fail before anything changes.
TEST(Canvas, ResizeThatCannotBeAllocatedKeepsEverything)
{
    Canvas canvas(16, 8);
    canvas.GetImage()->Fill(Image::Pixel{1, 2, 3, 4});
    canvas.mResolution = 150.0f;
    canvas.mSafeBoundary = 3;
    // Kept to compare addresses: a failed Resize must not even swap in an equal image.
    Image const* before = canvas.GetImage();

    // 46341 is the smallest side whose square exceeds the signed 32-bit range; 46341² x 4 is 18532
    // modulo 2³², a small block that would be granted if the size were computed in 32 bits.
    int const sizes[][2] = {{100000, 100000}, {46341, 46341}, {-1, 10}, {10, -5}};
    for (auto const& size : sizes) {
        EXPECT_THROW(canvas.Resize(size[0], size[1]), std::bad_alloc) << size[0] << "x" << size[1];
        EXPECT_EQ(canvas.GetImage(), before);
        EXPECT_EQ(canvas.GetWidth(), 16);
        EXPECT_EQ(canvas.GetHeight(), 8);
        EXPECT_EQ(canvas.mResolution, 150.0f);
        EXPECT_EQ(canvas.mSafeBoundary, 3);
        // Index 127 is 16 * 8 - 1, the last pixel of the old image.
        EXPECT_EQ(canvas.GetImage()->GetPixels()[127], (Image::Pixel{1, 2, 3, 4}));
    }
    EXPECT_THROW(Canvas(100000, 100000), std::bad_alloc);
}

TEST(Canvas, FillRectPremultipliesAndStaysInTheBox)
{
    struct Row
    {
        ColorAuc color;
        Image::Pixel expect;
    };
    // Channels are scaled by alpha / 255: 200 * 128 / 255 = 100.4 is stored as 100. The row with
    // alpha 0 expects zeros over the earlier 7s, so the fill replaces pixels and does not blend.
    const Row rows[] = {
        {{200, 100, 50, 128}, {100, 50, 25, 128}},
        {{255, 255, 255, 0}, {0, 0, 0, 0}},
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
        {{10, 20, 30, 255}, {10, 20, 30, 255}},
    };
    const Image::Pixel untouched{7, 7, 7, 7};
    for (Row const& row : rows) {
        Canvas canvas(6, 5);
        canvas.GetImage()->Fill(untouched);
        canvas.GetImage()->ResetModified();
        canvas.FillRect(BoundingBox<int>{1, 2, 3, 4}, row.color);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                bool const inside = x >= 1 && x <= 3 && y >= 2 && y <= 4;
                EXPECT_EQ(canvas.GetImage()->GetPixels()[x + y * 6], inside ? row.expect : untouched)
                    << x << "," << y;
            }
        EXPECT_FALSE(canvas.GetImage()->IsModified()); // the compositing records
    }

    // An empty box writes nothing; a box reaching outside is clipped.
    Canvas canvas(4, 4);
    // x0 = 3 lies right of x1 = 2, which makes the box empty.
    canvas.FillRect(BoundingBox<int>{3, 0, 2, 3}, ColorAuc{255, 0, 0, 255});
    EXPECT_TRUE(canvas.GetImage()->IsTransparent());
    // Clipped to the 4 x 4 image this leaves columns 2 and 3 of row 0, hence two red pixels.
    canvas.FillRect(BoundingBox<int>{2, -3, 9, 0}, ColorAuc{255, 0, 0, 255});
    int red = 0;
    for (int i = 0; i < 16; ++i)
        red += canvas.GetImage()->GetPixels()[i].r == 255;
    EXPECT_EQ(red, 2);
}

TEST(Canvas, FillPixelsWritesTheListedPixelsOnly)
{
    Canvas canvas(5, 4);
    const Image::Pixel untouched{0, 0, 0, 0};

    // Only the sentinel: nothing.
    int const sentinelOnly[] = {0};
    canvas.FillPixels(ImageOneFrame_PixelsIndicesIterator(sentinelOnly, 1, 5, 4),
                      ColorAuc{200, 100, 50, 128});
    EXPECT_TRUE(canvas.GetImage()->IsTransparent());

    // The sentinel (index 0 here, a real pixel) is not written; -1 is skipped.
    int const list[] = {0, 7, -1, 19, 3};
    canvas.FillPixels(ImageOneFrame_PixelsIndicesIterator(list, 5, 5, 4), ColorAuc{200, 100, 50, 128});
    const Image::Pixel written{100, 50, 25, 128};
    for (int i = 0; i < 20; ++i) {
        bool const listed = i == 7 || i == 19 || i == 3;
        EXPECT_EQ(canvas.GetImage()->GetPixels()[i], listed ? written : untouched) << i;
    }
}

} // namespace
