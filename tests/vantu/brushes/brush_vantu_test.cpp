// Generative brush: parameters, follow-mode sets, size steps, fade factor, cursor and
// the stroke lifecycle.
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush_vantu.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

using namespace vz_stroke;
using Ids = BrushVantuParameterIds::Enum;

// The tests read the loaded values right after SetValue on this parameter, so its change must save
// the old mode's values and load the new mode's before SetValue returns.
ParameterEnum* follow_mode(BrushVantu* b)
{
    return b->mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE);
}

// Every live value of both sets, as text, keyed by name.
std::map<std::string, std::string> live_values(BrushVantu* b)
{
    // The names carry their set's prefix, so the two sets cannot overwrite each other's entries,
    // and one EXPECT_EQ on two maps compares everything at once.
    std::map<std::string, std::string> values;
    for (auto const& e : b->mParameters)
        values[e.second->GetName()] = e.second->ValueToString();
    for (auto const& e : b->mStrings.mParameters)
        values[e.second->GetName()] = e.second->ValueToString();
    return values;
}

// The defaults are compared as one map, so a parameter that is added, removed or renamed fails
// here just as a changed default does.
TEST(BrushVantuParameters, EveryParameterWithItsNameAndDefault)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    const std::map<std::string, std::string> expected = {
        {"BrushVantuParameterIds::DO_FILL", "1"},
        {"BrushVantuParameterIds::DO_FILL_POLYGONS", "0"},
        {"BrushVantuParameterIds::FILL_POLYGONS_DETAIL", "1"},
        {"BrushVantuParameterIds::FADE", "1"},
        {"BrushVantuParameterIds::DETAIL", "1"},
        {"BrushVantuParameterIds::OPACITY", "0.3"},
        {"BrushVantuParameterIds::USE_SPLINES", "1"},
        {"BrushVantuParameterIds::STEP", "1"},
        {"BrushVantuParameterIds::USE_ANTI_ALIASING", "1"},
        {"BrushVantuParameterIds::BLENDING_MODE", "0"},
        {"BrushVantuParameterIds::DRAW_STRINGS", "0"},
    };
    std::map<std::string, std::string> actual;
    for (auto const& e : b->mParameters) {
        actual[e.second->GetName()] = e.second->ValueToString();
        EXPECT_EQ(e.first, e.second->GetId());
    }
    EXPECT_EQ(expected, actual);
    // The targets hold the defaults from construction on.
    EXPECT_TRUE(b->mDoFill);
    EXPECT_FLOAT_EQ(0.3f, b->mOpacity);
    EXPECT_EQ(1, b->mFillPolygonsDetail);
    // Ranges: FADE 0..10, STEP 1..20, DETAIL 1..4, FILL_POLYGONS_DETAIL 1..10.
    b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(12.0f);
    // Each value lies outside its range and must come back as the nearest end: 12 gives 10, 0
    // gives 1, 9 gives 4 and 11 gives 10.
    b->mParameters.GetInt(Ids::STEP)->SetOutputValue(0.0f);
    b->mParameters.GetInt(Ids::DETAIL)->SetOutputValue(9.0f);
    b->mParameters.GetInt(Ids::FILL_POLYGONS_DETAIL)->SetOutputValue(11.0f);
    // The limited values reach mFade, mStep, mDetail and mFillPolygonsDetail through this call;
    // the expectations below read those members, not the parameters.
    b->ApplyParameters();
    EXPECT_EQ(10.0f, b->mFade);
    EXPECT_EQ(1, b->mStep);
    EXPECT_EQ(4, b->mDetail);
    EXPECT_EQ(10, b->mFillPolygonsDetail);
}

