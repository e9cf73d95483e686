// Generative brush: the frame update (sub-step plan, runs per frame, hit weight, fade).
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush_vantu.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace vz_stroke;
using Ids = BrushVantuParameterIds::Enum;

// Counts the mixing hook's calls (one per rasteriser run) and forwards them to the fixture.
struct RunCounter
{
    int runs = 0;
    // The hook keeps this counter's address and a reference to the fixture, so both must outlive
    // the last pass the brush runs, and the counter must not be moved meanwhile.
    void Attach(StrokeFixture& fx, BrushVantu* b)
    {
        // The forwarded call does the real mixing and its result goes back to the brush, so
        // counting does not change the picture.
        b->mDrawImageOneFrame = [this, &fx](ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode, bool r) {
            ++runs;
            return fx.MixImageOneFrame(frame, mode, r);
        };
    }
};

// Without DO_FILL the plan is 100 and 10 whatever the details are. With spans S is 100 times
// DETAIL, and quick preview takes a tenth of both values: 400 and 25 become 40 and 2, the 2.5 cut
// down. With polygons DETAIL and quick preview have no effect, and both values double per polygon
// detail level d: S is 4 * 2^(d - 1) and G is 2^(d - 1), so 3 gives 16 and 4, and 10 gives 2048
// and 512.
TEST(BrushVantuUpdate, SubStepPlanTable)
{
    struct Row
    {
        bool doFill;
        bool polygons;
        int polygonDetail;
        int detail;
        bool highQuality;
        float S;
        int G;
    };
    const Row rows[] = {
        {false, false, 1, 1, true, 100.0f, 10},  {false, false, 1, 4, true, 100.0f, 10},
        {false, true, 5, 3, true, 100.0f, 10},   {true, false, 1, 1, true, 100.0f, 10},
        {true, false, 1, 4, true, 400.0f, 25},   {true, true, 1, 4, true, 4.0f, 1},
        {true, true, 10, 1, true, 2048.0f, 512}, {true, true, 3, 1, false, 16.0f, 4},
        {true, false, 1, 4, false, 40.0f, 2},
    };
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    for (Row const& r : rows) {
        b->mParameters.GetBool(Ids::DO_FILL)->SetValue(r.doFill);
        b->mParameters.GetBool(Ids::DO_FILL_POLYGONS)->SetValue(r.polygons);
        b->mParameters.GetInt(Ids::FILL_POLYGONS_DETAIL)->SetOutputValue(static_cast<float>(r.polygonDetail));
        b->mParameters.GetInt(Ids::DETAIL)->SetOutputValue(static_cast<float>(r.detail));
        b->ApplyParameters();
        // A plain member, not a parameter, so ApplyParameters is not what sets it from the row.
        b->mHighQuality = r.highQuality;
        float S = 0.0f;
        int G = 0;
        b->SubStepPlan(&S, &G);
        EXPECT_EQ(r.S, S) << r.doFill << r.polygons << " " << r.polygonDetail << " " << r.detail;
        EXPECT_EQ(r.G, G) << r.doFill << r.polygons << " " << r.polygonDetail << " " << r.detail;
    }
}

// The number of runs depends on the gradient settings, not on DETAIL: a higher detail puts more
// sub-steps into each run.
TEST(BrushVantuUpdate, RunsPerFrame)
{
    struct Row
    {
        bool gradient;
        bool timing;
        int detail;
        int runs;
    };
    // Without fade: one run, ten with a timed gradient, twenty with an untimed one.
    const Row rows[] = {{false, false, 1, 1},
                        {true, true, 1, 10},
                        {true, false, 1, 20},
                        {true, true, 4, 10},
                        {true, false, 4, 20}};
    for (Row const& r : rows) {
        StrokeFixture fx;
        BrushVantu* b = fx.AddVantuBrush();
        RunCounter counter;
        counter.Attach(fx, b);
        b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
        b->mParameters.GetInt(Ids::DETAIL)->SetOutputValue(static_cast<float>(r.detail));
        fx.GetPalette().mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->SetValue(r.gradient);
        fx.GetPalette().mParameters.GetBool(PaletteParameterIds::USE_GRADIENT_TIMING)->SetValue(r.timing);
        fx.Play(Hold(300.0f, 300.0f, 100));
        // Taken from the fixture rather than worked out from the 100 ms, so the check does not
        // depend on how the clock divides the hold.
        int const passes = fx.GetPassCount();
        EXPECT_EQ(passes * r.runs, counter.runs) << r.gradient << r.timing << " detail " << r.detail;
        // With detail 4 a pass adds 400, in 10 runs of 40. The total can be checked as an absolute
        // value because StartDrawing sets mTime to 0.
        if (r.gradient && r.timing) {
            // The time advances by the increment per run: S per pass.
            EXPECT_FLOAT_EQ(static_cast<float>(passes * 100 * r.detail), fx.GetPalette().mTime);
        }
    }
}

