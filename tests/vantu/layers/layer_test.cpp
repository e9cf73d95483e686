// Bitmap and editable layers: thumbnails, the quality marker, resizing and duplication.
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/view/mouse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

using Pixel = Image::Pixel;

Pixel& at(Image& image, int x, int y)
{
    return image.GetPixels()[static_cast<std::size_t>(y) * image.GetWidth() + x];
}

std::vector<Pixel> bytes_of(Image const& image)
{
    return std::vector<Pixel>(image.GetPixels(), image.GetPixels() + image.GetCount());
}

void fill_rect(Image& image, int x0, int y0, int w, int h, Pixel p)
{
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            at(image, x, y) = p;
}

TEST(LayerBitmap, NewLayerDefaultsAndThumbnailSizes)
{
    struct Row
    {
        int w, h, tw, th;
    };
    // The longer side 28, or 27 where the single-precision product falls just short; a
    // small layer gets a thumbnail larger than itself.
    const Row rows[] = {{800, 600, 28, 21}, {3000, 2000, 27, 18}, {20, 10, 28, 14}, {1, 1, 28, 28}};
    for (Row const& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
        LayerBitmap layer(r.w, r.h, 0);
        EXPECT_EQ(layer.GetThumbnail()->GetWidth(), r.tw);
        EXPECT_EQ(layer.GetThumbnail()->GetHeight(), r.th);
        EXPECT_EQ(layer.GetImage()->GetWidth(), r.w);
        EXPECT_EQ(layer.mName, "Layer 1");
        EXPECT_EQ(layer.mOpacity, 1.0f);
        EXPECT_TRUE(layer.mVisible);
        EXPECT_EQ(layer.mBlendMode, ColorMixMode::NORMAL);
        EXPECT_EQ(layer.GetType(), LayerType::BITMAP);
        EXPECT_TRUE(layer.GetDoRender());
    }
    EXPECT_EQ(LayerBitmap(4, 4, 41).mName, "Layer 42");
}