// The rows fit 11 - FADE limited to 10: 10 gives 1, 6 gives 5, and 0.5 would give 10.5 but stops
// at 10. Zero and values very close to it, such as 0.00005, are the exception: they give factor 0,
// which means no fade.
TEST(BrushVantuParameters, FadeFactorTable)
{
    struct Row
    {
        float fade;
        float factor;
    };
    const Row rows[] = {{0.0f, 0.0f},  {0.00005f, 0.0f}, {0.5f, 10.0f},
                        {1.0f, 10.0f}, {6.0f, 5.0f},     {10.0f, 1.0f}};
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    for (Row const& r : rows) {
        b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(r.fade);
        b->ApplyParameters();
        EXPECT_FLOAT_EQ(r.factor, b->mFadeFactor) << "FADE " << r.fade;
    }
}

// The rows fit a step of a tenth of the count, rounded down, plus 1, so small counts still move:
// 100 goes up to 111 or down to 89, and 1 goes up to 2. The result stays within 1 to 300, so 299 +
// 30 stops at 300.
TEST(BrushVantuParameters, SizeStepTable)
{
    struct Row
    {
        bool increase;
        int from;
        int to;
    };
    const Row rows[] = {{true, 1, 2},     {true, 100, 111}, {true, 300, 300}, {true, 299, 300},
                        {false, 100, 89}, {false, 2, 1},    {false, 1, 1}};
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    ParameterInt* partNum = b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM);
    for (Row const& r : rows) {
        // No ApplyParameters or UpdateParameters follows this, so the size methods themselves must
        // carry the new count to the chains.
        partNum->SetOutputValue(static_cast<float>(r.from));
        if (r.increase)
            b->IncreaseBrushSize();
        else
            b->DecreaseBrushSize();
        EXPECT_EQ(r.to, partNum->GetValue()) << (r.increase ? "up from " : "down from ") << r.from;
        // The chains' count follows at once.
        EXPECT_EQ(r.to, b->mStrings.mFrames[3].count);
    }
}

TEST(BrushVantuFollowMode, FirstFollowLoadsItsRememberedValues)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    EXPECT_EQ(StringsMouseFollowMode::VANTU, b->GetRememberedFollowMode());
    follow_mode(b)->SetValue(StringsMouseFollowMode::FOLLOW);
    EXPECT_EQ(StringsMouseFollowMode::FOLLOW, b->GetRememberedFollowMode());
    // The reference serves for both switches, because a switch writes the new values into this
    // same set.
    auto& s = b->mStrings.mParameters;
    EXPECT_EQ(50, s.GetInt(StringsParameterIds::PART_NUM)->GetValue());
    EXPECT_FLOAT_EQ(2.5f, s.GetFloat(StringsParameterIds::NORM_LEN)->GetValue());
    EXPECT_FLOAT_EQ(0.05f, s.GetFloat(StringsParameterIds::VEL_INF)->GetValue());
    EXPECT_FLOAT_EQ(0.4f, s.GetFloat(StringsParameterIds::SLOW_1)->GetValue());
    EXPECT_FLOAT_EQ(75.0f, s.GetFloat(StringsParameterIds::MASS_1)->GetValue());
    EXPECT_FLOAT_EQ(0.001f, s.GetFloat(StringsParameterIds::MASS_2)->GetValue());
    EXPECT_FLOAT_EQ(90.0f, s.GetFloat(StringsParameterIds::DIST_Z)->GetValue());
    EXPECT_FLOAT_EQ(100.0f, s.GetFloat(StringsParameterIds::RANDD)->GetValue());
    // DO_FILL and DETAIL belong to the brush's own set, so loading a mode has to cover both sets.
    EXPECT_FALSE(b->mParameters.GetBool(Ids::DO_FILL)->GetValue());
    EXPECT_EQ(1, b->mParameters.GetInt(Ids::DETAIL)->GetValue());

    // Straight from FOLLOW to RIBBON, without VANTU in between: what FOLLOW left behind, such as
    // MASS_1 at 75 and RANDD at 100, must be replaced, here by 0.
    follow_mode(b)->SetValue(StringsMouseFollowMode::RIBBON);
    EXPECT_EQ(20, s.GetInt(StringsParameterIds::PART_NUM)->GetValue());
    EXPECT_FLOAT_EQ(0.93f, s.GetFloat(StringsParameterIds::SLOW_1)->GetValue());
    EXPECT_FLOAT_EQ(0.0f, s.GetFloat(StringsParameterIds::MASS_1)->GetValue());
    EXPECT_FLOAT_EQ(0.001f, s.GetFloat(StringsParameterIds::MASS_2)->GetValue());
    EXPECT_FLOAT_EQ(300.0f, s.GetFloat(StringsParameterIds::DIST_Z)->GetValue());
    EXPECT_FLOAT_EQ(0.0f, s.GetFloat(StringsParameterIds::RANDD)->GetValue());
    EXPECT_TRUE(b->mParameters.GetBool(Ids::DO_FILL)->GetValue());
    EXPECT_EQ(2, b->mParameters.GetInt(Ids::DETAIL)->GetValue());
}

