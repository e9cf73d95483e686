// Undo steps of editable strokes: point removal, box manipulation, restyling, painting
// and clearing, and what a step does when its layer or index has gone.
#include "vantu/layers/action_vector.h"

#include "vector_editor_rig.h"

#include "vantu/brushes/strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using vz_editor_rig::Pointer;
using vz_editor_rig::RecordingControls;
using vz_editor_rig::RecordingPainter;
using vz_editor_rig::Rig;

// Compares floats exactly, since a removed point is expected back as a copy, not as a recomputed
// value. The checks are non-fatal, so one failure lists each field that differs.
void expect_same_point(EditorPoint const& a, EditorPoint const& b)
{
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.pressure, b.pressure);
    EXPECT_EQ(a.angle, b.angle);
    EXPECT_EQ(a.corner_angle, b.corner_angle);
    EXPECT_EQ(a.is_snap, b.is_snap);
    EXPECT_EQ(a.is_helper, b.is_helper);
    EXPECT_EQ(a.mbut, b.mbut);
    EXPECT_EQ(a.type, b.type);
}

// Checks one recorded re-render and the painter's state now. The fields of r describe the moment
// of the repaint: action recording was off, so an undo could not add a step of its own, and the
// generative brush was current. The last two checks read the painter afterwards: recording must be
// on again and the enable counter back at zero, or later strokes would be affected.
void expect_low_quality_refresh(Rig& rig, RecordingPainter::Repaint const& r, std::size_t points)
{
    EXPECT_FALSE(r.highQuality);
    EXPECT_EQ(&rig.Path(), r.path);
    EXPECT_EQ(rig.layer->GetId(), r.layerId);
    EXPECT_FALSE(r.createAction);
    EXPECT_TRUE(r.parametersEnabled);
    EXPECT_EQ(static_cast<int>(BrushId::VANTU), r.currentBrush);
    EXPECT_EQ(points, r.pointCount);
    EXPECT_TRUE(rig.painter.mCreateAction);
    EXPECT_EQ(0, rig.painter.mEnableCounter);
}

// Reads the opacity from a stored snapshot, whereas set_live_opacity() changes the brush's live
// parameters. The two agree only after one has been copied to the other.
float opacity_of(EditorPathPaintParams const& params)
{
    return params.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)->GetValue();
}

void set_live_opacity(Rig& rig, float value)
{
    rig.vantu.mParameters.GetFloat(BrushVantuParameterIds::OPACITY)->SetOutputValue(value);
}

// Removing point 3 of 10 and undoing puts the identical point back at 3; redo removes it
// again. Both re-render the stroke at low quality with the generative brush current and
// leave the idle mode for painting.
TEST(ActionRemovePoint, UndoRestoresTheIdenticalPoint)
{
    // The odd field values set on point 3 make a rebuilt or interpolated point differ from the
    // stored one.
    Rig rig;
    rig.SetLine(10, 25.0f, {5});
    EditorPoint& p3 = rig.Path().mPoints[3];
    p3.pressure = 0.375f;
    p3.angle = 171.5f;
    p3.corner_angle = 122.25f;
    p3.is_helper = true;
    p3.mbut = 3;
    p3.type = 0;
    // A copy is needed: p3 refers into the vector, and once the click removes the point that slot
    // no longer holds it.
    const EditorPoint original = p3;
    const EditorPoint fourth = rig.Path().mPoints[4];
    rig.editor.SetMod(EditorMods::ADD_REMOVE_POINT);
    Pointer pointer(rig);
    pointer.Click(rig.ScreenOfPoint(3));
    ASSERT_EQ(9u, rig.Path().mPoints.size());
    ASSERT_EQ(1, rig.actions.GetCount());

    // Eraser and NONE are deliberately the wrong brush and mode, so the checks after the undo pass
    // only if the step itself switches to the generative brush and to PAINT.
    rig.brushes.SetCurrentBrush(BrushId::ERASER);
    rig.editor.SetMod(EditorMods::NONE);
    ASSERT_NE(nullptr, rig.actions.Undo());
    ASSERT_EQ(10u, rig.Path().mPoints.size());
    expect_same_point(original, rig.Path().mPoints[3]);
    expect_same_point(fourth, rig.Path().mPoints[4]);
    // The curve has ten samples per segment plus the end point: 10 points make 9 segments, so 9 *
    // 10 + 1 = 91.
    EXPECT_EQ(91u, rig.Path().mCurve.size());
    EXPECT_EQ(EditorMods::PAINT, rig.editor.GetMod());
    // One entry after the click and the undo together, so the click itself left no repaint in this
    // list.
    ASSERT_EQ(1u, rig.painter.mRepaints.size());
    expect_low_quality_refresh(rig, rig.painter.mRepaints[0], 10);

    rig.brushes.SetCurrentBrush(BrushId::ERASER);
    ASSERT_NE(nullptr, rig.actions.Redo());
    ASSERT_EQ(9u, rig.Path().mPoints.size());
    // With point 3 gone again, its former neighbour moves down from index 4 to 3.
    expect_same_point(fourth, rig.Path().mPoints[3]);
    ASSERT_EQ(2u, rig.painter.mRepaints.size());
    expect_low_quality_refresh(rig, rig.painter.mRepaints[1], 9);
    EXPECT_EQ(1, rig.actions.GetCount());
}

