// What the parked pointer events do: the press that starts a pan, a stroke or an editor
// gesture (and the discard question of an editable layer's old stroke), the move and the
// release that ends it.
#include "vantu/qt/core/pointer_input.h"

#include "common/qt/scoped_guard.h"
#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/discard_question.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/viewport.h"

#include <memory>
#include <vector>

namespace {

// Hit tolerance of the box editors' handles, screen pixels.
constexpr int kHandleTolerance = 4;

// Angle 0, mirror sign 1, all scales 1.
void ResetTransform(BoundingBoxEditor* box)
{
    // Callers hand over box editors without checking them, so a missing one is simply skipped.
    if (!box)
        return;
    box->mAngle = 0.0f;
    box->mMirrorSign = 1;
    box->mSurfaceScale = 1.0f;
    box->mScaleX = 1.0f;
    box->mScaleY = 1.0f;
}

// NONE counts as painting too, and both the press and the release ask here, so a stroke begun with
// no tool chosen also gets its boxes refitted when it ends.
bool IsPaintMode(EditorMods::Enum mode)
{
    return mode == EditorMods::PAINT || mode == EditorMods::NONE;
}

} // namespace

// Reduces the held buttons to one code, with left winning over right and right over middle: left
// and right together give 1. The code stays set until MouseRelease_Process or AbortStrokeStart
// clears it, and while it is non-zero further presses are turned away.
void PointerInput::MousePress_Process(QMouseEvent event)
{
    // A second button during a drag is ignored.
    if (mMouseGui.button_pressed != 0)
        return;
    Qt::MouseButtons const buttons = event.buttons();
    if (buttons & Qt::LeftButton)
        mMouseGui.button_pressed = 1;
    else if (buttons & Qt::RightButton)
        mMouseGui.button_pressed = 2;
    else if (buttons & Qt::MiddleButton)
        mMouseGui.button_pressed = 3;
    else
        mMouseGui.button_pressed = 0;
    // Whole pixels, because the release compares its own whole-pixel position with this one for
    // equality to recognise a click. A press at 10.6 is kept as 11, and moves arrive as integers.
    mMouseGui.pos_press = Coord2d<float>{static_cast<float>(qRound(event.localPos().x())),
                                         static_cast<float>(qRound(event.localPos().y()))};
    HandleMousePress();
}

// Takes back a press whose brush has already started: the brush is ended, the editable step is
// deleted without reaching the history, and the button code goes to 0. With that code the release
// that follows skips its whole left-button part.
void PointerInput::AbortStrokeStart()
{
    CoreObjects& objects = mCore.Objects();
    objects.brushManager->FinishDrawingImmediately();
    mCore.GetPendingStroke().RevertEditable();
    mMouseGui.button_pressed = 0;
}

// Parks the press and returns at once; the question runs after the pass. The button code stays 1
// meanwhile, so MousePress_Process ignores other presses and ResumePressWithAnswer can tell that
// this one is still held.
void PointerInput::AskDiscardAfterPass(int layerId)
{
    mPressAwaitsAnswer = true;
    mCore.RunAfterPass([this, layerId] {
        // The press goes on whatever the question does; a question that failed keeps the stroke.
        int answer = DiscardQuestion::CANCEL;
        // The guard holds `answer` by reference so that it sees what Ask returned below. The
        // queued event copies it, since the local variable is gone by the time the next pass runs.
        ScopedGuard resume([this, layerId, &answer] {
            // First in the next pass, before the pointer input that came meanwhile.
            mCore.GetFixedEvents().Add([this, layerId, answer] { ResumePressWithAnswer(layerId, answer); },
                                       false);
            emit mCore.UpdateRequested();
        });
        if (DiscardQuestion* question = mCore.GetDiscardQuestion())
            answer = question->Ask();
    });
}

// Hands the answer to StartEditableStroke through two members that are set only around the
// repeated HandleMousePress call. If the button is no longer held as a left press, the answer is
// dropped and no layer is changed.
void PointerInput::ResumePressWithAnswer(int layerId, int answer)
{
    mPressAwaitsAnswer = false;
    mDiscardLayerId = layerId;
    mDiscardAnswer = answer;
    // The press is decided again: what changed meanwhile (the current layer, a re-render)
    // counts, and an answer for another layer than the current one is not taken.
    if (mMouseGui.button_pressed == 1)
        HandleMousePress();
    // The answer serves one press only: with the id back at -1, the next press on the same filled
    // layer asks again.
    mDiscardLayerId = -1;
    mDiscardAnswer = -1;
}

