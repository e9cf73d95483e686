#include "vantu/files/artwork_file.h"

#include "vantu/files/artwork_format.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/canvas.h"

#include "common/qt/qt_helpers.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QXmlStreamReader>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

using namespace artwork_format;

// One layer element as read, before any layer exists.
struct ScratchLayer
{
    bool vector = false;
    float opacity = 1.0f;
    bool visible = true;
    ColorMixMode::Enum mode = ColorMixMode::NORMAL;
    std::string name;
    std::unique_ptr<EditorPath> path;
    std::unique_ptr<BoundingBoxEditor> strokeBox;
    std::unique_ptr<BoundingBoxEditor> stringBox;
};

// One layer's pixels, decoded from its picture entries (premultiplied, the canvas's size),
// to be swapped into the layer made at that position.
struct LayerPicture
{
    int position = 0;
    std::unique_ptr<Image> image;
};

// Everything the first open step read and checked, kept for the second.
struct ArtworkReading
{
    QString path;
    qint64 fileSize = -1;
    QDateTime modified;
    int width = 0;
    int height = 0;
    int safeBoundary = 0;
    int layerCount = 0;
    // The resolution of the last layer picture that gives one; 0 when none does.
    float resolution = 0.0f;
    std::vector<ScratchLayer> layers;
    std::vector<LayerPicture> pictures;
};

namespace {

// Thrown inside the first step for a refused file; becomes the false result and its text.
struct Refusal
{
    QString message;
};

[[noreturn]] void refuse(QString const& message)
{
    throw Refusal{message};
}

// Reads the open entry to its end, at most cap bytes (counted while reading, whatever the
// header says); keep=false only checks it. The CRC is checked when the entry closes.
bool read_entry(QuaZipFile& entry, qint64 cap, bool keep, QByteArray* out, QString const& name,
                bool stopAtZero = false)
{
    if (entry.usize() > cap)
        refuse(QStringLiteral("The entry '%1' is too large.").arg(name));
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        qint64 const n = entry.read(chunk.data(), chunk.size());
        if (n < 0)
            refuse(QStringLiteral("The entry '%1' is damaged.").arg(name));
        if (n == 0)
            break;
        total += n;
        if (total > cap)
            refuse(QStringLiteral("The entry '%1' is too large.").arg(name));
        if (keep) {
            // The description counts only up to its first zero byte: keep nothing after it.
            auto const* z =
                stopAtZero
                    ? static_cast<char const*>(std::memchr(chunk.constData(), 0, static_cast<std::size_t>(n)))
                    : nullptr;
            int const zero = z ? static_cast<int>(z - chunk.constData()) : -1;
            out->append(chunk.constData(), zero >= 0 ? zero : static_cast<int>(n));
            if (zero >= 0)
                keep = false;
        }
    }
    entry.close();
    if (entry.getZipError() != UNZ_OK)
        refuse(QStringLiteral("The entry '%1' is damaged.").arg(name));
    return true;
}

// Depth and well-formedness in a streaming pass, before a DOM is built (deep nesting would
// overflow the DOM parser's stack).
void check_xml_shape(QByteArray const& xml)
{
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        QXmlStreamReader::TokenType const token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > MAX_XML_DEPTH)
            refuse(QStringLiteral("The artwork description is nested too deeply."));
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    if (reader.hasError())
        refuse(QStringLiteral("The artwork description is not well-formed: %1").arg(reader.errorString()));
}

QSize picture_size(QByteArray const& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.size();
}

} // namespace

ArtworkFile::ArtworkFile(PainterQtInterface* painter)
    : mpPainter(painter)
{}

ArtworkFile::~ArtworkFile() = default;
ArtworkFile::ArtworkFile(ArtworkFile const& other)
    : mpPainter(other.mpPainter)
{}
ArtworkFile& ArtworkFile::operator=(ArtworkFile const& other)
{
    mpPainter = other.mpPainter;
    mLastError.clear();
    mpReading.reset();
    return *this;
}

QString ArtworkFile::GetExtension()
{
    return QStringLiteral("vpa");
}

bool ArtworkFile::OpenArtworkEntry(QString const& path, QString const& name, QByteArray& out)
{
    QuaZip zip(path);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    try {
        for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
            if (zip.getCurrentFileName() != name)
                continue;
            QuaZipFile entry(&zip);
            if (!entry.open(QIODevice::ReadOnly))
                return false;
            qint64 const cap =
                name == QLatin1String(XML_ENTRY) ? MAX_XML_BYTES : MAX_IMAGE_BYTES + PNG_ENTRY_SLACK;
            QByteArray bytes;
            read_entry(entry, cap, true, &bytes, name);
            out = bytes;
        }
    } catch (Refusal const&) {
        return false;
    }
    bool const ok = zip.getZipError() == UNZ_OK;
    zip.close();
    return ok;
}

