// The main window's artwork commands: new artwork, image size, clipboard, import and export.
#include "common/qt/critical_error.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "vantu/files/artwork_format.h"
#include "vantu/files/document_file.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/new_artwork.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/dialogs/dialog_new_artwork.h"
#include "vantu/qt/dialogs/dialog_resize_artwork.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"
#include "vantu/qt/panels/panel_gradients.h"
#include "vantu/view/canvas.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {

// The margin of a percentage of the mean side, truncated in single precision; a percentage
// that leaves int is clamped, and the size check then refuses the canvas.
int safe_boundary_pixels(int width, int height, int percent)
{
    // The mean side times the percentage: 1001 x 500 at 5 gives 750.5 * 0.05 = 37.525, so a margin
    // of 37 pixels.
    float const margin = static_cast<float>(width + height) * 0.5f * (static_cast<float>(percent) / 100.0f);
    // The comparison comes before the cast because converting a float beyond int's range is
    // undefined; 1 << 30 is a power of two and so exact in a float.
    return margin >= static_cast<float>(1 << 30) ? (1 << 30) : static_cast<int>(margin);
}

// A straight-alpha picture premultiplied with the artwork file's rounding, which undoes the
// copy's conversion exactly.
QImage premultiplied_with_rounding(QImage const& picture)
{
    Image image(picture.width(), picture.height());
    artwork_format::argb32_to_image(picture, &image);
    return qimage_from_image(image, BoundingBox<int>());
}

ColorAuc color_auc(QColor const& color)
{
    return ColorAuc{static_cast<unsigned char>(color.red()), static_cast<unsigned char>(color.green()),
                    static_cast<unsigned char>(color.blue()), static_cast<unsigned char>(color.alpha())};
}

} // namespace

// ---- New artwork ----

void MainWindow::PostProcess(void (MainWindow::*process)())
{
    // The process goes to the canvas core as an event instead of being called here. Without a GL
    // widget the request is dropped silently, and the _Process methods count on that: they use
    // mpGLWidget without testing it.
    if (mpGLWidget)
        mpGLWidget->GetCore().AddFixedEvent([this, process] { (this->*process)(); }, true);
}

// The dialog is opened by the callback given to CloseArtwork, so it comes up only if CloseArtwork
// runs that callback. exec()'s result is not used here; the accepted values are fetched from the
// dialog by DialogNewArtworkAccepted_Process.
void MainWindow::CreateNewArtwork()
{
    CloseArtwork([this] { mpDialogNewArtwork->exec(); });
}

void MainWindow::DialogNewArtworkAccepted()
{
    PostProcess(&MainWindow::DialogNewArtworkAccepted_Process);
}

// Runs as the posted event and reads the dialog then, not at the moment of acceptance, so the
// dialog must keep its values until this has run. The margin is worked out from the size without
// margins.
void MainWindow::DialogNewArtworkAccepted_Process()
{
    int const width = mpDialogNewArtwork->GetWidth();
    int const height = mpDialogNewArtwork->GetHeight();
    int const margin = safe_boundary_pixels(width, height, mpDialogNewArtwork->GetSafeBoundaryPercent());
    SetupNewArtwork(width, height, mpDialogNewArtwork->GetDpi(), margin);
}

