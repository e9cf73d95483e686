// Compositing and merging of the layer stack into the canvas.
#include "vantu/image/blend_modes.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"
#include "vantu/view/mouse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Pixel = Image::Pixel;

const Pixel kRed{255, 0, 0, 255};
const Pixel kGreen{0, 255, 0, 255};
const Pixel kBlue{0, 0, 255, 255};

struct Stack
{
    explicit Stack(int w = 6, int h = 4)
        : canvas(w, h)
        , manager(&canvas, &mouse, nullptr)
    {}

    // A bitmap layer at the bottom filled with a premultiplied colour; it becomes current.
    LayerBitmap* Add(Pixel fill)
    {
        LayerBitmap* layer = manager.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        layer->GetImage()->Fill(fill);
        return layer;
    }

    Pixel CanvasPixel(int x, int y) const
    {
        return canvas.GetImage()->GetPixels()[static_cast<std::size_t>(y) * canvas.GetWidth() + x];
    }

    std::vector<Pixel> CanvasBytes() const
    {
        Image const& image = *canvas.GetImage();
        return std::vector<Pixel>(image.GetPixels(), image.GetPixels() + image.GetCount());
    }

    BoundingBox<int> Whole() const
    {
        return BoundingBox<int>{0, 0, canvas.GetWidth() - 1, canvas.GetHeight() - 1};
    }

    Canvas canvas;
    Mouse mouse;
    LayerManager manager;
};

std::vector<Pixel> bytes_of(Image const& image)
{
    return std::vector<Pixel>(image.GetPixels(), image.GetPixels() + image.GetCount());
}

// Position 0 is the top: it covers what lies beneath; moving another layer there shows it.
TEST(Composite, PositionZeroWins)
{
    Stack s;
    s.Add(kRed);
    s.Add(kGreen);
    s.Add(kBlue);
    s.manager.RecompositeCurrentLayer();
    EXPECT_EQ(s.CanvasPixel(3, 2), kRed);
    s.manager.MoveLayer(2, 0);
    s.manager.RecompositeCurrentLayer();
    EXPECT_EQ(s.CanvasPixel(0, 0), kBlue);
    EXPECT_EQ(s.CanvasPixel(5, 3), kBlue);
}

struct AbsentCase
{
    char const* name;
    std::function<void(LayerBitmap*)> change;
    Pixel composite; // of a red top layer over a green bottom one
    Pixel merged;    // both merged onto a transparent image
};

void PrintTo(AbsentCase const& c, std::ostream* os)
{
    *os << c.name;
}

class AbsentLayers : public testing::TestWithParam<AbsentCase>
{};

// Hidden, opacity-0 and render-off layers are absent from the composite; merging skips
// only hidden ones (the render flag does not count, opacity acts through the image).
TEST_P(AbsentLayers, CompositeAndMerge)
{
    AbsentCase const& c = GetParam();
    Stack s;
    LayerBitmap* top = s.Add(kRed);
    s.Add(kGreen);
    c.change(top);
    s.manager.UpdateLayerParameters();
    s.manager.RecompositeCurrentLayer();
    EXPECT_EQ(s.CanvasPixel(2, 2), c.composite);

    Image target(6, 4);
    std::vector<int> positions{1, 0};
    s.manager.MergeLayersInto(positions, &target);
    EXPECT_EQ(positions, (std::vector<int>{0, 1}));
    EXPECT_EQ(target.GetPixels()[9], c.merged);
    EXPECT_EQ(target.GetModifiedBox(), s.Whole());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, AbsentLayers,
    testing::Values(AbsentCase{"shown", [](LayerBitmap*) {}, kRed, kRed},
                    AbsentCase{"hidden",
                               [](LayerBitmap* l) {
                                   l->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(false);
                               },
                               kGreen, kGreen},
                    AbsentCase{"opacity_0",
                               [](LayerBitmap* l) {
                                   l->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.0f);
                               },
                               kGreen, kGreen},
                    AbsentCase{"render_off", [](LayerBitmap* l) { l->SetDoRender(false); }, kGreen, kRed}),
    [](testing::TestParamInfo<AbsentCase> const& info) { return std::string(info.param.name); });

