// The simple brush's stamp kernels: the image core's mixing of each of the 23 modes with
// the premultiplied basic colour at a per-pixel opacity of weight plus noise.
#include "support/stroke/stroke_fixture.h"
#include "support/test_env.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/blend_modes.h"
#include "vantu/image/color_mix_pixel.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vz_stroke;
using Ids = BrushSimpleParameterIds::Enum;
using Pixel = Image::Pixel;

// Bytes of a pixel, for comparisons that print well.
std::vector<int> B(Pixel const& p)
{
    return {p.r, p.g, p.b, p.a};
}

// A simple brush painting straight into the fixture's layer, outside any stroke.
struct Bench
{
    explicit Bench(int width, int height)
        : f(width, height)
        , image(f.GetLayer())
        , brush(*f.AddBrush(BrushId::SIMPLE,
                            std::make_unique<BrushSimple>(&f.GetMouse(), &f.GetViewport(), &f.GetPalette())))
    {
        // Zero noise makes a pixel's opacity equal to its cell's weight, so the expected bytes can
        // be worked out by hand. Tests that want real noise call ClearFixed.
        brush.mNoise.SetFixed(StampNoise::ZERO_NOISE);
        ClearTable();
    }

    void ClearTable() { std::fill(brush.mStamp.begin(), brush.mStamp.end(), 0.0f); }
    void SetCell(int dx, int dy, float w)
    {
        // The table is 501 × 501 with offset 0, 0 in the middle, at 250 × 501 + 250 = 125500. dx
        // and dy must stay within -250 to 250; beyond that dx would land in another row.
        brush.mStamp[static_cast<std::size_t>((250 + dy) * 501 + 250 + dx)] = w;
    }
    // One stamp of radius `size` at (x, y).
    void Stamp(ColorMixMode::Enum mode, ColorAuc colour, float x, float y, float size = 1.0f)
    {
        // Sets the brush's fields directly and leaves the table as it is: size limits which
        // offsets are walked but does not reshape the weights.
        f.GetPalette().mBasicColor = colour;
        brush.mBlendingMode = mode;
        brush.mSize = size;
        brush.mCurrentPos = Coord2d<float>{x, y};
        brush.PaintStamp();
    }
    std::uint64_t Draws() const { return brush.mNoise.GetDrawCount(); }

    // f comes first because image and brush refer to objects inside it and are bound in the
    // constructor's initialiser list.
    StrokeFixture f;
    Image& image;
    BrushSimple& brush;
};

TEST(BrushSimpleKernels, OneFullCellEqualsTheImageCoreKernelInEveryMode)
{
    const ColorAuc colours[] = {{255, 0, 0, 255},     {128, 64, 32, 200}, {10, 200, 90, 30},
                                {255, 255, 255, 255}, {0, 0, 0, 128},     {90, 180, 40, 1}};
    const Pixel destinations[] = {{0, 0, 0, 0},         {10, 20, 30, 40},     {100, 50, 200, 255},
                                  {128, 128, 128, 128}, {255, 255, 255, 255}, {0, 0, 232, 232}};
    // One brush for every case (a fixture under a window system costs a lot to build);
    // each stamp takes exactly one draw.
    Bench b(1, 1);
    b.SetCell(0, 0, 1.0f);
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        auto const mode = static_cast<ColorMixMode::Enum>(m);
        for (ColorAuc const& c : colours) {
            for (Pixel const& d : destinations) {
                b.image.GetPixels()[0] = d;
                std::uint64_t const draws = b.Draws();
                b.Stamp(mode, c, 0, 0);

                Image source(1, 1);
                Image expected(1, 1);
                // The stamp gets the plain colour and premultiplies it itself, while the image
                // core is handed a source pixel that is already premultiplied.
                source.GetPixels()[0] = Premultiplied(c);
                expected.GetPixels()[0] = d;
                Image const* s = &source;
                ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(mode, &expected, s,
                                                                       BoundingBox<int>{0, 0, 0, 0});
                ASSERT_EQ(B(b.image.GetPixels()[0]), B(expected.GetPixels()[0]))
                    << ColorMixMode::GetName(mode) << " colour " << int(c.r) << "," << int(c.g) << ","
                    << int(c.b) << "," << int(c.a) << " over " << ::testing::PrintToString(B(d));
                ASSERT_EQ(b.Draws(), draws + 1);
            }
        }
    }
}