// Every thumbnail pixel is a layer pixel, also when the thumbnail is larger than the layer,
// and the sampling reaches the layer's last row and column.
TEST(LayerBitmap, ThumbnailSamplesInsideTheLayer)
{
    int const sizes[][2] = {{20, 10}, {1, 1}, {3, 27}, {800, 600}};
    for (auto const& s : sizes) {
        int const w = s[0];
        int const h = s[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        LayerBitmap layer(w, h, 0);
        Image& image = *layer.GetImage();
        // Each pixel names its own column and row (x + 1, y + 1; 0 is never a pixel).
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                at(image, x, y) = Pixel{static_cast<unsigned char>(x % 250 + 1),
                                        static_cast<unsigned char>(y % 250 + 1), 0, 255};
        image.AddModifiedRect(BoundingBox<int>{0, 0, w - 1, h - 1});

        Image& thumb = *layer.GetThumbnail();
        int maxX = 0;
        int maxY = 0;
        for (int y = 0; y < thumb.GetHeight(); ++y) {
            for (int x = 0; x < thumb.GetWidth(); ++x) {
                const Pixel p = at(thumb, x, y);
                ASSERT_EQ(p.a, 255) << "thumbnail pixel " << x << "," << y << " sampled nothing";
                ASSERT_GE(p.r, 1);
                ASSERT_GE(p.g, 1);
                maxX = std::max(maxX, p.r - 1);
                maxY = std::max(maxY, p.g - 1);
            }
        }
        // A thumbnail larger than the layer shows every last row and column.
        if (thumb.GetWidth() > w && thumb.GetHeight() > h) {
            EXPECT_EQ(maxX, w - 1);
            EXPECT_EQ(maxY, h - 1);
        }
    }
}

class LayerEditableTest : public testing::Test
{
protected:
    Mouse mMouse;
};

// The marker sits in the thumbnail's top-right corner while the layer is high quality: a
// transparent thumbnail pixel takes it as it is, an opaque one is brightened per channel
// and capped at 255. Clearing the layer drops it.
TEST_F(LayerEditableTest, QualityMarkerOnTransparentAndOpaquePixels)
{
    LayerEditable layer(800, 600, 3, &mMouse, nullptr);
    ASSERT_TRUE(LayerEditable::sMarkerImage);
    Image const& marker = *LayerEditable::sMarkerImage;
    ASSERT_EQ(marker.GetWidth(), 8);
    ASSERT_EQ(marker.GetHeight(), 8);
    EXPECT_EQ(layer.GetType(), LayerType::VECTOR);

    Image& thumb = *layer.GetThumbnail();
    int const tw = thumb.GetWidth();
    const std::vector<Pixel> plain = bytes_of(thumb);

    layer.mHighQuality = true;
    layer.UpdateThumbnail();
    for (int y = 0; y < thumb.GetHeight(); ++y) {
        for (int x = 0; x < tw; ++x) {
            const Pixel got = at(thumb, x, y);
            bool const inCorner = x >= tw - 8 && y < 8;
            const Pixel m = inCorner ? marker.GetPixels()[y * 8 + x - (tw - 8)] : Pixel{0, 0, 0, 0};
            const Pixel want = inCorner && m.a > 0 ? m : plain[static_cast<std::size_t>(y) * tw + x];
            ASSERT_EQ(got, want) << x << "," << y;
        }
    }

    // An opaque grey layer: each channel min(grey + marker, 255), alpha 255.
    const Pixel grey{90, 160, 230, 255};
    layer.GetImage()->Fill(grey);
    layer.GetImage()->AddModifiedRect(BoundingBox<int>{0, 0, 799, 599});
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const Pixel m = marker.GetPixels()[y * 8 + x];
            const Pixel got = at(thumb, tw - 8 + x, y);
            if (m.a == 0) {
                EXPECT_EQ(got, grey);
                continue;
            }
            EXPECT_EQ(got.a, 255);
            EXPECT_EQ(got.r, std::min(255, grey.r + m.r)) << x << "," << y;
            EXPECT_EQ(got.g, std::min(255, grey.g + m.g)) << x << "," << y;
            EXPECT_EQ(got.b, std::min(255, grey.b + m.b)) << x << "," << y;
        }
    }
    EXPECT_EQ(at(thumb, 0, 10), grey);

    layer.Clear();
    EXPECT_FALSE(layer.mHighQuality);
    for (Pixel const& p : bytes_of(thumb))
        ASSERT_EQ(p, (Pixel{0, 0, 0, 0}));
}

// A thumbnail narrower and lower than the marker gets only the part that fits.
TEST_F(LayerEditableTest, MarkerOnATinyThumbnail)
{
    LayerEditable layer(10, 140, 0, &mMouse, nullptr); // thumbnail 2 × 28
    Image& thumb = *layer.GetThumbnail();
    ASSERT_EQ(thumb.GetWidth(), 2);
    layer.mHighQuality = true;
    layer.UpdateThumbnail();
    Image const& marker = *LayerEditable::sMarkerImage;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 2; ++x) {
            const Pixel m = marker.GetPixels()[y * 8 + 6 + x];
            if (m.a > 0) {
                EXPECT_EQ(at(thumb, x, y), m);
            }
        }
}

struct ResizeCase
{
    char const* name;
    int w, h, m1;          // old layer size and safe boundary
    int width, height, m2; // new artwork size and safe boundary
};

void PrintTo(ResizeCase const& c, std::ostream* os)
{
    *os << c.name;
}

class LayerResize : public testing::TestWithParam<ResizeCase>
{};

