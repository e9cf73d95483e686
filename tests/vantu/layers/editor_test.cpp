// The vector editor's tools driven by a scripted pointer: Edit drags and clicks, Group
// Edit, Add & Remove, the cursor of each mode, the deselect click and the overlay.
#include "vantu/layers/editor.h"

#include "vector_editor_rig.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using vz_editor_rig::Pointer;
using vz_editor_rig::Rig;

std::vector<EditorPoint> copy_points(Rig& rig)
{
    return rig.Path().mPoints;
}

Coord2d<float> moved_by(EditorPoint const& before, EditorPoint const& after)
{
    return {after.x - before.x, after.y - before.y};
}

Coord2d<float> plus(Coord2d<float> a, Coord2d<float> b)
{
    return {a.x + b.x, a.y + b.y};
}

// A drag from a to a + d in ten moves.
vz_stroke::Script drag(Coord2d<float> a, Coord2d<float> d)
{
    return vz_stroke::Line(a.x, a.y, a.x + d.x, a.y + d.y, 100, 10);
}

struct ViewCase
{
    char const* name;
    float zoom;
    Coord2d<float> offset;
};

class EditDrag : public testing::TestWithParam<ViewCase>
{};

// Dragging an inner non-snap point makes it a snap point (one recorded toggle), moves it
// by the whole pointer motion in canvas pixels and its neighbours by the cosine falloff
// up to the snap points on either side, which stay; the step undoes.
TEST_P(EditDrag, NonSnapPointBecomesAnchorAndMovesWithFalloff)
{
    Rig rig(GetParam().zoom, GetParam().offset);
    rig.SetLine(10, 20.0f, {6}); // snap points 0, 6, 9
    rig.editor.SetMod(EditorMods::EDIT);
    Pointer pointer(rig);
    const std::vector<EditorPoint> before = copy_points(rig);
    const StringVec stringBefore = *rig.Path().mpFirstFrameString;

    Coord2d<float> const screenDelta{30.0f, -40.0f};
    pointer.Play(drag(rig.ScreenOfPoint(3), screenDelta));

    ASSERT_EQ(2, rig.actions.GetCount());
    EXPECT_EQ(ActionType::ACTION_CHANGE_POINT_TYPE, rig.actions.GetAction(0)->GetType());
    EXPECT_EQ(ActionType::ACTION_MOVE_POINTS, rig.actions.GetAction(1)->GetType());
    EXPECT_TRUE(rig.Path().mPoints[3].is_snap);
    EXPECT_TRUE(rig.editor.IsPathChanged());

    float const zoom = GetParam().zoom;
    Coord2d<float> const delta{screenDelta.x / zoom, screenDelta.y / zoom};
    // Equal spacing: the neighbours one and two points away on either side move by
    // 0.5 + 0.5 cos(pi/3) and 0.5 + 0.5 cos(2 pi/3) of the motion.
    float const weights[10] = {0.0f, 0.25f, 0.75f, 1.0f, 0.75f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 10; ++i) {
        Coord2d<float> const m = moved_by(before[i], rig.Path().mPoints[i]);
        EXPECT_NEAR(weights[i] * delta.x, m.x, 1e-3f) << "point " << i;
        EXPECT_NEAR(weights[i] * delta.y, m.y, 1e-3f) << "point " << i;
    }
    EXPECT_EQ(stringBefore.x[0], rig.Path().mpFirstFrameString->x[0]);

    // Undo the move, then the toggle: the points and the flag come back; only the move
    // asks for a low-quality re-render, without recording.
    ASSERT_NE(nullptr, rig.actions.Undo());
    ASSERT_EQ(1u, rig.painter.mRepaints.size());
    EXPECT_FALSE(rig.painter.mRepaints[0].highQuality);
    EXPECT_FALSE(rig.painter.mRepaints[0].createAction);
    EXPECT_EQ(rig.layer->GetId(), rig.painter.mRepaints[0].layerId);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(before[i].x, rig.Path().mPoints[i].x, 1e-3f) << "point " << i;
        EXPECT_NEAR(before[i].y, rig.Path().mPoints[i].y, 1e-3f) << "point " << i;
    }
    ASSERT_NE(nullptr, rig.actions.Undo());
    EXPECT_FALSE(rig.Path().mPoints[3].is_snap);
    EXPECT_EQ(1u, rig.painter.mRepaints.size());
}

