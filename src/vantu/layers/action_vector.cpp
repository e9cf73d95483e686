/*
 * Records edits to an editable layer's stroke and puts them back on undo or redo. Strokes are kept
 * as full copies of the path and its boxes, while drags and box moves keep a snapshot from
 * StoreBefore that StoreAfter reduces to differences, so the two calls must bracket the edit. A
 * replay looks the layer up again by id, changes the path's data, updates the curve and the boxes
 * and then asks for a render. Steps that hold a raw path pointer compare it with the layer's
 * current path, whereas ActionBrushStrokeEditable writes into whatever path the layer holds now.
 */
#include "vantu/layers/action_vector.h"

#include "common/qt/scoped_guard.h"
#include "vantu/brushes/brush.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/strings.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"

#include <algorithm>

namespace {

// The cast gives null both for a null layer and for one of another type, so callers need a single
// check.
LayerEditable* find_editable_layer(LayerManager* layerManager, int layerId)
{
    if (!layerManager)
        return nullptr;
    return dynamic_cast<LayerEditable*>(layerManager->GetLayer(layerId));
}

// The stack the editor's painter works on (the editor's own when the painter has none).
LayerManager* layer_manager_of(Editor* editor)
{
    if (!editor)
        return nullptr;
    if (PainterQtInterface* painter = editor->GetPainter()) {
        if (LayerManager* manager = painter->GetLayerManager())
            return manager;
    }
    return editor->GetLayerManager();
}

// The editable layer with the id, only while it still holds the recorded path.
LayerEditable* find_layer_holding(LayerManager* layerManager, int layerId, EditorPath const* path)
{
    LayerEditable* layer = find_editable_layer(layerManager, layerId);
    // The recorded pointer is compared but not dereferenced, so a step may ask about a path that
    // has since been destroyed. A null path also ends here, which lets callers use the path freely
    // once a layer comes back.
    if (!layer || !layer->mpPath || layer->mpPath.get() != path)
        return nullptr;
    return layer;
}

// Needed after points were changed directly, because the boxes keep handles of their own. A layer
// may lack either box.
void refit_box_editors(LayerEditable* layer)
{
    if (layer->mpStrokeBoxEditor)
        layer->mpStrokeBoxEditor->UpdateFromObject();
    if (layer->mpStringBoxEditor)
        layer->mpStringBoxEditor->UpdateFromObject();
}

bool differs(EditorPoint const& a, EditorPoint const& b)
{
    // Written as a negated equality so that a NaN counts as a change.
    return !(a.x == b.x && a.y == b.y);
}

// Differences (before − after) of the points that moved.
void point_differences(std::vector<EditorPoint> const& before, std::vector<EditorPoint> const& after,
                       std::vector<TDifference>& out)
{
    out.clear();
    // Points past the shorter list get no difference, so a step built on this can restore moves
    // but not a change in the number of points.
    const std::size_t n = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A point dragged from (10, 5) to (13, 4) is stored as dx -3, dy 1. Undo computes 13 - 3
        // and 4 + 1, and redo computes 10 + 3 and 5 - 1.
        if (differs(before[i], after[i]))
            out.push_back({before[i].x - after[i].x, before[i].y - after[i].y, static_cast<std::int32_t>(i)});
    }
}

// Undo adds the differences, redo subtracts them; an index out of range ends the walk.
void apply_point_differences(std::vector<TDifference> const& differences, bool undo,
                             std::vector<EditorPoint>& points)
{
    float const sign = undo ? 1.0f : -1.0f;
    for (TDifference const& d : differences) {
        // Differences are stored in ascending index order, so once one lies past the end the later
        // ones would too. Those already applied stay applied.
        if (d.index < 0 || static_cast<std::size_t>(d.index) >= points.size())
            break;
        points[static_cast<std::size_t>(d.index)].x += sign * d.dx;
        points[static_cast<std::size_t>(d.index)].y += sign * d.dy;
    }
}

