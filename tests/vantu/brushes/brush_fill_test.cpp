// The fill tool through the stroke fixture: plain and gradient fills of the current
// bitmap layer, one per press.
#include "support/stroke/stroke_fixture.h"
#include "support/test_env.h"
#include "vantu/brushes/brush_fill.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace vz_stroke;
using Pixel = Image::Pixel;

// Widens the bytes to int, in the order r, g, b, a, so that a failed comparison prints numbers and
// not characters.
std::vector<int> B(Pixel const& p)
{
    return {p.r, p.g, p.b, p.a};
}

class FillTest : public ::testing::Test
{
protected:
    FillTest()
        : f(120, 90)
    {
        // The fixture takes over the unique_ptr; fill is a plain pointer to the same brush, for
        // reading its state and setting mHorizontal.
        fill = f.AddBrush(BrushId::FILL,
                          std::make_unique<BrushFill>(&f.GetMouse(), &f.GetViewport(), &f.GetPainter()));
        // A starting colour that none of the expected results share, so a pixel the fill misses
        // fails the comparison. Its modified mark is reset before the listener is added, which
        // keeps the set-up out of boxes.
        f.GetLayer().Fill(Pixel{1, 2, 3, 4});
        f.GetLayer().ResetModified();
        f.GetLayer().AddOnModifiedCallback([this](BoundingBox<int> const& b) { boxes.push_back(b); }, false);
    }

    void UseGradient(bool on)
    {
        f.GetPalette().mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->SetValue(on);
    }
    // Only the given stops active, with the given colours.
    void SetStops(std::vector<std::pair<int, QColor>> const& stops)
    {
        Gradient& g = f.GetGradient();
        // Clears all stops first, so a later call in the same test keeps nothing of the earlier
        // one; SetStops({}) leaves no stop active. The indices are not checked and must be below
        // NUM_COLORS.
        for (int i = 0; i < Gradient::NUM_COLORS; ++i)
            g.mActive[static_cast<std::size_t>(i)] = false;
        for (auto const& s : stops) {
            g.mColors[static_cast<std::size_t>(s.first)] = s.second;
            g.mActive[static_cast<std::size_t>(s.first)] = true;
        }
    }
    // A press held for a few passes, then the pass of its release.
    void Press()
    {
        f.Play(Hold(30, 30, 75));
        // The release is handled in the pass after the script. Without this pass the tool would
        // still be drawing when the next Press begins.
        f.RunIdle(1);
    }
    // The row length 120 is the width given in the constructor, so this holds for that layer size
    // alone; the test that resizes the layer reads the pixels directly.
    Pixel At(int x, int y) { return f.GetLayer().GetPixels()[y * 120 + x]; }
    static bool Near(Pixel p, int r, int g, int b, int tolerance)
    {
        return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
               std::abs(p.b - b) <= tolerance && p.a == 255;
    }

    StrokeFixture f;
    BrushFill* fill;
    std::vector<BoundingBox<int>> boxes;
};

TEST_F(FillTest, PlainFillWithThePremultipliedBasicColourReportedOnce)
{
    f.GetPalette().mBasicColor = ColorAuc{255, 128, 0, 128};
    Press();
    // Each colour is scaled by alpha 128: 255 becomes 128, and 128 × 128 / 255 = 64.25 becomes 64.
    for (int i = 0; i < f.GetLayer().GetCount(); ++i)
        ASSERT_EQ(B(f.GetLayer().GetPixels()[i]), B(Pixel{128, 64, 0, 128})) << i;
    ASSERT_EQ(boxes.size(), 1u) << "one fill per press, however long it is held";
    // The corners are inclusive, so a whole 120 × 90 layer ends at 119, 89.
    EXPECT_EQ(boxes[0], (BoundingBox<int>{0, 0, 119, 89}));
    EXPECT_FALSE(fill->IsDrawing());
}

TEST_F(FillTest, VerticalGradientRowsFromFirstToLastActiveStop)
{
    UseGradient(true);
    SetStops({{1, QColor(255, 0, 0)}, {4, QColor(0, 255, 0, 60)}, {7, QColor(0, 0, 255)}});
    Press();
    for (int y = 0; y < 90; ++y) {
        for (int x = 1; x < 120; ++x)
            ASSERT_EQ(B(At(x, y)), B(At(0, y))) << "row " << y;
        ASSERT_EQ(At(0, y).a, 255) << "the gradient's own alpha is not used";
    }
    EXPECT_TRUE(Near(At(0, 0), 255, 0, 0, 3));
    EXPECT_TRUE(Near(At(0, 89), 0, 0, 255, 3));
    // The middle stop, at 4 / 8, is mostly transparent: its colour still shows, opaque.
    EXPECT_GT(At(0, 45).g, 200);
    EXPECT_LT(At(0, 45).r, 10);
    EXPECT_LT(At(0, 45).b, 40);
    for (int y = 1; y < 45; ++y)
        EXPECT_LE(At(0, y).r, At(0, y - 1).r);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (BoundingBox<int>{0, 0, 119, 89}));
}