// Returns whether the stroke goes on. CANCEL keeps the old stroke and ends the press; OK erases
// the old stroke and also ends the press; any other answer, NOT_SHOWN included, erases it and lets
// the new stroke continue. The brush is already started and the undo step open by now, which is
// why both refusals go through AbortStrokeStart.
bool PointerInput::ApplyDiscardAnswer(LayerEditable* layer, int answer)
{
    CoreObjects& objects = mCore.Objects();
    // Once a question has been on screen the last known pointer position no longer counts as
    // tracked; the next MouseMove_Process sets the flag again.
    if (answer != DiscardQuestion::NOT_SHOWN)
        mPointerTracked = false;
    if (answer == DiscardQuestion::CANCEL) {
        AbortStrokeStart();
        return false;
    }

    // The path is emptied in place, not replaced, so pointers to it stay valid. The curve and
    // segment lengths go together with the points they belong to.
    EditorPath* path = layer->mpPath.get();
    path->mPoints.clear();
    path->mCurve.clear();
    path->mSegmentLengths.clear();
    ResetTransform(layer->mpStrokeBoxEditor.get());
    ResetTransform(layer->mpStringBoxEditor.get());
    layer->GetImage()->Fill({0, 0, 0, 0});
    objects.layerManager->RecompositeCurrentLayer();

    if (answer == DiscardQuestion::OK) {
        AbortStrokeStart();
        return false;
    }
    return true;
}

// Decides what a press does, in falling priority: pan, brush icon, stroke on a vector layer,
// stroke on a bitmap layer, and after those the editor tools. A press that waited for the discard
// question comes through here twice, so nothing may rely on this being its first run. The repaint
// thread's lock is held to the end.
void PointerInput::HandleMousePress()
{
    CoreObjects& objects = mCore.Objects();
    ThreadBase::Locker lock(mCore.GetStrokeRepaintThread());

    // Read once, under the lock, so that all the branches below go by the same value.
    bool const threadRunning = mCore.IsStrokeRepaintThreadRunning();
    // A left press with no move over the canvas before it (the first click after start, or
    // the pointer back from outside the window) starts where it is: the brush would otherwise
    // join the last position seen, or the widget's corner, to it. The pass's copy is the
    // brushes'; the repaint thread owns it while it runs.
    if (mMouseGui.button_pressed == 1 &&
        (mMouseGui.pos.x != mMouseGui.pos_press.x || mMouseGui.pos.y != mMouseGui.pos_press.y)) {
        mMouseGui.pos_prev = mMouseGui.pos_press;
        mMouseGui.pos = mMouseGui.pos_press;
        if (!threadRunning) {
            mMouse.pos_prev = mMouseGui.pos_press;
            mMouse.pos = mMouseGui.pos_press;
        }
    }
    // True when an earlier stroke is still being drawn, as opposed to the repaint thread's
    // re-render. The new press then joins that stroke instead of opening a bitmap step of its own.
    bool const stillDrawing = mCore.IsCurrentBrushDrawing() && !threadRunning;
    Layer* layer = objects.layerManager->GetCurrentLayer();
    bool const visible = objects.layerManager->IsCurrentLayerVisible();
    bool const vantu = objects.brushManager->mCurrentBrushId == BrushId::VANTU;

    bool toEditorTools = true;
    // Only a left press goes on to strokes and tools. The middle button does nothing here beyond
    // the MouseClicked signal.
    switch (mMouseGui.button_pressed) {
        case 1:
            break;
        case 2:
            StartPan();
            toEditorTools = false;
            break;
        default:
            toEditorTools = false;
            break;
    }
    if (toEditorTools && mSpaceKeyPressed) {
        StartPan();
        toEditorTools = false;
    }
    if (!toEditorTools) {
        emit mCore.MouseClicked();
        return;
    }

    // Once true, no later branch may start a stroke, but PressEditorTools still runs. That is how
    // a point can be grabbed in EDIT mode while the thread re-renders.
    bool strokeDecided = false;
    if (mCore.BrushIcon().IsOn())
        strokeDecided = mCore.BrushIcon().PressSwatch(static_cast<int>(mMouseGui.pos.x),
                                                      static_cast<int>(mMouseGui.pos.y));
    // While the thread re-renders no stroke starts; only the editor tools work.
    if (!strokeDecided && threadRunning)
        strokeDecided = true;
    if (!strokeDecided && mCore.BrushIcon().IsOn()) {
        if (!stillDrawing)
            objects.brushManager->StartDrawing();
        strokeDecided = true;
    }
    if (!strokeDecided && layer && visible && vantu && layer->GetType() == LayerType::VECTOR) {
        strokeDecided = true;
        // A false result means the press is parked for the question or was aborted, so neither the
        // editor tools nor the signal follow. A parked press gets both when it is resumed, unless
        // its answer aborts it.
        if (IsPaintMode(objects.editor->GetMod()) &&
            !StartEditableStroke(dynamic_cast<LayerEditable*>(layer)))
            return;
    }
    if (!strokeDecided && !objects.editor->GetPath() && layer && layer->GetType() == LayerType::BITMAP)
        StartBitmapStroke(*layer, stillDrawing);

    // The cast gives null for a missing layer or one of another type; PressEditorTools accepts
    // that and then handles only the deselect click.
    PressEditorTools(dynamic_cast<LayerBitmap*>(layer));
    emit mCore.MouseClicked();
}

