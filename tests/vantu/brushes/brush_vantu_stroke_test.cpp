// Generative brush: whole strokes through the stroke fixture, held as hashes of the layer.
//
// Set VZ_STROKE_PNG_DIR to a folder to get each row's layer as a PNG (to look at after a
// deliberate change of the pictures, before the hashes are renewed).
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush_vantu.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace vz_stroke;
using Ids = BrushVantuParameterIds::Enum;

int const kThreads = 4;

// A wave across the canvas, a sample every 10 ms for 1.5 s.
Script wave(float scale = 1.0f)
{
    Script s;
    for (int t = 0; t <= 1500; t += 10) {
        Sample p;
        p.x = (120.0f + 0.45f * t) * scale;
        p.y = (370.0f + 180.0f * std::sin(t / 250.0f)) * scale;
        p.timeMs = t;
        s.push_back(p);
    }
    return s;
}

// A rainbow ramp, so that both gradient modes show their order.
void rainbow_ramp(Palette& palette)
{
    for (int j = 0; j < Palette::RAMP_LENGTH; ++j) {
        const QColor c = QColor::fromHsvF(j / 3200.0, 0.9, 1.0);
        palette.mRamp[static_cast<std::size_t>(j)] =
            ColorAuc{static_cast<unsigned char>(c.red()), static_cast<unsigned char>(c.green()),
                     static_cast<unsigned char>(c.blue()), 255};
    }
}

struct StrokeCase
{
    char const* name;
    std::function<void(StrokeFixture&, BrushVantu*)> setup;
    char const* hash;
    float scriptScale = 1.0f;
    bool crossEdge = false;
};

// Test names and failure messages show the row's name.
void PrintTo(StrokeCase const& c, std::ostream* os)
{
    *os << c.name;
}

void set_bool(BrushVantu* b, Ids id, bool v)
{
    b->mParameters.GetBool(id)->SetValue(v);
}

void use_gradient(StrokeFixture& fx, bool timing)
{
    rainbow_ramp(fx.GetPalette());
    fx.GetPalette().mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->SetValue(true);
    fx.GetPalette().mParameters.GetBool(PaletteParameterIds::USE_GRADIENT_TIMING)->SetValue(timing);
}

std::vector<StrokeCase> stroke_cases()
{
    auto none = [](StrokeFixture&, BrushVantu*) {};
    return {
        {"spans_aa", none, "f93c6d82bd788e43"},
        {"spans_no_aa", [](StrokeFixture&, BrushVantu* b) { set_bool(b, Ids::USE_ANTI_ALIASING, false); },
         "a295e0b711bd2efe"},
        {"lines_step3",
         [](StrokeFixture&, BrushVantu* b) {
             set_bool(b, Ids::DO_FILL, false);
             b->mParameters.GetInt(Ids::STEP)->SetOutputValue(3.0f);
         },
         "8528b3533b6fc8d5"},
        {"polygons_d1_fill", [](StrokeFixture&, BrushVantu* b) { set_bool(b, Ids::DO_FILL_POLYGONS, true); },
         "183c3517e98c9573"},
        {"polygons_d2_fill",
         [](StrokeFixture&, BrushVantu* b) {
             set_bool(b, Ids::DO_FILL_POLYGONS, true);
             b->mParameters.GetInt(Ids::FILL_POLYGONS_DETAIL)->SetOutputValue(2.0f);
         },
         "d77a6761cfe514ca"},
        {"polygons_d1_nofill",
         [](StrokeFixture&, BrushVantu* b) {
             set_bool(b, Ids::DO_FILL_POLYGONS, true);
             set_bool(b, Ids::DO_FILL, false);
         },
         "a1551b756221b1f5"},
        // Without DO_FILL the plan is 100 sub-steps of 10 segments whatever the detail.
        {"polygons_d2_nofill",
         [](StrokeFixture&, BrushVantu* b) {
             set_bool(b, Ids::DO_FILL_POLYGONS, true);
             set_bool(b, Ids::DO_FILL, false);
             b->mParameters.GetInt(Ids::FILL_POLYGONS_DETAIL)->SetOutputValue(2.0f);
         },
         "a1551b756221b1f5"},
        {"gradient_timed", [](StrokeFixture& fx, BrushVantu*) { use_gradient(fx, true); },
         "18786d8926ebdfbb"},
        {"gradient_untimed", [](StrokeFixture& fx, BrushVantu*) { use_gradient(fx, false); },
         "55373bd2309f09c1"},
        {"follow",
         [](StrokeFixture&, BrushVantu* b) {
             b->mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)
                 ->SetValue(StringsMouseFollowMode::FOLLOW);
         },
         "a09ea33398f7531f"},
        {"ribbon",
         [](StrokeFixture&, BrushVantu* b) {
             b->mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)
                 ->SetValue(StringsMouseFollowMode::RIBBON);
         },
         "9bc22694b1391aa2"},
        {"fade0",
         [](StrokeFixture&, BrushVantu* b) { b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f); },
         "23955d3fe9d741b3"},
        {"fade10",
         [](StrokeFixture&, BrushVantu* b) { b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(10.0f); },
         "b1b98f0c6e9ac9d5"},
        {"zoom_half", [](StrokeFixture& fx, BrushVantu*) { fx.SetViewScale(0.5f); }, "457a6ce589916615",
         0.5f},
        {"draw_strings", [](StrokeFixture&, BrushVantu* b) { set_bool(b, Ids::DRAW_STRINGS, true); },
         "b4b9d157acbf4e8a"},
        {"quick_preview",
         [](StrokeFixture&, BrushVantu* b) {
             set_bool(b, Ids::DO_FILL, false);
             b->mParameters.GetInt(Ids::STEP)->SetOutputValue(2.0f);
             b->mHighQuality = false;
         },
         "0b4c16639bf405cd"},
        {"tiling_edge",
         [](StrokeFixture& fx, BrushVantu*) {
             // The canvas without its safe boundary, as a new artwork sets it.
             fx.GetImageOneFrame().SetBoundingBox(BoundingBox<int>{70, 70, 869, 669});
             fx.GetImageOneFrame().SetTiling(true);
         },
         "ab9e5257570c0f0e", 1.0f, true},
    };
}

