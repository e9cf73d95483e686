// Stroke paint parameters: snapshots of the generative brush and palette settings, and
// pushing a snapshot back into the live painter.
#include "vantu/layers/editor_path_paint_params.h"

#include "null_painter.h"
#include "vantu/brushes/palette.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/canvas.h"
#include "vantu/view/mouse.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using BrushIds = BrushVantuParameterIds::Enum;
using StringsIds = StringsParameterIds::Enum;

// A live generative brush with its palette, as the painting core holds them.
struct LiveBrush
{
    LiveBrush()
        : canvas(200, 200)
        , renderer(200, 200)
        , viewport(&canvas, &renderer)
        , brush(&mouse, &viewport, &palette, nullptr)
    {}
    // The accessors return pointers into the brush's own tables, so a value set through them
    // changes the live brush and not a copy.
    ParameterFloat* Opacity() { return brush.mParameters.GetFloat(BrushVantuParameterIds::OPACITY); }
    ParameterInt* PartNum() { return brush.mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM); }
    ParameterEnum* FollowMode()
    {
        return brush.mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE);
    }

    // Declaration order is construction order. The viewport takes the addresses of canvas and
    // renderer, and the brush those of mouse, viewport and palette, so the brush stays last and is
    // destroyed first.
    Mouse mouse;
    Canvas canvas;
    RendererSoftware renderer;
    Viewport viewport;
    Palette palette;
    BrushVantu brush;
};

// Every value of both tables as text, keyed by name.
std::map<std::string, std::string> values_of(EditorPathPaintParams::BrushParameters const& b,
                                             EditorPathPaintParams::StringsParameters const& s)
{
    // Both tables go into one map. A name present in both would keep the strings value, because
    // the second loop writes over the first.
    std::map<std::string, std::string> out;
    for (auto const& e : b)
        out[e.second->GetName()] = e.second->ValueToString();
    for (auto const& e : s)
        out[e.second->GetName()] = e.second->ValueToString();
    return out;
}

// Reads the untyped callback list. Typed callbacks are reached through
// GetOnChangeCallbacksTyped(), which the restore test queries for itself.
std::size_t listener_count(Parameter* p)
{
    return p->GetOnChangeCallbacks().Size();
}

// Records what the snapshot does to the painter; everything else is unused.
class FakePainter : public vz_test::NullPainter
{
public:
    // The brush is borrowed, not owned, so it has to outlive the painter. The tests declare the
    // LiveBrush first for that reason.
    explicit FakePainter(BrushVantu* brush)
        : mpBrush(brush)
    {}

    BrushVantu* GetBrushVantu() override { return mpBrush; }
    void EnableParametersChanged(bool enable) override
    {
        // Balanced calls bring the counter back to 0. A disable alone leaves -1, which
        // OnParametersChanged() reads as "handling is off".
        mEnableCounter += enable ? 1 : -1;
        mCalls.push_back(enable ? "enable" : "disable");
    }
    void SetGradient(Gradient const& gradient) override
    {
        // Throws before anything is recorded, so a failed call leaves mGradient null and adds no
        // "gradient" entry to mCalls.
        if (mThrowOnGradient)
            throw std::runtime_error("no gradients panel");
        mGradient = std::make_unique<Gradient>(gradient);
        mCalls.push_back("gradient");
    }
    void SetBasicColor(QColor const& color) override
    {
        mBasicColor = color;
        mCalls.push_back("basic colour");
    }
    void OnParametersChanged() override
    {
        // The text stores the state at the moment of the call, so a test can prove that the
        // notification arrived between disable and enable.
        mCalls.push_back(mEnableCounter < 0 ? "changed (disabled)" : "changed");
    }

    BrushVantu* mpBrush;
    int mEnableCounter = 0;
    bool mThrowOnGradient = false;
    std::vector<std::string> mCalls;
    // Stays null until SetGradient() succeeds, which lets a test tell "no gradient pushed" from
    // "some gradient pushed".
    std::unique_ptr<Gradient> mGradient;
    QColor mBasicColor;
};

Gradient red_gradient()
{
    // The name is set apart from the colour because the tests compare mName separately from the
    // ToString() text.
    Gradient g(QColor(200, 10, 10));
    g.mName = "red";
    return g;
}