INSTANTIATE_TEST_SUITE_P(Views, EditDrag,
                         testing::Values(ViewCase{"zoom1", 1.0f, {0.0f, 0.0f}},
                                         ViewCase{"zoom2_offset", 2.0f, {-40.0f, 15.0f}}),
                         [](testing::TestParamInfo<ViewCase> const& info) {
                             return std::string(info.param.name);
                         });

// The first-frame particle string and pointer follow point 0 by the whole canvas delta;
// a drag of another point leaves them.
TEST(EditDragFirstFrame, OnlyPointZeroCarriesTheFirstFrameState)
{
    struct Case
    {
        int point;
        bool carries;
    };
    for (Case c : {Case{0, true}, Case{2, false}}) {
        SCOPED_TRACE(c.point);
        Rig rig(2.0f, {10.0f, 5.0f});
        rig.SetLine(6, 30.0f);
        StringVec& string = *rig.Path().mpFirstFrameString;
        for (int i = 0; i < StringVec::NUM_PARTICLES; ++i) {
            string.x[i] = 100.0f + i;
            string.y[i] = 300.0f - i;
        }
        Mouse& first = *rig.Path().mpFirstFrameMouse;
        first.pos = {100.0f, 300.0f};
        first.pos_prev = {99.0f, 301.0f};
        first.pos_press = {98.0f, 302.0f};
        first.pos_release = {97.0f, 303.0f};
        const StringVec stringBefore = string;
        const Mouse mouseBefore = first;
        rig.editor.SetMod(EditorMods::EDIT);
        Pointer pointer(rig);

        pointer.Play(drag(rig.ScreenOfPoint(c.point), {10.0f, 6.0f}));

        Coord2d<float> const d = c.carries ? Coord2d<float>{5.0f, 3.0f} : Coord2d<float>{0.0f, 0.0f};
        for (int i : {0, 150, 300}) {
            EXPECT_NEAR(stringBefore.x[i] + d.x, string.x[i], 1e-3f) << i;
            EXPECT_NEAR(stringBefore.y[i] + d.y, string.y[i], 1e-3f) << i;
        }
        auto near = [&](Coord2d<float> a, Coord2d<float> b) {
            EXPECT_NEAR(a.x + d.x, b.x, 1e-3f);
            EXPECT_NEAR(a.y + d.y, b.y, 1e-3f);
        };
        near(mouseBefore.pos, first.pos);
        near(mouseBefore.pos_prev, first.pos_prev);
        near(mouseBefore.pos_press, first.pos_press);
        near(mouseBefore.pos_release, first.pos_release);

        // The move's undo puts the string back.
        while (rig.actions.Undo()) {}
        EXPECT_EQ(stringBefore.x[150], string.x[150]);
        EXPECT_EQ(stringBefore.y[150], string.y[150]);
    }
}

