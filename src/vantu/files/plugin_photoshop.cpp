/*
 * Exchanges one layer at a time with Photoshop through files in a watched folder. When the
 * folder's listing differs from the noted one, a standing request file triggers an export, and
 * then an import is attempted. Export writes the current layer as a picture and a key=value
 * description; import reads such a pair into the current layer or a new one. A finished export and
 * the clean-up after an import note the listing again, so that the watcher does not take these
 * changes for news. Import files that look unfinished stay in place and are tried again on a
 * timer.
 */
#include "vantu/files/plugin_photoshop.h"

#include "common/qt/atomic_file.h"
#include "common/qt/data_location.h"
#include "common/qt/key_value.h"
#include "common/qt/message_box.h"
#include "common/qt/qt_helpers.h"
#include "common/qt/settings.h"
#include "vantu/files/artwork_format.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/image/qt/png_chunk_walk.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"

#include <boost/function.hpp>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace {

char const VANTU_ALIVE[] = "/vantu_alive.dat";
char const IMPORT_REQUEST[] = "/photoshop_import.dat";
char const EXPORT_PICTURE[] = "/vantu2photoshop.png";
char const EXPORT_DESCRIPTION[] = "/vantu2photoshop.dat";
char const IMPORT_PICTURE[] = "/photoshop2vantu.png";
char const IMPORT_DESCRIPTION[] = "/photoshop2vantu.dat";
char const IMPORT_MARK[] = "/vantu_import.dat";
char const IMPORT_READY[] = "/photoshop2vantu_ready.dat";

QString tr(char const* text)
{
    return QCoreApplication::translate("PluginPhotoshop", text);
}

QString communication_failure()
{
    return tr("Unable to communicate with the Photoshop plugin");
}

// The whole file if it is at most max bytes; a null array otherwise or when it cannot be read.
QByteArray read_capped(QString const& path, qint64 max, bool* tooLarge)
{
    *tooLarge = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // The size is checked before reading, and the same limit goes on to read_at_most, since the
    // other program may still be adding to the file.
    if (file.size() > max) {
        *tooLarge = true;
        return QByteArray();
    }
    return read_at_most(file, max, tooLarge);
}

} // namespace

PluginPhotoshop::PluginPhotoshop(PainterQtInterface* painter, QString const& base)
    : mpPainter(painter)
    , mFolder((base.isEmpty() ? GetDataLocation() : base) + QStringLiteral("/Data/Photoshop_plugin"))
    , mpWatcher(new QFileSystemWatcher(this))
    , mpReplyTimer(new QTimer(this))
{
    CreateExchangeFolder();
    // A request or an import left from before start-up is dropped.
    for (char const* name : {IMPORT_REQUEST, IMPORT_DESCRIPTION, IMPORT_PICTURE})
        QFile::remove(File(name));
    // The folder had to be created first, because the watcher cannot take a path that does not
    // exist.
    mpWatcher->addPath(mFolder);
    connect(mpWatcher, &QFileSystemWatcher::directoryChanged, this, &PluginPhotoshop::OnDirectoryChanged);
    QFile alive(File(VANTU_ALIVE));
    // Opened only to create it: the file stays empty and stands until the destructor removes it.
    if (alive.open(QIODevice::WriteOnly | QIODevice::Truncate))
        alive.close();
    mpReplyTimer->setInterval(10000);
    mpReplyTimer->setSingleShot(true);
    connect(mpReplyTimer, &QTimer::timeout, this, &PluginPhotoshop::OnTimeout);
    // Noted last, with the alive file in place, so that the change signals caused by this
    // constructor find the folder as noted.
    NoteListing();
}

PluginPhotoshop::~PluginPhotoshop()
{
    QFile::remove(File(VANTU_ALIVE));
}

QString PluginPhotoshop::GetExchangeFolder() const
{
    return mFolder;
}

void PluginPhotoshop::CreateExchangeFolder() const
{
    // mkpath also succeeds when the folder is already there, so this can run before each export.
    QDir().mkpath(QFileInfo(mFolder).absoluteFilePath());
}

void PluginPhotoshop::SetReplyInterval(int ms)
{
    mpReplyTimer->setInterval(ms);
}

