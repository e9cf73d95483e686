// The eraser's own stamp rule: alpha scaled down with noise, premultiplied pixels kept
// premultiplied, one draw per pixel whose multiplier is below 1.
#include "support/stroke/stroke_fixture.h"
#include "support/test_env.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/image/blend_modes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

using namespace vz_stroke;
using Ids = BrushEraserParameterIds::Enum;

// The brush is built on the fixture's own mouse and viewport and is handed over to the fixture, so
// the returned pointer must not outlive f.
BrushEraser* AddEraser(StrokeFixture& f)
{
    return f.AddBrush(BrushId::ERASER, std::make_unique<BrushEraser>(&f.GetMouse(), &f.GetViewport()));
}

// Writes the output values directly, then calls ApplyParameters so the brush takes them up;
// setting the values alone is not enough for a following stamp.
void SetParams(BrushEraser* b, float size, float opacity, float hardness, float step = 20.0f)
{
    b->mParameters.GetFloat(Ids::SIZE)->SetOutputValue(size);
    b->mParameters.GetFloat(Ids::OPACITY)->SetOutputValue(opacity);
    b->mParameters.GetFloat(Ids::HARDNESS)->SetOutputValue(hardness);
    b->mParameters.GetFloat(Ids::STEP)->SetOutputValue(step);
    b->ApplyParameters();
}

// Premultiplied pixels of random colour and alpha (0 and 255 included).
void FillRandom(Image& image, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < image.GetCount(); ++i) {
        // The first draw forces alpha 255 in 4 of 260 cases, so opaque pixels turn up more often
        // than an even spread over 0..255 would give.
        int const a = static_cast<int>(rng() % 260) > 255 ? 255 : static_cast<int>(rng() % 256);
        // Bounded by the pixel's alpha, which makes the colour validly premultiplied; alpha 0
        // leaves 0 as the only value.
        auto c = [&]() { return static_cast<unsigned char>(rng() % (a + 1)); };
        image.GetPixels()[i] = Image::Pixel{c(), c(), c(), static_cast<unsigned char>(a)};
    }
    image.ResetModified();
}

// Sine stroke of 81 samples, 10 ms apart, over 800 ms. It starts exactly at (x0, y), and the phase
// reaches 800 / 90, about 8.9 radians, so the stroke swings to both sides of y.
Script Wave(float x0, float x1, float y, float amplitude)
{
    Script s;
    for (int t = 0; t <= 800; t += 10) {
        Sample p;
        p.x = x0 + (x1 - x0) * t / 800.0f;
        p.y = y + amplitude * std::sin(t / 90.0f);
        p.timeMs = t;
        s.push_back(p);
    }
    return s;
}

TEST(BrushEraser, OpacityZeroTouchesNoPixelAndDrawsNothing)
{
    StrokeFixture f(160, 120);
    BrushEraser* b = AddEraser(f);
    FillRandom(f.GetLayer(), 7);
    SetParams(b, 30, 0, 2);
    const QString before = f.LayerHash();
    f.Play(Wave(10, 150, 60, 30));
    EXPECT_EQ(f.LayerHash(), before);
    // The unchanged hash alone would also pass if the brush drew noise and then scaled by 1; the
    // count rules that out.
    EXPECT_EQ(b->mNoise.GetDrawCount(), 0u);
}

TEST(BrushEraser, FullOpacityStampKeepsSeventyPerCentOfTheCentreAlpha)
{
    StrokeFixture f(300, 100);
    BrushEraser* b = AddEraser(f);
    SetParams(b, 12, 1, 0);
    f.GetLayer().Fill(Image::Pixel{200, 100, 50, 255});
    // One stamp each, with the brush's own noise.
    for (int x = 20; x < 300; x += 30) {
        f.Play(Hold(static_cast<float>(x), 50, 50));
        f.RunIdle(1); // the pass of the held release
    }
    for (int x = 20; x < 300; x += 30) {
        Image::Pixel const p = f.GetLayer().GetPixels()[50 * 300 + x];
        float const kept = p.a / 255.0f;
        // In whole alpha steps these bounds admit only 178 (0.69804) and 179 (0.70196), the two
        // values around 255 × 0.7 = 178.5.
        EXPECT_GE(kept, 0.698f) << x;
        EXPECT_LE(kept, 0.702f) << x;
        EXPECT_LE(p.r, p.a);
    }
    // Without noise the centre keeps int(255 × 0.7) and every channel scales alike.
    b->mNoise.SetFixed(StampNoise::ZERO_NOISE);
    f.GetLayer().Fill(Image::Pixel{200, 100, 50, 255});
    f.Play(Hold(150, 50, 50));
    Image::Pixel const p = f.GetLayer().GetPixels()[50 * 300 + 150];
    // 178.5 is cut to 178, not rounded.
    EXPECT_EQ(p.a, 178);
    EXPECT_EQ(p.r, 140); // 200 × 0.7f rounds to 140 in single precision
    EXPECT_EQ(p.g, 70);
    EXPECT_EQ(p.b, 35);
}