// The literal rule, pixel by pixel, as the reference for the kernels' row form.
template <class Mode>
struct LiteralStamp
{
    // The order of the tests fixes the noise sequence: outside the image or without weight there
    // is no draw, and a transparent colour is skipped after its draw. The kernels must use up
    // draws in the same order, row by row and left to right, or the pixels after the first
    // difference get other noise.
    static void f(Image* image, BrushSimple const* brush, StampNoise* noise, Pixel P)
    {
        float const x = brush->mCurrentPos.x;
        float const y = brush->mCurrentPos.y;
        float const s = brush->mSize;
        // The cast cuts towards zero, so a size of 3.7 walks offsets -3 to 3.
        for (int dy = static_cast<int>(-s); dy <= s; ++dy) {
            for (int dx = static_cast<int>(-s); dx <= s; ++dx) {
                // The sum is truncated, not the centre: with x = -0.5 both dx = 0 and dx = 1 give
                // column 0, which is then painted twice.
                int const column = static_cast<int>(x + dx);
                int const row = static_cast<int>(y + dy);
                if (column < 0 || column >= image->GetWidth() || row < 0 || row >= image->GetHeight())
                    continue;
                float const w = brush->GetStampCell(dx, dy);
                if (w <= 0.0f)
                    continue;
                float C = w + StampNoise::Offset(noise->Draw());
                // The noise can take a tiny weight below zero, so the opacity is held at 0. There
                // is no upper limit here, and weights above 1 go on to color_mix_pixel as they
                // are.
                if (C < 0.0f)
                    C = 0.0f;
                if (P.a == 0)
                    continue;
                color_mix_pixel<Mode::value>(image->GetPixels()[row * image->GetWidth() + column], P, C);
            }
        }
    }
};

// The stamp's own table (SIZE 20, OPACITY 0.9): every weighted row is one run, whose
// draws the kernels make in their lanes.
void DiscTable(Bench& b)
{
    b.brush.mParameters.GetFloat(Ids::SIZE)->SetOutputValue(20.0f);
    b.brush.mParameters.GetFloat(Ids::OPACITY)->SetOutputValue(0.9f);
    b.brush.ApplyParameters();
}

// Weights of every kind: none (gaps inside the rows), tiny (the noise takes them to 0 or
// scales the colour to nothing), partial, full and above 1.
void RandomTable(Bench& b, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int dy = -30; dy <= 30; ++dy) {
        for (int dx = -30; dx <= 30; ++dx) {
            // u picks the kind of weight and w its value: about a fifth are 0, 15% lie below
            // 0.004, 15% between 1 and 1.5, and half stay between 0 and 1.
            float const u = unit(rng);
            float w = unit(rng);
            if (u < 0.2f)
                w = 0.0f;
            else if (u < 0.35f)
                w = 0.004f * w;
            else if (u < 0.5f)
                w = 1.0f + 0.5f * w;
            b.SetCell(dx, dy, w);
        }
    }
}

struct Centre
{
    float x, y, size;
};

// From the same start, stamps at the centres in every mode at every kernel level, each
// layer against the pixel rule with the same draws; `what` names the case.
void ExpectStampsFollowThePixelRule(Bench& b, std::vector<Pixel> const& start, ColorAuc colour,
                                    std::vector<Centre> const& centres, std::string const& what)
{
    int const w = b.image.GetWidth();
    const BlendKernelLevel levels[] = {BlendKernelLevel::REFERENCE, BlendKernelLevel::SSE2,
                                       BlendKernelLevel::AVX2, BlendKernelLevel::AVX512};
    for (BlendKernelLevel level : levels) {
        // The level is a global setting that stays until the next call. The failure message below
        // prints the level read back, which is the one in force, and not the one asked for.
        blend_set_kernel_level(level);
        for (int m = 0; m < ColorMixMode::COUNT; ++m) {
            auto const mode = static_cast<ColorMixMode::Enum>(m);
            std::copy(start.begin(), start.end(), b.image.GetPixels());
            Image expected(w, b.image.GetHeight());
            std::copy(start.begin(), start.end(), expected.GetPixels());
            for (Centre const& c : centres) {
                // A copy taken before the stamp starts from the same noise state, so both sides
                // make the same draws. The reference in turn runs after the stamp, because it
                // reads the position and size that Stamp stores in the brush.
                StampNoise noise = b.brush.mNoise;
                b.Stamp(mode, colour, c.x, c.y, c.size);
                ColorMixMode::EnumToFunctionTemplateArg<LiteralStamp>(
                    mode, &expected, static_cast<BrushSimple const*>(&b.brush), &noise,
                    Premultiplied(colour));
            }
            for (int i = 0; i < expected.GetCount(); ++i) {
                ASSERT_EQ(B(b.image.GetPixels()[i]), B(expected.GetPixels()[i]))
                    << what << ", " << ColorMixMode::GetName(mode) << " at level "
                    << blend_kernel_level_name(blend_kernel_level()) << ", pixel " << i % w << "," << i / w;
            }
        }
    }
    // Puts the best level back for the tests that follow.
    blend_set_kernel_level(blend_best_kernel_level());
}