// A click on an inner point flips its snap flag and records one step, which undoes
// without re-rendering; the ends of the stroke stay anchors.
TEST(EditClick, TogglesInnerPointsOnly)
{
    struct Case
    {
        int point;
        bool snapBefore;
        bool flips;
    };
    for (Case c : {Case{3, false, true}, Case{4, true, true}, Case{0, true, false}, Case{7, true, false}}) {
        SCOPED_TRACE(c.point);
        Rig rig;
        rig.SetLine(8, 20.0f, {4});
        rig.editor.SetMod(EditorMods::EDIT);
        Pointer pointer(rig);
        ASSERT_EQ(c.snapBefore, rig.Path().mPoints[c.point].is_snap);

        pointer.Click(rig.ScreenOfPoint(c.point));

        EXPECT_EQ(c.snapBefore != c.flips, rig.Path().mPoints[c.point].is_snap);
        ASSERT_EQ(c.flips ? 1 : 0, rig.actions.GetCount()); // the click moved nothing
        if (!c.flips)
            continue;
        EXPECT_EQ(ActionType::ACTION_CHANGE_POINT_TYPE, rig.actions.GetAction(0)->GetType());
        rig.actions.Undo();
        EXPECT_EQ(c.snapBefore, rig.Path().mPoints[c.point].is_snap);
        rig.actions.Redo();
        EXPECT_EQ(!c.snapBefore, rig.Path().mPoints[c.point].is_snap);
        EXPECT_TRUE(rig.painter.mRepaints.empty());
    }
}

// Group Edit: every point within 25 pixels moves by the whole motion (they anchor each
// other); beyond them the motion fades to the next snap points. At the release the
// caught points get their snap flags back, except the one under the cursor, which
// toggles (one recorded step besides the move).
TEST(GroupEdit, CaughtPointsMoveTogetherAndKeepTheirFlags)
{
    Rig rig;
    rig.SetLine(10, 10.0f, {6}); // snap 0, 6, 9; the cursor catches 2 .. 6 around point 4
    rig.editor.SetMod(EditorMods::SOFT_SELECTION);
    Pointer pointer(rig);
    const std::vector<EditorPoint> before = copy_points(rig);

    pointer.Play(drag(rig.ScreenOfPoint(4), {0.0f, 30.0f}));

    float const expectedDy[10] = {0.0f, 15.0f, 30.0f, 30.0f, 30.0f, 30.0f, 30.0f, 22.5f, 7.5f, 0.0f};
    for (int i = 0; i < 10; ++i) {
        Coord2d<float> const m = moved_by(before[i], rig.Path().mPoints[i]);
        EXPECT_NEAR(0.0f, m.x, 1e-3f) << "point " << i;
        EXPECT_NEAR(expectedDy[i], m.y, 1e-3f) << "point " << i;
    }
    for (int i = 0; i < 10; ++i) {
        bool const expected = i == 4 ? !before[i].is_snap : before[i].is_snap;
        EXPECT_EQ(expected, rig.Path().mPoints[i].is_snap) << "point " << i;
    }
    EXPECT_TRUE(rig.editor.GetSelection().empty());
    ASSERT_EQ(2, rig.actions.GetCount());
    EXPECT_EQ(ActionType::ACTION_CHANGE_POINT_TYPE, rig.actions.GetAction(0)->GetType());
    EXPECT_EQ(4, static_cast<ActionChangePointType*>(rig.actions.GetAction(0))->mIndex);
    EXPECT_EQ(ActionType::ACTION_MOVE_POINTS, rig.actions.GetAction(1)->GetType());

    rig.actions.Undo();
    rig.actions.Undo();
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(before[i].y, rig.Path().mPoints[i].y, 1e-3f) << "point " << i;
        EXPECT_EQ(before[i].is_snap, rig.Path().mPoints[i].is_snap) << "point " << i;
    }
}