// The handles are stored in the layer's coordinates, while the pointer scripts need screen
// positions.
Coord2d<float> handle_screen(Rig& rig, int handle)
{
    Coord2d<float> h = rig.layer->mpStrokeBoxEditor->mHandles[static_cast<std::size_t>(handle)];
    return rig.Screen(h.x, h.y);
}

// The pointer turns a corner by 30 degrees about the box's centre.
vz_stroke::Script rotate_corner(Rig& rig, int handle, float degrees)
{
    // The first sample lies exactly on the handle, so the press grabs it. The radius stays fixed
    // over the 11 samples, so the drag asks for a turn and no change of size.
    Coord2d<float> const c = handle_screen(rig, BoundingBoxEditor::CENTRE);
    Coord2d<float> const h = handle_screen(rig, handle);
    double const r = std::hypot(h.x - c.x, h.y - c.y);
    double const a0 = std::atan2(h.y - c.y, h.x - c.x);
    vz_stroke::Script s;
    for (int i = 0; i <= 10; ++i) {
        // The arithmetic is in double, so i / 10 is not cut to an integer. For 30 degrees each
        // sample adds 3 degrees, and i = 10 ends on the full angle.
        double const a = a0 + degrees * 3.14159265358979323846 / 180.0 * i / 10.0;
        vz_stroke::Sample sample;
        sample.x = static_cast<float>(c.x + r * std::cos(a));
        sample.y = static_cast<float>(c.y + r * std::sin(a));
        sample.timeMs = 10 * i;
        s.push_back(sample);
    }
    return s;
}

// The right edge dragged leftwards across the left edge.
vz_stroke::Script mirror_right_edge(Rig& rig, int)
{
    // The test's points span x from 200 to 400, so the drag has to be longer than the box is wide
    // to flip it; y stays constant to leave the height alone.
    Coord2d<float> const h = handle_screen(rig, BoundingBoxEditor::RIGHT);
    return vz_stroke::Line(h.x, h.y, h.x - 300.0f, h.y, 100, 10);
}