TEST(BrushEraser, ColourNeverExceedsAlphaAndAlphaOnlyFalls)
{
    struct Case
    {
        float size, opacity, hardness, step;
    };
    unsigned seed = 11;
    // The sizes run from 60 down to 1 and the steps from 20 down to 1, so both large soft stamps
    // and dense tiny ones are covered.
    for (Case c : {Case{25, 1, 0, 20}, Case{7.5f, 0.6f, 3, 5}, Case{60, 1, 5, 1}, Case{1, 1, 0, 1}}) {
        StrokeFixture f(180, 120);
        BrushEraser* b = AddEraser(f);
        FillRandom(f.GetLayer(), ++seed);
        Image original(180, 120);
        std::copy(f.GetLayer().GetPixels(), f.GetLayer().GetPixels() + original.GetCount(),
                  original.GetPixels());
        SetParams(b, c.size, c.opacity, c.hardness, c.step);
        // The wave starts left of the 180 pixel wide layer and ends right of it, and the line
        // below enters above the top and leaves under the bottom, so stamps are clipped at all
        // four edges.
        f.Play(Wave(-20, 200, 60, 40));
        f.RunIdle(1); // the pass of the held release
        f.Play(Line(90, -10, 95, 130, 300, 10));
        f.RunIdle(1);
        int changed = 0;
        for (int i = 0; i < original.GetCount(); ++i) {
            Image::Pixel const p = f.GetLayer().GetPixels()[i];
            Image::Pixel const o = original.GetPixels()[i];
            ASSERT_TRUE(p.r <= p.a && p.g <= p.a && p.b <= p.a) << "size " << c.size << " pixel " << i;
            ASSERT_LE(p.a, o.a);
            changed += p.a != o.a;
        }
        // Without this the checks above would also pass for an eraser that did nothing.
        EXPECT_GT(changed, 100) << "size " << c.size;
    }
}

TEST(BrushEraser, OneDrawPerPixelInsideTheImageWhoseCellIsBelowOne)
{
    StrokeFixture f(100, 100);
    BrushEraser* b = AddEraser(f);
    f.GetLayer().Fill(Image::Pixel{90, 90, 90, 90});
    SetParams(b, 10.5f, 1, 0);
    b->mNoise.SetFixed(StampNoise::ZERO_NOISE);
    int inDisc = 0;
    int inQuadrant = 0;
    for (int dy = -10; dy <= 10; ++dy) {
        for (int dx = -10; dx <= 10; ++dx) {
            // Counts the kernel cells that should cost a draw. The quadrant with dx and dy at or
            // above 0 is the part still inside the image when the stamp is centred on pixel (0,
            // 0).
            bool const below = b->GetStampCell(dx, dy) < 1.0f;
            inDisc += below;
            inQuadrant += below && dx >= 0 && dy >= 0;
        }
    }
    // Guards against an empty kernel, for which the equalities below would hold trivially; a disc
    // of radius 10.5 has an area of about 346.
    ASSERT_GT(inDisc, 300);
    auto drawsFor = [&](float x, float y) {
        // The counter runs on across stamps, so each stamp is measured as a difference.
        const auto before = b->mNoise.GetDrawCount();
        b->mCurrentPos = Coord2d<float>{x, y};
        b->PaintStamp();
        return static_cast<int>(b->mNoise.GetDrawCount() - before);
    };
    EXPECT_EQ(drawsFor(50, 50), inDisc);
    EXPECT_EQ(drawsFor(0, 0), inQuadrant);
    // A reach of 10 around x = -40 covers columns -50 to -30, and around y = 300 rows 290 to 310,
    // both wholly outside the 100 × 100 layer.
    EXPECT_EQ(drawsFor(-40, 50), 0);
    EXPECT_EQ(drawsFor(50, 300), 0);
}

