/*
 * Turns parked pointer events into pans, brush strokes and editor gestures, together with the undo
 * steps they need. ProcessParkedPointer replays a pass's press, move and release in arrival order
 * and may hold a release back so that the brush gets to paint first. A press opens a pending step,
 * moves feed the editor tools or a placed picture's box, and the release commits the step to the
 * history or reverts it. The handlers share mMouseGui, whose button_pressed says whether a gesture
 * is running, and mPendingStroke, which holds the open steps. Code that touches brush or layer
 * state takes the repaint thread's lock.
 */
#include "vantu/qt/core/canvas_core.h"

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
#include "vantu/qt/core/discard_question.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <algorithm>

namespace {

// Hit tolerance of the box editors' handles, screen pixels.
constexpr int kHandleTolerance = 4;

// Both edges belong to the box: with x0 = 10 and x1 = 29, x = 29 hits and x = 30 misses. An empty
// box contains nothing, so swatches that are not laid out yet cannot be hit.
bool Contains(BoundingBox<int> const& box, int x, int y)
{
    return !box.IsEmpty() && x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
}

void FillIcon(Canvas* icon, Image::Pixel colour)
{
    Image* image = icon->GetImage();
    image->Fill(colour);
    // The rectangle's far corner is inclusive, hence the minus 1: a 64 by 64 image gives 0, 0, 63,
    // 63.
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
}

// Angle 0, mirror sign 1, all scales 1.
void ResetTransform(BoundingBoxEditor* box)
{
    // A layer or editor may have no box, so callers pass the pointer on without checking it.
    if (!box)
        return;
    box->mAngle = 0.0f;
    box->mMirrorSign = 1;
    box->mSurfaceScale = 1.0f;
    box->mScaleX = 1.0f;
    box->mScaleY = 1.0f;
}

// With no tool chosen (NONE) a press draws just as in PAINT mode.
bool IsPaintMode(EditorMods::Enum mode)
{
    return mode == EditorMods::PAINT || mode == EditorMods::NONE;
}

} // namespace

// Example: a press, a move and a release parked at 5, 6 and 7 are taken in that order. The press
// sets the button, so painted becomes true and the release stays parked. The next pass finds the
// release alone, with nothing painted, and processes it. Handled in one pass, the button would be
// up again before the brush update, and a quick click would leave no mark.
void CanvasCore::ProcessParkedPointer()
{
    enum class Kind
    {
        PRESS,
        MOVE,
        RELEASE
    };
    struct Parked
    {
        std::uint64_t at;
        Kind kind;
    };
    Parked parked[3];
    int count = 0;
    if (mEvents.mMousePress.IsPending())
        parked[count++] = Parked{mPressParkedAt, Kind::PRESS};
    if (mEvents.mMouseMove.IsPending())
        parked[count++] = Parked{mMoveParkedAt, Kind::MOVE};
    if (mEvents.mMouseRelease.IsPending())
        parked[count++] = Parked{mReleaseParkedAt, Kind::RELEASE};
    // The holders are separate and keep no order among themselves, so the stamps restore it. A
    // release followed by a new press must end the first gesture before the second begins.
    std::sort(parked, parked + count, [](Parked const& a, Parked const& b) { return a.at < b.at; });

    bool moved = false;
    // The button went down or the held pointer moved in this pass: the brush update of this
    // pass paints that, a release must wait for the next one.
    bool painted = false;
    for (int i = 0; i < count; ++i) {
        switch (parked[i].kind) {
            case Kind::PRESS:
                mEvents.mMousePress.Process();
                // A press whose stroke was cancelled by the discard question leaves the button at
                // 0, so its release need not wait.
                painted = painted || mMouseGui.button_pressed != 0;
                break;
            case Kind::MOVE: {
                bool const held = mMouseGui.button_pressed != 0;
                mEvents.mMouseMove.Process();
                moved = true;
                // A move to the same point, or one with no button down, gives the brush nothing to
                // paint and does not delay the release.
                painted = painted || (held && mMouseGui.moved);
                break;
            }
            case Kind::RELEASE:
                // A motion to the release point that a later move replaced is drawn first.
                if (mReleaseHasPosition && mMouseGui.button_pressed != 0 &&
                    (mMouseGui.pos.x != static_cast<float>(mReleaseX) ||
                     mMouseGui.pos.y != static_cast<float>(mReleaseY))) {
                    MouseMove_Process(mReleaseX, mReleaseY);
                    moved = true;
                    painted = true;
                }
                // The release, and whatever came after it, wait for the next pass.
                if (painted)
                    i = count;
                else
                    mEvents.mMouseRelease.Process();
                break;
        }
    }
    if (!moved) {
        // Without this the last step would still look like fresh motion in a pass where the
        // pointer rested.
        mMouseGui.pos_prev = mMouseGui.pos;
        mMouseGui.moved = false;
    }
}

