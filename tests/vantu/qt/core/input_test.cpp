/*
 * Drives a whole core through pointer input and checks what each press, drag and release leaves
 * behind. Input is parked first and takes effect when a MainLoop pass runs, so the number of
 * passes between a press, a move and a release is part of what each test says. Results are read
 * from the editor path, the layer pixels, the history, the pending stroke and the viewport. A
 * stroke may go on fading after its release, so tests that need its history step run the core
 * until idle first. Each test builds its own core.
 */
#include "core_pass_support.h"

#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/palette.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace core_test;

namespace {

// A new editable layer, current, with the controls panel's part played: the editor edits
// its path in the given mode.
LayerEditable* AddEditableLayer(Core& core, EditorMods::Enum mode = EditorMods::PAINT)
{
    LayerEditable* layer = core.Layers().AddNewEditableLayer();
    // The editor gets plain pointers into objects the layer holds. When another layer becomes
    // current, the caller has to hand over the new ones or nulls, as the layer switching test
    // does.
    core->Painter().GetEditor()->SetPath(layer->mpPath.get(), layer->mpStrokeBoxEditor.get(),
                                         layer->mpStringBoxEditor.get());
    core->Painter().GetEditor()->SetMod(mode);
    return layer;
}

// Screen position of a canvas point.
Coord2d<int> ToScreen(Core& core, float x, float y)
{
    Viewport const& view = *core->Painter().GetViewport();
    // Adds the offset before scaling, the reverse of dividing by the scale and then subtracting
    // the offset. With offset 10 and scale 2, canvas x 15.3 gives 50.6 and so pixel 51. The
    // rounding means that going back to canvas units need not return exactly the same value.
    return Coord2d<int>{qRound((x + view.mOffset.x) * view.mScale),
                        qRound((y + view.mOffset.y) * view.mScale)};
}

// Plays a whole stroke, fade included, from a pointer already resting on its first point. It
// returns void because ASSERT_TRUE needs that, and a failed assertion leaves only this helper, not
// the calling test.
void PlayToIdle(Core& core, vz_stroke::Script const& script)
{
    Hover(*core, qRound(script.front().x), qRound(script.front().y));
    CorePassRunner runner(*core);
    vz_stroke::Play(script, runner);
    ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 2000));
}

// Goes through the whole history and skips steps of other types, so a test can demand that no move
// was recorded even though the stroke itself is there.
int CountOfType(Actions& history, ActionType::Enum type)
{
    int n = 0;
    for (int i = 0; i < history.GetCount(); ++i)
        n += history.GetAction(i)->GetType() == type ? 1 : 0;
    return n;
}

// Looks at alpha as well as colour, so opaque black does not count as zero. An image without bytes
// does.
bool AllZero(Image const& image)
{
    for (unsigned char byte : Bytes(image)) {
        if (byte != 0)
            return false;
    }
    return true;
}

} // namespace

// ---- Editable strokes ----