QPixmap ArtworkFile::LoadArtworkPreview(QString const& path)
{
    QByteArray bytes;
    if (!OpenArtworkEntry(path, QString::fromLatin1(CANVAS_ENTRY), bytes) || bytes.isEmpty())
        return QPixmap();
    QSize const size = picture_size(bytes);
    if (!image_size_allowed(size.width(), size.height()))
        return QPixmap();
    QPixmap pixmap;
    pixmap.loadFromData(bytes);
    return pixmap;
}

namespace {

// A layer picture entry the open reads: its index in the archive and its layer's position.
struct PictureEntry
{
    int index = 0;
    QString name;
    int position = 0;
    int dotsPerMetre = 0;
};

// A candidate found while walking the archive, before the layer count is known.
struct LayerEntry
{
    int index = 0;
    QString name;
    int number = 0;
    qint64 size = 0;
};

// The most a layer picture entry of a w × h canvas may inflate to: a PNG of the canvas's
// size stored without compression (4 bytes a pixel, a filter byte a row, block and chunk
// headers) and some room for text chunks. Honest files are far smaller.
qint64 layer_entry_cap(int width, int height)
{
    qint64 const raw = 4 * static_cast<qint64>(width) * height;
    return raw + raw / 64 + height + PNG_ENTRY_SLACK;
}

QString megabytes(std::int64_t bytes)
{
    return QString::number((bytes + (1 << 20) - 1) >> 20);
}

// The size a picture entry's header declares, read from the open entry; the rest is not
// inflated (invalid when the header is not a picture's).
QSize picture_header_size(QuaZipFile& entry)
{
    QImageReader reader(&entry);
    return reader.size();
}

// Decodes one picture entry into the layer's pixels: the header checked before the pixels
// are decoded, the picture drawn over what earlier entries of the position left, and the
// entry read to its end so that its CRC is checked. Throws Refusal, std::bad_alloc.
void decode_layer_entry(QuaZip& zip, PictureEntry& picture, int width, int height, Image* image)
{
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("The entry '%1' cannot be read.").arg(picture.name));
    QImageReader reader(&entry);
    QSize const size = reader.size();
    if (!size.isValid() || !image_size_allowed(size.width(), size.height()) ||
        static_cast<std::int64_t>(size.width()) * size.height() >
            MAX_PICTURE_CANVAS_RATIO * static_cast<std::int64_t>(width) * height)
        refuse(QStringLiteral("The layer picture '%1' has no supported size.").arg(picture.name));
    QImage decoded = reader.read();
    if (decoded.isNull())
        refuse(QStringLiteral("The picture of layer %1 cannot be decoded.").arg(picture.position));
    argb32_to_image(decoded, image);
    picture.dotsPerMetre = decoded.dotsPerMeterX();
    decoded = QImage();
    read_entry(entry, layer_entry_cap(width, height), false, nullptr, picture.name);
}