// Four coloured blocks at the corners of the old artwork area land at the corners of the
// new one; the new margin stays empty.
TEST_P(LayerResize, MapsTheArtworkCorners)
{
    const ResizeCase c = GetParam();
    LayerBitmap layer(c.w, c.h, 0);
    Image& image = *layer.GetImage();
    int const b = 12; // block side
    int const ax0 = c.m1, ay0 = c.m1, ax1 = c.w - 1 - c.m1, ay1 = c.h - 1 - c.m1;
    const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    fill_rect(image, ax0, ay0, b, b, red);
    fill_rect(image, ax1 - b + 1, ay0, b, b, green);
    fill_rect(image, ax0, ay1 - b + 1, b, b, blue);
    fill_rect(image, ax1 - b + 1, ay1 - b + 1, b, b, white);
    image.AddModifiedRect(BoundingBox<int>{0, 0, c.w - 1, c.h - 1});

    layer.Resize(c.width, c.height, false, c.m1, c.m2);

    int const fw = c.width + 2 * c.m2;
    int const fh = c.height + 2 * c.m2;
    ASSERT_EQ(image.GetWidth(), fw);
    ASSERT_EQ(image.GetHeight(), fh);
    int tw = 0, th = 0;
    LayerBitmap::ThumbnailSize(fw, fh, &tw, &th);
    EXPECT_EQ(layer.GetThumbnail()->GetWidth(), tw);
    EXPECT_EQ(layer.GetThumbnail()->GetHeight(), th);

    int const nx0 = c.m2, ny0 = c.m2, nx1 = fw - 1 - c.m2, ny1 = fh - 1 - c.m2;
    int const in = 3; // inside a scaled block, clear of its smoothed edge
    auto expect_near = [&](int x, int y, Pixel want) {
        const Pixel p = at(image, x, y);
        EXPECT_GE(p.a, 230) << x << "," << y;
        for (int k = 0; k < 3; ++k) {
            const int got = (&p.r)[k];
            const int w = (&want.r)[k];
            EXPECT_NEAR(got, w, 25) << "channel " << k << " at " << x << "," << y;
        }
    };
    expect_near(nx0 + in, ny0 + in, red);
    expect_near(nx1 - in, ny0 + in, green);
    expect_near(nx0 + in, ny1 - in, blue);
    expect_near(nx1 - in, ny1 - in, white);
    if (c.m2 > 0) {
        EXPECT_EQ(at(image, nx0 - in, ny0 - in).a, 0);
        EXPECT_EQ(at(image, nx1 + in, ny1 + in).a, 0);
    }
    // The middle of the artwork stays transparent.
    EXPECT_EQ(at(image, fw / 2, fh / 2).a, 0);
}

INSTANTIATE_TEST_SUITE_P(Margins, LayerResize,
                         testing::Values(ResizeCase{"margin_70_to_0", 940, 740, 70, 800, 600, 0},
                                         ResizeCase{"margin_0_to_100", 800, 600, 0, 800, 600, 100},
                                         ResizeCase{"grow_margin_70_to_0", 940, 740, 70, 1600, 1200, 0},
                                         ResizeCase{"grow_margin_0_to_100", 400, 300, 0, 800, 600, 100},
                                         ResizeCase{"shrink_margin_70_to_0", 940, 740, 70, 400, 300, 0},
                                         ResizeCase{"shrink_margin_0_to_100", 800, 600, 0, 400, 300, 100}),
                         [](testing::TestParamInfo<ResizeCase> const& info) {
                             return std::string(info.param.name);
                         });