// Plays the row's stroke to the end of its fade-out; every cell of the one-frame image
// must be 0 after every pass.
QString play(StrokeCase const& c, int threads, bool writePng)
{
    StrokeFixture fx;
    fx.SetThreadCount(threads);
    BrushVantu* b = fx.AddVantuBrush();
    fx.GetPalette().mBasicColor = ColorAuc{40, 90, 230, 255};
    c.setup(fx, b);
    Script script = wave(c.scriptScale);
    if (c.crossEdge)
        script = Line(640.0f, 250.0f, 930.0f, 470.0f, 900);
    // The chain at rest under the pointer, as the canvas re-initialises it.
    fx.PlaceMouse(script.front().x, script.front().y);
    b->mStrings.Reset();

    PassClock clock(script);
    int clean = 0;
    int passes = 0;
    while (!clock.Done()) {
        fx.RunPass(clock.Next());
        ++passes;
        clean += fx.OneFrameIsClear() ? 1 : 0;
    }
    int more = 0;
    while (fx.IsDrawing() && more < 200) {
        fx.RunPass(clock.Next());
        ++more;
        ++passes;
        clean += fx.OneFrameIsClear() ? 1 : 0;
    }
    EXPECT_FALSE(fx.IsDrawing()) << c.name;
    EXPECT_EQ(passes, clean) << c.name;
    if (writePng) {
        const QString dir = QString::fromLocal8Bit(std::getenv("VZ_STROKE_PNG_DIR"));
        QDir().mkpath(dir);
        fx.WriteLayerPng(dir + "/" + c.name + ".png");
    }
    return fx.LayerHash();
}

class BrushVantuStrokeTable : public ::testing::TestWithParam<StrokeCase>
{};

