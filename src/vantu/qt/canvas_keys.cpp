/*
 * Gives the keys pressed and released over the canvas their effect on the painter, the stroke
 * editor, the brush icon and the window. The window's events go into the canvas widget, whose
 * signals bring them back to the two handlers here. Unless a handler returns early, a press runs
 * through all its blocks in turn, so one key can act in several. A press of Ctrl leaves the
 * previous editor mode and a switched flag in the core's input state, and the release reads them
 * to go back.
 */
#include "vantu/qt/canvas_keys.h"

#include "common/qt/thread_base.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/input/hand_tracking/leap_motion_controller.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/render_commands.h"

#include <QKeyEvent>
#include <QMenuBar>

#include <utility>

namespace {

bool is_return(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The box the arrow keys move: the placed picture's, else the edited stroke's in its two
// box modes; null when there is none.
BoundingBoxEditor* arrow_box(CanvasCore& core)
{
    // A placed picture wins even when its box editor is null: the stroke's box is then not tried.
    if (ScalableImage* image = core.Painter().GetScalableImage())
        return image->GetBoxEditor();
    Editor* editor = core.Painter().GetEditor();
    if (!editor || !editor->GetPath())
        return nullptr;
    switch (editor->GetMod()) {
        case EditorMods::SCALE_ROTATE:
            return editor->GetStrokeBoxEditor();
        case EditorMods::DRAW_START:
            return editor->GetStringBoxEditor();
        default:
            return nullptr;
    }
}

// One step in the arrow's direction, y growing downwards. The modifiers do not add up: Shift+Up
// and Ctrl+Shift+Up both give {0, -10}, a plain Up {0, -1}.
Coord2d<float> arrow_step(QKeyEvent const& event)
{
    float const step =
        (event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) ? 10.0f : 1.0f;
    switch (event.key()) {
        case Qt::Key_Left:
            return {-step, 0.0f};
        case Qt::Key_Up:
            return {0.0f, -step};
        case Qt::Key_Right:
            return {step, 0.0f};
        case Qt::Key_Down:
            return {0.0f, step};
        default:
            return {0.0f, 0.0f};
    }
}

bool is_arrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down;
}

} // namespace

CanvasKeys::CanvasKeys(GLWidget& canvas, QWidget& window, QMenuBar* menuBar, RenderCommands& render,
                       std::function<void()> toggleFullscreen)
    : mCanvas(canvas)
    , mWindow(window)
    , mpMenuBar(menuBar)
    , mRender(render)
    , mToggleFullscreen(std::move(toggleFullscreen))
{
    // Before the painter is there the keys mean nothing.
    connect(&mCanvas, &GLWidget::EventPressFromGlWidgetChanged, this, &CanvasKeys::OnCanvasKeyPress);
    connect(&mCanvas, &GLWidget::EventReleaseFromGlWidgetChanged, this, &CanvasKeys::OnCanvasKeyRelease);
}

void CanvasKeys::KeyPress(QKeyEvent* event)
{
    mCanvas.HandleKeyPress(event);
}

void CanvasKeys::KeyRelease(QKeyEvent* event)
{
    mCanvas.HandleKeyRelease(event);
}