// A switch saves the live values under the mode being left and loads those of the mode entered.
// BLENDING_MODE and OPACITY stay out of this and carry over from one mode to the next.
TEST(BrushVantuFollowMode, SwitchingAwayAndBackRestoresAllButBlendingAndOpacity)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    auto& s = b->mStrings.mParameters;
    // The user's VANTU settings.
    s.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(137.0f);
    s.GetFloat(StringsParameterIds::SLOW_1)->SetOutputValue(0.55f);
    s.GetFloat(StringsParameterIds::VEL_INF)->SetOutputValue(0.7f);
    // This value and the two below differ from their defaults (off, 1 and 1), so a switch back
    // that loaded defaults instead of the saved values would show.
    b->mParameters.GetBool(Ids::DO_FILL_POLYGONS)->SetValue(true);
    b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(3.5f);
    b->mParameters.GetInt(Ids::STEP)->SetOutputValue(4.0f);
    auto const before = live_values(b);

    follow_mode(b)->SetValue(StringsMouseFollowMode::FOLLOW);
    // Changed while in FOLLOW: FOLLOW's own value, and the two shared values.
    s.GetFloat(StringsParameterIds::DIST_Z)->SetOutputValue(12.0f);
    b->mParameters.GetEnum(Ids::BLENDING_MODE)->SetValue(ImageOneFrameMixMode::DARKEN);
    b->mParameters.GetFloat(Ids::OPACITY)->SetOutputValue(0.8f);
    follow_mode(b)->SetValue(StringsMouseFollowMode::VANTU);

    // Not const, because the two shared values are set back to their old text once they have been
    // checked; one comparison then covers all the rest, MOUSE_FOLLOW_MODE included.
    auto after = live_values(b);
    EXPECT_EQ("2", after["BrushVantuParameterIds::BLENDING_MODE"]);
    EXPECT_EQ("0.8", after["BrushVantuParameterIds::OPACITY"]);
    after["BrushVantuParameterIds::BLENDING_MODE"] = before.at("BrushVantuParameterIds::BLENDING_MODE");
    after["BrushVantuParameterIds::OPACITY"] = before.at("BrushVantuParameterIds::OPACITY");
    EXPECT_EQ(before, after);

    // FOLLOW kept what was set while it was live.
    follow_mode(b)->SetValue(StringsMouseFollowMode::FOLLOW);
    EXPECT_FLOAT_EQ(12.0f, s.GetFloat(StringsParameterIds::DIST_Z)->GetValue());
    // Still 50 and not the 137 set in VANTU: saving one mode leaves the other's values alone.
    EXPECT_EQ(50, s.GetInt(StringsParameterIds::PART_NUM)->GetValue());
}