// Decodes the entries of the plan into one image per position, on up to `threads` threads,
// each with an archive of its own and the positions of its share in archive order. Throws
// the refusal of the first failing entry in archive order, or std::bad_alloc.
std::vector<LayerPicture> decode_layer_pictures(QString const& path, std::vector<PictureEntry>& plan,
                                                int layerCount, int width, int height, int threads)
{
    std::vector<int> slotOfPosition(static_cast<std::size_t>(layerCount), -1);
    std::vector<LayerPicture> pictures;
    for (PictureEntry const& entry : plan) {
        int& slot = slotOfPosition[static_cast<std::size_t>(entry.position)];
        if (slot < 0) {
            slot = static_cast<int>(pictures.size());
            pictures.emplace_back();
            pictures.back().position = entry.position;
        }
    }
    if (plan.empty())
        return pictures;
    threads = std::max(1, std::min(threads, static_cast<int>(pictures.size())));
    std::vector<QString> errors(plan.size());
    bool outOfMemory = false;
#pragma omp parallel num_threads(threads)
    {
        int const thread = omp_get_thread_num();
        int const count = omp_get_num_threads();
        try {
            QuaZip zip(path);
            zip.setFileNameCodec("UTF-8");
            if (!zip.open(QuaZip::mdUnzip))
                refuse(QStringLiteral("The file is not an artwork archive."));
            std::size_t next = 0;
            int index = 0;
            for (bool more = zip.goToFirstFile(); more && next < plan.size();
                 more = zip.goToNextFile(), ++index) {
                while (next < plan.size() && plan[next].index < index)
                    ++next;
                if (next == plan.size() || plan[next].index != index)
                    continue;
                PictureEntry& entry = plan[next];
                int const slot = slotOfPosition[static_cast<std::size_t>(entry.position)];
                if (slot % count != thread)
                    continue;
                try {
                    LayerPicture& picture = pictures[static_cast<std::size_t>(slot)];
                    if (!picture.image)
                        picture.image = std::make_unique<Image>(width, height);
                    decode_layer_entry(zip, entry, width, height, picture.image.get());
                } catch (Refusal const& refusal) {
                    errors[next] = refusal.message;
                    break;
                }
            }
        } catch (Refusal const& refusal) {
            // The archive itself: reported at the first entry this thread had to read.
            for (std::size_t i = 0; i < plan.size(); ++i) {
                if (slotOfPosition[static_cast<std::size_t>(plan[i].position)] % count == thread) {
                    errors[i] = refusal.message;
                    break;
                }
            }
        } catch (std::bad_alloc const&) {
#pragma omp atomic write
            outOfMemory = true;
        }
    }
    if (outOfMemory)
        throw std::bad_alloc();
    for (QString const& error : errors)
        if (!error.isEmpty())
            refuse(error);
    return pictures;
}