// A press with no point within 25 pixels selects nothing: the moves change nothing and
// report an empty selection, nothing is recorded, and the press hides the overlay.
TEST(GroupEdit, PressAwayFromThePathSelectsNothing)
{
    Rig rig;
    rig.SetLine(10, 10.0f);
    rig.editor.SetMod(EditorMods::SOFT_SELECTION);
    Pointer pointer(rig);
    const std::vector<EditorPoint> before = copy_points(rig);

    pointer.MoveTo({150.0f, 400.0f});
    pointer.Press();
    EXPECT_TRUE(rig.editor.GetSelection().empty());
    rig.mouse.pos_prev = rig.mouse.pos;
    rig.mouse.pos = {170.0f, 420.0f};
    rig.mouse.moved = true;
    EXPECT_TRUE(rig.editor.MouseMoveGroupEditTool());
    pointer.Release();

    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(before[i].x, rig.Path().mPoints[i].x);
        EXPECT_EQ(before[i].y, rig.Path().mPoints[i].y);
        EXPECT_EQ(before[i].is_snap, rig.Path().mPoints[i].is_snap);
    }
    EXPECT_EQ(0, rig.actions.GetCount());
    EXPECT_TRUE(rig.editor.IsDeselected());

    // The next press away shows the overlay again; a press on the curve never hides it.
    pointer.Click({150.0f, 400.0f});
    EXPECT_FALSE(rig.editor.IsDeselected());
    pointer.Click({125.0f, 302.0f});
    EXPECT_FALSE(rig.editor.IsDeselected());
}

// Six points 40 pixels apart on a line: ten curve samples 4 pixels apart per segment.
struct AddRemoveCase
{
    char const* name;
    std::function<Coord2d<float>(Rig&)> cursor;
    int pointsAfter;
    int insertedAt; // -1: nothing inserted
};

void PrintTo(AddRemoveCase const& c, std::ostream* os)
{
    *os << c.name;
}

class AddRemove : public testing::TestWithParam<AddRemoveCase>
{};

TEST_P(AddRemove, InsertsOnlyOnInnerCurveSamples)
{
    AddRemoveCase const& c = GetParam();
    Rig rig;
    rig.SetLine(6, 40.0f);
    for (int i = 0; i < 6; ++i)
        rig.Path().mPoints[i].pressure = 0.1f * static_cast<float>(i + 1);
    rig.editor.SetMod(EditorMods::ADD_REMOVE_POINT);
    Pointer pointer(rig);
    Coord2d<float> const at = c.cursor(rig);

    pointer.Click(at);

    ASSERT_EQ(c.pointsAfter, static_cast<int>(rig.Path().mPoints.size()));
    if (c.insertedAt < 0) {
        EXPECT_EQ(0, rig.actions.GetCount());
        return;
    }
    ASSERT_EQ(1, rig.actions.GetCount());
    auto const* action = dynamic_cast<ActionAddPoint const*>(rig.actions.GetAction(0));
    ASSERT_NE(nullptr, action);
    EXPECT_EQ(c.insertedAt, action->mIndex);
    EditorPoint const& p = rig.Path().mPoints[c.insertedAt];
    EXPECT_FLOAT_EQ(at.x, p.x);
    EXPECT_FLOAT_EQ(at.y, p.y);
    EXPECT_FLOAT_EQ((0.1f * c.insertedAt + 0.1f * (c.insertedAt + 1)) / 2.0f, p.pressure);
    EXPECT_TRUE(p.is_snap);
    EXPECT_FALSE(p.is_helper);
    EXPECT_EQ(1, p.mbut);
    EXPECT_EQ(1, p.type);
    EXPECT_EQ(0.0f, p.angle);
    EXPECT_EQ(0.0f, p.corner_angle);
    EXPECT_EQ(Editor::kInsertedPoint, rig.editor.GetHoveredPoint());
    EXPECT_EQ(51u + 10u, rig.Path().mCurve.size());
    EXPECT_TRUE(rig.editor.IsPathChanged());
}

Coord2d<float> offset_from_sample(Rig& rig, int s, float dx, float dy)
{
    return plus(rig.ScreenOfSample(s), {dx, dy});
}

