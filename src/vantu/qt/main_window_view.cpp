// The main window's view and window commands.
#include "common/qt/data_location.h"
#include "common/qt/identity.h"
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
    core.Overlays().dots = !core.Overlays().dots;
}

void MainWindow::TurnCursorOnOff()
{
    CanvasCore& core = mpGLWidget->GetCore();
    core.Overlays().cursor = !core.Overlays().cursor;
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