void PluginPhotoshop::SetRetryInterval(int ms)
{
    mRetryMs = ms;
}

QString PluginPhotoshop::File(char const* name) const
{
    // The file names begin with a slash, so plain joining gives the path.
    return mFolder + QLatin1String(name);
}

// One line per file with name, size and modification time in milliseconds, sorted by name so that
// equal folders give equal strings. A file rewritten at the same size still shows through its
// time.
QString PluginPhotoshop::Listing() const
{
    QString text;
    for (QFileInfo const& info : QDir(mFolder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        text += info.fileName() + QLatin1Char('\t') + QString::number(info.size()) + QLatin1Char('\t') +
                QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char('\n');
    return text;
}

void PluginPhotoshop::NoteListing()
{
    mNotedListing = Listing();
}

void PluginPhotoshop::OnDirectoryChanged(QString const& /*path*/)
{
    // Our own renames and deletions fire the watcher too: a change that left the folder as
    // we noted it is no news (else a standing request would re-export for ever).
    if (Listing() == mNotedListing)
        return;
    if (QFile::exists(File(IMPORT_REQUEST)))
        ExportToPhotoshop();
    // Returns at once unless both import files exist. An import that has to wait does not note the
    // listing, so further changes still get through the comparison above.
    ImportFromPhotoshop_DataAvailable();
}

void PluginPhotoshop::ExportToPhotoshop()
{
    // Restarted by each export, so the reply interval counts from the latest one.
    mpReplyTimer->start();
    CreateExchangeFolder();
    LayerManager* layers = mpPainter->GetLayerManager();
    auto* layer = dynamic_cast<LayerBitmap*>(layers->GetCurrentLayer());
    // A current layer that is missing, not a bitmap or without paint exports nothing.
    if (!layer || layer->GetImage()->IsTransparent())
        return;
    BoundingBox<int> const box = mpPainter->GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
    QImage* save = mpPainter->GetQImageSave();
    if (!save || save->isNull())
        throw std::bad_alloc();
    image_to_qimage(*layer->GetImage(), save, box);

    try {
        // Encoded in memory first, so a failing encoder leaves the exchange folder as it was.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(*save))
            throw std::runtime_error(writer.errorString().toStdString());
        buffer.close();
        write_file_atomically(File(EXPORT_PICTURE), png);

        // The parameters, not the fields: a change may not have reached the layer yet.
        auto& parameters = layer->mParameters;
        auto const blend =
            static_cast<ColorMixMode::Enum>(parameters.GetEnum(LayerParameterIds::BLENDING_MODE)->GetValue());
        char const* mode = ColorMixMode::GetName(blend);
        float const opacity = parameters.GetFloat(LayerParameterIds::OPACITY)->GetValue();
        bool const visible = parameters.GetBool(LayerParameterIds::VISIBLE)->GetValue();
        QByteArray description;
        description += "name=" + QByteArray::fromStdString(layer->mName) + "\n";
        // QString::number writes a decimal point whatever the user's locale, so half opacity is
        // always "0.5".
        description += "opacity=" + QString::number(opacity, 'g', 6).toUtf8() + "\n";
        description += QByteArray("visibility=") + (visible ? "1" : "0") + "\n";
        // A blend mode without a name is written under the name of NORMAL.
        description +=
            QByteArray("blendmode=") + (mode ? mode : ColorMixMode::GetName(ColorMixMode::NORMAL)) + "\n";
        description += "width=" + QByteArray::number(box.GetWidth()) + "\n";
        description += "height=" + QByteArray::number(box.GetHeight()) + "\n";
        // Written after the picture, so whoever waits for the description finds the picture it
        // belongs to already in place.
        write_file_atomically(File(EXPORT_DESCRIPTION), description);
    } catch (std::runtime_error const&) {
        // Noted before the warning, whose nested event loop could otherwise deliver the change
        // made by a picture already written and start the export again.
        NoteListing();
        show_warning_message(communication_failure());
        return;
    }
    NoteListing();
}

// A description still in the folder when the interval ends is taken to mean that nobody picked up
// the export; if it is gone, no message appears.
void PluginPhotoshop::OnTimeout()
{
    if (QFile::exists(File(EXPORT_DESCRIPTION)))
        show_information_message(
            tr("It seems that Photoshop or Vantu Zezuver Connect is not running.\n\nEnsure that Photoshop is "
               "running "
               "on your system\nand Vantu Zezuver Connect plug-in is installed and running in Photoshop.\n"));
}

void PluginPhotoshop::DeleteImportFiles()
{
    // Files that do not exist are no problem here: remove just returns false for them.
    for (char const* name : {IMPORT_MARK, IMPORT_DESCRIPTION, IMPORT_READY, IMPORT_PICTURE})
        QFile::remove(File(name));
    NoteListing();
}

void PluginPhotoshop::ScheduleRetry()
{
    // One pending retry at a time, however many folder changes arrive meanwhile.
    if (mRetryPending)
        return;
    mRetryPending = true;
    // Passing this as context drops the pending call if the object is destroyed first.
    QTimer::singleShot(mRetryMs, this, [this] {
        // Cleared before the attempt, which may itself need to schedule the next retry.
        mRetryPending = false;
        ImportFromPhotoshop_DataAvailable();
    });
}

// Goes from cheap checks to costly ones: presence, the description's data_complete, the picture's
// chunks, its declared size, and only then decoding. Signs of an unfinished write keep the files
// and schedule a retry. An exceeded limit or an exception from Import deletes them and warns,
// since trying the same files again would end the same way.
void PluginPhotoshop::ImportFromPhotoshop_DataAvailable()
{
    // A warning box runs a nested event loop: no second import meanwhile.
    if (mImporting)
        return;
    if (!QFile::exists(File(IMPORT_DESCRIPTION)) || !QFile::exists(File(IMPORT_PICTURE)))
        return;
    mImporting = true;
    // Clears the flag on every way out, exceptions included. It is still set while a warning box
    // is open, because the box closes before this function returns.
    struct Reset
    {
        bool* flag;
        ~Reset() { *flag = false; }
    } reset{&mImporting};

    // Deletes before it warns, so the rejected files are already gone while the box is open.
    auto fail = [this](QString const& cause) {
        DeleteImportFiles();
        show_warning_message(
            tr("Error while communicating with the Photoshop plugin\n\nError:%1").arg(cause));
    };

    bool tooLarge = false;
    QByteArray const descriptionBytes =
        read_capped(File(IMPORT_DESCRIPTION), MAX_DESCRIPTION_BYTES, &tooLarge);
    if (tooLarge) {
        fail(tr("The description file is too large."));
        return;
    }
    QString const description = QString::fromUtf8(descriptionBytes);
    // The default false makes a description without this key count as unfinished.
    if (!read_key_bool(description, QStringLiteral("data_complete"), false)) {
        ScheduleRetry();
        return;
    }

    // The picture's bytes once, its declared size checked before it is decoded.
    qint64 const maxPictureBytes = ScalableImage::MAX_PICTURE_BYTES + (qint64(1) << 20);
    QByteArray pictureBytes = read_capped(File(IMPORT_PICTURE), maxPictureBytes, &tooLarge);
    if (tooLarge) {
        fail(tr("The picture is too large."));
        return;
    }
    QBuffer buffer(&pictureBytes);
    buffer.open(QIODevice::ReadOnly);
    // A chunk running past the end: a picture still being written (the image library would
    // allocate what the chunk claims).
    if (png_chunks_overrun(buffer)) {
        ScheduleRetry();
        return;
    }
    QImageReader reader(&buffer);
    QSize const size = reader.size();
    // The size comes from the picture's header. The cast makes the whole product 64-bit: 30000 ×
    // 30000 pixels at 4 bytes are 3,600,000,000, more than a 32-bit int holds. A size the reader
    // cannot tell passes here and is left to the decoding below.
    if (size.isValid() && (!artwork_format::image_size_allowed(size.width(), size.height()) ||
                           qint64(size.width()) * size.height() * 4 > ScalableImage::MAX_PICTURE_BYTES)) {
        fail(tr("The picture is too large (%1 × %2 pixels).").arg(size.width()).arg(size.height()));
        return;
    }
    QImage const picture = reader.read();
    if (picture.isNull()) {
        // Most likely still being written.
        ScheduleRetry();
        return;
    }
    try {
        Import(description, picture);
    } catch (std::exception const& e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    // Only after Import has returned, as the layer then holds its own pixels.
    DeleteImportFiles();
}

void PluginPhotoshop::SetOnNewArtwork(std::function<void()> onNewArtwork)
{
    mOnNewArtwork = std::move(onNewArtwork);
}

// Failures leave by exception, which the caller turns into the warning and the deletion of the
// files.
void PluginPhotoshop::Import(QString const& description, QImage const& picture)
{
    int const w = picture.width();
    int const h = picture.height();
    LayerManager* layers = mpPainter->GetLayerManager();
    // Nothing to undo is taken as an artwork not yet worked on, which may be replaced by one
    // fitted to the picture.
    if (!mpPainter->GetActions()->CanUndo()) {
        Settings settings;
        unsigned const percent = settings.value(QStringLiteral("safe_boundary/size_percent"), 10).toUInt();
        // The margin is a percentage of the mean of width and height. A 1000 × 600 picture at 10
        // percent gives 800 × 0.1 = 80, so the canvas becomes 1160 × 760.
        auto const margin =
            static_cast<int>(static_cast<float>(w + h) * 0.5f * (static_cast<float>(percent) / 100.0f));
        mpPainter->SetupNewArtwork(
            w + 2 * margin, h + 2 * margin,
            [this, margin, layers] {
                mpPainter->GetCanvas()->mSafeBoundary = margin;
                layers->AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
            },
            false);
        if (mOnNewArtwork)
            mOnNewArtwork();
    }

    // Asked for only now, because the set-up above may have replaced the layers. An empty bitmap
    // layer is reused; anything else gets a new layer, so existing paint is not overwritten.
    auto* layer = dynamic_cast<LayerBitmap*>(layers->GetCurrentLayer());
    if (!layer || layer->GetType() != LayerType::BITMAP || !layer->GetImage()->IsTransparent()) {
        layer = mpPainter->GetLayersModel()->CreateNewLayer(LayerType::BITMAP, 0);
        if (!layer)
            throw std::runtime_error(tr("Unable to create a new layer.").toStdString());
    }

    // The name as the layers table's name column sets it, with its row refreshed.
    LayersModel* model = mpPainter->GetLayersModel();
    model->setData(model->index(layers->GetLayerPosition(layer->GetId()), LayersModel::NAME_COLUMN),
                   read_key_string(description, QStringLiteral("name"), QString()), Qt::EditRole);

    // NORMAL is what remains if FromName sets nothing.
    ColorMixMode::Enum mode = ColorMixMode::NORMAL;
    ColorMixMode::FromName(read_key_string(description, QStringLiteral("blendmode"), QString()).toStdString(),
                           mode);
    layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(mode);
    ParameterFloat* opacity = layer->mParameters.GetFloat(LayerParameterIds::OPACITY);
    float const value = read_key_real(description, QStringLiteral("opacity"), 1.0f);
    // Forces the file's value into the parameter's own range: below the minimum becomes the
    // minimum, above the maximum the maximum. A description without opacity starts from 1.
    opacity->SetOutputValue(value < opacity->GetValueMin() ? opacity->GetValueMin()
                                                           : std::min(value, opacity->GetValueMax()));
    layer->mParameters.GetBool(LayerParameterIds::VISIBLE)
        ->SetValue(read_key_bool(description, QStringLiteral("visibility"), true));

    // Centres the picture in the layer. For 1000 × 600 in 1160 × 760 the offset is 80, 80, which
    // is the margin computed above. In a layer smaller than the picture it turns negative: width
    // 800 gives -100.
    Image* image = layer->GetImage();
    qimage_to_image(picture, image, BoundingBox<int>{0, 0, -1, -1},
                    Coord2d<int>{(image->GetWidth() - w) / 2, (image->GetHeight() - h) / 2});
    mpPainter->ActionBitmapEnd();
    // Comes after the parameters and the pixels are set, so one recompositing takes in both.
    layers->RecompositeCurrentLayer();
}