// A resize whose new image cannot be had leaves image, thumbnail and their listeners as
// they were, whether the scaled copy or the layer image fails.
TEST(LayerBitmap, FailedResizeLeavesTheLayerUnchanged)
{
    struct Row
    {
        char const* name;
        int width, height, m1, m2;
    };
    const Row rows[] = {
        // The scaled copy is fine; the layer image (60010 × 60010 pixels) cannot be had.
        {"layer image", 10, 10, 0, 30000},
        // The scaled copy cannot be made: its width would not fit an int.
        {"scaled copy", 2000000000, 10, 2, 0},
    };
    for (Row const& r : rows) {
        SCOPED_TRACE(r.name);
        LayerBitmap layer(20, 10, 0);
        Image& image = *layer.GetImage();
        fill_rect(image, 2, 3, 5, 4, Pixel{10, 20, 30, 255});
        image.AddModifiedRect(BoundingBox<int>{0, 0, 19, 9});
        int panelCalls = 0;
        layer.GetThumbnail()->AddOnModifiedCallback([&panelCalls](BoundingBox<int> const&) { ++panelCalls; },
                                                    false);
        Image* const thumbBefore = layer.GetThumbnail();
        const std::vector<Pixel> pixels = bytes_of(image);
        const std::vector<Pixel> thumbPixels = bytes_of(*thumbBefore);

        EXPECT_THROW(layer.Resize(r.width, r.height, false, r.m1, r.m2), std::bad_alloc);

        EXPECT_EQ(image.GetWidth(), 20);
        EXPECT_EQ(image.GetHeight(), 10);
        EXPECT_EQ(bytes_of(image), pixels);
        ASSERT_EQ(layer.GetThumbnail(), thumbBefore);
        EXPECT_EQ(thumbBefore->GetWidth(), 28);
        EXPECT_EQ(thumbBefore->GetHeight(), 14);
        EXPECT_EQ(bytes_of(*thumbBefore), thumbPixels);

        // Still wired: a change of the pixels reaches the thumbnail and the panel.
        panelCalls = 0;
        at(image, 0, 0) = Pixel{255, 255, 255, 255};
        image.AddModifiedRect(BoundingBox<int>{0, 0, 0, 0});
        EXPECT_EQ(at(*layer.GetThumbnail(), 0, 0), (Pixel{255, 255, 255, 255}));
        EXPECT_EQ(panelCalls, 1);
    }
}

// After a successful resize the panel's thumbnail listeners are still told.
TEST(LayerBitmap, ResizeKeepsThumbnailListeners)
{
    LayerBitmap layer(100, 50, 0);
    int calls = 0;
    layer.GetThumbnail()->AddOnModifiedCallback([&calls](BoundingBox<int> const&) { ++calls; }, false);
    layer.Resize(200, 200, true, 0, 0);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(layer.GetThumbnail()->GetWidth(), 28);
    EXPECT_EQ(layer.GetThumbnail()->GetHeight(), 28);
}

// Duplicating takes parameter values (the fields follow at UpdateParameters) and pixels,
// not the name or id.
TEST(LayerBitmap, CopyFromTakesValuesAndPixels)
{
    LayerBitmap source(6, 4, 0);
    LayerBitmap copy(6, 4, 1);
    source.mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.25f);
    source.mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(false);
    source.mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(ColorMixMode::SCREEN);
    source.UpdateParameters();
    fill_rect(*source.GetImage(), 1, 1, 3, 2, Pixel{40, 50, 60, 200});

    copy.CopyFrom(source);
    EXPECT_EQ(bytes_of(*copy.GetImage()), bytes_of(*source.GetImage()));
    EXPECT_EQ(copy.mName, "Layer 2");
    EXPECT_EQ(copy.GetId(), 1);
    EXPECT_EQ(copy.mOpacity, 1.0f); // not yet applied
    EXPECT_TRUE(copy.UpdateParameters());
    EXPECT_EQ(copy.mOpacity, 0.25f);
    EXPECT_EQ(copy.GetImage()->opacity, 0.25f);
    EXPECT_FALSE(copy.mVisible);
    EXPECT_EQ(copy.mBlendMode, ColorMixMode::SCREEN);

    LayerBitmap other(5, 4, 2);
    EXPECT_THROW(other.CopyFrom(source), std::invalid_argument);
}