// Needs a non-null layer that has a path. Returns false only when the press must stop here,
// waiting for an answer or ended by one. A brush that refuses to start returns true, so the rest
// of the press still runs.
bool PointerInput::StartEditableStroke(LayerEditable* editable)
{
    CoreObjects& objects = mCore.Objects();
    // A stroke still fading on this layer is done: its step closes before the new one
    // opens, so neither is lost.
    if (mCore.GetPendingStroke().GetEditable())
        mCore.CompletePendingStroke();
    // The layer holds a stroke: without an answer for it, the press waits for the question
    // (no question to ask: nothing is thrown away).
    int answer = -1;
    // An answer of -1 at the end means the layer was empty and nothing has to be discarded. For
    // layer 7 with points, the first run finds mDiscardLayerId at -1, asks and returns false; the
    // resumed run finds 7 and takes the answer. If layer 9, also filled, has become current
    // meanwhile, the ids differ and the question is asked for 9.
    if (!editable->mpPath->mPoints.empty()) {
        if (!mCore.GetDiscardQuestion())
            answer = DiscardQuestion::CANCEL;
        else if (mDiscardLayerId == editable->GetId())
            answer = mDiscardAnswer;
        else {
            AskDiscardAfterPass(editable->GetId());
            return false;
        }
    }
    // The step is given the old path before ApplyDiscardAnswer empties it; after that there would
    // be no earlier stroke left to record.
    std::unique_ptr<ActionBrushStrokeEditable> action(
        new ActionBrushStrokeEditable(objects.editor.get(), editable->GetId(), objects.layerManager.get()));
    action->SetPathBefore(editable->mpPath.get());
    mCore.GetPendingStroke().BeginEditable(std::move(action));
    // Nothing will be drawn, so the step just opened is deleted rather than left pending for a
    // later commit.
    if (!objects.brushManager->StartDrawing()) {
        mCore.GetPendingStroke().RevertEditable();
        return true;
    }
    return answer == -1 || ApplyDiscardAnswer(editable, answer);
}

void PointerInput::StartBitmapStroke(Layer& layer, bool stillDrawing)
{
    CoreObjects& objects = mCore.Objects();
    // The stroke's statistics are merged into the canvas's when it completes.
    Singleton<StatisticsBunch>::GetInstance()->Clear();
    // The brush starts before the test for a pending step, so a press during an unfinished stroke
    // still draws. It then adds to the step already open, and both are undone together.
    bool const started = objects.brushManager->StartDrawing();
    if (!started || stillDrawing || mCore.GetPendingStroke().GetBitmap())
        return;
    int kind = ActionBrushStrokeBitmap::KIND_STROKE;
    std::vector<ColorAuc> colours;
    // Only a fill passes colours, the whole ramp for a gradient or else the single basic colour;
    // for other brushes the list stays empty.
    if (objects.brushManager->mCurrentBrushId == BrushId::FILL) {
        kind = ActionBrushStrokeBitmap::KIND_FILL;
        if (objects.palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue())
            colours = objects.palette->mRamp;
        else
            colours.push_back(objects.palette->mBasicColor);
    }
    // The result can be ignored: BeginBitmap refuses only while a bitmap step is pending, which
    // was ruled out above.
    mCore.GetPendingStroke().BeginBitmap(layer.GetId(), objects.layerManager.get(), kind, colours);
}