TEST(EditorPathPaintParams, DefaultSnapshot)
{
    EditorPathPaintParams p;
    EXPECT_FALSE(p.mCaptured);
    EXPECT_FALSE(p.mUseGradient);
    // The default colour is fully transparent black. The never-captured test relies on it when it
    // checks what reaches the painter.
    EXPECT_EQ(QColor(0, 0, 0, 0), p.mBasicColor);
    EXPECT_EQ(0u, p.mBrushParameters.Size());
    EXPECT_EQ(0u, p.mStringsParameters.Size());
    EXPECT_EQ(Gradient(QColor(0, 0, 0, 0)).ToString(), p.mGradient.ToString());
    EXPECT_FALSE(EditorPathPaintParams(p).mCaptured);
}

TEST(EditorPathPaintParams, AssignIsolatesTheSnapshotFromLaterSliderMoves)
{
    LiveBrush live;
    int heard = 0;
    // This listener sits on the live parameter before the snapshot is taken, so any announcement
    // made by Assign() would raise the count.
    live.PartNum()->GetOnChangeCallbacks().Add([&heard](Parameter*) { ++heard; });
    live.PartNum()->SetOutputValue(60.0f);
    live.Opacity()->SetOutputValue(0.6f);
    // One change gives one call. This proves the listener works, so the same 1 after Assign()
    // means silence and not a dead callback.
    ASSERT_EQ(1, heard);

    EditorPathPaintParams p;
    p.Assign(live.brush.mParameters, live.brush.mStrings.mParameters, red_gradient(), QColor(1, 2, 3), true);
    EXPECT_TRUE(p.mCaptured);
    EXPECT_TRUE(p.mUseGradient);
    EXPECT_EQ(QString("red"), p.mGradient.mName);
    EXPECT_EQ(QColor(1, 2, 3), p.mBasicColor);
    EXPECT_EQ(values_of(live.brush.mParameters, live.brush.mStrings.mParameters),
              values_of(p.mBrushParameters, p.mStringsParameters));
    // Equal values are not enough for isolation: each entry must also be a different object from
    // the live one and carry no listeners.
    for (auto const& e : p.mBrushParameters) {
        EXPECT_NE(live.brush.mParameters.Get(static_cast<BrushIds>(e.first)), e.second);
        EXPECT_EQ(0u, listener_count(e.second)) << e.second->GetName();
    }
    for (auto const& e : p.mStringsParameters) {
        EXPECT_NE(live.brush.mStrings.mParameters.Get(static_cast<StringsIds>(e.first)), e.second);
        EXPECT_EQ(0u, listener_count(e.second)) << e.second->GetName();
    }
    EXPECT_EQ(1, heard);

    // Sliders move; the snapshot stays.
    live.Opacity()->SetOutputValue(0.9f);
    live.PartNum()->SetOutputValue(7.0f);
    // The live brush now holds 0.9 and 7, while the snapshot still answers with the 0.6 and 60 it
    // was given.
    EXPECT_FLOAT_EQ(0.6f, p.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)->GetValue());
    EXPECT_EQ(60, p.mStringsParameters.GetInt(StringsParameterIds::PART_NUM)->GetValue());
    // And the snapshot's parameters no longer tell the live listeners.
    heard = 0;
    p.mStringsParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(120.0f);
    EXPECT_EQ(0, heard);
    // A copy of a captured snapshot is captured.
    EXPECT_TRUE(EditorPathPaintParams(p).mCaptured);
}

TEST(EditorPathPaintParams, AssignKeepsIdsTheTableLacks)
{
    LiveBrush live;
    EditorPathPaintParams p;
    p.Assign(live.brush.mParameters, live.brush.mStrings.mParameters, red_gradient(), QColor(), false);
    // Addresses are kept to tell "same object" from "replaced by a clone". oldOpacity is compared
    // but not dereferenced after the second Assign().
    Parameter* keptFade = p.mBrushParameters.Get(BrushVantuParameterIds::FADE);
    Parameter* oldOpacity = p.mBrushParameters.Get(BrushVantuParameterIds::OPACITY);

    // A table holding only the opacity, with a listener of its own.
    float target = 0.0f;
    // The table is declared after target, so it is destroyed first and its parameter does not
    // outlive the variable it was given.
    EditorPathPaintParams::BrushParameters partial;
    auto* opacity =
        new ParameterFloat(&target, BrushVantuParameterIds::OPACITY, "opacity", 0.75f, 0.0f, 1.0f);
    opacity->GetOnChangeCallbacks().Add([](Parameter*) {});
    partial.Insert(BrushVantuParameterIds::OPACITY, opacity);
    // An empty table has no ids to replace, so the strings parameters from the first Assign() must
    // all remain. The size check below covers this.
    EditorPathPaintParams::StringsParameters noStrings;
    p.Assign(partial, noStrings, red_gradient(), QColor(), false);

    EXPECT_EQ(keptFade, p.mBrushParameters.Get(BrushVantuParameterIds::FADE));
    Parameter* newOpacity = p.mBrushParameters.Get(BrushVantuParameterIds::OPACITY);
    // The new entry is neither the old snapshot parameter nor the one passed in: Assign() stored a
    // fresh clone, without the listener added above.
    EXPECT_NE(oldOpacity, newOpacity);
    EXPECT_NE(static_cast<Parameter*>(opacity), newOpacity);
    EXPECT_FLOAT_EQ(0.75f, p.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)->GetValue());
    EXPECT_EQ(0u, listener_count(newOpacity));
    EXPECT_EQ(live.brush.mStrings.mParameters.Size(), p.mStringsParameters.Size());

    // Assigning the snapshot's own tables changes no parameter.
    p.Assign(p.mBrushParameters, p.mStringsParameters, p.mGradient, p.mBasicColor, false);
    // Passing the snapshot its own tables must not swap entries for clones. An unchanged address
    // shows that the parameter was left in place.
    EXPECT_EQ(newOpacity, p.mBrushParameters.Get(BrushVantuParameterIds::OPACITY));
    EXPECT_FLOAT_EQ(0.75f, p.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)->GetValue());
}