std::vector<AddRemoveCase> add_remove_cases()
{
    std::vector<AddRemoveCase> cases;
    // Samples 31 .. 39 lie between points 3 and 4 (sample 30 is point 3 itself).
    static char const* const names[] = {"", "s31", "s32", "s33", "s34", "s35", "s36", "s37", "s38", "s39"};
    for (int s = 31; s <= 39; ++s)
        cases.push_back({names[s - 30], [s](Rig& r) { return r.ScreenOfSample(s); }, 7, 4});
    // Off the line by d: the detour through the cursor is 2 (sqrt(16 + d²) − 4).
    cases.push_back({"detour_0_35", [](Rig& r) { return offset_from_sample(r, 35, 0.0f, 1.2f); }, 7, 4});
    cases.push_back({"detour_0_48", [](Rig& r) { return offset_from_sample(r, 35, 0.0f, 1.4f); }, 6, -1});
    cases.push_back({"far_from_curve", [](Rig& r) { return offset_from_sample(r, 35, 0.0f, 60.0f); }, 6, -1});
    cases.push_back({"first_sample", [](Rig& r) { return offset_from_sample(r, 0, -6.0f, 0.0f); }, 6, -1});
    cases.push_back({"last_sample", [](Rig& r) { return offset_from_sample(r, 50, 6.0f, 0.0f); }, 6, -1});
    cases.push_back({"segment_0", [](Rig& r) { return r.ScreenOfSample(5); }, 7, 1});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cursor, AddRemove, testing::ValuesIn(add_remove_cases()),
                         [](testing::TestParamInfo<AddRemoveCase> const& info) {
                             return std::string(info.param.name);
                         });

// A click on a point removes it (recorded with the point); new ends become snap points;
// a path never drops below two points, and on a two-point path a click near a point
// inserts when it lies on the curve.
TEST(AddRemove, RemovesPointsDownToTwo)
{
    struct Case
    {
        int index;
        bool newFirstSnap;
        bool newLastSnap;
    };
    for (Case c : {Case{2, false, false}, Case{0, true, false}, Case{5, false, true}}) {
        SCOPED_TRACE(c.index);
        Rig rig;
        rig.SetLine(6, 40.0f);
        rig.Path().mPoints[c.index].pressure = 0.77f;
        const EditorPoint removed = rig.Path().mPoints[c.index];
        rig.editor.SetMod(EditorMods::ADD_REMOVE_POINT);
        Pointer pointer(rig);
        pointer.Click(rig.ScreenOfPoint(c.index));

        ASSERT_EQ(5u, rig.Path().mPoints.size());
        ASSERT_EQ(1, rig.actions.GetCount());
        auto const* action = dynamic_cast<ActionRemovePoint const*>(rig.actions.GetAction(0));
        ASSERT_NE(nullptr, action);
        EXPECT_EQ(c.index, action->mIndex);
        EXPECT_EQ(removed.pressure, action->mPoint.pressure);
        EXPECT_EQ(41u, rig.Path().mCurve.size());
        if (c.newFirstSnap) {
            EXPECT_TRUE(rig.Path().mPoints.front().is_snap);
        }
        if (c.newLastSnap) {
            EXPECT_TRUE(rig.Path().mPoints.back().is_snap);
        }
    }

    Rig rig;
    rig.SetLine(3, 40.0f);
    rig.editor.SetMod(EditorMods::ADD_REMOVE_POINT);
    Pointer pointer(rig);
    pointer.Click(rig.ScreenOfPoint(1));
    ASSERT_EQ(2u, rig.Path().mPoints.size());
    pointer.Click(rig.ScreenOfPoint(0));
    pointer.Click(rig.ScreenOfPoint(1));
    EXPECT_EQ(2u, rig.Path().mPoints.size());
    EXPECT_EQ(1, rig.actions.GetCount());
    // 3 pixels inside point 0, on the curve: an insertion at 1, not a removal.
    pointer.Click(plus(rig.ScreenOfPoint(0), {3.0f, 0.0f}));
    ASSERT_EQ(3u, rig.Path().mPoints.size());
    EXPECT_EQ(ActionType::ACTION_ADD_POINT, rig.actions.GetAction(1)->GetType());
    EXPECT_NEAR(103.0f, rig.Path().mPoints[1].x, 1e-4f);
}

