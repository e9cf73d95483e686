// The main window's artwork commands: clipboard, import and export.
#include "common/qt/message_box.h"
#include "vantu/files/artwork_format.h"
#include "vantu/files/document_file.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"
#include "vantu/view/canvas.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>

#include <algorithm>
#include <stdexcept>

namespace {

// A straight-alpha picture premultiplied with the artwork file's rounding, which undoes the
// copy's conversion exactly.
QImage premultiplied_with_rounding(QImage const& picture)
{
    Image image(picture.width(), picture.height());
    artwork_format::argb32_to_image(picture, &image);
    return qimage_from_image(image, BoundingBox<int>());
}

} // namespace

void MainWindow::PostProcess(void (MainWindow::*process)())
{
    if (mpGLWidget)
        mpGLWidget->GetCore().AddFixedEvent([this, process] { (this->*process)(); }, true);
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
    data->setImageData(*picture);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture->save(&buffer, "PNG");
    data->setData("PNG", png);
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
        mpGLWidget->GetCore().ImportPicture(image, "clipboard");
}

// ---- Import and export ----

QString MainWindow::TakeChosenFile(QFileDialog* dialog)
{
    QStringList const files = dialog->selectedFiles();
    if (files.isEmpty())
        return QString();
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
        mpGLWidget->GetCore().ImportPicture(file);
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
    auto* layer = dynamic_cast<LayerBitmap*>(mpGLWidget->GetCore().GetLayerManager()->GetCurrentLayer());
    ExportImage(file, layer ? layer->GetImage() : nullptr);
}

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