// The script is a function of the rig rather than a ready list, because the handle positions exist
// only once the test has built its box.
struct BoxCase
{
    char const* name;
    std::function<vz_stroke::Script(Rig&)> script;
    float angleDegrees; // expected turn of the frame
    // Expected mirror sign after the drag: 1 when the box is not flipped, -1 when it is.
    int mirrorAfter;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(BoxCase const& c, std::ostream* os)
{
    *os << c.name;
}

// Adds nothing but the parameter; each run builds its own Rig, so the cases share no state.
class BoxManipulation : public testing::TestWithParam<BoxCase>
{};

// A box drag undoes by adding back the stored differences: handles, points, angle and
// scales land on their earlier values within float precision and the mirror sign comes
// back; redo gives the dragged state again.
TEST_P(BoxManipulation, UndoAddsTheStoredDifferencesBack)
{
    BoxCase const& c = GetParam();
    Rig rig;
    rig.SetPoints({{200, 300}, {240, 340}, {280, 300}, {320, 360}, {360, 310}, {400, 350}});
    rig.editor.SetMod(EditorMods::SCALE_ROTATE);
    BoundingBoxEditor& box = *rig.layer->mpStrokeBoxEditor;
    // These are copies, as the drag changes the points and handles in place.
    const std::vector<EditorPoint> pointsBefore = rig.Path().mPoints;
    const std::vector<Coord2d<float>> handlesBefore = box.mHandles;
    float const angleBefore = box.mAngle;
    Pointer pointer(rig);

    pointer.Play(c.script(rig));

    ASSERT_EQ(1, rig.actions.GetCount());
    auto const* action = dynamic_cast<ActionManipulateBoundingBox const*>(rig.actions.GetAction(0));
    ASSERT_NE(nullptr, action);
    // Zero matches the argument of StoreBefore(0), which is used for the stroke's box in the last
    // test of this file.
    EXPECT_EQ(0, action->mWhich);
    // The angle is stored in radians: 30 degrees is about 0.5236. The mirror case expects 0, so
    // flipping must not count as a turn.
    EXPECT_NEAR(c.angleDegrees * 3.14159265f / 180.0f, box.mAngle - angleBefore, 1e-3f);
    EXPECT_EQ(c.mirrorAfter, box.mMirrorSign);
    EXPECT_FALSE(action->mPointDifferences.empty());
    EXPECT_FALSE(action->mHandleDifferences.empty());
    const std::vector<EditorPoint> pointsAfter = rig.Path().mPoints;
    const std::vector<Coord2d<float>> handlesAfter = box.mHandles;
    float const angleAfter = box.mAngle;
    float const scaleXAfter = box.mScaleX;

    ASSERT_NE(nullptr, rig.actions.Undo());
    // A tolerance is needed because adding a float difference back can round, so the sum need not
    // equal the earlier value bit for bit.
    for (std::size_t i = 0; i < pointsBefore.size(); ++i) {
        EXPECT_NEAR(pointsBefore[i].x, rig.Path().mPoints[i].x, 1e-3f) << i;
        EXPECT_NEAR(pointsBefore[i].y, rig.Path().mPoints[i].y, 1e-3f) << i;
    }
    ASSERT_EQ(handlesBefore.size(), box.mHandles.size());
    for (std::size_t i = 0; i < handlesBefore.size(); ++i) {
        EXPECT_NEAR(handlesBefore[i].x, box.mHandles[i].x, 1e-3f) << i;
        EXPECT_NEAR(handlesBefore[i].y, box.mHandles[i].y, 1e-3f) << i;
    }
    EXPECT_NEAR(angleBefore, box.mAngle, 1e-6f);
    EXPECT_EQ(1, box.mMirrorSign);
    // The scales are compared exactly: undo must bring them to 1, not merely near it.
    EXPECT_EQ(1.0f, box.mScaleX);
    EXPECT_EQ(1.0f, box.mScaleY);
    EXPECT_EQ(1.0f, box.mSurfaceScale);
    ASSERT_EQ(1u, rig.painter.mRepaints.size());
    expect_low_quality_refresh(rig, rig.painter.mRepaints[0], pointsBefore.size());

    ASSERT_NE(nullptr, rig.actions.Redo());
    for (std::size_t i = 0; i < pointsAfter.size(); ++i) {
        EXPECT_NEAR(pointsAfter[i].x, rig.Path().mPoints[i].x, 1e-3f) << i;
        EXPECT_NEAR(pointsAfter[i].y, rig.Path().mPoints[i].y, 1e-3f) << i;
    }
    for (std::size_t i = 0; i < handlesAfter.size(); ++i) {
        EXPECT_NEAR(handlesAfter[i].x, box.mHandles[i].x, 1e-3f) << i;
        EXPECT_NEAR(handlesAfter[i].y, box.mHandles[i].y, 1e-3f) << i;
    }
    EXPECT_NEAR(angleAfter, box.mAngle, 1e-6f);
    EXPECT_EQ(c.mirrorAfter, box.mMirrorSign);
    // Exact again: redo has to give the same scale the drag ended with.
    EXPECT_EQ(scaleXAfter, box.mScaleX);
}

// The case name becomes the suffix of the test name, so it must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Drags, BoxManipulation,
    testing::Values(BoxCase{"rotate_30",
                            [](Rig& r) { return rotate_corner(r, BoundingBoxEditor::TOP_LEFT, 30.0f); },
                            30.0f, 1},
                    BoxCase{"mirror", [](Rig& r) { return mirror_right_edge(r, 0); }, 0.0f, -1}),
    [](testing::TestParamInfo<BoxCase> const& info) { return std::string(info.param.name); });