TEST(EditableStroke, RecordsTheFirstFrameBufferedPositionsAndOnePointPerPass)
{
    Core core;
    LayerEditable* layer = AddEditableLayer(core);
    EditorPath& path = *layer->mpPath;
    int paramsSignals = 0;
    // Connected before the first press, so the count of one checked below covers the whole start
    // of the stroke.
    QObject::connect(core.mpCore.get(), &CanvasCore::EditorPathPaintParamsChanged, [&](EditorPath* p) {
        EXPECT_EQ(&path, p);
        ++paramsSignals;
    });

    // Three passes of pointer history before the press.
    for (int x : {30, 34, 38}) {
        // The passes see (30, 30), (34, 32) and (38, 34), one position each. The last two are
        // expected again as the first points of the path.
        core->Input().ParkMouseMove(x, 30 + (x - 30) / 2);
        core->MainLoop();
    }
    core->Painter().GetWacomController()->ApplyPressure(0.5f);
    ParkPress(*core, 38, 34);
    // Parked behind the press without a pass in between, so press and move share one pass and the
    // live point lies at (42, 36), not at the press.
    core->Input().ParkMouseMove(42, 36);
    core->MainLoop();

    // One drawing pass yields three points: two from the hover history and one live.
    ASSERT_EQ(3u, path.mPoints.size());
    Viewport const& view = *core->Painter().GetViewport();
    float const expect[3][2] = {{34, 32}, {38, 34}, {42, 36}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Path points are in canvas units, so the screen position is divided by the scale and the
        // offset subtracted. No rounding is involved here, unlike in ToScreen.
        EXPECT_FLOAT_EQ(expect[i][0] / view.mScale - view.mOffset.x, path.mPoints[i].x);
        EXPECT_FLOAT_EQ(expect[i][1] / view.mScale - view.mOffset.y, path.mPoints[i].y);
        // Only the live point, index 2, carries type 1, the button and the pressure of 0.5. The
        // buffered ones come from before the press and have zeros in all three.
        EXPECT_EQ(i == 2 ? 1 : 0, path.mPoints[i].type);
        EXPECT_EQ(i == 2 ? 1 : 0, path.mPoints[i].mbut);
        EXPECT_EQ(i == 2 ? 0.5f : 0.0f, path.mPoints[i].pressure);
    }
    EXPECT_EQ(1, paramsSignals);
    EXPECT_EQ(core->Painter().GetBrushVantu()->mStrings.mSeed, path.mStringSeed);
    EXPECT_EQ(view.mScale, path.mViewportScale);
    EXPECT_TRUE(path.mPaintParams.mCaptured);
    EXPECT_TRUE(core->Rerender().GetPaintParamsOldSnap().mCaptured);

    // Then one live point per pass while the brush draws, the fade included.
    CorePassRunner runner(*core);
    int x = 42;
    // Ten passes always run, then more while the brush still draws. The limit of 40 stops a fade
    // that never ends, and the assertion after the loop reports that case.
    for (int pass = 0; pass < 40 && (pass < 10 || core.Drawing()); ++pass) {
        std::size_t const before = path.mPoints.size();
        // Read before the pass, because a pass that begins while drawing adds a point even if the
        // stroke ends in it.
        bool const drawing = core.Drawing();
        // The pointer goes right by 6 each pass. Passes 0 to 4 stay at y 36 and reach x 72, then
        // passes 5 to 9 also go down by 6 each and end at (102, 66).
        if (pass < 10)
            core->Input().ParkMouseMove(x += 6, pass < 5 ? 36 : 36 + 6 * (pass - 4));
        if (pass == 10)
            core->Input().ParkMouseRelease();
        core->MainLoop();
        ASSERT_EQ(before + (drawing ? 1 : 0), path.mPoints.size()) << "pass " << pass;
        EXPECT_EQ(1, path.mPoints.back().type);
        EXPECT_TRUE(path.mPoints.front().is_snap);
        EXPECT_TRUE(path.mPoints.back().is_snap);
    }
    ASSERT_FALSE(core.Drawing());
    // The last point was recorded during the fade, after the release, so its button state is 0.
    EXPECT_EQ(0, path.mPoints.back().mbut);

    // Hover points, live points and fade make up a single step, whose before state is the empty
    // path and whose after state has as many points as the path now.
    ASSERT_EQ(1, core.History().GetCount());
    auto const* action = dynamic_cast<ActionBrushStrokeEditable*>(core.History().GetAction(0));
    ASSERT_NE(nullptr, action);
    EXPECT_EQ(path.mPoints.size(), action->mPathAfter->mPoints.size());
    EXPECT_TRUE(action->mPathBefore->mPoints.empty());
}