// The background lies under everything, premultiplied.
TEST(Composite, BackgroundIsPremultiplied)
{
    Stack s;
    s.Add(Pixel{0, 0, 0, 0});
    s.manager.SetBackgroundColor(ColorAuc{200, 100, 50, 128});
    s.manager.RecompositeAll();
    for (Pixel const& p : s.CanvasBytes())
        ASSERT_EQ(p, (Pixel{100, 50, 25, 128}));
}

// A new opacity composites only once UpdateLayerParameters applied it, and then the whole
// canvas follows without being asked.
TEST(Composite, PendingOpacityActsAfterUpdate)
{
    Stack s;
    LayerBitmap* layer = s.Add(Pixel{200, 200, 200, 255});
    s.manager.SetBackgroundColor(ColorAuc{0, 0, 0, 255});
    s.manager.RecompositeAll();
    ASSERT_EQ(s.CanvasPixel(1, 1), (Pixel{200, 200, 200, 255}));

    layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.5f);
    s.manager.RecompositeAll();
    EXPECT_EQ(s.CanvasPixel(1, 1), (Pixel{200, 200, 200, 255}));
    EXPECT_EQ(layer->GetImage()->opacity, 1.0f);

    s.canvas.GetImage()->Fill(Pixel{7, 7, 7, 7});
    s.manager.UpdateLayerParameters();
    EXPECT_EQ(layer->mOpacity, 0.5f);
    EXPECT_EQ(layer->GetImage()->opacity, 0.5f);
    const Pixel p = s.CanvasPixel(5, 3);
    EXPECT_NEAR(p.r, 100, 1);
    EXPECT_EQ(p.a, 255);
    for (Pixel const& q : s.CanvasBytes())
        ASSERT_EQ(q, p);
}

// A blend mode outside the 23 (from a file or a panel) composites and merges as NORMAL.
TEST(Composite, UnknownBlendModeActsAsNormal)
{
    Stack normal;
    Stack unknown;
    Image normalMerge(6, 4);
    Image unknownMerge(6, 4);
    for (Stack* s : {&normal, &unknown}) {
        LayerBitmap* top = s->Add(Pixel{60, 30, 10, 128});
        s->Add(Pixel{10, 200, 90, 255});
        if (s == &unknown) {
            top->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(99);
            s->manager.UpdateLayerParameters();
            int stored = 0;
            std::memcpy(&stored, &top->mBlendMode, sizeof(stored));
            ASSERT_EQ(stored, 99);
        }
        s->manager.RecompositeAll();
        std::vector<int> both{0, 1};
        s->manager.MergeLayersInto(both, s == &unknown ? &unknownMerge : &normalMerge);
    }
    EXPECT_EQ(unknown.CanvasBytes(), normal.CanvasBytes());
    EXPECT_EQ(bytes_of(unknownMerge), bytes_of(normalMerge));
    EXPECT_NE(normal.CanvasPixel(0, 0), (Pixel{10, 200, 90, 255}));
}

// A stack of translucent layers in assorted modes, opacities and contents.
void random_stack(Stack& s, std::mt19937& rng, int layers)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> mode(0, ColorMixMode::COUNT - 1);
    for (int l = 0; l < layers; ++l) {
        LayerBitmap* layer = s.Add(Pixel{0, 0, 0, 0});
        Image& image = *layer->GetImage();
        for (int i = 0; i < image.GetCount(); ++i) {
            int const a = byte(rng);
            auto c = [&] { return static_cast<unsigned char>(a == 0 ? 0 : byte(rng) % (a + 1)); };
            image.GetPixels()[i] = Pixel{c(), c(), c(), static_cast<unsigned char>(a)};
        }
        layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(mode(rng));
        layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.3f + 0.1f * (l % 8));
    }
    s.manager.SetBackgroundColor(ColorAuc{20, 40, 60, 200});
    s.manager.UpdateLayerParameters();
}

// What the compositing must give: the background, then every drawn layer from the bottom
// up over the whole box, one kernel call per layer.
std::vector<Pixel> reference_composite(Stack& s)
{
    Image out(s.canvas.GetWidth(), s.canvas.GetHeight());
    out.Fill(Premultiplied(s.manager.GetBackgroundColor()));
    BoundingBox<int> const whole = s.Whole();
    for (int p = s.manager.GetLayerCount() - 1; p >= 0; --p) {
        LayerBitmap const* layer = static_cast<LayerBitmap const*>(s.manager.GetLayerAt(p));
        if (!(layer->mOpacity > 0.0f) || !layer->mVisible || !layer->GetDoRender())
            continue;
        Image const* source = layer->GetImage();
        ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(layer->mBlendMode, &out, source, whole);
    }
    return bytes_of(out);
}