TEST(BrushSimpleKernels, RowFormMatchesThePixelRuleAtEveryKernelLevel)
{
    for (bool disc : {false, true}) {
        std::mt19937 rng(99);
        Bench b(64, 48);
        b.brush.mNoise.ClearFixed();
        if (disc)
            DiscTable(b);
        else
            RandomTable(b, rng);
        std::vector<Pixel> start(static_cast<std::size_t>(b.image.GetCount()));
        for (Pixel& p : start) {
            // Colours are drawn modulo a + 1, so none exceeds the alpha and the pixel is validly
            // premultiplied. About a quarter of the pixels are made opaque.
            int const a = rng() % 4 == 0 ? 255 : static_cast<int>(rng() % 256);
            p = Pixel{static_cast<unsigned char>(rng() % (a + 1)),
                      static_cast<unsigned char>(rng() % (a + 1)),
                      static_cast<unsigned char>(rng() % (a + 1)), static_cast<unsigned char>(a)};
            // Some pixels that are not premultiplied: every input must give the pixel rule's bytes.
            if (rng() % 16 == 0)
                p = Pixel{static_cast<unsigned char>(rng() % 256), 200, 7,
                          static_cast<unsigned char>(rng() % 100)};
        }
        // The second centre hits column 0 twice. The third is the float just below 1: adding 1
        // rounds to 2.0, so offsets -1 and 0 both give column 0 and column 1 is passed over. The
        // fourth hangs over the top right corner, and the last lies wholly outside, as -30 + 5 is
        // still left of column 0.
        const std::vector<Centre> centres = {{30.25f, 20.5f, 12.7f},
                                             {-0.5f, 10.0f, 6.0f},
                                             {0.99999994f, 47.2f, 9.0f},
                                             {60.0f, -3.0f, 20.0f},
                                             {-30.0f, 20.0f, 5.0f}};
        ExpectStampsFollowThePixelRule(b, start, ColorAuc{230, 120, 20, 190}, centres,
                                       disc ? "disc table" : "random table");
    }
}

TEST(BrushSimpleKernels, StampsOfEverySizeClippedAtEveryEdgeFollowThePixelRule)
{
    // The brush's own disc (OPACITY 0.9) from the smallest size to the largest reach,
    // centred inside and across each edge and corner of an 80 × 60 layer, in every mode at
    // every level, against the pixel rule with the same draws.
    int const w = 80, h = 60;
    Bench b(w, h);
    b.brush.mNoise.ClearFixed();
    std::mt19937 rng(7);
    std::vector<Pixel> start(static_cast<std::size_t>(w * h));
    for (Pixel& p : start) {
        int const a = rng() % 4 == 0 ? 255 : static_cast<int>(rng() % 256);
        p = Pixel{static_cast<unsigned char>(rng() % (a + 1)), static_cast<unsigned char>(rng() % (a + 1)),
                  static_cast<unsigned char>(rng() % (a + 1)), static_cast<unsigned char>(a)};
    }
    const ColorAuc colour{40, 160, 220, 210};
    for (float size : {1.0f, 2.0f, 25.0f, 100.0f, 249.0f}) {
        b.brush.mSize = size;
        b.brush.mOpacity = 0.9f;
        // Rebuilds the table from the size and opacity just set; without it the weights of the
        // previous size would be stamped.
        b.brush.GenerateStamp();
        // Offsets reach a full size from the centre, so a centre half a size outside still leaves
        // part of the stamp's square on the layer: size 100 at x = -50 reaches columns 0 to 50.
        float const half = size / 2.0f;
        const std::vector<Centre> centres = {{40.3f, 30.6f, size},        {-half, 30.2f, size},
                                             {w - 1 + half, 29.5f, size}, {39.5f, -half, size},
                                             {40.7f, h - 1 + half, size}, {0.2f, 0.7f, size},
                                             {w - 0.5f, h - 0.25f, size}};
        ExpectStampsFollowThePixelRule(b, start, colour, centres, "size " + std::to_string(size));
    }
}