// The whole first step; throws Refusal for a refused file and std::runtime_error for a
// damaged stroke. Nothing but the description is inflated before the memory the listed
// layers need is known to be there; entries no layer reads are never inflated.
std::shared_ptr<ArtworkReading> read_artwork(QString const& path, ArtworkFile& file,
                                             PainterQtInterface* painter)
{
    auto reading = std::make_shared<ArtworkReading>();
    QFileInfo const info(path);
    if (!info.exists())
        refuse(QStringLiteral("The file does not exist."));
    if (!info.isFile())
        refuse(QStringLiteral("It is not a file."));
    reading->path = info.absoluteFilePath();
    reading->fileSize = info.size();
    reading->modified = info.lastModified();

    QuaZip zip(path);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip))
        refuse(QStringLiteral("The file is not an artwork archive."));

    // One walk: the description read (the last entry of that name wins), the preview's
    // header, and the names and declared sizes of the layer entries.
    QByteArray xml;
    bool haveXml = false;
    QSize previewSize;
    std::vector<LayerEntry> layerEntries;
    int index = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
        QuaZipFileInfo64 entryInfo;
        if (!zip.getCurrentFileInfo(&entryInfo))
            refuse(QStringLiteral("The archive is damaged."));
        QString const& name = entryInfo.name;
        int number = 0;
        if (name == QLatin1String(XML_ENTRY)) {
            QuaZipFile entry(&zip);
            if (!entry.open(QIODevice::ReadOnly))
                refuse(QStringLiteral("The entry '%1' cannot be read.").arg(name));
            xml.clear();
            read_entry(entry, MAX_XML_BYTES, true, &xml, name, true);
            haveXml = true;
        } else if (name == QLatin1String(CANVAS_ENTRY)) {
            QuaZipFile entry(&zip);
            previewSize = entry.open(QIODevice::ReadOnly) ? picture_header_size(entry) : QSize();
        } else if (layer_entry_number(name, &number)) {
            layerEntries.push_back({index, name, number, static_cast<qint64>(entryInfo.uncompressedSize)});
        }
    }
    if (zip.getZipError() != UNZ_OK)
        refuse(QStringLiteral("The archive is damaged."));
    zip.close();
    if (!haveXml || xml.isEmpty())
        refuse(QStringLiteral("The artwork description is missing."));
    int const zero = xml.indexOf('\0');
    if (zero >= 0)
        xml.truncate(zero);
    check_xml_shape(xml);
    QDomDocument document;
    if (!document.setContent(xml))
        refuse(QStringLiteral("The artwork description is not well-formed."));
    xml.clear();

    QDomElement const root = document.documentElement();
    QDomElement const canvas = root.firstChildElement(QStringLiteral("canvas"));
    if (canvas.isNull() || !canvas.hasAttribute(QStringLiteral("width")) ||
        !canvas.hasAttribute(QStringLiteral("height")))
        refuse(QStringLiteral("The canvas size is missing."));
    int width = string_to_int(canvas.attribute(QStringLiteral("width")), 0);
    int height = string_to_int(canvas.attribute(QStringLiteral("height")), 0);
    int const safeBoundary = string_to_int(canvas.attribute(QStringLiteral("safe_boundary")), 0);
    if (!image_size_allowed(width, height))
        refuse(QStringLiteral("The canvas size %1 x %2 is not supported.").arg(width).arg(height));
    QDomElement const layersElement = root.firstChildElement(QStringLiteral("layers"));
    if (layersElement.isNull())
        refuse(QStringLiteral("The layer list is missing."));

    // The preview wins over the canvas element; without a readable one the element stands.
    if (previewSize.isValid()) {
        if (!image_size_allowed(previewSize.width(), previewSize.height()))
            refuse(QStringLiteral("The preview size %1 x %2 is not supported.")
                       .arg(previewSize.width())
                       .arg(previewSize.height()));
        width = previewSize.width();
        height = previewSize.height();
    }
    if (safeBoundary < 0 || safeBoundary >= std::min(width, height) / 2.0)
        refuse(QStringLiteral("The safe boundary %1 does not fit the canvas.").arg(safeBoundary));
    reading->width = width;
    reading->height = height;
    reading->safeBoundary = safeBoundary;
    reading->layerCount = layersElement.childNodes().count();

    std::vector<QDomElement> accepted;
    std::vector<bool> isVector;
    for (QDomElement e = layersElement.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        QString const type = e.attribute(QStringLiteral("type"));
        bool const editable = type.compare(QLatin1String("vector"), Qt::CaseInsensitive) == 0;
        if (editable || type.compare(QLatin1String("bitmap"), Qt::CaseInsensitive) == 0) {
            accepted.push_back(e);
            isVector.push_back(editable);
        }
    }
    int const count = static_cast<int>(accepted.size());

    // The layers' memory, before any picture is inflated: every layer image (a picture is
    // decoded straight into the buffer its layer takes over) and the artwork's own buffers,
    // with a canvas-sized picture and its conversion in flight on each decoding thread.
    std::vector<PictureEntry> plan;
    for (LayerEntry const& entry : layerEntries)
        if (entry.number < count)
            plan.push_back({entry.index, entry.name, entry.number, 0});
    std::int64_t const needed = memory_budget::artwork_bytes(width, height, safeBoundary, count);
    std::int64_t const inFlight = plan.empty() ? 0 : 8 * static_cast<std::int64_t>(width) * height;
    std::int64_t const available = memory_budget::available_bytes();
    if (needed + inFlight > available)
        refuse(QStringLiteral("The artwork has too many layers for this computer's memory: %1 layers of %2 x "
                              "%3 need %4 MB, %5 MB are available.")
                   .arg(count)
                   .arg(width)
                   .arg(height)
                   .arg(megabytes(needed + inFlight))
                   .arg(megabytes(available)));
    qint64 const cap = layer_entry_cap(width, height);
    for (LayerEntry const& entry : layerEntries)
        if (entry.number < count && entry.size > cap)
            refuse(QStringLiteral("The entry '%1' is too large.").arg(entry.name));
    layerEntries.clear();

    // The layer elements into scratch objects.
    reading->layers.reserve(accepted.size());
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        QDomElement const& e = accepted[i];
        ScratchLayer layer;
        layer.vector = isVector[i];
        layer.opacity = artwork_string_to_real(e.attribute(QStringLiteral("opacity")), 1.0f);
        layer.visible = string_to_bool(e.attribute(QStringLiteral("visibility")), true);
        ColorMixMode::Enum mode = ColorMixMode::NORMAL;
        if (!ColorMixMode::FromName(e.attribute(QStringLiteral("blending_mode")).toStdString(), mode))
            mode = ColorMixMode::NORMAL;
        layer.mode = mode;
        layer.name = e.attribute(QStringLiteral("name")).toStdString();
        if (layer.vector) {
            layer.path = std::make_unique<EditorPath>(nullptr);
            file.ReadEditorPathElement(*layer.path, e.firstChildElement(QStringLiteral("path")));
            layer.strokeBox =
                std::make_unique<BoundingBoxEditor>(painter->GetMouseGui(), painter->GetViewport());
            layer.stringBox =
                std::make_unique<BoundingBoxEditor>(painter->GetMouseGui(), painter->GetViewport());
            ArtworkFile::ReadBoundingBoxEditorElement(*layer.strokeBox,
                                                      e.firstChildElement(QStringLiteral("bboxeditor")));
            ArtworkFile::ReadBoundingBoxEditorElement(
                *layer.stringBox, e.firstChildElement(QStringLiteral("bboxeditor_firststring")));
        }
        reading->layers.push_back(std::move(layer));
    }
    accepted.clear();
    document.clear();

    // As many decoding threads as the memory left holds pictures in flight.
    std::int64_t const perThread = std::max<std::int64_t>(1, inFlight);
    int const threads = static_cast<int>(
        std::min<std::int64_t>(omp_get_max_threads(), 1 + (available - needed - inFlight) / perThread));
    reading->pictures = decode_layer_pictures(path, plan, count, width, height, threads);
    for (PictureEntry const& entry : plan) {
        float dpi = 0.0f;
        if (resolution_from_dots_per_metre(entry.dotsPerMetre, &dpi))
            reading->resolution = dpi;
    }
    return reading;
}

} // namespace