// The box path over a wide canvas (several bands) equals one whole pass per layer, and the
// pixel-list path (several runs, negative entries skipped) equals it on the listed pixels
// and leaves the others alone.
TEST(Composite, PixelListEqualsBoxPath)
{
    std::mt19937 rng(77);
    Stack s(160, 120);
    random_stack(s, rng, 6);
    s.manager.GetLayerAt(2)->SetDoRender(false);

    s.manager.Composite(s.Whole(), nullptr);
    const std::vector<Pixel> byBox = s.CanvasBytes();
    EXPECT_EQ(byBox, reference_composite(s));

    // Every other pixel, shuffled, with some skipped entries: more than one run.
    std::vector<int> entries{0};
    for (int i = 0; i < s.canvas.GetImage()->GetCount(); i += 2)
        entries.push_back(i);
    std::shuffle(entries.begin() + 1, entries.end(), rng);
    entries.insert(entries.begin() + 100, -1);
    entries.push_back(-5);
    ASSERT_GT(entries.size(), 9000u);
    const ImageOneFrame_PixelsIndicesIterator list(entries.data(), static_cast<int>(entries.size()), 160,
                                                   120);

    const Pixel garbage{1, 2, 3, 4};
    s.canvas.GetImage()->Fill(garbage);
    s.canvas.GetImage()->ResetModified();
    BoundingBox<int> const box{-4, 10, 200, 30};
    s.manager.Composite(box, &list);
    const std::vector<Pixel> byList = s.CanvasBytes();
    for (std::size_t i = 0; i < byList.size(); ++i) {
        if (i % 2 == 0)
            ASSERT_EQ(byList[i], byBox[i]) << "pixel " << i;
        else
            ASSERT_EQ(byList[i], garbage) << "pixel " << i;
    }
    // The canvas listeners receive the (clipped) box also after a list.
    EXPECT_EQ(s.canvas.GetImage()->GetModifiedBox(), (BoundingBox<int>{0, 10, 159, 30}));
}

namespace {

// Two random layers (seed 5) under a new transparent one on top, which is returned.
LayerBitmap* AddTopOverRandomLayers(Stack& s)
{
    std::mt19937 rng(5);
    random_stack(s, rng, 2);
    LayerBitmap* top = s.manager.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
    s.manager.MoveLayer(2, 0);
    return top;
}

// The whole stack composited with the top layer in the mode at opacity 0.7.
std::vector<Pixel> CompositeWithTop(Stack& s, LayerBitmap* top, int mode)
{
    top->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(mode);
    top->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.7f);
    s.manager.UpdateLayerParameters();
    s.manager.Composite(s.Whole(), nullptr);
    return s.CanvasBytes();
}

} // namespace

// A layer nobody painted is left out of the composite without reading its buffer: in every
// mode, at any opacity, the canvas is what a transparent layer that was painted (with zeros)
// gives, and the unpainted layer is still known to be transparent afterwards.
TEST(Composite, AnUnpaintedLayerIsSkippedExactlyInEveryMode)
{
    for (int mode = 0; mode < ColorMixMode::COUNT; ++mode) {
        SCOPED_TRACE(mode);
        std::vector<Pixel> canvases[2];
        for (int painted = 0; painted < 2; ++painted) {
            Stack s(40, 30);
            LayerBitmap* top = AddTopOverRandomLayers(s);
            if (painted)
                std::memset(top->GetImage()->GetPixels(), 0, top->GetImage()->GetCount() * sizeof(Pixel));
            ASSERT_EQ(top->GetImage()->IsKnownTransparent(), painted == 0);
            canvases[painted] = CompositeWithTop(s, top, mode);
            EXPECT_EQ(top->GetImage()->IsKnownTransparent(), painted == 0);
        }
        EXPECT_EQ(canvases[0], canvases[1]);
    }
}