// Undoing a restyle re-renders the stroke with the old snapshot, which the live painter
// then holds, and records nothing (the re-render is told not to); redo gives the new one.
TEST(ActionVectorStrokeParametersChange, UndoRerendersWithTheOldSnapshot)
{
    // Three opacities keep the sources apart: 0.2 is the old snapshot, 0.7 the new one, and 0.5 is
    // set live just before the undo, so neither expected value can be there by chance.
    Rig rig;
    rig.SetLine(5, 30.0f);
    set_live_opacity(rig, 0.2f);
    // Assign() copies the live parameters, gradient and colour into the path's own snapshot.
    rig.Path().mPaintParams.Assign(rig.vantu.mParameters, rig.vantu.mStrings.mParameters,
                                   rig.painter.mGradient, QColor(1, 2, 3), false);
    const EditorPathPaintParams old = rig.Path().mPaintParams;
    set_live_opacity(rig, 0.7f);
    rig.Path().mPaintParams.Assign(rig.vantu.mParameters, rig.vantu.mStrings.mParameters,
                                   rig.painter.mGradient, QColor(4, 5, 6), false);
    // The step is given the old snapshot explicitly, while the path already holds the new one. The
    // later redo to 0.7 shows that the step keeps hold of that too.
    rig.actions.Add(
        new ActionVectorStrokeParametersChange(&rig.painter, &rig.Path(), old, rig.layer->GetId()));
    ASSERT_EQ(1, rig.actions.GetCount());

    set_live_opacity(rig, 0.5f);
    rig.brushes.SetCurrentBrush(BrushId::ERASER);
    rig.editor.SetMod(EditorMods::NONE);
    ASSERT_NE(nullptr, rig.actions.Undo());
    ASSERT_EQ(1u, rig.painter.mRepaints.size());
    expect_low_quality_refresh(rig, rig.painter.mRepaints[0], 5);
    EXPECT_FLOAT_EQ(0.2f, rig.painter.mRepaints[0].liveOpacity);
    EXPECT_FLOAT_EQ(0.2f, opacity_of(rig.Path().mPaintParams));
    EXPECT_EQ(QColor(1, 2, 3), rig.painter.mBasicColor);
    EXPECT_EQ(EditorMods::PAINT, rig.editor.GetMod());
    EXPECT_EQ(1, rig.actions.GetCount());
    // An index of -1 stands before the first step; the undone step stays in the list so that it
    // can be redone.
    EXPECT_EQ(-1, rig.actions.GetCurrent());

    ASSERT_NE(nullptr, rig.actions.Redo());
    ASSERT_EQ(2u, rig.painter.mRepaints.size());
    EXPECT_FALSE(rig.painter.mRepaints[1].createAction);
    EXPECT_FLOAT_EQ(0.7f, rig.painter.mRepaints[1].liveOpacity);
    EXPECT_FLOAT_EQ(0.7f, opacity_of(rig.Path().mPaintParams));
    EXPECT_EQ(1, rig.actions.GetCount());
}

// The canvas's clear of an editable layer: the path before, the clear, the path after.
void clear_layer(Rig& rig, LayerEditable* layer)
{
    // The order matters: the path must be captured before Clear() empties it and again afterwards,
    // or the step would hold the same path twice.
    auto* action = new ActionBrushStrokeEditable(&rig.editor, layer->GetId(), &rig.layers);
    action->SetPathBefore(layer->mpPath.get());
    layer->Clear();
    action->SetPathAfter(layer->mpPath.get());
    rig.actions.Add(action);
}