// Builds a fresh canvas, or falls back to the default size by calling itself once. The recursion
// can't go deeper: the second call has the fallback's size and no margin, so its failure throws
// critical_error, which leaves from inside a handler and is not caught by the outer call either.
void MainWindow::SetupNewArtwork(int width, int height, int dpi, int safeBoundary)
{
    CanvasCore& core = mpGLWidget->GetCore();
    int const index = mpDialogNewArtwork ? mpDialogNewArtwork->GetBackgroundIndex() : 0;
    QColor const color = mpDialogNewArtwork ? mpDialogNewArtwork->GetBackgroundColor() : QColor(0, 0, 0);
    try {
        setup_new_artwork(&core, width, height, dpi, safeBoundary, index, color_auc(color));
        // These follow the set-up so that a throw leaves the panel and the title alone until the
        // fallback call sets them for the canvas that was really made.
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

void MainWindow::ResizeArtwork()
{
    CloseArtwork([this] {
        CanvasCore& core = mpGLWidget->GetCore();
        // A re-render must not go on drawing into a layer the resize replaces.
        bool const wasRendering = core.GetStrokeRepaintThread()->IsRunning();
        // IsRunning is asked first, since after the stop it could no longer tell whether a stroke
        // was cut short.
        core.GetStrokeRepaintThread()->Stop();
        Canvas* canvas = core.GetCanvas();
        int const margin = canvas->mSafeBoundary;
        // The canvas size includes the margin on both sides, while the dialog takes the artwork
        // alone: a canvas 1200 wide with a margin of 100 is shown as 1000.
        mpDialogResizeArtwork->SetValues(canvas->GetWidth() - 2 * margin, canvas->GetHeight() - 2 * margin,
                                         margin);
        if (mpDialogResizeArtwork->exec() != QDialog::Accepted && wasRendering) {
            // Cancelled: the stroke the stop cut short is drawn again.
            StrokeRerender::Request const& request = core.Rerender().GetLastRequest();
            core.RepaintEditorVantuStroke(request.highQuality, request.path, request.layerId);
        }
    });
}

void MainWindow::DialogResizeArtworkAccepted()
{
    PostProcess(&MainWindow::DialogResizeArtworkAccepted_Process);
}

void MainWindow::DialogResizeArtworkAccepted_Process()
{
    if (!mpGLWidget->GetCore().GetCanvas())
        return;
    int const width = mpDialogResizeArtwork->GetWidth();
    int const height = mpDialogResizeArtwork->GetHeight();
    ResizeArtwork(width, height,
                  safe_boundary_pixels(width, height, mpDialogResizeArtwork->GetSafeBoundaryPercent()));
}

// One attempt at the resize. True means it is done and its repaint is posted; false means it
// failed on the way, so the artwork may no longer be as it was; ArtworkSizeRefused goes through to
// the caller and means nothing was changed. Callers must treat the last two differently.
bool MainWindow::TryResizeArtwork(int width, int height, int safeBoundary, bool autoSave)
{
    CanvasCore& core = mpGLWidget->GetCore();
    float const resolution = core.GetCanvas()->mResolution;
    try {
        resize_artwork(&core, width, height, safeBoundary, mpDialogResizeArtwork->IsScaleFields(),
                       autoSave ? std::function<void()>([] { AutoSaver::GetInstance()->Save(); })
                                : std::function<void()>());
    } catch (ArtworkSizeRefused const&) {
        throw;
    } catch (std::exception const&) {
        return false;
    }
    // The artwork keeps its resolution; the canvas set-up made it 72.
    core.GetCanvas()->mResolution = resolution;
    core.SetIsSaved(false);
    core.SetSavedInArtworkFormat(false);
    core.AddFixedEvent(
        [this] {
            UpdateWindowTitle(mFileName);
            CanvasCore& painter = mpGLWidget->GetCore();
            painter.RepaintAllEditableLayers();
            painter.GetLayerManager()->RecompositeCurrentLayer();
        },
        true);
    return true;
}

// Resizes in up to three steps: the requested size, then the old size, then the fallback size.
// When these are used up it throws critical_error. Sizes are passed without margins throughout,
// whereas the canvas reports them with margins.
void MainWindow::ResizeArtwork(int width, int height, int safeBoundary)
{
    CanvasCore& core = mpGLWidget->GetCore();
    Canvas* canvas = core.GetCanvas();
    // Size, margin and resolution are copied out first because a failed attempt may leave a
    // different canvas behind.
    int const oldWidth = canvas->GetWidth();
    int const oldHeight = canvas->GetHeight();
    int const oldMargin = canvas->mSafeBoundary;
    float const resolution = canvas->mResolution;
    QString const reverting =
        tr("Could not allocate enough memory for a new canvas (%1 x %2 pixels), reverting to "
           "previous size (%3 x %4 pixels).")
            .arg(width)
            .arg(height)
            .arg(oldWidth)
            .arg(oldHeight);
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
            // TryResizeArtwork puts back the resolution it found on entry, which after a failed
            // first attempt may already be the set-up's 72. The value read before that attempt
            // replaces it.
            if (done)
                core.GetCanvas()->mResolution = resolution;
            return done;
        } catch (ArtworkSizeRefused const&) {
            // A refusal while recovering counts as a failure, so that the next recovery gets its
            // turn.
            return false;
        }
    };
    // oldWidth still holds both margins and they are taken off again: 1200 with a margin of 100
    // asks for 1000. Passed whole, the canvas would grow by 200.
    if (attempt(oldWidth - 2 * oldMargin, oldHeight - 2 * oldMargin, oldMargin)) {
        show_critical_message(reverting);
        return;
    }
    auto const fallback = get_fallback_canvas_size();
    bool const wasFallback = width == fallback.first && height == fallback.second && safeBoundary == 0;
    // A request that was the fallback size itself has already failed and is not tried again.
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

// ---- Clipboard ----

void MainWindow::CopyToClipboard()
{
    if (!mpGLWidget || !mpGLWidget->GetCore().IsPainterCoreInitialized())
        return;
    CanvasCore& core = mpGLWidget->GetCore();
    auto* layer = dynamic_cast<LayerBitmap*>(core.GetLayerManager()->GetCurrentLayer());
    if (!layer)
        return;
    QImage const* picture = &artwork_area_picture(&core, *layer->GetImage());
    auto* data = new QMimeData;
    // Two forms go out: the picture itself for other programs, and PNG bytes under the name "PNG",
    // which PasteFromClipboard takes for its own copy.
    data->setImageData(*picture);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture->save(&buffer, "PNG");
    data->setData("PNG", png);
    // The clipboard takes ownership of data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void MainWindow::PasteFromClipboard()
{
    QMimeData const* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !mpGLWidget)
        return;
    QImage image;
    try {
        // Encoded forms are decoded here, their declared size checked first; the toolkit's
        // own conversion would decode any size a header claims.
        QString const windowsPng = QStringLiteral("application/x-qt-windows-mime;value=\"PNG\"");
        // The order is a preference: the first form present is decoded and the others are ignored.
        QStringList const encoded = {windowsPng, "image/png", "PNG"};
        auto const form = std::find_if(encoded.begin(), encoded.end(),
                                       [data](QString const& format) { return data->hasFormat(format); });
        if (form != encoded.end())
            image = ScalableImage::DecodePicture(data->data(*form));
        else if (data->hasImage())
            image = qvariant_cast<QImage>(data->imageData());
        // Our own copy comes back byte for byte; other programs' pictures take the
        // toolkit's premultiplication when placed.
        if (!image.isNull() && form != encoded.end() && *form == QLatin1String("PNG"))
            image = premultiplied_with_rounding(image);
    } catch (std::exception const&) {
        // Too large a picture: nothing to paste, as for one that does not decode.
        return;
    }
    if (!image.isNull())
        mpGLWidget->GetCore().Placing().ImportPicture(image, "clipboard");
}

// ---- Import and export ----

QString MainWindow::TakeChosenFile(QFileDialog* dialog)
{
    QStringList const files = dialog->selectedFiles();
    if (files.isEmpty())
        return QString();
    // The directory is stored only for a real choice, and before the file is read or written, so
    // it is remembered even if that then fails.
    StoreFileDialogsDirectory(files.first());
    return files.first();
}

void MainWindow::ImportFile()
{
    PostProcess(&MainWindow::ImportFile_Process);
}

void MainWindow::ImportFile_Process()
{
    QString const file = TakeChosenFile(GetImportFileDialog());
    if (!file.isEmpty())
        mpGLWidget->GetCore().Placing().ImportPicture(file);
}

void MainWindow::ExportCanvas()
{
    PostProcess(&MainWindow::ExportCanvas_Process);
}

void MainWindow::ExportCanvas_Process()
{
    QString const file = TakeChosenFile(GetExportCanvasFileDialog());
    if (!file.isEmpty())
        ExportImage(file, mpGLWidget->GetCore().GetCanvas()->GetImage());
}

void MainWindow::ExportCurrentLayer()
{
    PostProcess(&MainWindow::ExportCurrentLayer_Process);
}

void MainWindow::ExportCurrentLayer_Process()
{
    QString const file = TakeChosenFile(GetExportLayerFileDialog());
    if (file.isEmpty())
        return;
    // A layer that is no bitmap is passed on as a null image, which ExportImage turns into the
    // user's error message.
    auto* layer = dynamic_cast<LayerBitmap*>(mpGLWidget->GetCore().GetLayerManager()->GetCurrentLayer());
    ExportImage(file, layer ? layer->GetImage() : nullptr);
}

// Shared by both exports. A missing image is thrown inside the try, so that it reaches the user by
// the same message as a failed write.
void MainWindow::ExportImage(QString const& filename, Image const* image)
{
    CanvasCore& core = mpGLWidget->GetCore();
    try {
        if (!image)
            throw std::runtime_error("The selected layer can not be exported.");
        write_picture(artwork_area_picture(&core, *image), filename);
    } catch (std::exception const& e) {
        show_critical_message(tr("Unable to export image to the file '%1'.\n\nError: %2")
                                  .arg(QFileInfo(filename).absoluteFilePath())
                                  .arg(exception_message(e)));
    }
}