// Whether a change counts as a switch depends on the remembered mode, not on the parameter's last
// value. An unknown mode changes the parameter but not the remembered mode.
TEST(BrushVantuFollowMode, SameModeAndUnknownModesChangeNothing)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    // 77 is neither FOLLOW's 50 nor RIBBON's 20, so loading either set by mistake would show in
    // the comparison.
    b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(77.0f);
    auto const before = live_values(b);

    follow_mode(b)->SetValue(StringsMouseFollowMode::VANTU);
    EXPECT_EQ(before, live_values(b));

    // A mode no set exists for (from a file or preset) is ignored: nothing is saved or
    // loaded and the remembered mode stays.
    follow_mode(b)->SetValue(7);
    auto now = live_values(b);
    EXPECT_EQ("7", now["StringsParameterIds::MOUSE_FOLLOW_MODE"]);
    // The parameter itself does keep the 7, so its entry is put back to VANTU's 0 before the maps
    // are compared.
    now["StringsParameterIds::MOUSE_FOLLOW_MODE"] = "0";
    EXPECT_EQ(before, now);
    EXPECT_EQ(StringsMouseFollowMode::VANTU, b->GetRememberedFollowMode());
    // The chains treat it as VANTU: a pass runs.
    fx.RunIdle(2);

    // From 7 to -3 and then to VANTU: neither step loads anything, since VANTU is still the
    // remembered mode, and PART_NUM keeps its 77.
    follow_mode(b)->SetValue(-3);
    follow_mode(b)->SetValue(StringsMouseFollowMode::VANTU);
    EXPECT_EQ(before, live_values(b));
    // A real switch afterwards still works.
    follow_mode(b)->SetValue(StringsMouseFollowMode::RIBBON);
    EXPECT_EQ(20, b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->GetValue());
}

// StartDrawing copies both parameter sets and sets the palette's time to 0, so a timed gradient
// does not carry on from where an earlier stroke left it.
TEST(BrushVantuLifecycle, SnapshotHoldsTheValuesAtStrokeStart)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    b->mParameters.GetFloat(Ids::OPACITY)->SetOutputValue(0.6f);
    fx.GetPalette().mTime = 55.0f;
    b->StartDrawing();
    EXPECT_EQ(0.0f, fx.GetPalette().mTime);
    EXPECT_EQ(b->mParameters.Size(), b->mParametersSnapshot.Size());
    EXPECT_EQ(b->mStrings.mParameters.Size(), b->mStringsParametersSnapshot.Size());
    b->mParameters.GetFloat(Ids::OPACITY)->SetOutputValue(0.1f);
    // The snapshot must hold values of its own: if it shared its parameters with the live set,
    // this would read 0.1.
    EXPECT_FLOAT_EQ(0.6f, b->mParametersSnapshot.GetFloat(Ids::OPACITY)->GetValue());
}

TEST(BrushVantuLifecycle, TapInsideOnePassPaintsItsDotThenEnds)
{
    // A press and release in one pass: the pass's update paints the dot, the release waits
    // for the next pass; FADE 1 as the longest fade-in.
    for (float fade : {0.0f, 1.0f}) {
        SCOPED_TRACE(fade);
        StrokeFixture fx;
        BrushVantu* b = fx.AddVantuBrush();
        b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(fade);
        const QString blank = fx.LayerHash();
        fx.Play(Tap(400.0f, 300.0f));
        EXPECT_EQ(1, fx.GetPassCount());
        EXPECT_TRUE(b->IsDrawing()) << "the release waits for the next pass";
        EXPECT_NE(blank, fx.LayerHash()) << "the tap's own pass paints";
        // The first of these passes takes up the waiting release. The bound keeps a fade-out that
        // never ends from hanging the test.
        EXPECT_TRUE(fx.RunUntilIdle(2000));
        EXPECT_FALSE(b->IsDrawing());
        EXPECT_NE(blank, fx.LayerHash());
        EXPECT_TRUE(fx.OneFrameIsClear());

        // Left out for FADE 0, where a finish on an idle brush does paint a frame (see the next
        // test), so the layer hash could not stay equal.
        if (fade == 1.0f) {
            // FinishDrawing on an idle brush is ended by the next pass as well.
            const QString painted = fx.LayerHash();
            b->FinishDrawing();
            fx.RunIdle(1);
            EXPECT_FALSE(b->IsDrawing());
            EXPECT_EQ(painted, fx.LayerHash());
        }
    }
}