// Compares the brush's stamp with a plain loop written out here, at each kernel level. The five
// stamps of a level pile up on the same two images, so an error in an early one stays visible in
// the final comparison.
TEST(BrushEraser, RowRuleMatchesThePixelRuleAtEveryKernelLevel)
{
    const BlendKernelLevel levels[] = {BlendKernelLevel::REFERENCE, BlendKernelLevel::SSE2,
                                       BlendKernelLevel::AVX2, BlendKernelLevel::AVX512};
    struct Centre
    {
        float x, y, size;
    };
    // Centres with fractions, just outside an edge or just below a whole number, where the
    // conversion to pixel columns and rows is most delicate.
    const Centre centres[] = {{30.25f, 20.5f, 12.7f},
                              {-0.5f, 10.0f, 6.0f},
                              {0.99999994f, 47.2f, 9.0f},
                              {60.0f, -3.0f, 20.0f},
                              {45.0f, 30.0f, 1.0f}};
    for (BlendKernelLevel level : levels) {
        blend_set_kernel_level(level);
        StrokeFixture f(64, 48);
        BrushEraser* b = AddEraser(f);
        FillRandom(f.GetLayer(), 3);
        Image expected(64, 48);
        std::copy(f.GetLayer().GetPixels(), f.GetLayer().GetPixels() + expected.GetCount(),
                  expected.GetPixels());
        for (Centre const& c : centres) {
            SetParams(b, c.size, 0.9f, 1.5f);
            // The copy is taken before PaintStamp advances the brush's noise, so the loop below
            // draws the same numbers. It must therefore visit the cells in the same order, row by
            // row from the top left.
            StampNoise noise = b->mNoise;
            b->mCurrentPos = Coord2d<float>{c.x, c.y};
            b->PaintStamp();
            // The rule, pixel by pixel.
            int const reach = static_cast<int>(c.size);
            for (int dy = -reach; dy <= reach; ++dy) {
                for (int dx = -reach; dx <= reach; ++dx) {
                    // The cast cuts toward zero instead of flooring. For x = -0.5, dx = 0 gives
                    // -0.5 and dx = 1 gives 0.5, and both land in column 0, so one pixel can be
                    // scaled twice by a stamp. For x = 0.99999994, dx = 1 rounds to 2 in single
                    // precision and column 1 is left out.
                    int const column = static_cast<int>(c.x + dx);
                    int const row = static_cast<int>(c.y + dy);
                    float const m = b->GetStampCell(dx, dy);
                    // Skipped before the draw: a cell outside the image or with a multiplier of 1
                    // must not use up a noise number, or all later pixels would get the wrong one.
                    if (column < 0 || column >= 64 || row < 0 || row >= 48 || !(m < 1.0f))
                        continue;
                    float v = m + StampNoise::Offset(noise.Draw());
                    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                    Image::Pixel& p = expected.GetPixels()[row * 64 + column];
                    // Taken from the old alpha before any channel is written, because it also caps
                    // the three colours.
                    int const a = static_cast<int>(p.a * v);
                    p.r = static_cast<unsigned char>(std::min(static_cast<int>(p.r * v), a));
                    p.g = static_cast<unsigned char>(std::min(static_cast<int>(p.g * v), a));
                    p.b = static_cast<unsigned char>(std::min(static_cast<int>(p.b * v), a));
                    p.a = static_cast<unsigned char>(a);
                }
            }
        }
        for (int i = 0; i < expected.GetCount(); ++i) {
            Image::Pixel const p = f.GetLayer().GetPixels()[i];
            Image::Pixel const e = expected.GetPixels()[i];
            ASSERT_TRUE(p == e) << blend_kernel_level_name(blend_kernel_level()) << " pixel " << i % 64 << ","
                                << i / 64 << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b) << " "
                                << int(p.a) << " instead of " << int(e.r) << " " << int(e.g) << " "
                                << int(e.b) << " " << int(e.a);
        }
    }
    // The level is shared by the whole program, so later tests get the best one back.
    blend_set_kernel_level(blend_best_kernel_level());
}

TEST(BrushEraser, TheNoiseSeedDecidesThePicture)
{
    auto paint = [](std::uint64_t seed) {
        StrokeFixture f(160, 120);
        BrushEraser* b = AddEraser(f);
        // Seeded after the brush exists and before the stroke, so the whole stroke draws from the
        // chosen sequence.
        b->mNoise.Seed(seed);
        f.GetLayer().Fill(Image::Pixel{250, 250, 250, 250});
        f.Play(Wave(10, 150, 60, 30));
        return f.LayerHash();
    };
    // Equal hashes from two separate fixtures show that nothing but the seed varies between runs;
    // only then does the difference below mean something.
    EXPECT_EQ(paint(1), paint(1));
    EXPECT_NE(paint(1), paint(2));
}

// A painted layer with an eraser stroke across it, for looking at.
TEST(BrushEraser, WritesAStrokeAcrossAPaintedLayer)
{
    StrokeFixture f(400, 240);
    BrushEraser* b = AddEraser(f);
    Image& layer = f.GetLayer();
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 400; ++x) {
            // Red runs from 0 in column 0 to 255 in column 399, green likewise down the rows; with
            // alpha 255 any such colour is validly premultiplied.
            unsigned char const r = static_cast<unsigned char>(x * 255 / 399);
            unsigned char const g = static_cast<unsigned char>(y * 255 / 239);
            layer.GetPixels()[y * 400 + x] = Image::Pixel{r, g, 160, 255};
        }
    }
    SetParams(b, 30, 1, 0, 10);
    f.Play(Wave(20, 380, 80, 40));
    f.RunIdle(1); // the pass of the held release, before the next stroke's settings
    SetParams(b, 15, 1, 4, 5);
    f.Play(Wave(20, 380, 170, 30));
    f.RunIdle(1);
    const QString path = QDir(vz_test::ScratchDir()).filePath("eraser_stroke.png");
    ASSERT_TRUE(f.WriteLayerPng(path));
    // Still opaque away from the strokes, thinned along them.
    EXPECT_EQ(layer.GetPixels()[5 * 400 + 5].a, 255);
    // Column 20, row 80 is the first sample of the first wave, where the sine is 0, so a stamp is
    // centred there.
    EXPECT_LT(layer.GetPixels()[80 * 400 + 20].a, 255);
}

} // namespace