// The ending of every re-rendering vector step: the painter paints with the stroke's
// parameters and re-renders it at low quality, telling the render to record no step.
void refresh_stroke(Editor* editor, EditorPath* path, int layerId)
{
    if (!editor)
        return;
    // Only the idle mode is replaced; an editing mode that is already active stays as it is.
    if (editor->GetMod() == EditorMods::NONE)
        editor->SetMod(EditorMods::PAINT);
    PainterQtInterface* painter = editor->GetPainter();
    if (!painter)
        return;
    if (BrushManager* brushes = painter->GetBrushManager())
        brushes->SetCurrentBrush(BrushId::VANTU);
    {
        painter->EnableParametersChanged(false);
        // The guard switches the notification back on at the end of this inner block, before the
        // repaint below, and also when the copy throws.
        ScopedGuard enable([painter] { painter->EnableParametersChanged(true); });
        // An empty path has no stroke to style, so the painter keeps the parameters it has.
        if (path && !path->mPoints.empty())
            path->mPaintParams.CopyToPainter(painter);
    }
    painter->CreateActionAfterRepaint(false);
    // The flag has to stay off until the repaint call returns. The guard then sets it to true,
    // whatever it was before, even if the repaint throws; left off, later renders would record no
    // step either.
    ScopedGuard create([painter] { painter->CreateActionAfterRepaint(true); });
    painter->RepaintEditorVantuStroke(false, path, layerId);
}

// Accepts a null editor so that the constructor below can build its four box editors in the
// initialiser list without a check; viewport_of does the same.
Mouse* mouse_of(Editor* editor)
{
    return editor ? editor->GetMouse() : nullptr;
}

Viewport* viewport_of(Editor* editor)
{
    return editor ? editor->GetViewport() : nullptr;
}

} // namespace

// ActionBrushStrokeEditable

ActionBrushStrokeEditable::ActionBrushStrokeEditable(Editor* editor, int layerId, LayerManager* layerManager)
    : ActionVector(ActionType::ACTION_BRUSH_STROKE_EDITABLE)
    , mEditor(editor)
    , mLayerId(layerId)
    , mLayerManager(layerManager)
    , mBoxEditorBefore(mouse_of(editor), viewport_of(editor))
    , mBoxEditorAfter(mouse_of(editor), viewport_of(editor))
    , mStringBoxEditorBefore(mouse_of(editor), viewport_of(editor))
    , mStringBoxEditorAfter(mouse_of(editor), viewport_of(editor))
{
    // Both paths exist from construction on, so Store, Restore and IsMergableWith dereference them
    // without a check. A side that was not stored stays as constructed here.
    mPathBefore = std::make_unique<EditorPath>(viewport_of(editor));
    mPathAfter = std::make_unique<EditorPath>(viewport_of(editor));
}

// Defined here because the header only forward-declares EditorPath, and unique_ptr needs the
// complete type to delete it.
ActionBrushStrokeEditable::~ActionBrushStrokeEditable() = default;

void ActionBrushStrokeEditable::Store(EditorPath* path, EditorPath& to, BoundingBoxEditor& strokeBox,
                                      BoundingBoxEditor& stringBox)
{
    // A null path leaves the earlier copy in place, but the boxes are still taken from the layer.
    // They are found by layer id and not through the path, so the caller must pass the path of
    // that same layer.
    if (path)
        to = *path;
    if (LayerEditable* layer = find_editable_layer(mLayerManager, mLayerId)) {
        if (layer->mpStrokeBoxEditor)
            strokeBox = *layer->mpStrokeBoxEditor;
        if (layer->mpStringBoxEditor)
            stringBox = *layer->mpStringBoxEditor;
    }
}

void ActionBrushStrokeEditable::SetPathBefore(EditorPath* path)
{
    Store(path, *mPathBefore, mBoxEditorBefore, mStringBoxEditorBefore);
}

void ActionBrushStrokeEditable::SetPathAfter(EditorPath* path)
{
    Store(path, *mPathAfter, mBoxEditorAfter, mStringBoxEditorAfter);
}