TEST(EditableStroke, UndoEmptiesThePathAndAsksForOneLowQualityRerender)
{
    Core core;
    LayerEditable* layer = AddEditableLayer(core);
    PlayToIdle(core, vz_stroke::Line(40, 40, 100, 70, 200));
    ASSERT_FALSE(layer->mpPath->mPoints.empty());
    ASSERT_EQ(1, core.History().GetCount());
    // Leaves paint mode on purpose, so that finding PAINT after the undo shows that the undo set
    // it.
    core->Painter().GetEditor()->SetMod(EditorMods::NONE);
    // The stroke may have made requests of its own, so the test compares with this count instead
    // of with a fixed number.
    int const requests = core->Rerender().GetLastRequest().count;

    core->Painter().Undo();
    core->MainLoop();

    EXPECT_TRUE(layer->mpPath->mPoints.empty());
    EXPECT_EQ(EditorMods::PAINT, core->Painter().GetEditor()->GetMod());
    StrokeRerender::Request const& request = core->Rerender().GetLastRequest();
    EXPECT_EQ(requests + 1, request.count);
    EXPECT_FALSE(request.highQuality);
    EXPECT_FALSE(request.createAction);
    EXPECT_EQ(layer->GetId(), request.layerId);
    // The stroke-parameter step stays possible after the refresh.
    EXPECT_TRUE(core->Rerender().IsCreateActionAfterRepaint());
}

TEST(EditableStroke, AHiddenLayerRecordsNothing)
{
    Core core;
    LayerEditable* layer = AddEditableLayer(core);
    layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(false);
    // Makes sure the parameter set above is the one the layer stack consults, otherwise the empty
    // results below would prove nothing.
    ASSERT_FALSE(core.Layers().IsCurrentLayerVisible());

    // The same script leaves points and one history step on a visible layer in the undo test, so
    // the missing results here come from the hidden layer alone.
    PlayToIdle(core, vz_stroke::Line(40, 40, 100, 70, 200));

    EXPECT_TRUE(layer->mpPath->mPoints.empty());
    EXPECT_EQ(nullptr, core->GetPendingStroke().GetEditable());
    EXPECT_EQ(0, core.History().GetCount());
    EXPECT_TRUE(AllZero(*layer->GetImage()));
}

TEST(EditableStroke, DiscardAnswersKeepClearOrClearAndPaint)
{
    struct Case
    {
        int answer;
        bool keepsOldStroke;
        bool paintsNewStroke;
    };
    // CANCEL keeps the old stroke and drops the press, OK clears the layer and still drops the
    // press, and NOT_SHOWN clears it and paints the new stroke.
    for (Case const c : {Case{DiscardQuestion::CANCEL, true, false}, Case{DiscardQuestion::OK, false, false},
                         Case{DiscardQuestion::NOT_SHOWN, false, true}}) {
        SCOPED_TRACE(c.answer);
        Core core;
        LayerEditable* layer = AddEditableLayer(core);
        PlayToIdle(core, vz_stroke::Line(30, 30, 80, 50, 200));
        // Points and pixels are copied, since the path and the image they come from change with
        // the second stroke.
        std::vector<EditorPoint> const oldPoints = layer->mpPath->mPoints;
        std::vector<unsigned char> const oldPixels = Bytes(*layer->GetImage());
        ASSERT_FALSE(oldPoints.empty());
        ASSERT_EQ(1, core.History().GetCount());
        int clicks = 0;
        // Connected after the first stroke, so only the second press can count. The signal is
        // expected only when that press goes on to paint.
        QObject::connect(core.mpCore.get(), &CanvasCore::MouseClicked, [&] { ++clicks; });

        core.mDiscard.mAnswers = {c.answer};
        PlayToIdle(core, vz_stroke::Line(100, 90, 140, 60, 200));

        // The count covers both strokes, so the first one, drawn on an empty path, must not have
        // asked.
        EXPECT_EQ(1, core.mDiscard.mAsked);
        EXPECT_EQ(c.paintsNewStroke ? 1 : 0, clicks);
        EXPECT_EQ(nullptr, core->GetPendingStroke().GetEditable());
        if (c.keepsOldStroke) {
            ASSERT_EQ(oldPoints.size(), layer->mpPath->mPoints.size());
            EXPECT_EQ(oldPoints.back().x, layer->mpPath->mPoints.back().x);
            EXPECT_TRUE(oldPixels == Bytes(*layer->GetImage()));
        } else if (!c.paintsNewStroke) {
            EXPECT_TRUE(layer->mpPath->mPoints.empty());
            EXPECT_TRUE(AllZero(*layer->GetImage()));
        } else {
            ASSERT_FALSE(layer->mpPath->mPoints.empty());
            // The new stroke starts where the second script did.
            EXPECT_GT(layer->mpPath->mPoints.front().x, oldPoints.back().x);
            // Clearing the old stroke and painting the new one add one step together, two in all
            // and not three.
            ASSERT_EQ(2, core.History().GetCount());
            // Its undo brings the discarded stroke back.
            core.History().Undo();
            EXPECT_EQ(oldPoints.size(), layer->mpPath->mPoints.size());
        }
    }
}

