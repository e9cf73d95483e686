// The main window's artwork commands: new artwork, image size, clipboard, import and export.
#include "common/qt/critical_error.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/new_artwork.h"
#include "vantu/qt/dialogs/dialog_new_artwork.h"
#include "vantu/qt/dialogs/dialog_resize_artwork.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"
#include "vantu/qt/panels/panel_gradients.h"
#include "vantu/view/canvas.h"

#include <algorithm>
#include <cstdint>

namespace {

// The margin of a percentage of the mean side, truncated in single precision; a percentage
// that leaves int is clamped, and the size check then refuses the canvas.
int safe_boundary_pixels(int width, int height, int percent)
{
    float const margin = static_cast<float>(width + height) * 0.5f * (static_cast<float>(percent) / 100.0f);
    return margin >= static_cast<float>(1 << 30) ? (1 << 30) : static_cast<int>(margin);
}

ColorAuc color_auc(QColor const& color)
{
    return ColorAuc{static_cast<unsigned char>(color.red()), static_cast<unsigned char>(color.green()),
                    static_cast<unsigned char>(color.blue()), static_cast<unsigned char>(color.alpha())};
}

} // namespace

// ---- New artwork ----

void MainWindow::CreateNewArtwork()
{
    CloseArtwork([this] { mpDialogNewArtwork->exec(); });
}

void MainWindow::DialogNewArtworkAccepted()
{
    if (!mpGLWidget)
        return;
    mpGLWidget->GetCore().AddFixedEvent([this] { DialogNewArtworkAccepted_Process(); }, true);
}

void MainWindow::DialogNewArtworkAccepted_Process()
{
    int const width = mpDialogNewArtwork->GetWidth();
    int const height = mpDialogNewArtwork->GetHeight();
    int const margin = safe_boundary_pixels(width, height, mpDialogNewArtwork->GetSafeBoundaryPercent());
    SetupNewArtwork(width, height, mpDialogNewArtwork->GetDpi(), margin);
}

void MainWindow::SetupNewArtwork(int width, int height, int dpi, int safeBoundary)
{
    CanvasCore& core = mpGLWidget->GetCore();
    int const index = mpDialogNewArtwork ? mpDialogNewArtwork->GetBackgroundIndex() : 0;
    QColor const color = mpDialogNewArtwork ? mpDialogNewArtwork->GetBackgroundColor() : QColor(0, 0, 0);
    try {
        setup_new_artwork(&core, width, height, dpi, safeBoundary, index, color_auc(color));
        mpPanelGradients->SetBgColor(index == DialogNewArtwork::NONE ? QColor(0, 0, 0, 255) : color);
        UpdateWindowTitle(QString());
    } catch (std::exception const&) {
        auto const fallback = get_fallback_canvas_size();
        // Only a failure of the fallback itself is fatal; any other size, larger or not
        // (a small artwork with a huge margin), falls back.
        if (width == fallback.first && height == fallback.second && safeBoundary == 0)
            throw critical_error(
                tr("Could not allocate enough memory for a new canvas. \n\n Try to close other "
                   "applications and run Vantu Zezuver again.")
                    .toUtf8()
                    .toStdString());
        SetupNewArtwork(fallback.first, fallback.second, 0, 0);
        show_critical_message(
            tr("Could not allocate enough memory for a new canvas (%1 x %2 pixels), changing to "
               "default settings.")
                .arg(width)
                .arg(height));
    }
    core.SetIsSaved(true);
    core.SetSavedInArtworkFormat(true);
}

// ---- Image size ----

void MainWindow::ResizeArtwork() {}

void MainWindow::DialogResizeArtworkAccepted() {}

void MainWindow::DialogResizeArtworkAccepted_Process() {}

void MainWindow::ResizeArtwork(int /*width*/, int /*height*/, int /*safeBoundary*/) {}

bool MainWindow::TryResizeArtwork(int /*width*/, int /*height*/, int /*safeBoundary*/, bool /*autoSave*/)
{
    return false;
}