void CanvasCore::MousePress_Process(QMouseEvent event)
{
    // A second button during a drag is ignored.
    if (mMouseGui.button_pressed != 0)
        return;
    // These are all the buttons held at the event, so the order of the tests ranks them: left and
    // right held together count as left. A button outside these three gives 0, and the press then
    // only emits MouseClicked.
    Qt::MouseButtons const buttons = event.buttons();
    if (buttons & Qt::LeftButton)
        mMouseGui.button_pressed = 1;
    else if (buttons & Qt::RightButton)
        mMouseGui.button_pressed = 2;
    else if (buttons & Qt::MiddleButton)
        mMouseGui.button_pressed = 3;
    else
        mMouseGui.button_pressed = 0;
    // Rounded to whole pixels, because the release compares this point exactly with its own to
    // tell a click from a drag.
    mMouseGui.pos_press = Coord2d<float>{static_cast<float>(qRound(event.localPos().x())),
                                         static_cast<float>(qRound(event.localPos().y()))};
    HandleMousePress();
}

void CanvasCore::StartPan()
{
    mObjects.viewport->StartMoving();
    // Hides the dots at once, ahead of the next UpdateCursor.
    mObjects.brushManager->mShowCursor = false;
}

// Takes back a stroke that StartEditableStroke has begun. With the button at 0 the coming release
// commits nothing, and the next press is not mistaken for a second button.
void CanvasCore::AbortStrokeStart()
{
    mObjects.brushManager->FinishDrawingImmediately();
    mPendingStroke.RevertEditable();
    mMouseGui.button_pressed = 0;
}

// Asks before a new stroke replaces the layer's path, and returns true if the stroke may go on.
// CANCEL keeps the path and stops the stroke, OK clears the path and stops it as well, and any
// other answer clears the path and lets the stroke continue. The caller holds the repaint thread's
// lock.
bool CanvasCore::AskDiscard(LayerEditable* layer)
{
    // Without a question to ask, nothing is thrown away.
    int const answer = mpDiscardQuestion ? mpDiscardQuestion->Ask() : DiscardQuestion::CANCEL;
    if (answer == DiscardQuestion::CANCEL) {
        AbortStrokeStart();
        return false;
    }

    EditorPath* path = layer->mpPath.get();
    // Points, curve and segment lengths describe one path and have to be emptied together.
    path->mPoints.clear();
    path->mCurve.clear();
    path->mSegmentLengths.clear();
    ResetTransform(layer->mpStrokeBoxEditor.get());
    ResetTransform(layer->mpStringBoxEditor.get());
    layer->GetImage()->Fill({0, 0, 0, 0});
    // Comes after the fill, since the composite would otherwise be rebuilt from the old pixels.
    mObjects.layerManager->RecompositeCurrentLayer();

    if (answer == DiscardQuestion::OK) {
        AbortStrokeStart();
        return false;
    }
    return true;
}