TEST_P(BrushVantuStrokeTable, SameBytesOnOneAndManyThreadsHeldAsHash)
{
    StrokeCase const& c = GetParam();
    const QString one = play(c, 1, std::getenv("VZ_STROKE_PNG_DIR") != nullptr);
    const QString many = play(c, kThreads, false);
    EXPECT_EQ(one.toStdString(), many.toStdString()) << "1 and " << kThreads << " threads differ";
    EXPECT_EQ(std::string(c.hash), one.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Strokes, BrushVantuStrokeTable, ::testing::ValuesIn(stroke_cases()),
                         [](::testing::TestParamInfo<StrokeCase> const& info) {
                             return std::string(info.param.name);
                         });

TEST(BrushVantuStroke, ButtonHeldStillKeepsPainting)
{
    StrokeFixture fx;
    fx.SetThreadCount(2);
    BrushVantu* b = fx.AddVantuBrush();
    PassClock clock(Then(Line(300.0f, 300.0f, 420.0f, 330.0f, 200), Hold(420.0f, 330.0f, 3000)));
    QString previous;
    int changed = 0;
    int pass = 0;
    while (!clock.Done()) {
        const PassInput input = clock.Next();
        fx.GetLayer().ResetModified();
        fx.RunPass(input);
        ++pass;
        if (input.release)
            break;
        ASSERT_TRUE(b->IsDrawing()) << pass;
        if (pass > 20) {
            // Every pass of the hold still mixes the chain onto the layer.
            EXPECT_TRUE(fx.GetLayer().IsModified()) << pass;
            const QString h = fx.LayerHash();
            changed += h != previous ? 1 : 0;
            previous = h;
        }
    }
    EXPECT_GT(pass, 100);
    EXPECT_GT(changed, 60);
    EXPECT_TRUE(fx.RunUntilIdle(20));
}

TEST(BrushVantuStroke, FadeOutEndsWithinBoundedPasses)
{
    struct Row
    {
        float fade;
        int gradient; // 0 none, 1 timed, 2 untimed
        bool polygons;
        int least; // passes the fade-out takes at least
        int cap;   // and at most
    };
    // The envelope has at most about pi / step entries, stepped 10 or 20 times a pass.
    const Row rows[] = {{1.0f, 0, false, 1, 3},    {10.0f, 0, false, 12, 17}, {10.0f, 1, false, 12, 17},
                        {10.0f, 2, false, 12, 17}, {10.0f, 0, true, 12, 17},  {0.0f, 0, false, 0, 1}};
    for (Row const& r : rows) {
        StrokeFixture fx;
        BrushVantu* b = fx.AddVantuBrush();
        b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(r.fade);
        set_bool(b, Ids::DO_FILL_POLYGONS, r.polygons);
        if (r.gradient > 0)
            use_gradient(fx, r.gradient == 1);
        fx.SetThreadCount(2);
        // Long enough to fade in fully before the release.
        fx.Play(Line(200.0f, 200.0f, 600.0f, 400.0f, 1000));
        int passes = 0;
        EXPECT_TRUE(fx.RunUntilIdle(r.cap, &passes)) << r.fade << " " << r.gradient << " " << r.polygons;
        EXPECT_GE(passes, r.least) << r.fade << " " << r.gradient << " " << r.polygons;
        EXPECT_TRUE(fx.OneFrameIsClear());
    }
}

TEST(BrushVantuStroke, RunTouchingMoreThanTheListHoldsIsMixedWhole)
{
    // One run of polygons at detail 3 sweeps a 4000 × 3000 layer: about 12 million
    // pixels in one list.
    QString hashes[2];
    for (int t = 0; t < 2; ++t) {
        StrokeFixture fx(4000, 3000);
        fx.SetThreadCount(t == 0 ? 1 : kThreads);
        BrushVantu* b = fx.AddVantuBrush();
        int longest = 0;
        b->mDrawImageOneFrame = [&](ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode, bool r) {
            longest = std::max(longest, frame->GetLength());
            return fx.MixImageOneFrame(frame, mode, r);
        };
        set_bool(b, Ids::DO_FILL_POLYGONS, true);
        b->mParameters.GetInt(Ids::FILL_POLYGONS_DETAIL)->SetOutputValue(3.0f);
        b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
        b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(300.0f);
        b->ApplyParameters();
        b->mStrings.UpdateParameters();
        // A vertical chain, 10 px between particles, sweeping from x = 0 to x = 4000.
        float const xs[4] = {-4000.0f, 0.0f, 4000.0f, 8000.0f};
        for (int i = 0; i < StringVec::NUM_PARTICLES; ++i) {
            for (int f = 0; f < 4; ++f) {
                b->mStrings.mFrames[f].x[i] = xs[f];
                b->mStrings.mFrames[f].y[i] = 10.0f * i + 5.0f;
            }
        }
        b->UpdatePaint();
        // Nearly every pixel but the last row and column, once each.
        EXPECT_GT(longest, 3998 * 2990);
        EXPECT_LE(longest, 4000 * 3000 + 1);
        EXPECT_TRUE(fx.OneFrameIsClear());
        EXPECT_EQ(0, b->mDirtyBox.x0);
        EXPECT_EQ(0, b->mDirtyBox.y0);
        EXPECT_EQ(3999, b->mDirtyBox.x1);
        EXPECT_EQ(2999, b->mDirtyBox.y1);
        hashes[t] = fx.LayerHash();
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}

} // namespace