// Builds four points at x = 100, 130, 160 and 190, all at height y, so a test can tell from y
// whose stroke it sees. The curve is derived from the points and the handles from the path, so
// both are refreshed after the points are in.
void give_path(LayerEditable* layer, float y)
{
    layer->mpPath->mPoints.clear();
    for (int i = 0; i < 4; ++i)
        layer->mpPath->mPoints.push_back(vz_editor_rig::make_point(100.0f + 30.0f * i, y, i == 0 || i == 3));
    layer->mpPath->UpdateCurve();
    layer->mpStrokeBoxEditor->mpObject = layer->mpPath.get();
    layer->mpStrokeBoxEditor->UpdateFromObject();
}

// Clearing editable layer A and then B leaves two steps (both leave empty paths, which
// alone would have merged them and lost B's stroke); undoing both restores both paths.
// Two clears of the same layer still fold into one step.
TEST(ActionBrushStrokeEditable, ClearsOfTwoLayersStayTwoSteps)
{
    Rig rig;
    LayerEditable* a = rig.layer;
    LayerEditable* b = rig.layers.AddNewEditableLayer();
    ASSERT_NE(nullptr, b);
    give_path(a, 200.0f);
    give_path(b, 400.0f);

    clear_layer(rig, a);
    clear_layer(rig, b);
    EXPECT_EQ(2, rig.actions.GetCount());
    EXPECT_TRUE(a->mpPath->mPoints.empty());
    EXPECT_TRUE(b->mpPath->mPoints.empty());

    // The steps come back in reverse order, B first and then A.
    ASSERT_NE(nullptr, rig.actions.Undo());
    ASSERT_NE(nullptr, rig.actions.Undo());
    ASSERT_EQ(4u, a->mpPath->mPoints.size());
    ASSERT_EQ(4u, b->mpPath->mPoints.size());
    EXPECT_EQ(200.0f, a->mpPath->mPoints[2].y);
    EXPECT_EQ(400.0f, b->mpPath->mPoints[2].y);
    // Four points make 3 segments, so 3 * 10 + 1 = 31 samples: the curve is back as well as the
    // points.
    EXPECT_EQ(31u, b->mpPath->mCurve.size());

    // Redo both, then clear B again: its path is already empty, so the step folds into the last.
    rig.actions.Redo();
    // Both steps must be redone first. A step added while one was still undone would not be
    // compared with B's clear.
    rig.actions.Redo();
    clear_layer(rig, b);
    EXPECT_EQ(2, rig.actions.GetCount());
}

// Undoing the first stroke of a layer brings back the empty path: the editor goes to
// the Paint tool and the panel, when there is one, checks its button. The layer's box
// editors are aimed at the layer's own path and string again.
TEST(ActionBrushStrokeEditable, UndoToAnEmptyPathShowsThePaintTool)
{
    // The controls hook is optional, so the undo has to work without one too.
    for (bool withPanel : {false, true}) {
        SCOPED_TRACE(withPanel);
        Rig rig;
        RecordingControls controls;
        if (withPanel)
            rig.editor.SetControlsHook(&controls);
        // The before path is taken while the layer is still empty; SetLine() then stands in for
        // the stroke.
        auto* stroke = new ActionBrushStrokeEditable(&rig.editor, rig.layer->GetId(), &rig.layers);
        stroke->SetPathBefore(&rig.Path());
        rig.SetLine(5, 30.0f);
        // A marker value in the first-frame string shows whether redo restores the string and not
        // just the points.
        rig.Path().mpFirstFrameString->x[0] = 123.0f;
        stroke->SetPathAfter(&rig.Path());
        rig.actions.Add(stroke);
        // Leaves PAINT, so that the mode check after the undo proves a switch.
        rig.editor.SetMod(EditorMods::EDIT);

        ASSERT_NE(nullptr, rig.actions.Undo());
        EXPECT_TRUE(rig.Path().mPoints.empty());
        EXPECT_TRUE(rig.Path().mCurve.empty());
        EXPECT_EQ(EditorMods::PAINT, rig.editor.GetMod());
        // With the hook set, PAINT is reported exactly once; without it nothing can reach
        // controls, so the list stays empty.
        EXPECT_EQ(withPanel ? std::vector<EditorMods::Enum>{EditorMods::PAINT}
                            : std::vector<EditorMods::Enum>{},
                  controls.mButtons);
        ASSERT_EQ(1u, rig.painter.mRepaints.size());
        EXPECT_FALSE(rig.painter.mRepaints[0].createAction);

        ASSERT_NE(nullptr, rig.actions.Redo());
        EXPECT_EQ(5u, rig.Path().mPoints.size());
        // Five points make 4 segments, so 4 * 10 + 1 = 41 samples.
        EXPECT_EQ(41u, rig.Path().mCurve.size());
        EXPECT_EQ(123.0f, rig.Path().mpFirstFrameString->x[0]);
        // The box editors hold plain pointers to what they edit. They must name the layer's own
        // path and string, not the copies kept in the step, or later drags would edit the wrong
        // object.
        EXPECT_EQ(&rig.Path(), rig.layer->mpStrokeBoxEditor->mpObject);
        EXPECT_EQ(rig.Path().mpFirstFrameString.get(), rig.layer->mpStringBoxEditor->mpObject);
        EXPECT_TRUE(rig.layer->mpStrokeBoxEditor->HasHandles());
    }
}