void ActionBrushStrokeEditable::Restore(EditorPath const& path, BoundingBoxEditor const& strokeBox,
                                        BoundingBoxEditor const& stringBox)
{
    LayerEditable* layer = find_editable_layer(mLayerManager, mLayerId);
    if (!layer || !layer->mpPath)
        return;
    // The copy goes into the existing EditorPath object, so its address stays the same. Replacing
    // the object would make find_layer_holding reject the other steps in the history that recorded
    // this pointer.
    EditorPath* target = layer->mpPath.get();
    *target = path;
    if (layer->mpStrokeBoxEditor) {
        *layer->mpStrokeBoxEditor = strokeBox;
        // Set after the assignment so that the box refers to the layer's live path, whatever
        // object the stored copy referred to.
        layer->mpStrokeBoxEditor->mpObject = target;
    }
    if (layer->mpStringBoxEditor) {
        *layer->mpStringBoxEditor = stringBox;
        // Read from the target after the path was assigned, so this is the string the path holds
        // now.
        layer->mpStringBoxEditor->mpObject = target->mpFirstFrameString.get();
    }
    target->UpdateCurve();
    refresh_stroke(mEditor, target, mLayerId);
    // With no points left there is nothing to edit, so painting becomes the mode whichever one was
    // active. refresh_stroke alone would have replaced just the idle mode, and it does not touch
    // the buttons.
    if (target->mPoints.empty() && mEditor) {
        mEditor->SetMod(EditorMods::PAINT);
        mEditor->SetEditorButtonsByMod(EditorMods::PAINT);
    }
}

void ActionBrushStrokeEditable::Undo()
{
    Restore(*mPathBefore, mBoxEditorBefore, mStringBoxEditorBefore);
}

void ActionBrushStrokeEditable::Redo()
{
    Restore(*mPathAfter, mBoxEditorAfter, mStringBoxEditorAfter);
}

bool ActionBrushStrokeEditable::IsMergableWith(Action const* later) const
{
    auto const* other = dynamic_cast<ActionBrushStrokeEditable const*>(later);
    // The layer must match too: two clears of two layers both leave empty paths, and
    // dropping the second would lose that layer's stroke for good.
    if (!other || other->mLayerId != mLayerId)
        return false;
    std::vector<EditorPoint> const& a = mPathAfter->mPoints;
    std::vector<EditorPoint> const& b = other->mPathAfter->mPoints;
    if (a.size() != b.size())
        return false;
    // Two empty paths pass without entering the loop, so clearing the same layer twice in a row
    // leaves one step.
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A NaN coordinate fails the equality, so the later step is kept rather than dropped.
        if (!(a[i].x == b[i].x && a[i].y == b[i].y))
            return false;
    }
    return true;
}

// ActionRemovePoint, ActionAddPoint

namespace {

// Inserts or erases the point on the layer that still holds the path, then refits and
// re-renders. Nothing when the layer is gone or the index does not fit.
void insert_or_erase(Editor* editor, EditorPath* path, int layerId, int index, EditorPoint const& point,
                     bool insert)
{
    // These steps store no layer manager, so it is looked up through the editor at each run. A
    // null editor gives no manager and ends here too.
    LayerEditable* layer = find_layer_holding(layer_manager_of(editor), layerId, path);
    if (!layer)
        return;
    std::vector<EditorPoint>& points = path->mPoints;
    int const n = static_cast<int>(points.size());
    // Inserting allows one index more than erasing: with 4 points, 0 to 4 are valid for an insert,
    // where 4 appends, but only 0 to 3 for an erase.
    if (index < 0 || index > n || (!insert && index == n))
        return;
    if (insert)
        points.insert(points.begin() + index, point);
    else
        points.erase(points.begin() + index);
    // The curve is brought up to date with the new points before the boxes and the render are
    // asked to use the path.
    path->UpdateCurve();
    refit_box_editors(layer);
    refresh_stroke(editor, path, layerId);
}

} // namespace