// A duplicated editable layer owns its own stroke: changing the copy's points or particle
// string leaves the original alone, and the copy's box editors aim at the copy.
TEST_F(LayerEditableTest, CopyFromIsDeep)
{
    LayerEditable source(64, 48, 0, &mMouse, nullptr);
    LayerEditable copy(64, 48, 1, &mMouse, nullptr);
    EditorPath& path = *source.mpPath;
    for (int i = 0; i < 5; ++i) {
        EditorPoint p{};
        p.x = 10.0f + 5.0f * i;
        p.y = 20.0f + 2.0f * i;
        p.mbut = 1;
        p.type = 1;
        path.mPoints.push_back(p);
    }
    path.UpdateCurve();
    path.mpFirstFrameString->x[7] = 33.0f;
    path.mStringSeed = 1234;
    path.mViewportScale = 2.0f;
    source.mpStrokeBoxEditor->mpObject = &path;
    source.mpStrokeBoxEditor->UpdateFromObject();
    source.mpStrokeBoxEditor->mScaleX = 1.5f;
    source.mpStringBoxEditor->mpObject = path.mpFirstFrameString.get();
    source.mHighQuality = true;
    fill_rect(*source.GetImage(), 3, 3, 4, 4, Pixel{1, 2, 3, 4});

    copy.CopyFrom(source);
    EditorPath& copied = *copy.mpPath;
    ASSERT_NE(&copied, &path);
    ASSERT_EQ(copied.mPoints.size(), 5u);
    EXPECT_EQ(copied.mCurve.size(), path.mCurve.size());
    EXPECT_EQ(copied.mStringSeed, 1234u);
    EXPECT_EQ(copied.mViewportScale, 2.0f);
    EXPECT_EQ(copied.mpFirstFrameString->x[7], 33.0f);
    EXPECT_EQ(copy.mpStrokeBoxEditor->mpObject, &copied);
    EXPECT_EQ(copy.mpStringBoxEditor->mpObject, copied.mpFirstFrameString.get());
    EXPECT_EQ(copy.mpStrokeBoxEditor->mScaleX, 1.5f);
    ASSERT_EQ(copy.mpStrokeBoxEditor->mHandles.size(), source.mpStrokeBoxEditor->mHandles.size());
    for (std::size_t i = 0; i < copy.mpStrokeBoxEditor->mHandles.size(); ++i) {
        EXPECT_EQ(copy.mpStrokeBoxEditor->mHandles[i].x, source.mpStrokeBoxEditor->mHandles[i].x);
        EXPECT_EQ(copy.mpStrokeBoxEditor->mHandles[i].y, source.mpStrokeBoxEditor->mHandles[i].y);
    }
    EXPECT_TRUE(copy.mHighQuality);
    EXPECT_EQ(bytes_of(*copy.GetImage()), bytes_of(*source.GetImage()));

    copied.mPoints[0].x = -100.0f;
    copied.mPoints.pop_back();
    copied.mpFirstFrameString->x[7] = -1.0f;
    copy.mpStrokeBoxEditor->Move(Coord2d<float>{5.0f, 5.0f});
    EXPECT_EQ(path.mPoints.size(), 5u);
    EXPECT_EQ(path.mPoints[0].x, 10.0f);
    EXPECT_EQ(path.mpFirstFrameString->x[7], 33.0f);
    EXPECT_EQ(path.mPoints[1].x, 15.0f);
}

// Clearing an editable layer empties its stroke as well as its pixels.
TEST_F(LayerEditableTest, ClearEmptiesThePath)
{
    LayerEditable layer(32, 32, 0, &mMouse, nullptr);
    EditorPoint p{};
    p.x = 4.0f;
    layer.mpPath->mPoints.assign(3, p);
    layer.mpPath->UpdateCurve();
    layer.mpStrokeBoxEditor->mpObject = layer.mpPath.get();
    fill_rect(*layer.GetImage(), 0, 0, 32, 32, Pixel{9, 9, 9, 9});
    layer.Clear();
    EXPECT_TRUE(layer.mpPath->mPoints.empty());
    EXPECT_TRUE(layer.mpPath->mCurve.empty());
    EXPECT_TRUE(layer.mpPath->mSegmentLengths.empty());
    EXPECT_TRUE(layer.GetImage()->IsTransparent());
}

// Resizing an editable layer without scaling moves its stroke by half the change of the
// whole layer, so it keeps its place relative to the centre.
TEST_F(LayerEditableTest, UnscaledResizeMovesTheStrokeWithTheCentre)
{
    LayerEditable layer(940, 740, 0, &mMouse, nullptr);
    EditorPoint p{};
    p.x = 470.0f;
    p.y = 370.0f;
    layer.mpPath->mPoints.assign(2, p);
    layer.Resize(1000, 800, false, 70, 50); // new layer 1100 × 900
    EXPECT_EQ(layer.mpPath->mPoints[0].x, 550.0f);
    EXPECT_EQ(layer.mpPath->mPoints[0].y, 450.0f);
}

} // namespace