TEST(EditorPathPaintParams, CopyValuesFromBranches)
{
    // The flag decides which paint source is taken over: with false the colour is copied and the
    // gradient stays, with true it is the reverse.
    struct Case
    {
        bool useGradient;
        bool gradientCopied;
        bool colourCopied;
    };
    for (Case c : {Case{false, false, true}, Case{true, true, false}}) {
        SCOPED_TRACE(c.useGradient);
        LiveBrush live;
        EditorPathPaintParams p;
        // Captured with a partial brush table: FADE is missing from the snapshot.
        EditorPathPaintParams::BrushParameters partial;
        partial.Insert(BrushVantuParameterIds::OPACITY, live.Opacity()->Clone());
        // The opposite flag is stored first, so the later check on mUseGradient fails if
        // CopyValuesFrom() leaves the flag alone.
        p.Assign(partial, live.brush.mStrings.mParameters, Gradient(QColor(0, 0, 0, 0)), QColor(9, 9, 9),
                 !c.useGradient);
        // Address and listener belong to the snapshot's own parameter. They show whether a value
        // is written into it or the object is exchanged.
        Parameter* partNum = p.mStringsParameters.Get(StringsParameterIds::PART_NUM);
        int heard = 0;
        partNum->GetOnChangeCallbacks().Add([&heard](Parameter*) { ++heard; });
        ASSERT_EQ(nullptr, p.mBrushParameters.Get(BrushVantuParameterIds::FADE));
        // Assign() has set the flag. It is cleared here so that the last check can show that
        // CopyValuesFrom() does not set it.
        p.mCaptured = false;

        live.Opacity()->SetOutputValue(0.8f);
        live.PartNum()->SetOutputValue(42.0f);
        live.brush.mParameters.GetFloat(BrushVantuParameterIds::FADE)->SetOutputValue(4.0f);
        // Kept for the colour case, where the snapshot's gradient has to come through the call
        // unchanged.
        const Gradient before = p.mGradient;
        p.CopyValuesFrom(live.brush.mParameters, live.brush.mStrings.mParameters, red_gradient(),
                         QColor(50, 60, 70), c.useGradient);

        // The snapshot's own parameters take the values and keep their listeners.
        EXPECT_EQ(partNum, p.mStringsParameters.Get(StringsParameterIds::PART_NUM));
        EXPECT_EQ(42, p.mStringsParameters.GetInt(StringsParameterIds::PART_NUM)->GetValue());
        // Writing 42 over the old count is announced once, even though the value comes from a
        // table copy and not from a slider.
        EXPECT_EQ(1, heard);
        EXPECT_FLOAT_EQ(0.8f, p.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)->GetValue());
        // A missing id arrives as a listener-free clone.
        Parameter* fade = p.mBrushParameters.Get(BrushVantuParameterIds::FADE);
        ASSERT_NE(nullptr, fade);
        EXPECT_NE(live.brush.mParameters.Get(BrushVantuParameterIds::FADE), fade);
        EXPECT_FLOAT_EQ(4.0f, p.mBrushParameters.GetFloat(BrushVantuParameterIds::FADE)->GetValue());
        EXPECT_EQ(0u, listener_count(fade));

        EXPECT_EQ(c.useGradient, p.mUseGradient);
        EXPECT_EQ(c.gradientCopied ? red_gradient().ToString() : before.ToString(), p.mGradient.ToString());
        EXPECT_EQ(c.gradientCopied ? QString("red") : before.mName, p.mGradient.mName);
        // QColor(9, 9, 9) came from Assign(). It survives when the gradient is in use, although
        // the call passed (50, 60, 70).
        EXPECT_EQ(c.colourCopied ? QColor(50, 60, 70) : QColor(9, 9, 9), p.mBasicColor);
        EXPECT_FALSE(p.mCaptured);
    }
}