// Opens the undo step of an editor gesture while the old state is still there to store.
// MouseMove_Process then does the dragging, and MouseRelease_Process commits the step or deletes
// it.
void PointerInput::PressEditorTools(LayerBitmap* layer)
{
    CoreObjects& objects = mCore.Objects();
    EditorPath* path = objects.editor->GetPath();
    if (!path || mCore.BrushIcon().IsOn() || !objects.layerManager->IsCurrentLayerVisible() ||
        path->mPoints.empty() || objects.brushManager->mCurrentBrushId != BrushId::VANTU)
        return;

    EditorMods::Enum const mode = objects.editor->GetMod();
    LayerEditable* editable = dynamic_cast<LayerEditable*>(layer);
    if (editable && editable->GetType() == LayerType::VECTOR) {
        int const id = editable->GetId();
        switch (mode) {
            case EditorMods::SOFT_SELECTION:
                // The points near the cursor are gathered first, because the test for locked
                // points that follows depends on them.
                objects.editor->CollectPointsNearCursor();
                if (objects.editor->AnythingLocked()) {
                    BeginMovePoints(path, id);
                }
                break;
            case EditorMods::EDIT:
                if (objects.editor->AnythingLocked()) {
                    BeginMovePoints(path, id);
                }
                break;
            case EditorMods::SCALE_ROTATE:
            case EditorMods::DRAW_START: {
                bool const stroke = mode == EditorMods::SCALE_ROTATE;
                BoundingBoxEditor* box =
                    stroke ? objects.editor->GetStrokeBoxEditor() : objects.editor->GetStringBoxEditor();
                // A press that is on no handle opens no step; the release tests the handle again
                // before it commits.
                if (box && box->mHandle != BoundingBoxEditor::NONE) {
                    std::unique_ptr<ActionManipulateBoundingBox> action(
                        new ActionManipulateBoundingBox(objects.editor.get(), editable, id));
                    action->StoreBefore(stroke ? 0 : 1);
                    mCore.GetPendingStroke().BeginBox(std::move(action));
                }
                break;
            }
            case EditorMods::ADD_REMOVE_POINT:
                objects.editor->AddOrRemovePoint();
                break;
            default:
                break;
        }
    }
    // In PAINT mode the press belongs to the stroke and must not change the selection as well.
    if (mode == EditorMods::PAINT)
        return;
    if (objects.editor->IsDeselected())
        objects.editor->SetDeselected(false);
    else
        objects.editor->CheckDeselectClick();
}

// The positions are stored at the press, before a drag can change them; CommitMovePoints adds
// those after it.
void PointerInput::BeginMovePoints(EditorPath* path, int layerId)
{
    CoreObjects& objects = mCore.Objects();
    std::unique_ptr<ActionMovePoints> action(new ActionMovePoints(path, objects.editor.get(), layerId));
    action->StoreBefore();
    mCore.GetPendingStroke().BeginMovePoints(std::move(action));
}

// Records the position before anything else, even when no tool acts on the move, since the release
// takes its position from here and the next left press compares itself with it.
void PointerInput::MouseMove_Process(int x, int y)
{
    CoreObjects& objects = mCore.Objects();
    ScalableImage* placed = mCore.Placing().Get();
    Mouse& mouse = mMouseGui;
    mouse.pos_prev = mouse.pos;
    mouse.pos = Coord2d<float>{static_cast<float>(x), static_cast<float>(y)};
    mouse.moved = mouse.pos.x != mouse.pos_prev.x || mouse.pos.y != mouse.pos_prev.y;
    mPointerTracked = true;

    // A pan only drags the view.
    if (objects.viewport->mMoving) {
        // Panning returns before the lock is taken, so dragging the view does not wait for the
        // repaint thread.
        objects.viewport->Move(x, y, static_cast<int>(mouse.pos_prev.x), static_cast<int>(mouse.pos_prev.y));
        return;
    }

    ThreadBase::Locker lock(mCore.GetStrokeRepaintThread());
    EditorPath* path = objects.editor->GetPath();
    // The brushes read the core mouse in the pass; only the editor tools and the box of a
    // picture being placed act here.
    if ((mCore.IsCurrentBrushDrawing() && !mCore.IsStrokeRepaintThreadRunning()) || !path ||
        mCore.BrushIcon().IsOn() || placed) {
        // A picture being placed takes the move for its own box, and the editor tools get nothing
        // until it is gone.
        if (placed && placed->GetBoxEditor())
            placed->GetBoxEditor()->MouseMove(kHandleTolerance);
        return;
    }
    if (!objects.layerManager->IsCurrentLayerVisible() || path->mPoints.empty() ||
        objects.brushManager->mCurrentBrushId != BrushId::VANTU)
        return;
    switch (objects.editor->GetMod()) {
        case EditorMods::EDIT:
            objects.editor->MouseMoveEditTool();
            break;
        case EditorMods::SOFT_SELECTION:
            objects.editor->MouseMoveGroupEditTool();
            break;
        case EditorMods::SCALE_ROTATE:
            if (BoundingBoxEditor* box = objects.editor->GetStrokeBoxEditor())
                box->MouseMove(kHandleTolerance);
            break;
        case EditorMods::DRAW_START:
            if (BoundingBoxEditor* box = objects.editor->GetStringBoxEditor())
                box->MouseMove(kHandleTolerance);
            break;
        default:
            break;
    }
}

