#include "vantu/qt/artwork_size_commands.h"

#include "common/qt/critical_error.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/qt_widget_helpers.h"
#include "vantu/files/artwork_document.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/new_artwork.h"
#include "vantu/qt/core/processing_box.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/dialogs/dialog_new_artwork.h"
#include "vantu/qt/dialogs/dialog_resize_artwork.h"
#include "vantu/qt/panels/panel_gradients.h"
#include "vantu/view/canvas.h"

#include <QColor>

#include <omp.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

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

ArtworkSizeCommands::ArtworkSizeCommands(WindowCommandContext context, PanelGradients& gradients)
    : mContext(std::move(context))
    , mGradients(gradients)
{
    CanvasCore& core = mContext.core;
    mpDialogNewArtwork = new DialogNewArtwork(&mContext.window);
    // Busy from the click. The body waits for a pass that draws the window without the
    // dialog, and runs outside every pass; the cursor goes once the picture it made is on the
    // screen.
    auto const afterPass = [&core](std::function<void()> body) {
        SharedBusy const busy = make_shared_busy();
        core.RunAfterPass([&core, body, busy] {
            body();
            core.RunAfterPass([busy] { busy->reset(); });
        });
    };
    connect(mpDialogNewArtwork, &QDialog::accepted, this,
            [this, afterPass] { afterPass([this] { DialogNewArtworkAccepted_Process(); }); });
    mpDialogResizeArtwork = new DialogResizeArtwork(&mContext.window);
    // The resize's box keeps the window drawn while it runs.
    connect(mpDialogResizeArtwork, &QDialog::accepted, this,
            [this, afterPass] { afterPass([this] { DialogResizeArtworkAccepted_Process(); }); });
}

// ---- New artwork ----

void ArtworkSizeCommands::CreateNewArtwork()
{
    mContext.closeArtwork([this] { mpDialogNewArtwork->exec(); });
}

void ArtworkSizeCommands::DialogNewArtworkAccepted_Process()
{
    int const width = mpDialogNewArtwork->GetWidth();
    int const height = mpDialogNewArtwork->GetHeight();
    int const margin = safe_boundary_pixels(width, height, mpDialogNewArtwork->GetSafeBoundaryPercent());
    SetupNewArtwork(width, height, mpDialogNewArtwork->GetDpi(), margin);
}

void ArtworkSizeCommands::SetupNewArtwork(int width, int height, int dpi, int safeBoundary)
{
    CanvasCore& core = mContext.core;
    // A large canvas takes a while to fill; outside every pass the windows are drawn first.
    BusyScope busy(ProcessingBox::OutsidePasses(core));
    int const index = mpDialogNewArtwork->GetBackgroundIndex();
    QColor const color = mpDialogNewArtwork->GetBackgroundColor();
    try {
        setup_new_artwork(&core.Painter(), width, height, dpi, safeBoundary, index, color_auc(color));
        mGradients.SetBgColor(index == DialogNewArtwork::NONE ? QColor(0, 0, 0, 255) : color);
    } catch (std::exception const& e) {
        // Refused for memory: the figures, as an open of that size gives them, come first.
        auto const* refused = dynamic_cast<ArtworkSizeRefused const*>(&e);
        QString const reason = refused ? QString::fromStdString(refused->Reason()) : QString();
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
        QString const fallingBack = tr("Could not allocate enough memory for a new canvas (%1 x %2 pixels), "
                                       "changing to default settings.")
                                        .arg(width)
                                        .arg(height);
        show_critical_message(reason.isEmpty() ? fallingBack : reason + QStringLiteral("\n\n") + fallingBack);
    }
    mContext.document.MarkNew();
}

// ---- Image size ----

void ArtworkSizeCommands::ResizeArtwork()
{
    mContext.closeArtwork([this] {
        CanvasCore& core = mContext.core;
        // A re-render must not go on drawing into a layer the resize replaces.
        bool const wasRendering = core.GetStrokeRepaintThread()->IsRunning();
        core.GetStrokeRepaintThread()->Stop();
        Canvas* canvas = core.Painter().GetCanvas();
        int const margin = canvas->mSafeBoundary;
        mpDialogResizeArtwork->SetValues(canvas->GetWidth() - 2 * margin, canvas->GetHeight() - 2 * margin,
                                         margin);
        if (mpDialogResizeArtwork->exec() != QDialog::Accepted && wasRendering) {
            // Cancelled: the stroke the stop cut short is drawn again.
            StrokeRerender::Request const& request = core.Rerender().GetLastRequest();
            core.Painter().RepaintEditorVantuStroke(request.highQuality, request.path, request.layerId);
        }
    });
}

void ArtworkSizeCommands::DialogResizeArtworkAccepted_Process()
{
    if (!mContext.core.Painter().GetCanvas())
        return;
    int const width = mpDialogResizeArtwork->GetWidth();
    int const height = mpDialogResizeArtwork->GetHeight();
    ResizeArtwork(width, height,
                  safe_boundary_pixels(width, height, mpDialogResizeArtwork->GetSafeBoundaryPercent()));
}