TEST_F(FillTest, HorizontalGradientColumnsFromTheLeft)
{
    UseGradient(true);
    fill->mHorizontal = true;
    SetStops({{0, QColor(255, 255, 0)}, {8, QColor(0, 0, 0)}});
    Press();
    for (int x = 0; x < 120; ++x) {
        for (int y = 1; y < 90; ++y)
            ASSERT_EQ(B(At(x, y)), B(At(x, 0))) << "column " << x;
    }
    EXPECT_TRUE(Near(At(0, 0), 255, 255, 0, 3));
    EXPECT_TRUE(Near(At(119, 0), 0, 0, 0, 3));
    // Column 60 is about halfway: 255 × (1 - 60 / 119) is roughly 126, inside the tolerance of 3
    // around 127.
    EXPECT_TRUE(Near(At(60, 0), 127, 127, 0, 3));
}

TEST_F(FillTest, OneActiveStopIsUniformAndNoneRunsBlackToWhite)
{
    UseGradient(true);
    SetStops({{5, QColor(30, 140, 220)}});
    Press();
    for (int i = 0; i < f.GetLayer().GetCount(); ++i)
        ASSERT_EQ(B(f.GetLayer().GetPixels()[i]), B(Pixel{30, 140, 220, 255})) << i;

    SetStops({});
    Press();
    EXPECT_TRUE(Near(At(10, 0), 0, 0, 0, 3));
    EXPECT_TRUE(Near(At(10, 89), 255, 255, 255, 3));
    // Row 45 of 0 to 89 gives 255 × 45 / 89, about 129.
    EXPECT_TRUE(Near(At(10, 45), 128, 128, 128, 3));
}

TEST_F(FillTest, NoBitmapLayerNothingChangesAndTheToolStops)
{
    for (auto layer : {FixturePainter::Layer::VECTOR, FixturePainter::Layer::NONE}) {
        f.GetPainter().mLayer = layer;
        for (bool gradient : {false, true}) {
            UseGradient(gradient);
            const QString before = f.LayerHash();
            // The press comes in this pass, and the tool must have stopped by the time it ends,
            // with no wait for the release.
            f.RunPass(PassInput{0, 0, true, 10, 10, 1, true, 10, 10, false});
            EXPECT_FALSE(fill->IsDrawing());
            EXPECT_EQ(f.LayerHash(), before);
            // A pass with the button up closes the press, so the next combination starts with a
            // new one.
            f.RunPass(PassInput{0, 0, false, 0, 0, 0, false, 0, 0, true});
        }
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FillTest, PressAndReleaseInOnePassFill)
{
    UseGradient(false);
    f.Play(Tap(40, 40));
    ASSERT_EQ(boxes.size(), 1u) << "the click's own pass fills";
    EXPECT_EQ(boxes[0], (BoundingBox<int>{0, 0, 119, 89}));
    // No basic colour is set in this test, so the palette's starting colour, opaque white, is what
    // arrives.
    for (int i = 0; i < f.GetLayer().GetCount(); ++i)
        ASSERT_EQ(B(f.GetLayer().GetPixels()[i]), B(Pixel{255, 255, 255, 255})) << i;
    // The held release ends the tool in the next pass; a second click fills again.
    f.RunIdle(1);
    EXPECT_FALSE(fill->IsDrawing());
    f.Play(Tap(40, 40));
    f.RunIdle(1);
    EXPECT_EQ(boxes.size(), 2u);
}

// Both directions of a many-stop gradient, for looking at.
TEST_F(FillTest, WritesGradientFills)
{
    f.SetLayerSize(360, 240);
    UseGradient(true);
    SetStops({{0, QColor(20, 20, 120)},
              {2, QColor(0, 170, 200)},
              {3, QColor(250, 250, 240)},
              {5, QColor(250, 160, 0)},
              {8, QColor(140, 0, 40)}});
    for (bool horizontal : {false, true}) {
        fill->mHorizontal = horizontal;
        Press();
        Image const& layer = f.GetLayer();
        // Checking the first and the last pixel catches a fill that still covers the old 120 × 90
        // extent.
        EXPECT_EQ(layer.GetPixels()[0].a, 255);
        EXPECT_EQ(layer.GetPixels()[layer.GetCount() - 1].a, 255);
        const QString name = horizontal ? "fill_gradient_horizontal.png" : "fill_gradient_vertical.png";
        ASSERT_TRUE(f.WriteLayerPng(QDir(vz_test::ScratchDir()).filePath(name)));
    }
}

} // namespace