// Offers the press to one use after another: pan, icon swatch, icon stroke, vector stroke, bitmap
// stroke. strokeDecided marks that one of them has claimed it, or that no stroke may start. Unless
// the press panned or the discard question stopped it, the editor tools get it afterwards too.
void CanvasCore::HandleMousePress()
{
    // Held to the end, so the thread's running state read below stays valid while a stroke is
    // started.
    ThreadBase::Locker lock(mpStrokeRepaintThread.get());

    bool const threadRunning = IsStrokeRepaintThreadRunning();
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
    // True for a stroke the user began that is still going, for instance fading after its release;
    // drawing done by the repaint thread does not count.
    bool const stillDrawing = IsCurrentBrushDrawing() && !threadRunning;
    Layer* layer = mObjects.layerManager->GetCurrentLayer();
    bool const visible = mObjects.layerManager->IsCurrentLayerVisible();
    bool const vantu = mObjects.brushManager->mCurrentBrushId == BrushId::VANTU;

    bool toEditorTools = true;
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
    // Space turns a left press into a pan, which then ends with the release like one made with the
    // right button.
    if (toEditorTools && mSpaceKeyPressed) {
        StartPan();
        toEditorTools = false;
    }
    if (!toEditorTools) {
        emit MouseClicked();
        return;
    }

    bool strokeDecided = false;
    if (mIsDrawingBrushIcon) {
        int const x = static_cast<int>(mMouseGui.pos.x);
        int const y = static_cast<int>(mMouseGui.pos.y);
        // Tested before the thread check below, so the swatches work even during a re-render.
        if (Contains(mWhiteSwatch, x, y)) {
            FillIcon(mObjects.canvasIcon.get(), {255, 255, 255, 255});
            strokeDecided = true;
        } else if (Contains(mBlackSwatch, x, y)) {
            FillIcon(mObjects.canvasIcon.get(), {0, 0, 0, 255});
            strokeDecided = true;
        }
    }
    // While the thread re-renders no stroke starts; only the editor tools work.
    if (!strokeDecided && threadRunning)
        strokeDecided = true;
    if (!strokeDecided && mIsDrawingBrushIcon) {
        // A stroke still going on the icon simply continues under the new press.
        if (!stillDrawing)
            mObjects.brushManager->StartDrawing();
        strokeDecided = true;
    }
    if (!strokeDecided && layer && visible && vantu && layer->GetType() == LayerType::VECTOR) {
        strokeDecided = true;
        // False means that the discard question ended the press: the editor tools do not see it
        // and MouseClicked is not emitted.
        if (IsPaintMode(mObjects.editor->GetMod()) &&
            !StartEditableStroke(dynamic_cast<LayerEditable*>(layer)))
            return;
    }
    if (!strokeDecided && !mObjects.editor->GetPath() && layer && layer->GetType() == LayerType::BITMAP)
        StartBitmapStroke(*layer, stillDrawing);

    PressEditorTools(dynamic_cast<LayerBitmap*>(layer));
    emit MouseClicked();
}

// Opens the undo step first and starts the brush second, so that the step holds the path as it was
// before the stroke. Returns false only when the discard question stops the press.
bool CanvasCore::StartEditableStroke(LayerEditable* editable)
{
    // A stroke still fading on this layer is done: its step closes before the new one
    // opens, so neither is lost.
    if (mPendingStroke.GetEditable())
        CompletePendingStroke();
    std::unique_ptr<ActionBrushStrokeEditable> action(
        new ActionBrushStrokeEditable(mObjects.editor.get(), editable->GetId(), mObjects.layerManager.get()));
    action->SetPathBefore(editable->mpPath.get());
    mPendingStroke.BeginEditable(std::move(action));
    // A refused start leaves no step behind, and true lets the press go on to the editor tools.
    if (!mObjects.brushManager->StartDrawing()) {
        mPendingStroke.RevertEditable();
        return true;
    }
    // An empty path has nothing to lose, so the question is skipped.
    return editable->mpPath->mPoints.empty() || AskDiscard(editable);
}

void CanvasCore::StartBitmapStroke(Layer& layer, bool stillDrawing)
{
    // The stroke's statistics are merged into the canvas's when it completes.
    Singleton<StatisticsBunch>::GetInstance()->Clear();
    bool const started = mObjects.brushManager->StartDrawing();
    // A press during a fading stroke restarts the brush but opens no second step beside the
    // pending one.
    if (!started || stillDrawing || mPendingStroke.GetBitmap())
        return;
    int kind = ActionBrushStrokeBitmap::KIND_STROKE;
    // Stays empty for a plain stroke; a fill records the whole ramp with a gradient, otherwise the
    // one basic colour.
    std::vector<ColorAuc> colours;
    if (mObjects.brushManager->mCurrentBrushId == BrushId::FILL) {
        kind = ActionBrushStrokeBitmap::KIND_FILL;
        if (mObjects.palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue())
            colours = mObjects.palette->mRamp;
        else
            colours.push_back(mObjects.palette->mBasicColor);
    }
    mPendingStroke.BeginBitmap(layer.GetId(), mObjects.layerManager.get(), kind, colours);
}

