// Drops on the main window: artwork and PSD files open, pictures are placed, web pictures
// are fetched (a brush preset among them joins the presets).
#include "common/qt/message_box.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/online/remote_data.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"
#include "vantu/qt/panels/brush_presets_view.h"
#include "vantu/qt/panels/panel_brush_presets.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QRegExp>
#include <QUrl>
#include <QVariant>

namespace {

// The first "image/..." form's bytes, empty when the data carries none.
QByteArray encoded_image(QMimeData const* data)
{
    for (QString const& format : data->formats())
        if (format.startsWith(QLatin1String("image/")))
            return data->data(format);
    return QByteArray();
}

// The address of the page the picture was dragged from, or empty.
QString source_page(QMimeData const* data)
{
    QString const form = QStringLiteral("application/x-qt-windows-mime;value=\"msSourceUrl\"");
    if (!data->hasFormat(form))
        return QString();
    QByteArray const bytes = data->data(form);
    auto const* text = reinterpret_cast<ushort const*>(bytes.constData());
    int length = 0;
    // The form is read as 16-bit units, so half the byte count is their number and an odd last
    // byte is left out. The scan stops at the first zero or at the end, so a missing terminator
    // does no harm: ten bytes holding three letters, a zero and one more unit give length 3.
    int const count = bytes.size() / 2;
    while (length < count && text[length] != 0)
        ++length;
    return QString::fromUtf16(text, length);
}

// Finds where the dropped picture comes from. The src of the first matching img tag in the HTML
// wins over the URL list, which for a picture inside a link may name the link's target. A relative
// src without a known page falls through to the list, and an empty result makes dropEvent use the
// picture data itself.
QUrl drop_address(QMimeData const* data)
{
    QString const page = source_page(data);
    if (data->hasHtml()) {
        // Group 1 is the src value up to the next quote; [^>]* keeps the search inside one tag,
        // and an unquoted src does not match.
        QRegExp const pattern("<\\s*[iI][mM][gG]\\s[^>]*[sS][rR][cC]=['\"]([^'\"]*)");
        if (pattern.indexIn(data->html()) >= 0) {
            QString const value = pattern.cap(1);
            if (value.contains("://"))
                return QUrl(value, QUrl::TolerantMode);
            if (!page.isEmpty()) {
                // A rooted path keeps the page's scheme and host.
                if (value.startsWith('/'))
                    return QUrl(page, QUrl::TolerantMode).resolved(QUrl(value, QUrl::TolerantMode));
                return QUrl(page + "/" + value, QUrl::TolerantMode);
            }
        }
    }
    if (data->hasUrls() && !data->urls().isEmpty())
        return data->urls().first();
    return QUrl();
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    QMimeData const* data = event->mimeData();
    if ((data->hasUrls() || data->hasImage()) && event->source() != this)
        event->acceptProposedAction();
    else
        event->ignore();
}

// Three routes: without an address the picture data is placed, a local file is opened or placed by
// its suffix, and any other address is downloaded. The first two finish here; the third finishes
// in the callbacks given to Get.
void MainWindow::dropEvent(QDropEvent* event)
{
    QMimeData const* data = event->mimeData();
    CanvasCore& core = mpGLWidget->GetCore();
    QUrl const url = drop_address(data);
    if (url.isEmpty()) {
        if (!data->hasImage()) {
            event->ignore();
            return;
        }
        QImage image;
        bool read = false;
        try {
            // Bytes are checked before decoding: corrupt data is no lack of memory and must
            // not cost the history.
            QVariant const variant = data->imageData();
            if (variant.type() == QVariant::Image) {
                image = variant.value<QImage>();
            } else {
                // The data may hold encoded bytes in place of a QImage; if these are empty too,
                // the first image/ form is tried.
                QByteArray bytes = variant.toByteArray();
                if (bytes.isEmpty())
                    bytes = encoded_image(data);
                image = ScalableImage::DecodePicture(bytes);
            }
            read = !image.isNull();
        } catch (std::exception const&) {
            read = false;
        }
        if (!read) {
            show_critical_message(tr("Not enough memory for loading the image."));
            return;
        }
        // copy() is deep, so the placed picture shares no memory with the drag's data.
        core.Placing().ImportPicture(image.copy(), QString());
        event->acceptProposedAction();
        return;
    }
    if (url.isLocalFile()) {
        QString const path = url.toLocalFile();
        QString const suffix = QFileInfo(url.path()).suffix().toLower();
        if (suffix == ArtworkFile::GetExtension() || suffix == PsdFile::GetExtension())
            OpenArtwork(path);
        else
            core.Placing().ImportPicture(path);
        event->acceptProposedAction();
        return;
    }
    QString const address = url.toString();
    QImage dropped;
    // The picture is taken out now because the drag's data may be gone by the time the download
    // answers.
    if (data->hasImage())
        dropped = qvariant_cast<QImage>(data->imageData());
    event->acceptProposedAction();
    mpRemoteData->Get(
        address,
        [this, address, dropped](QByteArray const& bytes) {
            // The preset is tried first, since a preset may itself arrive as a picture. Then the
            // picture carried by the drag is preferred, and decoding the downloaded bytes is the
            // last resort.
            if (mpPanelBrushPresets->GetView()->ImportDownloadedPreset(address, bytes))
                return;
            if (!dropped.isNull()) {
                mpGLWidget->GetCore().Placing().ImportPicture(dropped, QString());
                return;
            }
            QImage picture;
            try {
                picture = ScalableImage::DecodePicture(bytes);
            } catch (std::exception const&) {
                picture = QImage();
            }
            if (picture.isNull())
                show_critical_message(tr("Unable to open the image."));
            else
                mpGLWidget->GetCore().Placing().ImportPicture(picture, QString());
        },
        [](int, int) { show_critical_message("Unable to download the image."); }, 0);
}
