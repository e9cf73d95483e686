#include "vantu/files/artwork_file.h"

#include "vantu/files/artwork_format.h"
#include "vantu/image/color_mix_mode.h"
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

// One layer picture entry, decoded, in archive order.
struct LayerPicture
{
    int position = 0;
    QByteArray bytes;
    QImage image;
    int dotsPerMetre = 0;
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

// The whole first step; throws Refusal for a refused file and std::runtime_error for a
// damaged stroke.
std::shared_ptr<ArtworkReading> read_artwork(QString const& path, ArtworkFile& file,
                                             PainterQtInterface* painter)
{
    auto reading = std::make_shared<ArtworkReading>();
    QFileInfo const info(path);
    if (!info.isFile())
        refuse(QStringLiteral("The file does not exist."));
    reading->path = info.absoluteFilePath();
    reading->fileSize = info.size();
    reading->modified = info.lastModified();

    QuaZip zip(path);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip))
        refuse(QStringLiteral("The file is not an artwork archive."));

    // Walk 1: the description (the last entry of that name wins); its size bounds the rest.
    QByteArray xml;
    bool haveXml = false;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QString const name = zip.getCurrentFileName();
        if (name != QLatin1String(XML_ENTRY))
            continue;
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly))
            refuse(QStringLiteral("The entry '%1' cannot be read.").arg(name));
        xml.clear();
        read_entry(entry, MAX_XML_BYTES, true, &xml, name, true);
        haveXml = true;
    }
    if (zip.getZipError() != UNZ_OK)
        refuse(QStringLiteral("The archive is damaged."));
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

    // Walk 2: every other entry to its end; the preview's header may set the size.
    std::vector<std::pair<QString, QByteArray>> layerEntries;
    QByteArray preview;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QString const name = zip.getCurrentFileName();
        if (name == QLatin1String(XML_ENTRY))
            continue;
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly))
            refuse(QStringLiteral("The entry '%1' cannot be read.").arg(name));
        qint64 const cap = 4 * static_cast<qint64>(width) * height + PNG_ENTRY_SLACK;
        int number = 0;
        bool const isLayer = layer_entry_number(name, &number);
        bool const isPreview = name == QLatin1String(CANVAS_ENTRY);
        QByteArray bytes;
        read_entry(entry, cap, isLayer || isPreview, &bytes, name);
        if (isPreview)
            preview = bytes;
        else if (isLayer)
            layerEntries.emplace_back(name, bytes);
    }
    if (zip.getZipError() != UNZ_OK)
        refuse(QStringLiteral("The archive is damaged."));
    zip.close();

    // The preview wins over the canvas element; without a readable one the element stands.
    if (!preview.isEmpty()) {
        QSize const size = picture_size(preview);
        if (size.isValid()) {
            if (!image_size_allowed(size.width(), size.height()))
                refuse(QStringLiteral("The preview size %1 x %2 is not supported.")
                           .arg(size.width())
                           .arg(size.height()));
            width = size.width();
            height = size.height();
        }
    }
    if (safeBoundary < 0 || safeBoundary >= std::min(width, height) / 2.0)
        refuse(QStringLiteral("The safe boundary %1 does not fit the canvas.").arg(safeBoundary));
    reading->width = width;
    reading->height = height;
    reading->safeBoundary = safeBoundary;
    reading->layerCount = layersElement.childNodes().count();

    // The layer elements into scratch objects.
    std::int64_t const layerBytes = 4 * static_cast<std::int64_t>(width) * height;
    std::int64_t const memory = physical_memory_bytes();
    for (QDomElement e = layersElement.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        QString const type = e.attribute(QStringLiteral("type"));
        bool const isBitmap = type.compare(QLatin1String("bitmap"), Qt::CaseInsensitive) == 0;
        bool const isVector = type.compare(QLatin1String("vector"), Qt::CaseInsensitive) == 0;
        if (!isBitmap && !isVector)
            continue;
        if (static_cast<std::int64_t>(reading->layers.size() + 1) * layerBytes > memory)
            refuse(QStringLiteral("The artwork has too many layers for this computer's memory."));
        ScratchLayer layer;
        layer.vector = isVector;
        layer.opacity = artwork_string_to_real(e.attribute(QStringLiteral("opacity")), 1.0f);
        layer.visible = string_to_bool(e.attribute(QStringLiteral("visibility")), true);
        ColorMixMode::Enum mode = ColorMixMode::NORMAL;
        if (!ColorMixMode::FromName(e.attribute(QStringLiteral("blending_mode")).toStdString(), mode))
            mode = ColorMixMode::NORMAL;
        layer.mode = mode;
        layer.name = e.attribute(QStringLiteral("name")).toStdString();
        if (isVector) {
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

    // Layer pictures: only entries naming a layer that exists; sizes from the headers first.
    int const count = static_cast<int>(reading->layers.size());
    std::int64_t pictureBytes = 0;
    for (auto& entry : layerEntries) {
        int number = 0;
        layer_entry_number(entry.first, &number);
        if (number >= count)
            continue;
        QSize const size = picture_size(entry.second);
        if (!size.isValid() || !image_size_allowed(size.width(), size.height()) ||
            static_cast<std::int64_t>(size.width()) * size.height() >
                MAX_PICTURE_CANVAS_RATIO * static_cast<std::int64_t>(width) * height)
            refuse(QStringLiteral("The layer picture '%1' has no supported size.").arg(entry.first));
        pictureBytes += 4 * static_cast<std::int64_t>(size.width()) * size.height();
        if (pictureBytes + count * layerBytes > memory)
            refuse(QStringLiteral("The artwork's layer pictures do not fit this computer's memory."));
        LayerPicture picture;
        picture.position = number;
        picture.bytes = std::move(entry.second);
        reading->pictures.push_back(std::move(picture));
    }
    layerEntries.clear();

    // Decoding, in parallel.
    int const pictures = static_cast<int>(reading->pictures.size());
    bool outOfMemory = false;
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < pictures; ++i) {
        LayerPicture& picture = reading->pictures[static_cast<std::size_t>(i)];
        try {
            QBuffer buffer(&picture.bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            QImage image = reader.read();
            if (!image.isNull() && image.format() != QImage::Format_ARGB32)
                image = image.convertToFormat(QImage::Format_ARGB32);
            picture.image = image;
            picture.dotsPerMetre = image.dotsPerMeterX();
        } catch (std::bad_alloc const&) {
#pragma omp atomic write
            outOfMemory = true;
        }
        picture.bytes.clear();
    }
    if (outOfMemory)
        throw std::bad_alloc();
    for (LayerPicture const& picture : reading->pictures)
        if (picture.image.isNull())
            refuse(QStringLiteral("The picture of layer %1 cannot be decoded.").arg(picture.position));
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
    for (ScratchLayer& scratch : reading->layers) {
        int const position = layers->GetLayerCount();
        std::unique_ptr<Layer> created = layers->CreateNewLayer(
            scratch.vector ? LayerType::VECTOR : LayerType::BITMAP, ColorAuc{0, 0, 0, 0});
        if (!created)
            continue;
        layers->AddLayer(std::move(created), position);
        auto* layer = dynamic_cast<LayerBitmap*>(layers->GetLayerAt(position));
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
        layers->RecompositeLayer(layer);
    }

    Canvas* canvas = mpPainter->GetCanvas();
    for (LayerPicture& picture : reading->pictures) {
        if (auto* layer = dynamic_cast<LayerBitmap*>(layers->GetLayerAt(picture.position))) {
            argb32_to_image(picture.image, layer->GetImage());
            float dpi = 0.0f;
            if (resolution_from_dots_per_metre(picture.dotsPerMetre, &dpi))
                canvas->mResolution = dpi;
        }
        picture.image = QImage();
    }
    layers->RecompositeCurrentLayer();
    return true;
}