// Starts what a drag of the editor's tools needs. It does nothing without a visible, non-empty
// path, in icon mode or with a brush other than VANTU. A null layer skips the tools but still
// reaches the deselection check at the end.
void CanvasCore::PressEditorTools(LayerBitmap* layer)
{
    EditorPath* path = mObjects.editor->GetPath();
    if (!path || mIsDrawingBrushIcon || !mObjects.layerManager->IsCurrentLayerVisible() ||
        path->mPoints.empty() || mObjects.brushManager->mCurrentBrushId != BrushId::VANTU)
        return;

    EditorMods::Enum const mode = mObjects.editor->GetMod();
    LayerEditable* editable = dynamic_cast<LayerEditable*>(layer);
    if (editable && editable->GetType() == LayerType::VECTOR) {
        int const id = editable->GetId();
        switch (mode) {
            case EditorMods::SOFT_SELECTION:
                // Has to come before the test below, which asks whether anything was caught.
                mObjects.editor->CollectPointsNearCursor();
                if (mObjects.editor->AnythingLocked()) {
                    BeginMovePoints(path, id);
                }
                break;
            case EditorMods::EDIT:
                if (mObjects.editor->AnythingLocked()) {
                    BeginMovePoints(path, id);
                }
                break;
            case EditorMods::SCALE_ROTATE:
            case EditorMods::DRAW_START: {
                bool const stroke = mode == EditorMods::SCALE_ROTATE;
                BoundingBoxEditor* box =
                    stroke ? mObjects.editor->GetStrokeBoxEditor() : mObjects.editor->GetStringBoxEditor();
                // A press that misses the handles opens no step; the release repeats this test
                // before it commits.
                if (box && box->mHandle != BoundingBoxEditor::NONE) {
                    std::unique_ptr<ActionManipulateBoundingBox> action(
                        new ActionManipulateBoundingBox(mObjects.editor.get(), editable, id));
                    // Index 0 stands for the stroke's box and 1 for the string's.
                    action->StoreBefore(stroke ? 0 : 1);
                    mPendingStroke.BeginBox(std::move(action));
                }
                break;
            }
            case EditorMods::ADD_REMOVE_POINT:
                mObjects.editor->AddOrRemovePoint();
                break;
            default:
                break;
        }
    }
    // Drawing leaves the selection alone; NONE does not return here, although IsPaintMode treats
    // it as painting.
    if (mode == EditorMods::PAINT)
        return;
    if (mObjects.editor->IsDeselected())
        mObjects.editor->SetDeselected(false);
    else
        mObjects.editor->CheckDeselectClick();
}

void CanvasCore::BeginMovePoints(EditorPath* path, int layerId)
{
    std::unique_ptr<ActionMovePoints> action(new ActionMovePoints(path, mObjects.editor.get(), layerId));
    // The state has to be stored before the first move shifts the points, or undo would have
    // nothing to return to.
    action->StoreBefore();
    mPendingStroke.BeginMovePoints(std::move(action));
}

void CanvasCore::MouseMove_Process(int x, int y)
{
    Mouse& mouse = mMouseGui;
    mouse.pos_prev = mouse.pos;
    mouse.pos = Coord2d<float>{static_cast<float>(x), static_cast<float>(y)};
    // Moving from 12, 8 to 12, 8 counts as no motion, which ProcessParkedPointer relies on.
    mouse.moved = mouse.pos.x != mouse.pos_prev.x || mouse.pos.y != mouse.pos_prev.y;

    // A pan only drags the view.
    if (mObjects.viewport->mMoving) {
        // Handled ahead of the lock, so dragging the view does not wait for the repaint thread.
        mObjects.viewport->Move(x, y, static_cast<int>(mouse.pos_prev.x), static_cast<int>(mouse.pos_prev.y));
        return;
    }

    ThreadBase::Locker lock(mpStrokeRepaintThread.get());
    EditorPath* path = mObjects.editor->GetPath();
    // The brushes read the core mouse in the pass; only the editor tools and the box of a
    // picture being placed act here.
    if ((IsCurrentBrushDrawing() && !IsStrokeRepaintThreadRunning()) || !path || mIsDrawingBrushIcon ||
        mpScalableImage) {
        if (mpScalableImage && mpScalableImage->GetBoxEditor())
            mpScalableImage->GetBoxEditor()->MouseMove(kHandleTolerance);
        return;
    }
    if (!mObjects.layerManager->IsCurrentLayerVisible() || path->mPoints.empty() ||
        mObjects.brushManager->mCurrentBrushId != BrushId::VANTU)
        return;
    switch (mObjects.editor->GetMod()) {
        case EditorMods::EDIT:
            mObjects.editor->MouseMoveEditTool();
            break;
        case EditorMods::SOFT_SELECTION:
            mObjects.editor->MouseMoveGroupEditTool();
            break;
        case EditorMods::SCALE_ROTATE:
            if (BoundingBoxEditor* box = mObjects.editor->GetStrokeBoxEditor())
                box->MouseMove(kHandleTolerance);
            break;
        case EditorMods::DRAW_START:
            if (BoundingBoxEditor* box = mObjects.editor->GetStringBoxEditor())
                box->MouseMove(kHandleTolerance);
            break;
        default:
            break;
    }
}