// The step keeps its own copy of the point, since after the removal the path no longer has it to
// give back. The constructor does not change the path.
ActionRemovePoint::ActionRemovePoint(Editor* editor, EditorPath* path, int index, int layerId,
                                     EditorPoint const& point)
    : ActionVector(ActionType::ACTION_REMOVE_POINT)
    , mEditor(editor)
    , mPath(path)
    , mPoint(point)
    , mIndex(index)
    , mLayerId(layerId)
{}

void ActionRemovePoint::Undo()
{
    insert_or_erase(mEditor, mPath, mLayerId, mIndex, mPoint, true);
}

void ActionRemovePoint::Redo()
{
    insert_or_erase(mEditor, mPath, mLayerId, mIndex, mPoint, false);
}

// The layer id comes before the index here but after it in ActionRemovePoint. Both are ints, so
// the compiler does not catch a swap.
ActionAddPoint::ActionAddPoint(Editor* editor, EditorPath* path, int layerId, int index,
                               EditorPoint const& point)
    : ActionVector(ActionType::ACTION_ADD_POINT)
    , mEditor(editor)
    , mPath(path)
    , mLayerId(layerId)
    , mPoint(point)
    , mIndex(index)
{}

void ActionAddPoint::Undo()
{
    insert_or_erase(mEditor, mPath, mLayerId, mIndex, mPoint, false);
}

void ActionAddPoint::Redo()
{
    insert_or_erase(mEditor, mPath, mLayerId, mIndex, mPoint, true);
}

// ActionMovePoints

ActionMovePoints::ActionMovePoints(EditorPath* path, Editor* editor, int layerId)
    : ActionVector(ActionType::ACTION_MOVE_POINTS)
    , mPath(path)
    , mEditor(editor)
    , mLayerId(layerId)
    , mStringBefore(std::make_unique<StringVec>())
    , mStringAfter(std::make_unique<StringVec>())
{}

ActionMovePoints::~ActionMovePoints() = default;

void ActionMovePoints::StoreBefore()
{
    mDifferences.clear();
    if (!mPath)
        return;
    // This full copy lasts for the length of the drag; StoreAfter needs it to find which points
    // moved. The path must have a first-frame string, as the next line dereferences it.
    mPointsBefore = mPath->mPoints;
    copy_string_vec(*mStringBefore, *mPath->mpFirstFrameString);
}

void ActionMovePoints::StoreAfter()
{
    mDifferences.clear();
    if (mPath) {
        point_differences(mPointsBefore, mPath->mPoints, mDifferences);
        copy_string_vec(*mStringAfter, *mPath->mpFirstFrameString);
    }
    // Swapping with an empty vector releases the memory, which clear() would keep. After a drag of
    // one point out of 200 the step holds one difference instead of 200 points. A second
    // StoreAfter without a new StoreBefore would find nothing to compare and leave no differences.
    std::vector<EditorPoint>().swap(mPointsBefore);
}

void ActionMovePoints::Apply(bool undo)
{
    // This check has to come before mPath is used, as the layer may have gone or received another
    // path since the drag.
    LayerEditable* layer = find_layer_holding(layer_manager_of(mEditor), mLayerId, mPath);
    if (!layer)
        return;
    apply_point_differences(mDifferences, undo, mPath->mPoints);
    // The string is put back whole from the copy for that direction, while the points are moved by
    // differences.
    mPath->CopyFirstFrameString(undo ? *mStringBefore : *mStringAfter);
    mPath->UpdateCurve();
    refit_box_editors(layer);
    refresh_stroke(mEditor, mPath, mLayerId);
}

void ActionMovePoints::Undo()
{
    Apply(true);
}

void ActionMovePoints::Redo()
{
    Apply(false);
}

// ActionChangePointType

ActionChangePointType::ActionChangePointType(EditorPath* path, int index, int layerId,
                                             LayerManager* layerManager)
    : ActionVector(ActionType::ACTION_CHANGE_POINT_TYPE)
    , mPath(path)
    , mIndex(index)
    , mLayerId(layerId)
    , mLayerManager(layerManager)
{}