// A layer written through a box is composited, and its thumbnail sampled, inside the box
// only: in every mode the result is that of the same layer written whole, also after a later
// write outside the box (which the box then no longer bounds).
TEST(Composite, ALayerWrittenInABoxCompositesAsOneWrittenWhole)
{
    BoundingBox<int> const box{23, 9, 31, 26};
    for (int mode = 0; mode < ColorMixMode::COUNT; ++mode) {
        SCOPED_TRACE(mode);
        for (bool const outside : {false, true}) {
            SCOPED_TRACE(outside);
            std::vector<Pixel> canvases[2];
            std::vector<Pixel> thumbnails[2];
            for (int inBox = 0; inBox < 2; ++inBox) {
                Stack s(40, 30);
                LayerBitmap* top = AddTopOverRandomLayers(s);
                Image* image = top->GetImage();
                Pixel* pixels = inBox ? image->GetPixelsInBox(box) : image->GetPixels();
                std::mt19937 rng(9);
                for (int y = box.y0; y <= box.y1; ++y)
                    for (int x = box.x0; x <= box.x1; ++x) {
                        auto const a = static_cast<unsigned char>(rng() % 256);
                        pixels[y * 40 + x] = Pixel{static_cast<unsigned char>(a / 2), 0, a, a};
                    }
                if (inBox) {
                    ASSERT_EQ(image->GetPaintBox(), box);
                }
                if (outside)
                    image->GetPixels()[2 * 40 + 3] = Pixel{90, 10, 0, 200};
                canvases[inBox] = CompositeWithTop(s, top, mode);
                top->UpdateThumbnail();
                Image const& thumbnail = *top->GetThumbnail();
                thumbnails[inBox].assign(thumbnail.GetPixels(), thumbnail.GetPixels() + thumbnail.GetCount());
            }
            EXPECT_EQ(canvases[0], canvases[1]);
            EXPECT_EQ(thumbnails[0], thumbnails[1]);
        }
    }
}

// Compositing a layer composites the whole stack inside the box clipped to the canvas,
// which becomes the dirty box, and refreshes that layer's thumbnail.
TEST(Composite, CompositeLayerSetsTheDirtyBox)
{
    Stack s(40, 30);
    LayerBitmap* top = s.Add(Pixel{0, 0, 0, 0});
    s.Add(kBlue);
    s.canvas.GetImage()->Fill(Pixel{0, 0, 0, 0});
    top->GetImage()->Fill(kRed); // not announced: the thumbnail is still transparent
    ASSERT_EQ(top->GetThumbnail()->GetPixels()[0].a, 0);

    s.manager.RecompositeLayerAtBox(0, BoundingBox<int>{-5, 2, 100, 3}, nullptr);
    EXPECT_EQ(s.manager.GetDirtyBox(), (BoundingBox<int>{0, 2, 39, 3}));
    EXPECT_EQ(s.CanvasPixel(0, 2), kRed);
    EXPECT_EQ(s.CanvasPixel(39, 3), kRed);
    EXPECT_EQ(s.CanvasPixel(0, 4).a, 0);
    EXPECT_EQ(s.CanvasPixel(0, 1).a, 0);
    EXPECT_EQ(top->GetThumbnail()->GetPixels()[0], kRed);

    s.manager.AddDirtyBox(BoundingBox<int>{30, 20, 45, 35});
    EXPECT_EQ(s.manager.GetDirtyBox(), (BoundingBox<int>{0, 2, 39, 29}));
    s.manager.AddDirtyBox(BoundingBox<int>());
    EXPECT_EQ(s.manager.GetDirtyBox(), (BoundingBox<int>{0, 2, 39, 29}));
    s.manager.ResetDirtyBox();
    EXPECT_TRUE(s.manager.GetDirtyBox().IsEmpty());
}

// Without a current layer there is nothing to composite the whole canvas for.
TEST(Composite, NothingWithoutACurrentLayer)
{
    Stack s;
    s.canvas.GetImage()->Fill(kGreen);
    s.manager.SetBackgroundColor(ColorAuc{255, 0, 0, 255});
    s.manager.RecompositeAll();
    s.manager.RecompositeCurrentLayer();
    s.manager.UpdateLayerParameters();
    EXPECT_EQ(s.CanvasPixel(0, 0), kGreen);
}

} // namespace