bool ArtworkFile::ReadArtworkCanvasInfo(QString const& path, int* width, int* height, int* layerCount,
                                        int* safeBoundary)
{
    mLastError.clear();
    mpReading.reset();
    try {
        std::shared_ptr<ArtworkReading> reading = read_artwork(path, *this, mpPainter);
        *width = reading->width;
        *height = reading->height;
        *layerCount = reading->layerCount;
        *safeBoundary = reading->safeBoundary;
        mpReading = std::move(reading);
        return true;
    } catch (Refusal const& refusal) {
        mLastError = refusal.message;
        return false;
    }
}

bool ArtworkFile::LoadArtwork(QString const& path)
{
    mLastError.clear();
    std::shared_ptr<ArtworkReading> reading;
    reading.swap(mpReading);
    QFileInfo const info(path);
    if (!reading || reading->path != info.absoluteFilePath() || reading->fileSize != info.size() ||
        reading->modified != info.lastModified()) {
        // The file changed since the first step (or there was none): read it again.
        try {
            reading = read_artwork(path, *this, mpPainter);
        } catch (Refusal const& refusal) {
            mLastError = refusal.message;
            return false;
        }
    }

    LayerManager* layers = mpPainter->GetLayerManager();
    std::vector<LayerPicture*> pictureAt(reading->layers.size(), nullptr);
    for (LayerPicture& picture : reading->pictures)
        pictureAt[static_cast<std::size_t>(picture.position)] = &picture;
    // The layers are made and filled apart, then put in below the existing ones at once:
    // the listeners of the current layer run for the last one only.
    std::vector<std::unique_ptr<Layer>> created;
    created.reserve(reading->layers.size());
    int const first = layers->GetLayerCount();
    for (ScratchLayer& scratch : reading->layers) {
        std::unique_ptr<Layer> made = layers->CreateNewLayer(
            scratch.vector ? LayerType::VECTOR : LayerType::BITMAP, ColorAuc{0, 0, 0, 0});
        auto* layer = dynamic_cast<LayerBitmap*>(made.get());
        if (!layer)
            continue;
        if (auto* editable = dynamic_cast<LayerEditable*>(layer)) {
            *editable->mpPath = *scratch.path;
            editable->mpStrokeBoxEditor->mSurfaceScale = scratch.strokeBox->mSurfaceScale;
            editable->mpStrokeBoxEditor->mScaleX = scratch.strokeBox->mScaleX;
            editable->mpStrokeBoxEditor->mScaleY = scratch.strokeBox->mScaleY;
            editable->mpStringBoxEditor->mSurfaceScale = scratch.stringBox->mSurfaceScale;
            editable->mpStringBoxEditor->mScaleX = scratch.stringBox->mScaleX;
            editable->mpStringBoxEditor->mScaleY = scratch.stringBox->mScaleY;
        }
        layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(scratch.opacity);
        layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(scratch.visible);
        layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(scratch.mode);
        layer->mName = scratch.name;
        layer->UpdateParameters();
        // The decoded pixels become the layer's; its own untouched buffer goes at once, so
        // that no more than one layer's buffer is held twice.
        int const position = first + static_cast<int>(created.size());
        std::size_t const index = static_cast<std::size_t>(position - first);
        if (index < pictureAt.size() && pictureAt[index]) {
            std::unique_ptr<Image>& pixels = pictureAt[index]->image;
            Image* image = layer->GetImage();
            image->SwapPixels(*pixels);
            pixels.reset();
            image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
        }
        created.push_back(std::move(made));
    }
    layers->AddLayersAtBottom(std::move(created));
    reading->pictures.clear();
    if (reading->resolution > 0.0f)
        mpPainter->GetCanvas()->mResolution = reading->resolution;
    // One composite of the whole stack, once every layer is in.
    layers->RecompositeCurrentLayer();
    return true;
}