// A point move that changed nothing is still a step (no differences); its undo puts the
// first-frame string back and re-renders.
TEST(ActionMovePoints, StepWithoutMovedPointsRestoresTheString)
{
    // The string changes from 5 to 9 between the two captures while the points stay put, so the
    // string is the one thing this step can restore.
    Rig rig;
    rig.SetLine(4, 30.0f);
    rig.Path().mpFirstFrameString->x[7] = 5.0f;
    auto* move = new ActionMovePoints(&rig.Path(), &rig.editor, rig.layer->GetId());
    move->StoreBefore();
    rig.Path().mpFirstFrameString->x[7] = 9.0f;
    move->StoreAfter();
    EXPECT_TRUE(move->mDifferences.empty());
    // The full copy of the points is gone once StoreAfter() has run; an undo works from the
    // differences.
    EXPECT_TRUE(move->mPointsBefore.empty());
    rig.actions.Add(move);
    ASSERT_EQ(1, rig.actions.GetCount());

    rig.actions.Undo();
    EXPECT_EQ(5.0f, rig.Path().mpFirstFrameString->x[7]);
    EXPECT_EQ(1u, rig.painter.mRepaints.size());
    rig.actions.Redo();
    EXPECT_EQ(9.0f, rig.Path().mpFirstFrameString->x[7]);
}