TEST(EditableStroke, SwitchingLayersMidFadeRecordsTheStrokeOfItsOwnLayer)
{
    Core core;
    LayerEditable* a = AddEditableLayer(core);
    int const aPosition = core.Layers().GetCurrentLayerPosition();
    // Picks the other of the two lowest positions: 1 if the editable layer is at 0, otherwise 0.
    // The cast below checks that a bitmap layer really is there.
    int const bPosition = aPosition == 0 ? 1 : 0;
    auto* b = dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(bPosition));
    ASSERT_NE(nullptr, b);
    std::vector<unsigned char> const bBefore = Bytes(*b->GetImage());

    Hover(*core, 40, 40);
    CorePassRunner runner(*core);
    // Played without running to idle, because the switch has to happen while the stroke is still
    // fading.
    vz_stroke::Play(vz_stroke::Line(40, 40, 110, 80, 250), runner);
    ASSERT_TRUE(core.Drawing()) << "the stroke no longer fades after its release";
    std::size_t const points = a->mpPath->mPoints.size();

    // The current layer changes first, then the editor lets go of the old path. Drawing has to be
    // over right after that, without another pass.
    core.Layers().SetCurrentLayer(bPosition);
    core->Painter().GetEditor()->SetPath(nullptr, nullptr, nullptr);
    EXPECT_FALSE(core.Drawing());
    ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 100));

    EXPECT_TRUE(bBefore == Bytes(*b->GetImage()));
    // The switch cuts the fade short: no further point joins the path, and the recorded step holds
    // the same number.
    EXPECT_EQ(points, a->mpPath->mPoints.size());
    ASSERT_EQ(1, core.History().GetCount());
    auto const* action = dynamic_cast<ActionBrushStrokeEditable*>(core.History().GetAction(0));
    ASSERT_NE(nullptr, action);
    // The step carries the id of the layer the stroke was drawn on, although another layer is
    // current by now.
    EXPECT_EQ(a->GetId(), action->mLayerId);
    EXPECT_EQ(points, action->mPathAfter->mPoints.size());

    // Runs while the bitmap layer is current, so the undo has to find its layer through the step
    // and leave the current one's pixels alone.
    core.History().Undo();
    EXPECT_TRUE(a->mpPath->mPoints.empty());
    EXPECT_TRUE(bBefore == Bytes(*b->GetImage()));
}

// ---- Presses ----

TEST(PointerPress, StrokeKindPerBrush)
{
    struct Case
    {
        BrushId::Enum brush;
        int kind;
    };
    for (Case const c : {Case{BrushId::VANTU, 0}, Case{BrushId::ERASER, 0}, Case{BrushId::SIMPLE, 0},
                         Case{BrushId::FILL, 2}}) {
        SCOPED_TRACE(c.brush);
        Core core;
        // Something for the eraser to take away.
        core.CurrentImage().Fill({40, 40, 40, 255});
        core->Painter().ActionBitmapBegin();
        core->Painter().GetBrushManager()->SetCurrentBrush(c.brush);
        PlayToIdle(core, vz_stroke::Line(50, 50, 90, 60, 100));
        // Once the core is idle the pending action is gone and the history holds the finished one.
        EXPECT_EQ(nullptr, core->GetPendingStroke().GetBitmap());
        ASSERT_EQ(1, core.History().GetCount());
        auto const* action = dynamic_cast<ActionBrushStrokeBitmap*>(core.History().GetAction(0));
        ASSERT_NE(nullptr, action);
        EXPECT_EQ(c.kind, action->GetKind());
        EXPECT_EQ(core.Layers().GetCurrentLayer()->GetId(), action->GetLayerId());
    }
}