// The cursor of each mode at a few places; the point tools also note the hovered point.
TEST(EditorCursor, TablePerMode)
{
    struct Case
    {
        char const* name;
        int mode;
        BrushId::Enum brush;
        std::function<Coord2d<float>(Rig&)> at;
        CursorType::Enum expected;
        int hovered; // -2: not checked
    };
    auto point = [](int i) { return [i](Rig& r) { return r.ScreenOfPoint(i); }; };
    auto between = [](Rig& r) { return r.ScreenOfSample(25); };
    auto away = [](Rig&) { return Coord2d<float>{700.0f, 550.0f}; };
    auto inside = [](Rig& r) { return plus(r.ScreenOfPoint(1), {20.0f, -15.0f}); };
    auto corner = [](Rig& r) {
        Coord2d<float> h = r.layer->mpStrokeBoxEditor->mHandles[BoundingBoxEditor::TOP_LEFT];
        return r.Screen(h.x, h.y);
    };
    const std::vector<Case> cases = {
        {"paint_vantu", EditorMods::PAINT, BrushId::VANTU, away, CursorType::BRUSH, -2},
        {"paint_eraser", EditorMods::PAINT, BrushId::ERASER, away, CursorType::NONE, -2},
        {"none", EditorMods::NONE, BrushId::VANTU, point(2), CursorType::BRUSH, -2},
        {"beyond_modes", 7, BrushId::VANTU, point(2), CursorType::BRUSH, -2},
        {"edit_snap", EditorMods::EDIT, BrushId::VANTU, point(0), CursorType::BASIC_EDIT2, 0},
        {"edit_plain", EditorMods::EDIT, BrushId::VANTU, point(2), CursorType::BASIC_EDIT1, 2},
        {"edit_away", EditorMods::EDIT, BrushId::VANTU, away, CursorType::BASIC_EDIT, -1},
        {"soft_plain", EditorMods::SOFT_SELECTION, BrushId::VANTU, point(3), CursorType::BASIC_EDIT1, 3},
        {"soft_away", EditorMods::SOFT_SELECTION, BrushId::VANTU, away, CursorType::BASIC_EDIT_SOFT, -1},
        {"add_remove_point", EditorMods::ADD_REMOVE_POINT, BrushId::VANTU, point(2), CursorType::BASIC_MINUS,
         -2},
        {"add_remove_curve", EditorMods::ADD_REMOVE_POINT, BrushId::VANTU, between, CursorType::BASIC_PLUS,
         -2},
        {"add_remove_away", EditorMods::ADD_REMOVE_POINT, BrushId::VANTU, away, CursorType::BASIC_ADD_REMOVE,
         -2},
        {"scale_corner", EditorMods::SCALE_ROTATE, BrushId::VANTU, corner, CursorType::ROTATE, -2},
        {"scale_inside", EditorMods::SCALE_ROTATE, BrushId::VANTU, inside, CursorType::MOVE, -2},
        {"scale_away", EditorMods::SCALE_ROTATE, BrushId::VANTU, away, CursorType::BASIC_TRANS_CURVE, -2},
        {"string_away", EditorMods::DRAW_START, BrushId::VANTU, away, CursorType::BASIC_TRANS_STRING, -2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // A zig-zag, so that the stroke's box has an area.
        rig.SetPoints({{100, 300}, {140, 340}, {180, 300}, {220, 340}, {260, 300}, {300, 340}});
        rig.brushes.SetCurrentBrush(c.brush);
        rig.editor.SetMod(static_cast<EditorMods::Enum>(c.mode));
        Coord2d<float> const at = c.at(rig);
        rig.mouse.pos_prev = rig.mouse.pos;
        rig.mouse.pos = at;
        // The box editors hover first, as the canvas's move does.
        rig.layer->mpStrokeBoxEditor->MouseMove(4);
        rig.layer->mpStringBoxEditor->MouseMove(4);
        EXPECT_EQ(c.expected, rig.editor.GetCursorType());
        EXPECT_EQ(c.expected, rig.editor.GetLastCursorType());
        if (c.hovered != -2) {
            EXPECT_EQ(c.hovered, rig.editor.GetHoveredPoint());
        }
    }
}

// The controls hook is optional: without it no tool is disabled and button updates go
// nowhere; with it both are forwarded.
TEST(EditorControls, HookIsNullSafe)
{
    Rig rig;
    EXPECT_FALSE(rig.editor.IsCurrentToolDisabled());
    rig.editor.SetEditorButtonsByMod(EditorMods::EDIT);
    vz_editor_rig::RecordingControls controls;
    controls.mDisabled = true;
    rig.editor.SetControlsHook(&controls);
    EXPECT_TRUE(rig.editor.IsCurrentToolDisabled());
    rig.editor.SetEditorButtonsByMod(EditorMods::EDIT);
    EXPECT_EQ(std::vector<EditorMods::Enum>{EditorMods::EDIT}, controls.mButtons);
}

// SetPath aims both box editors at the path and its first-frame string and fits them;
// a null path (a bitmap layer) leaves the tools inert.
TEST(EditorSetPath, AimsAndFitsTheBoxEditors)
{
    Rig rig;
    rig.SetPoints({{100, 300}, {140, 340}, {180, 320}});
    BoundingBoxEditor& box = *rig.layer->mpStrokeBoxEditor;
    EXPECT_EQ(&rig.Path(), box.mpObject);
    EXPECT_EQ(rig.Path().mpFirstFrameString.get(), rig.layer->mpStringBoxEditor->mpObject);
    ASSERT_TRUE(box.HasHandles());
    EXPECT_LE(box.mHandles[BoundingBoxEditor::TOP_LEFT].x, 100.0f);
    EXPECT_GE(box.mHandles[BoundingBoxEditor::BOTTOM_RIGHT].y, 340.0f);

    rig.editor.SetPath(nullptr, nullptr, nullptr);
    rig.editor.SetMod(EditorMods::ADD_REMOVE_POINT);
    rig.mouse.pos = rig.ScreenOfPoint(1);
    rig.editor.AddOrRemovePoint();
    rig.editor.CollectPointsNearCursor();
    EXPECT_TRUE(rig.editor.MouseMoveGroupEditTool());
    rig.editor.RestoreSnapFlags();
    rig.editor.TogglePointSnapUnderCursor();
    EXPECT_EQ(3u, rig.Path().mPoints.size());
    EXPECT_EQ(0, rig.actions.GetCount());
}

int opaque_pixels_near(QImage const& image, Coord2d<float> at, int r)
{
    int n = 0;
    for (int y = static_cast<int>(at.y) - r; y <= static_cast<int>(at.y) + r; ++y)
        for (int x = static_cast<int>(at.x) - r; x <= static_cast<int>(at.x) + r; ++x)
            n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return n;
}

// The overlay draws the curve; the deselect flag hides it while the Group Edit circle
// still follows the cursor.
TEST(EditorDraw, CurveHiddenByDeselectCircleNot)
{
    for (bool deselected : {false, true}) {
        SCOPED_TRACE(deselected);
        Rig rig;
        rig.SetLine(4, 60.0f);
        rig.editor.SetMod(EditorMods::SOFT_SELECTION);
        rig.editor.SetDeselected(deselected);
        rig.mouse.pos = {400.0f, 100.0f};
        QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            rig.editor.Draw(painter);
        }
        // Halfway between points 1 and 2, away from the markers.
        EXPECT_EQ(!deselected, opaque_pixels_near(image, rig.ScreenOfSample(15), 1) > 0);
        EXPECT_GT(opaque_pixels_near(image, {400.0f, 75.0f}, 1), 0); // top of the circle
        EXPECT_EQ(0, opaque_pixels_near(image, {600.0f, 500.0f}, 2));
    }
}

} // namespace