void CanvasKeys::OnCanvasKeyPress(QKeyEvent event)
{
    CanvasCore& core = mCanvas.GetCore();
    if (!core.IsPainterCoreInitialized())
        return;
    // The controller sees the key first; when it takes the key, nothing below runs, not even the
    // Space flag.
    if (LeapMotionController* leap = mCanvas.GetLeapMotionController())
        if (leap->OnKeyPress(&event))
            return;
    int const key = event.key();
    if (key == Qt::Key_Space)
        mCanvas.SetSpaceKeyPressed(true);

    Editor* editor = core.Painter().GetEditor();
    // A repeated press of a held Ctrl finds ADD_REMOVE_POINT here and fails the test, so it cannot
    // overwrite the saved mode that the release needs.
    if (key == Qt::Key_Control && editor && editor->GetPath() &&
        (editor->GetMod() == EditorMods::EDIT || editor->GetMod() == EditorMods::SOFT_SELECTION)) {
        EditorMods::Enum const previous = editor->GetMod();
        editor->SetMod(EditorMods::ADD_REMOVE_POINT);
        editor->SetEditorButtonsByMod(EditorMods::ADD_REMOVE_POINT);
        core.Input().SetEditorModeBeforeControl(previous);
        core.Input().SetEditorModeSwitched(true);
        editor->RestoreSnapFlags();
        editor->ClearHoveredPoint();
    }

    // Esc does not stop here but goes on to Escape below. The image pointer must not be used after
    // this block, since the picture may be gone; arrow_box asks the painter again.
    if (ScalableImage* image = core.Painter().GetScalableImage()) {
        if (key == Qt::Key_Escape)
            core.Painter().CancelScalableImage();
        else if (is_return(key))
            core.Painter().PlaceScalableImage();
        else if (key == Qt::Key_Control && image->GetBoxEditor())
            image->GetBoxEditor()->mCentrePivot = true;
    }

    if (is_arrow(key)) {
        if (BoundingBoxEditor* box = arrow_box(core)) {
            box->Move(arrow_step(event));
            mCanvas.setFocus(Qt::OtherFocusReason);
            // The box may be a picture's, with no path in the editor, and there may be no current
            // layer; no stroke is drawn again then. The false asks for a render below high
            // quality.
            if (editor && editor->GetPath() && core.Painter().GetLayerManager()->GetCurrentLayer())
                core.Painter().RepaintEditorVantuStroke(
                    false, editor->GetPath(), core.Painter().GetLayerManager()->GetCurrentLayer()->GetId());
        }
    } else if (arrow_box(core)) {
        mCanvas.setFocus(Qt::OtherFocusReason);
    }

    if (key == Qt::Key_Escape)
        Escape(core);
    if (is_return(key) && core.BrushIcon().IsOn())
        mCanvas.NewBrushButtonSave_clicked();

    bool const smaller = key == 0x5B || key == 0xDA;
    bool const larger = key == 0x5D || key == 0x29 || key == 0xC4;
    BrushManager* brushes = core.Painter().GetBrushManager();
    if (brushes && (smaller || larger)) {
        // A running re-render reads and writes the brush's parameter values at its frames.
        ThreadBase::Locker lock(core.Painter().GetStrokeRepaintThreadBase());
        if (smaller)
            brushes->DecreaseBrushSize();
        else
            brushes->IncreaseBrushSize();
    }
}

// An open brush icon uses up the Esc: full screen, menu bar and render stay as they are. Otherwise
// the steps have separate conditions, and one press may do them all.
void CanvasKeys::Escape(CanvasCore& core)
{
    if (core.BrushIcon().IsOn()) {
        core.BrushIcon().Cancel();
        return;
    }
    if (mWindow.windowState().testFlag(Qt::WindowFullScreen))
        mToggleFullscreen();
    // Tested after the toggle, so it sees the menu bar as leaving full screen left it.
    if (mpMenuBar && !mpMenuBar->isVisible())
        mpMenuBar->show();
    mRender.StopRenderOnEscape();
}

void CanvasKeys::OnCanvasKeyRelease(QKeyEvent event)
{
    CanvasCore& core = mCanvas.GetCore();
    if (!core.IsPainterCoreInitialized())
        return;
    if (LeapMotionController* leap = mCanvas.GetLeapMotionController())
        if (leap->OnKeyRelease(&event))
            return;
    int const key = event.key();
    if (key == Qt::Key_Space)
        mCanvas.SetSpaceKeyPressed(false);
    Editor* editor = core.Painter().GetEditor();
    int const saved = core.Input().GetEditorModeBeforeControl();
    // Undoes only a switch marked by the flag: EDIT becomes ADD_REMOVE_POINT while Ctrl is down
    // and EDIT again here. If the mode was changed meanwhile, that choice stays. The test of saved
    // also limits the casts below to two known modes.
    if (key == Qt::Key_Control && editor && editor->GetPath() &&
        editor->GetMod() == EditorMods::ADD_REMOVE_POINT &&
        (saved == EditorMods::EDIT || saved == EditorMods::SOFT_SELECTION) &&
        core.Input().IsEditorModeSwitched()) {
        editor->SetMod(static_cast<EditorMods::Enum>(saved));
        editor->SetEditorButtonsByMod(static_cast<EditorMods::Enum>(saved));
        core.Input().SetEditorModeSwitched(false);
    }
    if (key == Qt::Key_Control)
        if (ScalableImage* image = core.Painter().GetScalableImage())
            if (image->GetBoxEditor())
                image->GetBoxEditor()->mCentrePivot = false;
}