TEST(BrushVantuLifecycle, WithoutFadeTheFinishPassPaintsItsFrameThenStops)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
    fx.PlaceMouse(300.0f, 300.0f);
    // These passes run without a stroke and before the blank hash is taken, so a later difference
    // must come from the finishing pass.
    fx.RunIdle(3);
    const QString blank = fx.LayerHash();
    // The finish comes on an idle brush: the next pass draws one frame, then it stops.
    b->FinishDrawing();
    fx.RunIdle(1);
    EXPECT_FALSE(b->IsDrawing());
    EXPECT_NE(blank, fx.LayerHash());
}

// GenerateCursor gives each point the colour that stands out against the viewport pixel under it:
// black where the pixel's colour sum is above 500, white up to 500. A point that counts as outside
// the image is white.
TEST(BrushVantuCursor, ContrastColoursAndEdges)
{
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    Image* view = fx.GetViewport().mpViewportImage;
    view->Fill(Image::Pixel{0, 0, 0, 255});
    auto put = [&](int x, int y, unsigned char r, unsigned char g, unsigned char bl) {
        // Pixels lie row after row, so (10, 12) is found at 10 + 12 * width.
        view->GetPixels()[x + y * view->GetWidth()] = Image::Pixel{r, g, bl, 255};
    };
    put(10, 10, 200, 200, 100); // sum 500: still white
    put(11, 10, 200, 200, 101); // sum 501: black
    put(0, 12, 255, 255, 255);  // x = 0 counts as outside: white
    put(12, 0, 255, 255, 255);  // y = 0 likewise
    b->mParameters.GetBool(Ids::DO_FILL)->SetValue(false);
    b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(6.0f);
    // The first call brings DO_FILL into mDoFill, the second brings PART_NUM to the chains. The
    // positions are written after both, so neither call can disturb them.
    b->ApplyParameters();
    b->mStrings.UpdateParameters();
    // The fractions check that positions are cut, not rounded: 10.7 must give column 10, where
    // rounding would give 11 and pick the pixel that turns the point black. 5000 must come back as
    // it is, not limited to the image.
    float const xs[6] = {10.7f, 11.2f, 0.0f, 12.0f, 5000.0f, 50.0f};
    float const ys[6] = {10.2f, 10.9f, 12.0f, 0.0f, 5.0f, 50.0f};
    for (int i = 0; i < 6; ++i) {
        b->mStrings.mFrames[1].x[i] = xs[i];
        b->mStrings.mFrames[1].y[i] = ys[i];
    }
    RenderPoints* points = b->GenerateCursor();
    // Fatal on a mismatch, because the loop below indexes the arrays for six points.
    ASSERT_EQ(6, points->mCount);
    int const expectedX[6] = {10, 11, 0, 12, 5000, 50};
    unsigned char const expectedColour[6] = {255, 0, 255, 255, 255, 255};
    for (int i = 0; i < 6; ++i) {
        // Positions are packed as x, y and colours as four bytes per point, hence the factors 2
        // and 4.
        EXPECT_EQ(expectedX[i], points->mPoints[2 * i]) << i;
        EXPECT_EQ(expectedColour[i], points->mColors[4 * i]) << i;
        EXPECT_EQ(expectedColour[i], points->mColors[4 * i + 2]) << i;
        EXPECT_EQ(255, points->mColors[4 * i + 3]) << i;
    }
    // Filling starts at particle 1 and draws PART_NUM + 1 particles.
    b->mParameters.GetBool(Ids::DO_FILL)->SetValue(true);
    b->ApplyParameters();
    points = b->GenerateCursor();
    // Still 6 points: PART_NUM + 1 = 7 is the end index, not a number of points, so particles 1 to
    // 6 are drawn.
    ASSERT_EQ(6, points->mCount);
    EXPECT_EQ(11, points->mPoints[0]);
}

} // namespace