// Every vector step whose layer has left the stack (or whose index no longer fits the
// path) leaves the path alone and asks for no re-render.
TEST(VectorActions, MissingLayerOrIndexChangesNothing)
{
    struct Case
    {
        char const* name;
        // False marks the cases with a bad index instead of a missing layer. The line has 5
        // points, at 0 to 4: changing a type at 5 is just past them, and adding uses 6 because 5
        // would still mean the end.
        bool removeLayer;
        std::function<Action*(Rig&)> make;
    };
    // Far from the line's own points, so a wrongly inserted copy would show in the comparison.
    auto point = vz_editor_rig::make_point(1.0f, 2.0f, true);
    const std::vector<Case> cases = {
        {"remove_point", true,
         [point](Rig& r) { return new ActionRemovePoint(&r.editor, &r.Path(), 2, r.layer->GetId(), point); }},
        {"add_point", true,
         [point](Rig& r) { return new ActionAddPoint(&r.editor, &r.Path(), r.layer->GetId(), 2, point); }},
        {"move_points", true,
         [](Rig& r) {
             auto* a = new ActionMovePoints(&r.Path(), &r.editor, r.layer->GetId());
             // The members are the x and y differences and the point's index. Index 1 is valid, so
             // the missing layer is the only reason not to apply it.
             a->mDifferences.push_back({5.0f, 5.0f, 1});
             return a;
         }},
        {"change_point_type", true,
         [](Rig& r) { return new ActionChangePointType(&r.Path(), 2, r.layer->GetId(), &r.layers); }},
        {"manipulate_box", true,
         [](Rig& r) {
             auto* a = new ActionManipulateBoundingBox(&r.editor, r.layer, r.layer->GetId());
             a->StoreBefore(0);
             // The move gives the step real differences of 10 in x. Moving back afterwards returns
             // the box to its start, so an undo or redo that took effect would show as a shift.
             r.layer->mpStrokeBoxEditor->Move({10.0f, 0.0f});
             a->StoreAfter();
             r.layer->mpStrokeBoxEditor->Move({-10.0f, 0.0f});
             return a;
         }},
        {"stroke", true,
         [](Rig& r) {
             auto* a = new ActionBrushStrokeEditable(&r.editor, r.layer->GetId(), &r.layers);
             a->SetPathAfter(&r.Path());
             return a;
         }},
        {"parameters", true,
         [](Rig& r) {
             return new ActionVectorStrokeParametersChange(&r.painter, &r.Path(), EditorPathPaintParams(),
                                                           r.layer->GetId());
         }},
        {"remove_point_past_end", false,
         [point](Rig& r) { return new ActionRemovePoint(&r.editor, &r.Path(), 9, r.layer->GetId(), point); }},
        {"add_point_past_end", false,
         [point](Rig& r) { return new ActionAddPoint(&r.editor, &r.Path(), r.layer->GetId(), 6, point); }},
        {"change_point_type_past_end", false,
         [](Rig& r) { return new ActionChangePointType(&r.Path(), 5, r.layer->GetId(), &r.layers); }},
        {"move_points_past_end", false,
         [](Rig& r) {
             auto* a = new ActionMovePoints(&r.Path(), &r.editor, r.layer->GetId());
             a->mDifferences.push_back({5.0f, 5.0f, 7});
             a->mDifferences.push_back({5.0f, 5.0f, 1}); // after the stop: never applied
             // A move step also puts the first-frame string back, so both stored strings get the
             // value the path has now.
             a->mStringBefore->x[0] = r.Path().mpFirstFrameString->x[0];
             a->mStringAfter->x[0] = r.Path().mpFirstFrameString->x[0];
             return a;
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.SetLine(5, 30.0f);
        // Built while the layer is still in the stack, since the makers read its id. The step
        // never enters the history, so the test owns it and calls Undo() and Redo() directly.
        std::unique_ptr<Action> action(c.make(rig));
        // Taken after the step is made, because making the box step moves the box back and forth.
        const std::vector<EditorPoint> before = rig.Path().mPoints;
        const std::vector<Coord2d<float>> handles = rig.layer->mpStrokeBoxEditor->mHandles;
        // Keeps the deleted layer alive: rig.layer and rig.Path() are still read below.
        std::unique_ptr<Layer> removed;
        if (c.removeLayer) {
            // Another layer goes in first, so that the stack is not left empty by the deletion.
            rig.layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
            removed = rig.layers.DeleteLayerById(rig.layer->GetId());
            ASSERT_EQ(rig.layer, removed.get());
        }
        // Redo runs even though the undo had nothing to do, so both directions are checked against
        // the same untouched state.
        for (int k = 0; k < 2; ++k) {
            k == 0 ? action->Undo() : action->Redo();
            ASSERT_EQ(before.size(), rig.Path().mPoints.size());
            for (std::size_t i = 0; i < before.size(); ++i) {
                expect_same_point(before[i], rig.Path().mPoints[i]);
            }
            EXPECT_EQ(handles.size(), rig.layer->mpStrokeBoxEditor->mHandles.size());
            if (c.removeLayer) {
                for (std::size_t i = 0; i < handles.size(); ++i)
                    EXPECT_EQ(handles[i].x, rig.layer->mpStrokeBoxEditor->mHandles[i].x);
            }
        }
        // The move with a bad index is left out: its layer still exists, and a move step
        // re-renders even without moved points, as the test before this one shows.
        if (std::string(c.name) != "move_points_past_end") {
            EXPECT_TRUE(rig.painter.mRepaints.empty());
        }
    }
}

} // namespace