void ActionChangePointType::Toggle()
{
    if (!mPath)
        return;
    // Without a manager this check is skipped and the pointer is used as it is, so the path must
    // then outlive the step.
    if (mLayerManager && !find_layer_holding(mLayerManager, mLayerId, mPath))
        return;
    if (mIndex < 0 || static_cast<std::size_t>(mIndex) >= mPath->mPoints.size())
        return;
    EditorPoint& p = mPath->mPoints[static_cast<std::size_t>(mIndex)];
    p.is_snap = !p.is_snap;
}

// ActionManipulateBoundingBox

ActionManipulateBoundingBox::ActionManipulateBoundingBox(Editor* editor, LayerEditable* layer, int layerId)
    : ActionVector(ActionType::ACTION_MANIPULATE_BOUNDING_BOX)
    , mEditor(editor)
    , mLayer(layer)
    , mPath(layer ? layer->mpPath.get() : nullptr)
    , mLayerId(layerId)
    , mStringBefore(std::make_unique<StringVec>())
    , mStringAfter(std::make_unique<StringVec>())
{}

ActionManipulateBoundingBox::~ActionManipulateBoundingBox() = default;

void ActionManipulateBoundingBox::StoreBefore(int which)
{
    mWhich = which;
    if (!mLayer || !mPath)
        return;
    // Any value other than 0 selects the string's box. If the layer has no such box the pointer
    // stays null, and StoreAfter and Apply then do nothing.
    mBoxEditor = which != 0 ? mLayer->mpStringBoxEditor.get() : mLayer->mpStrokeBoxEditor.get();
    if (mBoxEditor) {
        mHandlesBefore = mBoxEditor->mHandles;
        mMirrorSignBefore = mBoxEditor->mMirrorSign;
        mAngleBefore = mBoxEditor->mAngle;
        mSurfaceScaleBefore = mBoxEditor->mSurfaceScale;
        mScaleXBefore = mBoxEditor->mScaleX;
        mScaleYBefore = mBoxEditor->mScaleY;
    }
    // Moving the string's box records no stroke points, and Apply skips them under the same
    // condition. The string is copied in both cases because Apply puts it back for either box.
    if (which == 0)
        mPointsBefore = mPath->mPoints;
    copy_string_vec(*mStringBefore, *mPath->mpFirstFrameString);
}

void ActionManipulateBoundingBox::StoreAfter()
{
    if (!mPath || !mBoxEditor)
        return;
    if (mWhich == 0) {
        point_differences(mPointsBefore, mPath->mPoints, mPointDifferences);
        std::vector<EditorPoint>().swap(mPointsBefore);
    }
    copy_string_vec(*mStringAfter, *mPath->mpFirstFrameString);

    // point_differences clears its own output, but the handles are appended by this loop, so they
    // are cleared here.
    mHandleDifferences.clear();
    std::vector<Coord2d<float>> const& now = mBoxEditor->mHandles;
    const std::size_t n = std::min(mHandlesBefore.size(), now.size());
    for (std::size_t i = 0; i < n; ++i) {
        Coord2d<float> const& b = mHandlesBefore[i];
        if (!(b.x == now[i].x && b.y == now[i].y))
            mHandleDifferences.push_back({b.x - now[i].x, b.y - now[i].y, static_cast<std::int32_t>(i)});
    }
    std::vector<Coord2d<float>>().swap(mHandlesBefore);

    mSurfaceScaleAfter = mBoxEditor->mSurfaceScale;
    mScaleXAfter = mBoxEditor->mScaleX;
    mScaleYAfter = mBoxEditor->mScaleY;
    // Going from sign 1 to -1 stores -1; undo gives -1 * -1 = 1 and redo 1 * -1 = -1. An unchanged
    // sign stores 1.
    mMirrorChange = mBoxEditor->mMirrorSign * mMirrorSignBefore;
    // An angle going from 0.5 to 2.0 stores -1.5. Undo adds it to reach 0.5 and redo subtracts it
    // to reach 2.0 again.
    mAngleChange = mAngleBefore - mBoxEditor->mAngle;
}