TEST(BrushSimpleKernels, WorkedExamples)
{
    struct Case
    {
        ColorAuc colour;
        float weight;
        Pixel result;
    };
    // The stamps land on an empty layer, so the result is the premultiplied colour times the
    // weight: 128 × 200 / 255 is 100.4, giving 100, and at half weight the blue of 25 becomes
    // 12.5, giving 13. The third case scales 100 by 100 / 255 to 39.
    for (Case c : {Case{{128, 64, 32, 200}, 1.0f, {100, 50, 25, 200}},
                   Case{{128, 64, 32, 200}, 0.5f, {50, 25, 13, 100}},
                   Case{{100, 100, 100, 100}, 1.0f, {39, 39, 39, 100}}}) {
        Bench b(3, 3);
        b.SetCell(0, 0, c.weight);
        b.Stamp(ColorMixMode::NORMAL, c.colour, 1, 1);
        EXPECT_EQ(B(b.image.GetPixels()[4]), B(c.result)) << c.weight;
        EXPECT_EQ(b.Draws(), 1u);
    }
}

TEST(BrushSimpleKernels, OffsetsThatTruncateOntoOneColumnPaintItTwice)
{
    for (float x : {-0.5f, 0.5f}) {
        Bench b(4, 1);
        b.SetCell(0, 0, 1.0f);
        b.SetCell(1, 0, 1.0f);
        // At -0.5 the offsets 0 and 1 give -0.5 and 0.5, which both truncate to column 0: 100 +
        // 100 - 100 × 100 / 255 is 160.8, hence 161. At 0.5 they give columns 0 and 1, painted
        // once each.
        b.Stamp(ColorMixMode::ADDITIVE, ColorAuc{100, 100, 100, 100}, x, 0);
        Pixel const* p = b.image.GetPixels();
        EXPECT_EQ(b.Draws(), 2u);
        if (x < 0.0f) {
            EXPECT_EQ(p[0].a, 161); // 100 united with 100
            EXPECT_EQ(p[1].a, 0);
        } else {
            EXPECT_EQ(p[0].a, 100);
            EXPECT_EQ(p[1].a, 100);
        }
    }
}

TEST(BrushSimpleKernels, DrawsOnePerWeightedPixelInsideTheImage)
{
    Bench b(200, 200);
    // A zero table draws nothing and changes nothing.
    b.Stamp(ColorMixMode::NORMAL, ColorAuc{255, 0, 0, 255}, 100, 100, 25);
    EXPECT_EQ(b.Draws(), 0u);
    EXPECT_TRUE(b.image.IsTransparent());

    std::fill(b.brush.mStamp.begin(), b.brush.mStamp.end(), 0.5f);
    b.Stamp(ColorMixMode::NORMAL, ColorAuc{255, 0, 0, 0}, 100, 100, 25);
    // Size 25 walks -25 to 25, which is 51 offsets in each direction.
    EXPECT_EQ(b.Draws(), 51u * 51u) << "a transparent colour still draws";
    EXPECT_TRUE(b.image.IsTransparent());

    auto const before = b.Draws();
    b.Stamp(ColorMixMode::NORMAL, ColorAuc{255, 0, 0, 255}, 100, 100, 3.7f);
    EXPECT_EQ(b.Draws() - before, 49u) << "offsets -3 .. 3";
    // 97 is 100 - 3, the outermost offset, and half of 255 rounds to 128. Row 96 is one step
    // beyond and stays empty.
    EXPECT_EQ(b.image.GetPixels()[97 * 200 + 97].a, 128);
    EXPECT_EQ(b.image.GetPixels()[96 * 200 + 100].a, 0);

    // Only the overlap of a stamp off the corner.
    auto const corner = b.Draws();
    b.Stamp(ColorMixMode::NORMAL, ColorAuc{0, 0, 255, 255}, 2, 1, 10);
    // Columns -8 to 12 leave 0 to 12, which is 13, and rows -9 to 11 leave 0 to 11, which is 12.
    EXPECT_EQ(b.Draws() - corner, 13u * 12u);
}