void CanvasCore::MouseRelease_Process()
{
    Mouse& mouse = mMouseGui;
    // Drops any fraction; pos is set from whole pixels, so the comparison with pos_press below
    // stays exact.
    mouse.pos_release = Coord2d<float>{static_cast<float>(static_cast<int>(mouse.pos.x)),
                                       static_cast<float>(static_cast<int>(mouse.pos.y))};

    if (mouse.button_pressed == 1) {
        EditorPath* path = mObjects.editor->GetPath();
        EditorMods::Enum const mode = mObjects.editor->GetMod();
        BoundingBoxEditor* strokeBox = mObjects.editor->GetStrokeBoxEditor();
        BoundingBoxEditor* stringBox = mObjects.editor->GetStringBoxEditor();
        // Read once here, before the brush is finished, and used by the later steps of this
        // release.
        bool const editing = path && !mIsDrawingBrushIcon && mObjects.layerManager->IsCurrentLayerVisible();

        if (editing && !path->mPoints.empty()) {
            // These tools change the points themselves, so both boxes are fitted to them again.
            // After SCALE_ROTATE only the string's box is, because the stroke's box is the one
            // that was dragged.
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
            // The lock covers just the end of the brush stroke and the boxes fitted to its result.
            ThreadBase::Locker lock(mpStrokeRepaintThread.get());
            if (IsCurrentBrushDrawing() && !IsStrokeRepaintThreadRunning()) {
                mObjects.brushManager->FinishDrawing();
                if (editing && IsPaintMode(mode)) {
                    for (BoundingBoxEditor* box : {strokeBox, stringBox}) {
                        if (!box)
                            continue;
                        BoundingBox<float> const objectBox = box->GetObjectBoundingBox();
                        // The new stroke gets a box around its own bounds with the old angle and
                        // scales removed; kept, they would apply to a path they were never made
                        // for.
                        box->SetBox(Coord2d<float>{objectBox.x0, objectBox.y0},
                                    Coord2d<float>{objectBox.x1, objectBox.y1});
                        ResetTransform(box);
                    }
                }
            }
        }

        if (editing && !path->mPoints.empty() && mObjects.brushManager->mCurrentBrushId == BrushId::VANTU) {
            // A press at 40, 30 released at 40, 30 is a click and in EDIT mode toggles the point's
            // snap. Released at 43, 30 it is a drag, and its point-move step goes to the history.
            bool const clicked =
                mouse.pos_press.x == mouse.pos_release.x && mouse.pos_press.y == mouse.pos_release.y;
            switch (mode) {
                case EditorMods::EDIT:
                case EditorMods::SOFT_SELECTION:
                    if (mode == EditorMods::EDIT && clicked)
                        mObjects.editor->TogglePointSnapUnderCursor();
                    if (mode == EditorMods::SOFT_SELECTION)
                        mObjects.editor->RestoreSnapFlags();
                    if (!clicked)
                        mPendingStroke.CommitMovePoints(*mObjects.actions);
                    break;
                case EditorMods::SCALE_ROTATE:
                case EditorMods::DRAW_START: {
                    BoundingBoxEditor* box = mode == EditorMods::SCALE_ROTATE ? strokeBox : stringBox;
                    if (box && box->mHandle != BoundingBoxEditor::NONE)
                        mPendingStroke.CommitBox(*mObjects.actions);
                    break;
                }
                default:
                    break;
            }
        }
        // A point-move or box step not handed to the history records nothing.
        mPendingStroke.RevertPointerGestures();
    }

    // Outside the left-button block because the right button pans as well.
    if (mObjects.viewport->mMoving)
        mObjects.viewport->EndMoving();
    // Cleared last, since the code above still reads it; until then a new press would be ignored.
    mouse.button_pressed = 0;
}