TEST(EditorPathPaintParams, CopyToPainterWithANeverCapturedSnapshot)
{
    LiveBrush live;
    live.Opacity()->SetOutputValue(0.7f);
    live.PartNum()->SetOutputValue(12.0f);
    // Taken after the two slider moves, so equal text later means that the empty snapshot did not
    // overwrite 0.7 or 12.
    auto const valuesBefore = values_of(live.brush.mParameters, live.brush.mStrings.mParameters);
    FakePainter painter(&live.brush);

    EditorPathPaintParams never;
    never.CopyToPainter(&painter);

    // The follow mode takes the placeholder's 0, which it already had; nothing else moves.
    EXPECT_EQ(0, live.FollowMode()->GetValue());
    EXPECT_EQ(valuesBefore, values_of(live.brush.mParameters, live.brush.mStrings.mParameters));
    // The default snapshot has mUseGradient false, so the colour is pushed instead of a gradient.
    // The change notification has to come before handling is enabled again.
    EXPECT_EQ(std::vector<std::string>({"disable", "basic colour", "changed (disabled)", "enable"}),
              painter.mCalls);
    EXPECT_EQ(QColor(0, 0, 0, 0), painter.mBasicColor);
    EXPECT_EQ(nullptr, painter.mGradient);
    EXPECT_EQ(0, painter.mEnableCounter);

    // From another follow mode the brush switches back to mode 0.
    live.FollowMode()->SetValue(StringsMouseFollowMode::RIBBON);
    // The first push could not show a mode change because the mode was already 0. Starting from
    // RIBBON makes the write visible.
    never.CopyToPainter(&painter);
    EXPECT_EQ(0, live.FollowMode()->GetValue());
    // The parameter, the engine variable and the remembered mode must agree. Checking the
    // parameter alone would miss a brush that still runs in the old mode.
    EXPECT_EQ(StringsMouseFollowMode::VANTU, live.brush.mStrings.mMouseFollowMode);
    EXPECT_EQ(StringsMouseFollowMode::VANTU, live.brush.GetRememberedFollowMode());
}

TEST(EditorPathPaintParams, CopyToPainterRestoresTheCapturedSettings)
{
    LiveBrush live;
    live.Opacity()->SetOutputValue(0.45f);
    live.PartNum()->SetOutputValue(33.0f);
    EditorPathPaintParams p;
    p.Assign(live.brush.mParameters, live.brush.mStrings.mParameters, red_gradient(), QColor(), true);
    // Text of the snapshot and not of the live brush, so it stays valid as the expected result
    // after the sliders move.
    auto const captured = values_of(p.mBrushParameters, p.mStringsParameters);

    // The user moves on.
    live.Opacity()->SetOutputValue(0.95f);
    live.PartNum()->SetOutputValue(250.0f);
    // A bool is changed as well as a float and an int, so the push is tested on three parameter
    // kinds. The check on mDoFill expects true again.
    live.brush.mParameters.GetBool(BrushVantuParameterIds::DO_FILL)->SetValue(false);

    FakePainter painter(&live.brush);
    p.CopyToPainter(&painter);
    EXPECT_EQ(captured, values_of(live.brush.mParameters, live.brush.mStrings.mParameters));
    // The engine variables follow at once.
    EXPECT_FLOAT_EQ(0.45f, live.brush.mOpacity);
    EXPECT_EQ(33, live.brush.mStrings.mPartNum);
    EXPECT_TRUE(live.brush.mDoFill);
    ASSERT_NE(nullptr, painter.mGradient);
    EXPECT_EQ(red_gradient().ToString(), painter.mGradient->ToString());
    // With mUseGradient true the gradient takes the place of the colour call, and the surrounding
    // order is the same as for an empty snapshot.
    EXPECT_EQ(std::vector<std::string>({"disable", "gradient", "changed (disabled)", "enable"}),
              painter.mCalls);
    // The live brush's listeners survive the push.
    EXPECT_EQ(1u, live.FollowMode()->GetOnChangeCallbacksTyped().Size());
}