TEST(BrushSimple, BlendingModeOutsideTheTableStampsAsNormal)
{
    auto paint = [](int mode) {
        // A new fixture per call gives each stroke the same start, so the hashes differ through
        // the mode alone.
        StrokeFixture f(160, 120);
        auto* b = f.AddBrush(BrushId::SIMPLE,
                             std::make_unique<BrushSimple>(&f.GetMouse(), &f.GetViewport(), &f.GetPalette()));
        f.GetPalette().mBasicColor = ColorAuc{200, 40, 90, 255};
        f.GetLayer().Fill(Pixel{20, 60, 20, 120});
        EXPECT_TRUE(b->mParameters.GetEnum(Ids::BLENDING_MODE)->ValueFromString(std::to_string(mode)));
        f.Play(Line(20, 60, 140, 70, 300, 10));
        // The brush keeps the number it was given, even outside the table, so the change to NORMAL
        // happens when it stamps and cannot be read from mBlendingMode.
        EXPECT_EQ(static_cast<int>(b->mBlendingMode), mode);
        return f.LayerHash();
    };
    const QString normal = paint(ColorMixMode::NORMAL);
    EXPECT_EQ(paint(99), normal);
    EXPECT_EQ(paint(-4), normal);
    // Shows that the mode does affect this stroke, without which the two equal hashes above would
    // prove nothing.
    EXPECT_NE(paint(ColorMixMode::MULTIPLY), normal);
}

// Strokes in several modes over a coloured background, for looking at.
TEST(BrushSimple, WritesStrokesInSeveralModes)
{
    StrokeFixture f(480, 360);
    auto* b = f.AddBrush(BrushId::SIMPLE,
                         std::make_unique<BrushSimple>(&f.GetMouse(), &f.GetViewport(), &f.GetPalette()));
    Image& layer = f.GetLayer();
    for (int y = 0; y < 360; ++y) {
        for (int x = 0; x < 480; ++x) {
            const QColor c = QColor::fromHsv((x * 300) / 480, 140 + y * 100 / 360, 230);
            layer.GetPixels()[y * 480 + x] =
                Pixel{static_cast<unsigned char>(c.red()), static_cast<unsigned char>(c.green()),
                      static_cast<unsigned char>(c.blue()), 255};
        }
    }
    struct Row
    {
        ColorMixMode::Enum mode;
        ColorAuc colour;
    };
    const Row rows[] = {
        {ColorMixMode::NORMAL, {20, 20, 160, 255}},    {ColorMixMode::MULTIPLY, {120, 120, 120, 255}},
        {ColorMixMode::SCREEN, {200, 200, 200, 255}},  {ColorMixMode::DIFFERENCE, {255, 255, 255, 255}},
        {ColorMixMode::OVERLAY, {250, 40, 40, 255}},   {ColorMixMode::HUE, {0, 200, 0, 255}},
        {ColorMixMode::LUMINOSITY, {30, 30, 30, 255}}, {ColorMixMode::COLOR_DODGE, {180, 90, 0, 255}}};
    b->mParameters.GetFloat(Ids::SIZE)->SetOutputValue(16);
    b->mParameters.GetFloat(Ids::OPACITY)->SetOutputValue(1);
    b->mParameters.GetFloat(Ids::HARDNESS)->SetOutputValue(2);
    b->mParameters.GetFloat(Ids::STEP)->SetOutputValue(10);
    int i = 0;
    for (Row const& r : rows) {
        b->mParameters.GetEnum(Ids::BLENDING_MODE)->SetValue(r.mode);
        f.GetPalette().mBasicColor = r.colour;
        // Eight rows 43 apart lie from 25 to 326. The last wave swings at most 10 lower and, with
        // stamps of size 16, ends at about 352, inside the height of 360.
        float const y = 25.0f + 43.0f * i++;
        Script s;
        for (int t = 0; t <= 800; t += 10)
            s.push_back(Sample{30.0f + 420.0f * t / 800.0f, y + 10.0f * std::sin(t / 60.0f), t, 1.0f});
        const QString before = f.LayerHash();
        f.Play(s);
        f.RunIdle(1); // the pass of the held release, before the next row's settings
        EXPECT_NE(f.LayerHash(), before) << ColorMixMode::GetName(r.mode);
    }
    ASSERT_TRUE(f.WriteLayerPng(QDir(vz_test::ScratchDir()).filePath("simple_brush_modes.png")));
}

} // namespace