TEST(PointerPress, APressWithoutAMoveBeforeItStartsTheStrokeWhereItIs)
{
    // The first press after start, and a press after the pointer came back from outside the
    // window at another place, paint what a press after a hover at the same spot paints:
    // neither joins the last position seen (or the corner) to the stroke.
    enum Approach
    {
        HOVERED_THERE,
        FIRST_PRESS,
        HOVERED_ELSEWHERE
    };
    for (BrushId::Enum const brush : {BrushId::SIMPLE, BrushId::VANTU}) {
        // Indexed by the Approach values 0 to 2. The hover at the starting spot is the reference
        // for the other two.
        std::vector<unsigned char> painted[3];
        for (Approach const approach : {HOVERED_THERE, FIRST_PRESS, HOVERED_ELSEWHERE}) {
            SCOPED_TRACE(testing::Message() << "brush " << brush << ", approach " << approach);
            Core core(320, 240);
            core->Painter().GetBrushManager()->SetCurrentBrush(brush);
            // Start and end are chosen in canvas units and converted, so the stroke lands on the
            // same canvas spot whatever the viewport offset and scale are.
            Coord2d<int> const from = ToScreen(core, 150, 150);
            Coord2d<int> const to = ToScreen(core, 200, 170);
            if (approach == HOVERED_THERE)
                Hover(*core, from.x, from.y);
            else if (approach == HOVERED_ELSEWHERE)
                Hover(*core, 300, 20);
            else
                core->MainLoop(); // as many passes as a hover takes
            CorePassRunner runner(*core);
            vz_stroke::Play(vz_stroke::Line(from.x, from.y, to.x, to.y, 150), runner);
            ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 2000));
            painted[approach] = Bytes(core.CurrentImage());
        }
        // Three blank images would also be equal, so the reference has to contain paint before the
        // comparisons mean anything.
        EXPECT_FALSE(std::all_of(painted[HOVERED_THERE].begin(), painted[HOVERED_THERE].end(),
                                 [](unsigned char byte) { return byte == 0; }));
        EXPECT_TRUE(painted[FIRST_PRESS] == painted[HOVERED_THERE]) << "brush " << brush << ", first press";
        EXPECT_TRUE(painted[HOVERED_ELSEWHERE] == painted[HOVERED_THERE])
            << "brush " << brush << ", back from elsewhere";
    }
}

TEST(PointerPress, RightDragPansWithoutAStroke)
{
    Core core;
    Hover(*core, 50, 50);
    // A copy, because the viewport's own offset changes during the drag.
    Coord2d<float> const offset = core->Painter().GetViewport()->mOffset;
    ParkPress(*core, 50, 50, Qt::RightButton);
    core->MainLoop();
    EXPECT_TRUE(core->Painter().GetViewport()->mMoving);
    EXPECT_FALSE(core.Drawing());
    EXPECT_EQ(nullptr, core->GetPendingStroke().GetBitmap());

    core->Input().ParkMouseMove(70, 65);
    core->MainLoop();
    core->Input().ParkMouseRelease();
    core->MainLoop();
    EXPECT_FALSE(core->Painter().GetViewport()->mMoving);
    EXPECT_EQ(0, core->Painter().GetMouseGui()->button_pressed);
    // A change along one axis is enough. The exact distance is not checked.
    EXPECT_TRUE(offset.x != core->Painter().GetViewport()->mOffset.x ||
                offset.y != core->Painter().GetViewport()->mOffset.y);
    EXPECT_EQ(0, core.History().GetCount());
}