TEST(EditorPathPaintParams, CopyToPainterReenablesTheHandlingWhenThePainterThrows)
{
    LiveBrush live;
    EditorPathPaintParams p;
    p.Assign(live.brush.mParameters, live.brush.mStrings.mParameters, red_gradient(), QColor(), true);
    FakePainter painter(&live.brush);
    painter.mThrowOnGradient = true;
    // The exception leaves SetGradient() after handling was disabled. Without a re-enable during
    // unwinding the counter would stay at -1 and the painter would ignore later changes.
    EXPECT_THROW(p.CopyToPainter(&painter), std::runtime_error);
    EXPECT_EQ(0, painter.mEnableCounter);
}

TEST(EditorPathPaintParams, CopyConstructionAnnouncesAssignmentDoesNot)
{
    float target = 0.0f;
    EditorPathPaintParams source;
    auto* fade = new ParameterFloat(&target, BrushVantuParameterIds::FADE, "fade", 1.0f, 0.0f, 10.0f);
    source.mBrushParameters.Insert(BrushVantuParameterIds::FADE, fade);
    int heard = 0;
    // The callback refers to heard, so a clone that carries it along counts into the same variable
    // as the original.
    fade->GetOnChangeCallbacks().Add([&heard](Parameter*) { ++heard; });
    // A value not announced yet: the clones of the copy constructor announce it once each.
    fade->CopyValueFrom(
        std::unique_ptr<ParameterFloat>(
            new ParameterFloat(&target, BrushVantuParameterIds::FADE, "fade", 5.0f, 0.0f, 10.0f))
            .get());
    target = 0.0f;

    EditorPathPaintParams copy(source);
    // The copied parameter brought both the listener and the unannounced change with it, and the
    // copy constructor let it fire once.
    EXPECT_EQ(1, heard);
    EXPECT_EQ(1u, listener_count(copy.mBrushParameters.Get(BrushVantuParameterIds::FADE)));

    EditorPathPaintParams assigned;
    assigned = source;
    // Assignment also carries the listener over, as the next check shows, but fires nothing: the
    // count is still 1 from the copy construction.
    EXPECT_EQ(1, heard);
    EXPECT_EQ(1u, listener_count(assigned.mBrushParameters.Get(BrushVantuParameterIds::FADE)));
    EXPECT_FLOAT_EQ(5.0f, assigned.mBrushParameters.GetFloat(BrushVantuParameterIds::FADE)->GetValue());
}

TEST(EditorPathPaintParams, CopyAssignDestroyCycles)
{
    LiveBrush live;
    EditorPathPaintParams p;
    p.Assign(live.brush.mParameters, live.brush.mStrings.mParameters, red_gradient(), QColor(4, 5, 6), true);
    auto const expected = values_of(p.mBrushParameters, p.mStringsParameters);

    // Holds several generations alive at once, so parameters shared between copies would be
    // released twice or used after release.
    std::vector<std::unique_ptr<EditorPathPaintParams>> pool;
    pool.push_back(std::make_unique<EditorPathPaintParams>(p));
    for (int round = 0; round < 20; ++round) {
        // Copies the newest entry, making each round a copy of a copy. A value lost in one step
        // would show in all later rounds.
        auto copy = std::make_unique<EditorPathPaintParams>(*pool.back());
        // Starts empty and is destroyed at the end of the round, while the copy it exchanged data
        // with lives on in the pool.
        EditorPathPaintParams assigned;
        assigned = *copy;
        EditorPathPaintParams& self = assigned; // self-assignment through an alias
        assigned = self;
        *copy = assigned;
        // An assertion and not an expectation, so the loop stops at the first damaged generation.
        ASSERT_EQ(expected, values_of(copy->mBrushParameters, copy->mStringsParameters));
        ASSERT_TRUE(copy->mCaptured);
        ASSERT_EQ(QColor(4, 5, 6), copy->mBasicColor);
        pool.push_back(std::move(copy));
        // Drops the oldest copy in rounds 0, 3, ... 18, seven times in all, so 1 + 20 - 7 = 14
        // copies remain. Those derived from a dropped one must stay usable.
        if (round % 3 == 0)
            pool.erase(pool.begin());
    }
    // The copies share no parameter with each other or with the original.
    std::map<Parameter*, int> seen;
    // The postfix increment yields the count before this visit, so the first sight of an address
    // gives 0 and a shared one gives 1 or more.
    for (auto const& q : pool) {
        for (auto const& e : q->mBrushParameters)
            EXPECT_EQ(0, seen[e.second]++);
    }
    for (auto const& e : p.mBrushParameters)
        EXPECT_EQ(0, seen[e.second]++);
}

} // namespace