bool ArtworkSizeCommands::TryResizeArtwork(int width, int height, int safeBoundary, bool autoSave)
{
    CanvasCore& core = mContext.core;
    float const resolution = core.Painter().GetCanvas()->mResolution;
    {
        // Over the copy, the scaling, the canvas set-up and the first composite of the new size.
        ProcessingBox box(core, tr("Resizing the artwork..."));
        try {
            ArtworkResize resize(&core.Painter(), width, height, safeBoundary,
                                 mpDialogResizeArtwork->IsScaleFields(), omp_get_max_threads());
            int const changing = resize.GetChangingCount();
            // Inside a pass a loop of the box's would hold the main loop: all on this thread there.
            if (!box.CanRunAside() || changing == 0) {
                if (autoSave)
                    AutoSaver::GetInstance()->Save();
                resize.Prepare();
                resize.Apply();
            } else {
                box.SetProgress(0, changing);
                box.Show();
                if (autoSave)
                    AutoSaver::GetInstance()->Save();
                // The worker reads the layers while the box's loop keeps the window drawn.
                box.RunAside([&resize, changing](JobProgress const& progress) {
                    std::atomic<int> scaled{0};
                    resize.Prepare([&] { progress(++scaled, changing); });
                });
                resize.Apply();
            }
        } catch (ArtworkSizeRefused const&) {
            throw;
        } catch (std::exception const&) {
            return false;
        }
        // The artwork keeps its resolution; the canvas set-up made it 72.
        core.Painter().GetCanvas()->mResolution = resolution;
        mContext.document.MarkChanged();
        mContext.showTitle();
        // The first composite of the new size, a while on a large canvas: beside the window
        // where the box's loop can run (no pass reads the canvas meanwhile).
        LayerManager* layers = core.Painter().GetLayerManager();
        if (box.IsShown())
            box.RunAside([layers](JobProgress const&) { layers->RecompositeAll(); });
        else
            layers->RecompositeCurrentLayer();
    }
    // The resized artwork is drawn (and what the box covered) before its strokes are rendered
    // again under a box of their own; inside a pass that render waits for the pass's end.
    if (ProcessingBox::OutsidePasses(core))
        repaint_visible_windows();
    core.Rerender().RepaintAllEditableLayers();
    return true;
}

void ArtworkSizeCommands::ResizeArtwork(int width, int height, int safeBoundary)
{
    CanvasCore& core = mContext.core;
    // Busy to the end; outside every pass the windows are drawn first (not inside a paint event).
    BusyScope busy(ProcessingBox::OutsidePasses(core));
    Canvas* canvas = core.Painter().GetCanvas();
    int const oldWidth = canvas->GetWidth();
    int const oldHeight = canvas->GetHeight();
    int const oldMargin = canvas->mSafeBoundary;
    float const resolution = canvas->mResolution;
    // The sizes as the dialog shows them, the previous canvas with its boundary beside it.
    QString const previous = oldMargin > 0 ? tr("%1 x %2 pixels, %3 x %4 with the safe boundary")
                                                 .arg(oldWidth - 2 * oldMargin)
                                                 .arg(oldHeight - 2 * oldMargin)
                                                 .arg(oldWidth)
                                                 .arg(oldHeight)
                                           : tr("%1 x %2 pixels").arg(oldWidth).arg(oldHeight);
    QString const reverting =
        tr("Could not allocate enough memory for a new canvas (%1 x %2 pixels), reverting to "
           "previous size (%3).")
            .arg(width)
            .arg(height)
            .arg(previous);
    try {
        if (TryResizeArtwork(width, height, safeBoundary, true))
            return;
    } catch (ArtworkSizeRefused const&) {
        // Refused before anything changed: the artwork, its history and copy stay.
        show_critical_message(reverting);
        return;
    }
    // Each recovery is tried once and takes no copy: the one written before holds the
    // artwork as it was.
    auto attempt = [&](int w, int h, int m) {
        try {
            bool const done = TryResizeArtwork(w, h, m, false);
            if (done)
                core.Painter().GetCanvas()->mResolution = resolution;
            return done;
        } catch (ArtworkSizeRefused const&) {
            return false;
        }
    };
    if (attempt(oldWidth - 2 * oldMargin, oldHeight - 2 * oldMargin, oldMargin)) {
        show_critical_message(reverting);
        return;
    }
    auto const fallback = get_fallback_canvas_size();
    bool const wasFallback = width == fallback.first && height == fallback.second && safeBoundary == 0;
    if (!wasFallback && attempt(fallback.first, fallback.second, 0)) {
        show_critical_message(
            tr("Could not allocate enough memory for a new canvas (%1 x %2 pixels), changing to "
               "default settings.")
                .arg(width)
                .arg(height));
        return;
    }
    throw critical_error(
        tr("Could not allocate enough memory for a new canvas.\n\nTry to close other applications "
           "and run %1 again.")
            .arg(get_product_name())
            .toUtf8()
            .toStdString());
}