// With steps of 0.1 the envelope needs 32 entries: 31 steps reach 3.1, just short of pi, and the
// 32nd passes it. At ten steps a frame the fade-in takes four frames, with the index at 10, 20, 30
// and 32.
TEST(BrushVantuUpdate, FadeRunsTenPerFrameUntilFadedIn)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    RunCounter counter;
    counter.Attach(fx, b);
    b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(6.0f); // factor 5: steps of 0.1
    fx.PlaceMouse(300.0f, 300.0f);
    b->StartDrawing();
    fx.RunIdle(1);
    EXPECT_EQ(10, counter.runs);
    EXPECT_EQ(32, b->mFadeLength);
    EXPECT_EQ(10, b->mFadeIndex);
    // Once faded in a frame is one run again.
    fx.RunIdle(3);
    // The index has stopped at 32 instead of running on to 40, and the intensity is exactly 1, the
    // last entry of the table.
    EXPECT_EQ(1.0f, b->mFadeIntensity);
    EXPECT_EQ(32, b->mFadeIndex);
    counter.runs = 0;
    fx.RunIdle(1);
    EXPECT_EQ(1, counter.runs);
    // The fade-out steps back down and stops drawing at its start.
    b->FinishDrawing();
    int passes = 0;
    // Going down takes 32 steps at ten a pass, hence four passes at most; the 10 is a loose bound
    // and the tight one is checked last.
    EXPECT_TRUE(fx.RunUntilIdle(10, &passes));
    EXPECT_EQ(0.0f, b->mFadeIntensity);
    EXPECT_EQ(0, b->mFadeIndex);
    EXPECT_LE(passes, 4);
}

// FadeStep is driven directly, without passes. Entry k of the table is (1 - cos(0.1 k)) / 2, about
// 0.0025 at the first step, and the last entry is set to exactly 1.
TEST(BrushVantuUpdate, FadeEnvelopeAtStepPointOne)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    // The fade state is set by hand, as no StartDrawing runs here. While mFinishRequested is false
    // FadeStep climbs the table; once it is true it goes down.
    b->mFadeFactor = 5.0f;
    b->mFadeIntensity = 0.0f;
    b->mFadeIndex = 0;
    b->mFinishRequested = false;
    b->mIsDrawing = true;
    float previous = 0.0f;
    for (int k = 1; k <= 32; ++k) {
        b->FadeStep(0.1f);
        EXPECT_EQ(32, b->mFadeLength);
        EXPECT_GT(b->mFadeIntensity, previous) << k;
        previous = b->mFadeIntensity;
    }
    // The phase passes pi at the 32nd step, whose entry is 1.
    EXPECT_EQ(1.0f, b->mFadeIntensity);
    EXPECT_EQ(32, b->mFadeIndex);
    // (1 - cos 0.1) / 2 after one step down from the top is entry 31.
    b->mFinishRequested = true;
    b->FadeStep(0.1f);
    // Entry 31 is phase 3.1, about 0.99957, just below the top.
    EXPECT_NEAR((1.0 - std::cos(3.1)) * 0.5, b->mFadeIntensity, 1e-6);
    // A step that never reaches pi still ends the table.
    b->FadeStep(0.0f);
    // With a step of 0 the phase never grows, and with NaN no comparison with pi is true, so in
    // both cases the entry limit has to end the table.
    EXPECT_EQ(BrushVantu::MAX_FADE_STEPS - 1, b->mFadeLength);
    b->FadeStep(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(BrushVantu::MAX_FADE_STEPS - 1, b->mFadeLength);
}