// Ends the gesture in a fixed order: the boxes follow the edited path, the brush finishes, the
// gesture's step is committed, and whatever step is left is deleted. The button code is cleared
// last because the left-button part depends on it.
void PointerInput::MouseRelease_Process()
{
    CoreObjects& objects = mCore.Objects();
    Mouse& mouse = mMouseGui;
    // The release brings no position of its own, so the last recorded one is used. After a left
    // press at (120, 80) without a move, HandleMousePress has already set that position to (120,
    // 80), and the two compare equal as a click.
    mouse.pos_release = Coord2d<float>{static_cast<float>(static_cast<int>(mouse.pos.x)),
                                       static_cast<float>(static_cast<int>(mouse.pos.y))};

    if (mouse.button_pressed == 1) {
        EditorPath* path = objects.editor->GetPath();
        EditorMods::Enum const mode = objects.editor->GetMod();
        BoundingBoxEditor* strokeBox = objects.editor->GetStrokeBoxEditor();
        BoundingBoxEditor* stringBox = objects.editor->GetStringBoxEditor();
        bool const editing =
            path && !mCore.BrushIcon().IsOn() && objects.layerManager->IsCurrentLayerVisible();

        // Editing points changes the extent of both boxes. After scaling or rotating, only the
        // string box is brought up to date, as the stroke box is the one that was dragged.
        if (editing && !path->mPoints.empty()) {
            if (mode == EditorMods::EDIT || mode == EditorMods::SOFT_SELECTION ||
                mode == EditorMods::ADD_REMOVE_POINT) {
                if (strokeBox)
                    strokeBox->UpdateFromObject();
                if (stringBox)
                    stringBox->UpdateFromObject();
            } else if (mode == EditorMods::SCALE_ROTATE && stringBox)
                stringBox->UpdateFromObject();
        }

        {
            // The lock covers only the end of the stroke and is released before steps go to the
            // history.
            ThreadBase::Locker lock(mCore.GetStrokeRepaintThread());
            if (mCore.IsCurrentBrushDrawing() && !mCore.IsStrokeRepaintThreadRunning()) {
                objects.brushManager->FinishDrawing();
                if (editing && IsPaintMode(mode)) {
                    for (BoundingBoxEditor* box : {strokeBox, stringBox}) {
                        if (!box)
                            continue;
                        // The path has a new extent after painting, so each box is fitted to it
                        // and its angle, mirroring and scales start afresh; the old transform
                        // belonged to the previous shape.
                        BoundingBox<float> const objectBox = box->GetObjectBoundingBox();
                        box->SetBox(Coord2d<float>{objectBox.x0, objectBox.y0},
                                    Coord2d<float>{objectBox.x1, objectBox.y1});
                        ResetTransform(box);
                    }
                }
            }
        }

        if (editing && !path->mPoints.empty() && objects.brushManager->mCurrentBrushId == BrushId::VANTU) {
            // A click toggles the snap of a point in EDIT mode and commits no move, leaving any
            // step opened at the press to the revert below.
            bool const clicked =
                mouse.pos_press.x == mouse.pos_release.x && mouse.pos_press.y == mouse.pos_release.y;
            switch (mode) {
                case EditorMods::EDIT:
                case EditorMods::SOFT_SELECTION:
                    if (mode == EditorMods::EDIT && clicked)
                        objects.editor->TogglePointSnapUnderCursor();
                    if (mode == EditorMods::SOFT_SELECTION)
                        objects.editor->RestoreSnapFlags();
                    if (!clicked)
                        mCore.GetPendingStroke().CommitMovePoints(*objects.actions);
                    break;
                case EditorMods::SCALE_ROTATE:
                case EditorMods::DRAW_START: {
                    BoundingBoxEditor* box = mode == EditorMods::SCALE_ROTATE ? strokeBox : stringBox;
                    if (box && box->mHandle != BoundingBoxEditor::NONE)
                        mCore.GetPendingStroke().CommitBox(*objects.actions);
                    break;
                }
                default:
                    break;
            }
        }
        // A point-move or box step not handed to the history records nothing.
        mCore.GetPendingStroke().RevertPointerGestures();
    }

    // Outside the left-button part, because a pan may have been started by the right button as
    // well as by the space key with the left.
    if (objects.viewport->mMoving)
        objects.viewport->EndMoving();
    mouse.button_pressed = 0;
}