TEST(PointerPress, ASecondPressDuringADragIsIgnored)
{
    Core core;
    Hover(*core, 50, 50);
    int clicks = 0;
    QObject::connect(core.mpCore.get(), &CanvasCore::MouseClicked, [&] { ++clicks; });
    ParkPress(*core, 50, 50);
    core->MainLoop();
    // No release lies between the two presses. Another button and another place are used, so a
    // second press that got through would show in the click count, the press position or a started
    // pan.
    ParkPress(*core, 90, 90, Qt::RightButton);
    core->MainLoop();
    EXPECT_EQ(1, clicks);
    EXPECT_EQ(50.0f, core->Painter().GetMouseGui()->pos_press.x);
    EXPECT_EQ(1, core->Painter().GetMouseGui()->button_pressed);
    EXPECT_FALSE(core->Painter().GetViewport()->mMoving);
}

TEST(PointerPress, NoStrokeStartsWhileTheRepaintThreadRuns)
{
    // The core takes ownership through the unique_ptr. This pointer only steers the thread and is
    // valid as long as the core lives.
    auto* thread = new RunningThreadDouble(nullptr);
    Core core(160, 120, std::unique_ptr<StrokeRepaintThread>(thread));
    Hover(*core, 50, 50);
    // Started before the press, so the thread is already running in the pass that handles it.
    thread->Start();
    ParkPress(*core, 50, 50);
    core->MainLoop();
    EXPECT_FALSE(core.Drawing());
    EXPECT_EQ(nullptr, core->GetPendingStroke().GetBitmap());
    // The thread is let go and waited for before the end of the test destroys the core that owns
    // it.
    thread->Release();
    thread->wait();
}

TEST(PointerPress, BrushIconSwatchesRefillTheIconCanvas)
{
    Core core;
    core->Painter().SetIsDrawingBrushIcon(true);
    core->MainLoop();
    ASSERT_TRUE(core->BrushIcon().IsOn());
    // The swatches lie side by side, x 0 to 19 and x 20 to 39. A press at x 10 hits the first and
    // fills the icon with 255, one at x 30 hits the second and fills it with 0.
    core->BrushIcon().SetSwatches(BoundingBox<int>{0, 0, 19, 19}, BoundingBox<int>{20, 0, 39, 19});

    struct Case
    {
        int x;
        unsigned char value;
    };
    for (Case const c : {Case{10, 255}, Case{30, 0}}) {
        Hover(*core, c.x, 10);
        ParkPress(*core, static_cast<float>(c.x), 10);
        core->MainLoop();
        EXPECT_FALSE(core.Drawing());
        Image const& icon = *core->Objects().canvasIcon->GetImage();
        std::vector<unsigned char> const bytes = Bytes(icon);
        // Steps by whole pixels of four bytes and checks the first channel and the alpha, which
        // stays opaque for both swatches.
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            ASSERT_EQ(c.value, bytes[i]) << i;
            ASSERT_EQ(255, bytes[i + 3]) << i;
        }
        // Without this release the next case would press during a held button, and such a press is
        // ignored.
        core->Input().ParkMouseRelease();
        core->MainLoop();
    }
}

// ---- Editor tools through the pointer ----