void ActionManipulateBoundingBox::Apply(bool undo)
{
    LayerEditable* layer = find_layer_holding(layer_manager_of(mEditor), mLayerId, mPath);
    // A matching path is not enough here: mBoxEditor points at a box taken from mLayer, so the
    // layer found must be that same object.
    if (!layer || layer != mLayer || !mBoxEditor)
        return;
    if (mWhich == 0)
        apply_point_differences(mPointDifferences, undo, mPath->mPoints);

    float const sign = undo ? 1.0f : -1.0f;
    std::vector<Coord2d<float>>& handles = mBoxEditor->mHandles;
    for (TDifference const& d : mHandleDifferences) {
        if (d.index < 0 || static_cast<std::size_t>(d.index) >= handles.size())
            break;
        handles[static_cast<std::size_t>(d.index)].x += sign * d.dx;
        handles[static_cast<std::size_t>(d.index)].y += sign * d.dy;
    }
    mBoxEditor->mSurfaceScale = undo ? mSurfaceScaleBefore : mSurfaceScaleAfter;
    mBoxEditor->mScaleX = undo ? mScaleXBefore : mScaleXAfter;
    mBoxEditor->mScaleY = undo ? mScaleYBefore : mScaleYAfter;
    // The signs are ±1, so the same change flips both ways.
    mBoxEditor->mMirrorSign *= mMirrorChange;
    mBoxEditor->mAngle += sign * mAngleChange;

    mPath->CopyFirstFrameString(undo ? *mStringBefore : *mStringAfter);
    mPath->UpdateCurve();
    // The box that was dragged has its recorded values back and is not refitted. After a stroke
    // move the string's box was not recorded, so it is fitted to the restored string instead.
    if (mWhich == 0 && layer->mpStringBoxEditor)
        layer->mpStringBoxEditor->UpdateFromObject();
    refresh_stroke(mEditor, mPath, mLayerId);
}

void ActionManipulateBoundingBox::Undo()
{
    Apply(true);
}

void ActionManipulateBoundingBox::Redo()
{
    Apply(false);
}

// ActionVectorStrokeParametersChange

ActionVectorStrokeParametersChange::ActionVectorStrokeParametersChange(PainterQtInterface* painter,
                                                                       EditorPath* path,
                                                                       EditorPathPaintParams const& oldParams,
                                                                       int layerId)
    : ActionVector(ActionType::ACTION_VECTOR_STROKE_PARAMETERS_CHANGE)
    , mPainter(painter)
    , mPath(path)
    , mParamsOld(oldParams)
    , mLayerId(layerId)
{
    // Build this step after the new parameters were written to the path, and pass the earlier ones
    // as oldParams; otherwise both sides hold the same values.
    if (path)
        mParamsNew = path->mPaintParams;
}

void ActionVectorStrokeParametersChange::Apply(EditorPathPaintParams& params)
{
    // The painter is the step's one way to the layers, so its own layer manager is used with no
    // fallback to the editor's.
    if (!mPainter || !find_layer_holding(mPainter->GetLayerManager(), mLayerId, mPath))
        return;
    if (BrushManager* brushes = mPainter->GetBrushManager())
        brushes->SetCurrentBrush(BrushId::VANTU);
    mPainter->CreateActionAfterRepaint(false);
    ScopedGuard create([this] { mPainter->CreateActionAfterRepaint(true); });
    if (Editor* editor = mPainter->GetEditor()) {
        if (editor->GetMod() == EditorMods::NONE)
            editor->SetMod(EditorMods::PAINT);
    }
    // The path and the painter receive the same set before the repaint, so the stored style and
    // the rendered one agree.
    mPath->mPaintParams = params;
    params.CopyToPainter(mPainter);
    // The next change of the stroke starts from what this step gave it.
    mPainter->SetPaintParamsOldSnap(params);
    mPainter->RepaintEditorVantuStroke(false, mPath, mLayerId);
}