// With k = 1000, opacity 1 gives 5000 * 100 * 100 / 1000 = 50000 and opacity 0.5 gives 1750 * 10 =
// 17500, so half the opacity leaves about a third of the weight.
TEST(BrushVantuUpdate, HitWeightFromOpacityFadeAndScale)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    b->mFadeFactor = 0.0f; // a = 100
    b->mScale = 1.0f;
    b->mDoFillPolygons = false;
    // S x G x scale = 1000: q 5000 and 1750.
    b->mOpacity = 1.0f;
    EXPECT_FLOAT_EQ(50000.0f, b->HitWeight(100.0f, 10.0f));
    b->mOpacity = 0.5f;
    EXPECT_FLOAT_EQ(17500.0f, b->HitWeight(100.0f, 10.0f));
    // Polygons divide by 665.6; a fade scales by the intensity.
    b->mDoFillPolygons = true;
    // About 26.3, against 17500 for the same settings without polygons.
    EXPECT_FLOAT_EQ(static_cast<float>(1750.0f * 100.0f * 100.0f / 665.6) / 1000.0f,
                    b->HitWeight(100.0f, 10.0f));
    b->mDoFillPolygons = false;
    b->mFadeFactor = 5.0f;
    b->mFadeIntensity = 0.25f;
    // 17500 * 0.25 = 4375. The intensity counts because the fade factor is not 0; the zoom check
    // below sets the factor to 0 and so ignores the 0.25 still in mFadeIntensity.
    EXPECT_FLOAT_EQ(17500.0f / 4.0f, b->HitWeight(100.0f, 10.0f));
    // Zoom 2: k = 1000 x 2 x 1.5.
    b->mFadeFactor = 0.0f;
    b->mScale = 2.0f;
    EXPECT_FLOAT_EQ(17500.0f / 3.0f, b->HitWeight(100.0f, 10.0f));
}