TEST(EditorTools, EditClickTogglesASnapFlagAndADragRecordsAMove)
{
    Core core;
    LayerEditable* layer = AddEditableLayer(core);
    PlayToIdle(core, vz_stroke::Line(20, 60, 140, 60, 400));
    EditorPath& path = *layer->mpPath;
    // With at least five points, half the size is an inner index: 5 / 2 gives 2 out of 0 to 4.
    ASSERT_GE(path.mPoints.size(), 5u);
    core->Painter().GetEditor()->SetMod(EditorMods::EDIT);
    int const steps = core.History().GetCount();

    // A click on an inner point: its snap flag flips, no move is recorded.
    int const index = static_cast<int>(path.mPoints.size()) / 2;
    bool const snap = path.mPoints[static_cast<std::size_t>(index)].is_snap;
    Coord2d<int> const at = ToScreen(core, path.mPoints[static_cast<std::size_t>(index)].x,
                                     path.mPoints[static_cast<std::size_t>(index)].y);
    Hover(*core, at.x, at.y);
    ParkPress(*core, static_cast<float>(at.x), static_cast<float>(at.y));
    core->Input().ParkMouseRelease();
    // The press gets its pass, the release the next.
    core->MainLoop();
    core->MainLoop();
    EXPECT_NE(snap, path.mPoints[static_cast<std::size_t>(index)].is_snap);
    EXPECT_EQ(0, CountOfType(core.History(), ActionType::ACTION_MOVE_POINTS));
    // The flipped flag is a step of its own that can be undone, just not one of the move type.
    EXPECT_EQ(steps + 1, core.History().GetCount());

    // A drag of the same point records one move.
    float const y = path.mPoints[static_cast<std::size_t>(index)].y;
    // The click did not move the point, so its screen position from before still holds.
    Hover(*core, at.x, at.y);
    ParkPress(*core, static_cast<float>(at.x), static_cast<float>(at.y));
    // The press gets a pass of its own at the point before the pointer moves on, so the drag
    // begins on that point.
    core->MainLoop();
    core->Input().ParkMouseMove(at.x, at.y + 10);
    core->MainLoop();
    core->Input().ParkMouseRelease();
    core->MainLoop();
    EXPECT_EQ(1, CountOfType(core.History(), ActionType::ACTION_MOVE_POINTS));
    EXPECT_NE(y, path.mPoints[static_cast<std::size_t>(index)].y);
    // The release closes the pending move, which by then is in the history.
    EXPECT_EQ(nullptr, core->GetPendingStroke().GetMovePoints());
}

TEST(EditorTools, ScaleRotatePressAwayFromTheHandlesOpensNoBoxStep)
{
    Core core;
    LayerEditable* layer = AddEditableLayer(core);
    PlayToIdle(core, vz_stroke::Line(60, 50, 100, 70, 200));
    ASSERT_FALSE(layer->mpPath->mPoints.empty());
    core->Painter().GetEditor()->SetMod(EditorMods::SCALE_ROTATE);

    // The stroke runs from (60, 50) to (100, 70), so this spot lies well to its lower left.
    Hover(*core, 2, 115);
    ParkPress(*core, 2, 115);
    core->MainLoop();
    // Checked while the button is still down, when a box step opened by the press would be
    // pending.
    EXPECT_EQ(nullptr, core->GetPendingStroke().GetBox());
    core->Input().ParkMouseRelease();
    core->MainLoop();
    EXPECT_EQ(0, CountOfType(core.History(), ActionType::ACTION_MANIPULATE_BOUNDING_BOX));
}

TEST(PointerEntryPoints, EventPositionsAreRoundedToWholePixelsInTheirOwnAxis)
{
    struct Case
    {
        float x, y;
        float expectX, expectY;
    };
    // The fractions differ between the axes, so truncation or swapped axes would show: 20.6 has to
    // become 21, 33.5 goes up to 34 and 7.49 down to 7.
    Case const cases[] = {{10.4f, 20.6f, 10, 21}, {33.5f, 7.49f, 34, 7}, {5.0f, 60.5f, 5, 61}};
    // All cases share this core, so each one has to release the button and reach idle before the
    // next begins.
    Core core;
    // A stamp brush: its stroke ends with the release.
    core->Painter().GetBrushManager()->SetCurrentBrush(BrushId::SIMPLE);
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        QPointF const at(c.x, c.y);
        // Passes a real mouse event with fractional coordinates, where the other tests park whole
        // numbers.
        core->Input().ParkMouseMove(
            QMouseEvent(QEvent::MouseMove, at, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier));
        core->MainLoop();
        EXPECT_EQ(c.expectX, core->Painter().GetMouseGui()->pos.x);
        EXPECT_EQ(c.expectY, core->Painter().GetMouseGui()->pos.y);

        ParkPress(*core, c.x, c.y);
        core->MainLoop();
        EXPECT_EQ(c.expectX, core->Painter().GetMouseGui()->pos_press.x);
        EXPECT_EQ(c.expectY, core->Painter().GetMouseGui()->pos_press.y);
        core->Input().ParkMouseRelease();
        CorePassRunner runner(*core);
        ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 2000));
    }
}
