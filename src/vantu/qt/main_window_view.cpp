// The main window's view and window commands and its meaning of the keys pressed over the
// canvas.
#include "common/qt/data_location.h"
#include "common/qt/identity.h"
#include "common/qt/thread_base.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/input/hand_tracking/leap_motion_controller.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenuBar>
#include <QUrl>
#include <QWindow>

void MainWindow::ToggleFullscreen()
{
    setWindowState(windowState() ^ Qt::WindowFullScreen);
    if (mpActionFullscreen)
        mpActionFullscreen->setChecked(windowState().testFlag(Qt::WindowFullScreen));
}

void MainWindow::TurnDotsOnOff()
{
    CanvasCore& core = mpGLWidget->GetCore();
    core.ShowDotsSet(!core.ShowDotsGet());
}

void MainWindow::TurnCursorOnOff()
{
    CanvasCore& core = mpGLWidget->GetCore();
    core.ShowCursorSet(!core.ShowCursorGet());
}

void MainWindow::OpenHelp()
{
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(GetDataLocation() + "/Documents/" + get_manual_file_name()));
}

void MainWindow::ShowBrushesFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(GetDataLocation()));
}

void MainWindow::StayOnTop()
{
    Qt::WindowFlags const flags = windowFlags() ^ Qt::WindowStaysOnTopHint;
    if (QWindow* native = windowHandle()) {
        // setWindowFlags would re-create the native windows, and the canvas's OpenGL context
        // would be left drawing into a destroyed drawable: the window shown takes the hint as
        // it is.
        overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
    // Changing the flags of a window that has none yet hides it.
    show();
}

void MainWindow::ShowMenuBars()
{
    if (mpMenuBar)
        mpMenuBar->show();
}

void MainWindow::OnLayersCountChanged() {}

namespace {

bool is_return(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The box the arrow keys move: the placed picture's, else the edited stroke's in its two
// box modes; null when there is none.
BoundingBoxEditor* arrow_box(CanvasCore& core)
{
    if (ScalableImage* image = core.GetScalableImage())
        return image->GetBoxEditor();
    Editor* editor = core.GetEditor();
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

void MainWindow::GetEventsPressFromGlWidget(QKeyEvent event)
{
    CanvasCore& core = mpGLWidget->GetCore();
    if (!core.IsPainterCoreInitialized())
        return;
    if (LeapMotionController* leap = mpGLWidget->GetLeapMotionController())
        if (leap->OnKeyPress(&event))
            return;
    int const key = event.key();
    if (key == Qt::Key_Space)
        mpGLWidget->SetSpaceKeyPressed(true);

    Editor* editor = core.GetEditor();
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

    if (ScalableImage* image = core.GetScalableImage()) {
        if (key == Qt::Key_Escape)
            core.CancelScalableImage();
        else if (is_return(key))
            core.PlaceScalableImage();
        else if (key == Qt::Key_Control && image->GetBoxEditor())
            image->GetBoxEditor()->mCentrePivot = true;
    }

    if (is_arrow(key)) {
        if (BoundingBoxEditor* box = arrow_box(core)) {
            box->Move(arrow_step(event));
            mpGLWidget->setFocus(Qt::OtherFocusReason);
            if (editor && editor->GetPath() && core.GetLayerManager()->GetCurrentLayer())
                core.RepaintEditorVantuStroke(false, editor->GetPath(),
                                              core.GetLayerManager()->GetCurrentLayer()->GetId());
        }
    } else if (arrow_box(core)) {
        mpGLWidget->setFocus(Qt::OtherFocusReason);
    }

    if (key == Qt::Key_Escape) {
        if (core.BrushIcon().IsOn()) {
            core.NewBrushButtonCancel_clicked();
        } else {
            if (windowState().testFlag(Qt::WindowFullScreen))
                ToggleFullscreen();
            if (mpMenuBar && !mpMenuBar->isVisible())
                mpMenuBar->show();
            StopRenderOnEscape();
        }
    }
    if (is_return(key) && core.BrushIcon().IsOn())
        mpGLWidget->NewBrushButtonSave_clicked();

    bool const smaller = key == 0x5B || key == 0xDA;
    bool const larger = key == 0x5D || key == 0x29 || key == 0xC4;
    BrushManager* brushes = core.GetBrushManager();
    if (brushes && (smaller || larger)) {
        // A running re-render reads and writes the brush's parameter values at its frames.
        ThreadBase::Locker lock(core.GetStrokeRepaintThreadBase());
        if (smaller)
            brushes->DecreaseBrushSize();
        else
            brushes->IncreaseBrushSize();
    }
}

void MainWindow::StopRenderOnEscape()
{
    CanvasCore& core = mpGLWidget->GetCore();
    ThreadBase* thread = core.GetStrokeRepaintThreadBase();
    BrushVantu* brush = core.GetBrushVantu();
    if (!thread || !brush)
        return;
    bool stop = false;
    {
        ThreadBase::Locker lock(thread);
        stop = thread->IsRunning() &&
               brush->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS)->GetValue();
    }
    // The re-render of every vector layer after a resize stops too, whatever it renders with.
    bool const chain = core.Rerender().IsRepaintingAllEditableLayers();
    if (!stop && !chain)
        return;
    // Stop waits for the worker, which takes the mutex at every frame: never hold it here.
    if (thread->IsRunning())
        thread->Stop();
    core.EnableParametersChanged(false);
    {
        ThreadBase::Locker lock(thread);
        ParameterBool* fillPolygons = brush->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS);
        fillPolygons->SetValue(false);
        fillPolygons->ProcessOnChange();
    }
    core.EnableParametersChanged(true);
    // The interrupted layer gets back the pixels it had before the pass; a pass that ended
    // before the Esc keeps what it rendered.
    core.Rerender().RestoreLayerCopyOfCutPass();
    if (chain)
        core.Rerender().CancelRepaintAllEditableLayers();
    core.GetLayerManager()->RecompositeCurrentLayer();
}

void MainWindow::GetEventsReleaseFromGlWidget(QKeyEvent event)
{
    CanvasCore& core = mpGLWidget->GetCore();
    if (!core.IsPainterCoreInitialized())
        return;
    if (LeapMotionController* leap = mpGLWidget->GetLeapMotionController())
        if (leap->OnKeyRelease(&event))
            return;
    int const key = event.key();
    if (key == Qt::Key_Space)
        mpGLWidget->SetSpaceKeyPressed(false);
    Editor* editor = core.GetEditor();
    int const saved = core.Input().GetEditorModeBeforeControl();
    if (key == Qt::Key_Control && editor && editor->GetPath() &&
        editor->GetMod() == EditorMods::ADD_REMOVE_POINT &&
        (saved == EditorMods::EDIT || saved == EditorMods::SOFT_SELECTION) &&
        core.Input().IsEditorModeSwitched()) {
        editor->SetMod(static_cast<EditorMods::Enum>(saved));
        editor->SetEditorButtonsByMod(static_cast<EditorMods::Enum>(saved));
        core.Input().SetEditorModeSwitched(false);
    }
    if (key == Qt::Key_Control)
        if (ScalableImage* image = core.GetScalableImage())
            if (image->GetBoxEditor())
                image->GetBoxEditor()->mCentrePivot = false;
}