// On a vector layer the stroke scale multiplies the weight if it is finite and above 0; otherwise
// it counts as 1. The bitmap and no-layer rows ignore their scale of 2.
TEST(BrushVantuUpdate, HitWeightUsesOnlyAUsableStrokeScale)
{
    struct Row
    {
        FixturePainter::Layer layer;
        float strokeScale;
        float factor; // weight relative to a bitmap layer
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    const Row rows[] = {
        {FixturePainter::Layer::BITMAP, 2.0f, 1.0f}, {FixturePainter::Layer::NONE, 2.0f, 1.0f},
        {FixturePainter::Layer::VECTOR, 2.0f, 2.0f}, {FixturePainter::Layer::VECTOR, 0.5f, 0.5f},
        {FixturePainter::Layer::VECTOR, 0.0f, 1.0f}, {FixturePainter::Layer::VECTOR, -1.0f, 1.0f},
        {FixturePainter::Layer::VECTOR, nan, 1.0f},  {FixturePainter::Layer::VECTOR, inf, 1.0f}};
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    b->mFadeFactor = 0.0f;
    b->mOpacity = 0.5f;
    for (Row const& r : rows) {
        fx.GetPainter().mLayer = r.layer;
        b->mStrokeScale = r.strokeScale;
        EXPECT_FLOAT_EQ(17500.0f * r.factor, b->HitWeight(100.0f, 10.0f)) << r.strokeScale;
    }
    // A weight int cannot hold is limited to INT_MAX; the pass converts it safely.
    fx.GetPainter().mLayer = FixturePainter::Layer::VECTOR;
    // Large but finite, so it counts as usable, and the product goes far beyond what int holds.
    b->mStrokeScale = 1e30f;
    // As a float this literal is 2147483648, one more than INT_MAX, so the conversion to int needs
    // a limit of its own; HugeWeightPaintsAtFullIntensity checks that one.
    EXPECT_EQ(2147483647.0f, b->HitWeight(100.0f, 10.0f));
    // A zero scale makes the divisor 0; the result must be the same upper limit, not infinity.
    b->mScale = 0.0f;
    EXPECT_EQ(2147483647.0f, b->HitWeight(100.0f, 10.0f));
    // mStrokeScale is still 1e30, and opacity 0 must still give no weight at all.
    b->mOpacity = 0.0f;
    b->mScale = 1.0f;
    EXPECT_EQ(0.0f, b->HitWeight(100.0f, 10.0f));
}

TEST(BrushVantuUpdate, HugeWeightPaintsAtFullIntensity)
{
    // An editable layer whose stroke has a huge view scale: the weight exceeds INT_MAX.
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    fx.GetPainter().mLayer = FixturePainter::Layer::VECTOR;
    // Set on the painter, not on the brush, so the test follows the value through a real stroke.
    fx.GetPainter().mStrokeViewScale = 1e30f;
    // Not a possible result, so the check fails if no run reaches the hook.
    int intensity = -1;
    b->mDrawImageOneFrame = [&](ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode, bool r) {
        intensity = frame->GetIntensity();
        return fx.MixImageOneFrame(frame, mode, r);
    };
    b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
    fx.Play(Line(100.0f, 100.0f, 300.0f, 200.0f, 200));
    EXPECT_EQ(INT_MAX, intensity);
    EXPECT_TRUE(fx.OneFrameIsClear());
}

// Filling and RIBBON each move the first particle up by one, so together they give 2. The count is
// an end index: PART_NUM, plus 1 if either applies or both do. With 100 and filling, particles 1
// to 100 are drawn; with 300, filling and RIBBON, 2 to 300.
TEST(BrushVantuUpdate, DrawnParticles)
{
    struct Row
    {
        int partNum;
        bool doFill;
        StringsMouseFollowMode::Enum mode;
        int first;
        int count;
    };
    const Row rows[] = {{100, false, StringsMouseFollowMode::VANTU, 0, 100},
                        {100, true, StringsMouseFollowMode::VANTU, 1, 101},
                        {100, false, StringsMouseFollowMode::RIBBON, 1, 101},
                        {300, true, StringsMouseFollowMode::RIBBON, 2, 301},
                        {1, false, StringsMouseFollowMode::FOLLOW, 0, 1}};
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    for (Row const& r : rows) {
        b->mStrings.mPartNum = r.partNum;
        b->mStrings.mMouseFollowMode = r.mode;
        b->mDoFill = r.doFill;
        EXPECT_EQ(r.first, b->FirstDrawnParticle()) << r.partNum << r.doFill << r.mode;
        EXPECT_EQ(r.count, b->DrawnParticleCount()) << r.partNum << r.doFill << r.mode;
    }
}

TEST(BrushVantuUpdate, QuickPreviewFillsWithoutAntiAliasingForOnePass)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    // These start away from the expected values, so the test fails if the hook never runs.
    bool fill = false;
    bool aa = true;
    int kind = 0;
    b->mDrawImageOneFrame = [&](ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode, bool r) {
        fill = frame->GetFill();
        aa = frame->GetAntiAliasing();
        kind = frame->GetKind();
        return fx.MixImageOneFrame(frame, mode, r);
    };
    b->mParameters.GetBool(Ids::DO_FILL)->SetValue(false);
    b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
    b->mHighQuality = false;
    fx.PlaceMouse(200.0f, 200.0f);
    b->StartDrawing();
    fx.RunIdle(1);
    EXPECT_TRUE(fill);
    EXPECT_FALSE(aa);
    EXPECT_EQ(2, kind);
    // The pass puts anti-aliasing back but leaves mDoFill on, so between the pass and the next
    // ApplyParameters mDoFill differs from the DO_FILL parameter.
    EXPECT_TRUE(b->mUseAntiAliasing); // restored after the pass
    EXPECT_TRUE(b->mDoFill);          // until the next ApplyParameters
    b->ApplyParameters();
    EXPECT_FALSE(b->mDoFill);
}

} // namespace
