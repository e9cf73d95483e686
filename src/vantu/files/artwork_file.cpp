#include "vantu/files/artwork_file.h"

#include "vantu/files/artwork_format.h"
#include "vantu/files/colour_profile.h"
#include "vantu/files/layer_picture_rows.h"
#include "vantu/files/png_picture.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"
#include "vantu/image/pixel_memory.h"
#include "vantu/image/qt/png_chunk_walk.h"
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

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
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
    // What the writer says of the layer's picture: the rows with paint (none when
    // firstPainted > lastPainted) of the entry with that CRC.
    bool pictureInfo = false;
    int firstPainted = 0;
    int lastPainted = -1;
    quint32 pictureCrc = 0;
};

// One layer's pixels, decoded from its picture entries (premultiplied, the canvas's size),
// to be swapped into the layer made at that position.
struct LayerPicture
{
    int position = 0;
    // Made with the first painted row: a picture without paint leaves its layer as new.
    std::unique_ptr<Image> image;
    // The rows written, and the granules of the buffer counted against the budget.
    std::vector<bool> paintedRows;
    std::vector<bool> granules;
    // Its pages come one at a time, not a huge page at a time.
    bool sparse = false;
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
    // The colour profile (the last entry of its name); empty for none.
    QByteArray profile;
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
// header says); keep=false only checks it, and may follow a decoder that read the start.
// The zip library checks the CRC only once it handed out the size the headers declare, so
// an entry that gave less (its data ends early) is refused here, whatever its CRC.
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
    // Everything the entry gave since it was opened, what a decoder read from it included.
    bool const whole = entry.pos() == entry.usize();
    entry.close();
    if (!whole || entry.getZipError() != UNZ_OK)
        refuse(QStringLiteral("The entry '%1' is damaged.").arg(name));
    return true;
}

QSize picture_size(QByteArray const& bytes)
{
    if (png_chunks_overrun(reinterpret_cast<unsigned char const*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size())))
        return QSize();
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
    mpStrokeDefaults.reset();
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
    // The entry's size and CRC as the archive gives them.
    qint64 size = 0;
    quint32 crc = 0;
    // The description vouches for the rows its paint lies in (none when firstPainted >
    // lastPainted): they say how the layer's memory comes; what is decoded is what counts.
    bool vouched = false;
    int firstPainted = 0;
    int lastPainted = -1;
};

// The memory system's small page.
constexpr std::size_t SMALL_PAGE = 4096;

// A candidate found while walking the archive, before the layer count is known.
struct LayerEntry
{
    int index = 0;
    QString name;
    int number = 0;
    qint64 size = 0;
    quint32 crc = 0;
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
    return QString::number(memory_budget::megabytes(bytes));
}

// The size a picture entry's header declares, read from the open entry; the rest is not
// inflated (invalid when the header is not a picture's).
QSize picture_header_size(QuaZipFile& entry)
{
    // The image library reads a PNG's chunks up to its pixels, allocating what each claims
    // before it reads it: they are read here first, as far as the entry holds them, and the
    // library reads its header from memory.
    if (is_png(entry)) {
        constexpr int HEAD_CAP = 64 << 20;
        QByteArray head = entry.read(8);
        for (;;) {
            QByteArray const header = entry.read(8);
            head += header;
            if (header.size() < 8 || head.size() > HEAD_CAP)
                return QSize();
            if (header.mid(4, 4) == "IDAT")
                break;
            auto const* p = reinterpret_cast<unsigned char const*>(header.constData());
            // The data and the checksum, read as the entry gives them.
            qint64 left =
                ((qint64(p[0]) << 24) | (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | qint64(p[3])) + 4;
            while (left > 0) {
                QByteArray const part = entry.read(std::min<qint64>(left, 1 << 16));
                if (part.isEmpty() || head.size() + part.size() > HEAD_CAP)
                    return QSize();
                head += part;
                left -= part.size();
            }
        }
        QBuffer buffer(&head);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        return reader.size();
    }
    QImageReader reader(&entry);
    return reader.size();
}

// What a layer holds besides its pixels, however large: the layer and its parameters, its
// thumbnail, its row in the layers table; an editable layer also its stroke and editors.
constexpr std::int64_t LAYER_OBJECT_BYTES = std::int64_t(24) << 10;
constexpr std::int64_t EDITABLE_LAYER_OBJECT_BYTES = std::int64_t(96) << 10;

// "200 layers of 3000 x 2000 need", "1 layer of 16 x 16 needs".
QString layers_need(int count, int width, int height)
{
    return (count == 1 ? QStringLiteral("%1 layer of %2 x %3 needs")
                       : QStringLiteral("%1 layers of %2 x %3 need"))
        .arg(count)
        .arg(width)
        .arg(height);
}

[[noreturn]] void refuse_memory(QString const& need, std::int64_t available, memory_budget::Limit bound)
{
    refuse(QStringLiteral("The artwork has too many layers for this computer's memory: %1%2")
               .arg(need, QString::fromStdString(memory_budget::memory_left(available, bound))));
}

// The canvas alone does not fit, whatever its layers.
[[noreturn]] void refuse_canvas(int width, int height, std::int64_t bytes, bool addressSpace,
                                std::int64_t available, memory_budget::Limit bound)
{
    refuse(QString::fromStdString(
        memory_budget::canvas_refusal(width, height, bytes, addressSpace, available, bound)));
}

// The header of the peak size of a picture the image library decodes whole: its pixels at
// the depth it decodes them to (8 bytes a pixel when it does not tell).
std::int64_t decoded_picture_bytes(QSize const& size, QImage::Format format)
{
    int const bits = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    return static_cast<std::int64_t>(size.width()) * size.height() * std::max(bits, 8) / 8;
}

// What the description says before anything is built per layer: the first `canvas` and
// `layers` children of the root, as the document reader finds them.
struct Description
{
    bool canvas = false;
    bool hasWidth = false;
    bool hasHeight = false;
    QString width;
    QString height;
    QString safeBoundary;
    bool layers = false;
    // The layer list's child nodes (elements, text, comments), and the elements that make
    // layers.
    int childNodes = 0;
    int bitmapLayers = 0;
    int editableLayers = 0;
};

enum class LayerKind
{
    NONE,
    BITMAP,
    EDITABLE,
};

LayerKind layer_kind(QXmlStreamAttributes const& attributes)
{
    QStringRef const type = attributes.value(QLatin1String("type"));
    if (type.compare(QLatin1String("vector"), Qt::CaseInsensitive) == 0)
        return LayerKind::EDITABLE;
    if (type.compare(QLatin1String("bitmap"), Qt::CaseInsensitive) == 0)
        return LayerKind::BITMAP;
    return LayerKind::NONE;
}

// One streaming pass over the description: depth (a document tree of deep nesting would
// overflow the stack) and well-formedness checked, the canvas and the layer list found, and
// each element of the list handed to onLayer at its start; onLayer may read it to its end.
void walk_description(QByteArray const& xml, Description* description,
                      std::function<void(QXmlStreamReader&)> const& onLayer)
{
    // Through a device, so that the text is decoded a block at a time, not all at once.
    QBuffer buffer;
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&buffer);
    int depth = 0;
    bool inLayers = false;
    bool lastWasText = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                if (++depth > MAX_XML_DEPTH)
                    refuse(QStringLiteral("The artwork description is nested too deeply."));
                if (depth == 2 && !description->canvas && reader.qualifiedName() == QLatin1String("canvas")) {
                    QXmlStreamAttributes const attributes = reader.attributes();
                    description->canvas = true;
                    description->hasWidth = attributes.hasAttribute(QLatin1String("width"));
                    description->hasHeight = attributes.hasAttribute(QLatin1String("height"));
                    description->width = attributes.value(QLatin1String("width")).toString();
                    description->height = attributes.value(QLatin1String("height")).toString();
                    description->safeBoundary = attributes.value(QLatin1String("safe_boundary")).toString();
                } else if (depth == 2 && !description->layers &&
                           reader.qualifiedName() == QLatin1String("layers")) {
                    description->layers = true;
                    inLayers = true;
                } else if (depth == 3 && inLayers) {
                    ++description->childNodes;
                    lastWasText = false;
                    onLayer(reader);
                    // Read to its end: its end tag is not seen here.
                    if (reader.isEndElement())
                        --depth;
                }
                break;
            case QXmlStreamReader::EndElement:
                if (depth == 2)
                    inLayers = false;
                lastWasText = false;
                --depth;
                break;
            case QXmlStreamReader::Characters:
                // The document reader drops white space between elements and joins text.
                if (depth == 2 && inLayers && !reader.isWhitespace()) {
                    if (!lastWasText)
                        ++description->childNodes;
                    lastWasText = true;
                }
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                if (depth == 2 && inLayers) {
                    ++description->childNodes;
                    lastWasText = false;
                }
                break;
            default:
                break;
        }
    }
    if (reader.hasError())
        refuse(QStringLiteral("The artwork description is not well-formed: %1").arg(reader.errorString()));
}

QDomElement element_from(QXmlStreamReader const& reader, QDomDocument& document)
{
    QDomElement element = document.createElement(reader.qualifiedName().toString());
    for (QXmlStreamAttribute const& attribute : reader.attributes())
        element.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
    return element;
}

// The element the reader stands at, with everything in it, as a document tree of its own
// (the stroke readers read trees); the reader is left at its end.
QDomElement mirror_element(QXmlStreamReader& reader, QDomDocument& document)
{
    QDomElement const top = element_from(reader, document);
    document.appendChild(top);
    QDomElement current = top;
    for (int depth = 1; depth > 0 && !reader.atEnd();) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                QDomElement const child = element_from(reader, document);
                current.appendChild(child);
                current = child;
                ++depth;
                break;
            }
            case QXmlStreamReader::EndElement:
                current = current.parentNode().toElement();
                --depth;
                break;
            case QXmlStreamReader::Characters:
                if (!reader.isWhitespace())
                    current.appendChild(document.createTextNode(reader.text().toString()));
                break;
            default:
                break;
        }
    }
    return top;
}

// One layer element, the reader at its start, into a scratch layer; the reader is left at
// its end. The boxes keep only their scales: they are no view's.
ScratchLayer read_scratch_layer(QXmlStreamReader& reader, LayerKind kind, ArtworkFile& file)
{
    QXmlStreamAttributes const attributes = reader.attributes();
    ScratchLayer layer;
    layer.vector = kind == LayerKind::EDITABLE;
    layer.opacity = artwork_string_to_real(attributes.value(QLatin1String("opacity")).toString(), 1.0f);
    layer.visible = string_to_bool(attributes.value(QLatin1String("visibility")).toString(), true);
    ColorMixMode::Enum mode = ColorMixMode::NORMAL;
    if (!ColorMixMode::FromName(attributes.value(QLatin1String("blending_mode")).toString().toStdString(),
                                mode))
        mode = ColorMixMode::NORMAL;
    layer.mode = mode;
    layer.name = attributes.value(QLatin1String("name")).toString().toStdString();
    bool crcRead = false;
    layer.pictureCrc = attributes.value(QLatin1String("picture_crc")).toUInt(&crcRead, 16);
    if (crcRead && attributes.hasAttribute(QLatin1String("painted_rows"))) {
        QVector<QStringRef> const rows =
            attributes.value(QLatin1String("painted_rows")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool firstRead = false;
        bool lastRead = false;
        if (rows.isEmpty()) {
            layer.pictureInfo = true;
        } else if (rows.size() == 2) {
            layer.firstPainted = rows[0].toInt(&firstRead);
            layer.lastPainted = rows[1].toInt(&lastRead);
            layer.pictureInfo =
                firstRead && lastRead && 0 <= layer.firstPainted && layer.firstPainted <= layer.lastPainted;
        }
    }
    if (!layer.vector) {
        reader.skipCurrentElement();
        return layer;
    }
    QDomDocument document;
    QDomElement const e = mirror_element(reader, document);
    layer.path = std::make_unique<EditorPath>(nullptr);
    file.ReadEditorPathElement(*layer.path, e.firstChildElement(QStringLiteral("path")));
    layer.strokeBox = std::make_unique<BoundingBoxEditor>(nullptr, nullptr);
    layer.stringBox = std::make_unique<BoundingBoxEditor>(nullptr, nullptr);
    ArtworkFile::ReadBoundingBoxEditorElement(*layer.strokeBox,
                                              e.firstChildElement(QStringLiteral("bboxeditor")));
    ArtworkFile::ReadBoundingBoxEditorElement(*layer.stringBox,
                                              e.firstChildElement(QStringLiteral("bboxeditor_firststring")));
    return layer;
}

// The memory the layer pictures take as they are decoded (the painted rows' pages and each
// decode's working buffers), against what the open may spend; shared by the decoding threads.
class PixelBudget
{
public:
    explicit PixelBudget(std::int64_t limit)
        : mLimit(limit)
    {}

    // False, with nothing taken, when the bytes are not there; from then on every Take fails.
    bool Take(std::int64_t bytes)
    {
        std::int64_t used = mUsed.load();
        do {
            if (mShort.load() || used + bytes > mLimit) {
                std::int64_t asked = mAsked.load();
                while (asked < used + bytes && !mAsked.compare_exchange_weak(asked, used + bytes)) {}
                mShort.store(true);
                return false;
            }
        } while (!mUsed.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void Give(std::int64_t bytes) { mUsed -= bytes; }
    bool IsShort() const { return mShort.load(); }
    // The most that was asked for when the budget ran short.
    std::int64_t Asked() const { return mAsked.load(); }

private:
    std::int64_t const mLimit;
    std::atomic<std::int64_t> mUsed{0};
    std::atomic<std::int64_t> mAsked{0};
    std::atomic<bool> mShort{false};
};

// The budget ran short while decoding.
struct ShortOfMemory
{};

// The pages a layer image holds once the columns x0 to x1 of the rows first to last are
// written (none when first > last), and whether they should come a page at a time rather than
// a huge page at a time: so when that at least halves what the rows bring in, as for a small
// picture on a large canvas.
struct LayerPages
{
    bool sparse = false;
    std::int64_t bytes = 0;
};

LayerPages layer_pages(int first, int last, int x0, int x1, int width, int height)
{
    if (first > last || first >= height || x0 > x1 || x0 >= width)
        return {};
    last = std::min(last, height - 1);
    x1 = std::min(x1, width - 1);
    std::int64_t const whole = 4 * static_cast<std::int64_t>(width) * height;
    std::int64_t const rowBytes = 4 * static_cast<std::int64_t>(width);
    std::int64_t const from = 4 * static_cast<std::int64_t>(x0);
    std::int64_t const to = 4 * (static_cast<std::int64_t>(x1) + 1);
    // The units the rows' parts fall in, each counted once: a row narrower than a unit may
    // share it with the next.
    auto touched = [&](std::int64_t unit) {
        std::int64_t units = 0;
        std::int64_t next = 0;
        for (std::int64_t y = first; y <= last; ++y) {
            std::int64_t const begin = std::max(next, (y * rowBytes + from) / unit);
            std::int64_t const end = (y * rowBytes + to - 1) / unit + 1;
            if (end > begin)
                units += end - begin;
            next = std::max(next, end);
        }
        return std::min(whole, units * unit);
    };
    auto const granule =
        static_cast<std::int64_t>(pixel_memory::resident_granule(static_cast<std::size_t>(whole)));
    auto const page = static_cast<std::int64_t>(SMALL_PAGE);
    std::int64_t const dense = touched(granule);
    if (granule <= page)
        return {false, dense};
    std::int64_t const sparse = touched(page);
    if (2 * sparse <= dense)
        return {true, sparse};
    return {false, dense};
}

// Receives one picture entry's rows into its layer's pixels: rows without paint are never
// written (the layer's pages stay unprovided; a layer without any stays as new), and of a
// painted row only its painted pixels, counted page by page as they are written. Throws
// Refusal for a picture of no supported size.
class LayerRows : public PictureRows
{
public:
    // stop, when requested, ends the rows as the budget does: a large layer's decode stops
    // within a row of the request.
    LayerRows(LayerPicture& picture, PictureEntry const& entry, int width, int height, PixelBudget& budget,
              DecodeStop const* stop)
        : mPicture(picture)
        , mEntry(entry)
        , mWidth(width)
        , mHeight(height)
        , mBudget(budget)
        , mpStop(stop)
    {}
    ~LayerRows() override { mBudget.Give(mWorking); }
    LayerRows(LayerRows const&) = delete;
    LayerRows& operator=(LayerRows const&) = delete;

    bool Header(int width, int height, std::int64_t workingBytes) override
    {
        if (!image_size_allowed(width, height) ||
            static_cast<std::int64_t>(width) * height >
                MAX_PICTURE_CANVAS_RATIO * static_cast<std::int64_t>(mWidth) * mHeight)
            refuse(QStringLiteral("The layer picture '%1' has no supported size.").arg(mEntry.name));
        if (!mBudget.Take(workingBytes))
            return false;
        mWorking = workingBytes;
        return true;
    }

    bool EmptyRow(int y, int count) override
    {
        if (mBudget.IsShort() || Stopped())
            return false;
        // Over what an earlier entry of this position painted, the row is cleared.
        if (!mPicture.paintedRows.empty() && mPicture.paintedRows[static_cast<std::size_t>(y)])
            std::memset(mPicture.image->GetPixels() + static_cast<std::size_t>(y) * mWidth, 0,
                        static_cast<std::size_t>(count) * 4);
        return true;
    }

    bool Row(int y, QRgb const* row, int count) override
    {
        int first = 0;
        while (first < count && qAlpha(row[first]) == 0)
            ++first;
        if (first == count)
            return EmptyRow(y, count);
        if (mBudget.IsShort() || Stopped())
            return false;
        int last = count - 1;
        while (qAlpha(row[last]) == 0)
            --last;
        bool const again = !mPicture.paintedRows.empty() && mPicture.paintedRows[static_cast<std::size_t>(y)];
        // A row painted before is written whole, so that nothing of the earlier one stays.
        if (again) {
            first = 0;
            last = count - 1;
        }
        if (!mPicture.image) {
            mPicture.image = std::make_unique<Image>(mWidth, mHeight);
            mPicture.paintedRows.assign(static_cast<std::size_t>(mHeight), false);
            // Rows the description vouches for say how much of the layer will be written;
            // a picture it does not vouch for may be any small part of it.
            // Its columns are taken to be those of this first painted row all the way down,
            // as a picture's paint lies (a patch, a stroke): the pages its rows will touch.
            bool const claimed = mEntry.vouched && mEntry.firstPainted <= mEntry.lastPainted;
            mPicture.sparse =
                !claimed ||
                layer_pages(mEntry.firstPainted, mEntry.lastPainted, first, last, mWidth, mHeight).sparse;
            if (mPicture.sparse)
                mPicture.image->AdviseSparse();
            else
                mPicture.image->AdviseDense(
                    BoundingBox<int>{0, mEntry.firstPainted, mWidth - 1, mEntry.lastPainted});
        }
        std::size_t const bytes = static_cast<std::size_t>(mWidth) * static_cast<std::size_t>(mHeight) * 4;
        std::size_t const granule = mPicture.sparse ? std::min<std::size_t>(SMALL_PAGE, bytes)
                                                    : pixel_memory::resident_granule(bytes);
        if (mPicture.granules.empty())
            mPicture.granules.assign((bytes + granule - 1) / granule, false);
        std::size_t const start = (static_cast<std::size_t>(y) * mWidth + first) * 4;
        std::size_t const end = (static_cast<std::size_t>(y) * mWidth + last + 1) * 4;
        for (std::size_t g = start / granule; g <= (end - 1) / granule; ++g) {
            if (mPicture.granules[g])
                continue;
            if (!mBudget.Take(static_cast<std::int64_t>(std::min(granule, bytes - g * granule))))
                return false;
            mPicture.granules[g] = true;
        }
        Image::Pixel* pixels = mPicture.image->GetPixelsInBox(BoundingBox<int>{first, y, last, y});
        premultiply_row(row + first, last - first + 1,
                        pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(mWidth) + first);
        mPicture.paintedRows[static_cast<std::size_t>(y)] = true;
        ++mPaintedRows;
        return true;
    }

    // Rows of this entry that held paint.
    int PaintedRows() const { return mPaintedRows; }
    bool Stopped() const { return mpStop && mpStop->Requested(); }

private:
    LayerPicture& mPicture;
    PictureEntry const& mEntry;
    int const mWidth;
    int const mHeight;
    PixelBudget& mBudget;
    DecodeStop const* mpStop;
    std::int64_t mWorking = 0;
    int mPaintedRows = 0;
};

// A picture the row reader does not take (another format, an interlaced PNG), decoded whole
// by the image library: budgeted from its header at the depth it decodes to, one at a time,
// and handed on in strips converted as they go.
PictureRowsResult read_whole_picture(QIODevice& device, int width, int height, PictureRows& rows,
                                     int* dotsPerMetre)
{
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> const lock(oneAtATime);
    if (png_chunks_overrun(device))
        return PictureRowsResult::DAMAGED;
    QImageReader reader(&device);
    QSize const size = reader.size();
    if (!size.isValid())
        refuse(QString());
    int const columns = std::min(size.width(), width);
    constexpr int STRIP = 64;
    std::int64_t const working = decoded_picture_bytes(size, reader.imageFormat()) +
                                 8 * static_cast<std::int64_t>(std::max(columns, 1)) * STRIP;
    if (!rows.Header(size.width(), size.height(), working))
        return PictureRowsResult::STOPPED;
    QImage const decoded = reader.read();
    if (decoded.isNull())
        return PictureRowsResult::DAMAGED;
    *dotsPerMetre = decoded.dotsPerMeterX();
    int const last = std::min(decoded.height(), height);
    for (int y = 0; y < last; y += STRIP) {
        QImage const strip =
            decoded.copy(0, y, columns, std::min(STRIP, last - y)).convertToFormat(QImage::Format_ARGB32);
        if (strip.isNull())
            throw std::bad_alloc();
        for (int i = 0; i < strip.height(); ++i)
            if (!rows.Row(y + i, reinterpret_cast<QRgb const*>(strip.constScanLine(i)), columns))
                return PictureRowsResult::STOPPED;
    }
    return PictureRowsResult::DONE;
}

// The resolution a picture gives when it names none: the image library's default.
int default_dots_per_metre()
{
    static int const dpm = QImage(1, 1, QImage::Format_ARGB32).dotsPerMeterX();
    return dpm;
}

// Pictures of this open found to hold no paint, kept whole while they are small: an entry of
// the same bytes holds none either, and needs no second inflating of its rows. An artwork's
// unpainted layers are written alike, so one is scanned where there are hundreds.
class TransparentPictures
{
public:
    static constexpr qint64 MAX_BYTES = 1 << 20;
    static constexpr std::size_t MAX_PICTURES = 8;

    // The resolution of a known picture of these bytes, or 0.
    int Find(quint32 crc, QByteArray const& bytes) const
    {
        std::lock_guard<std::mutex> const lock(mMutex);
        for (Known const& known : mKnown)
            if (known.crc == crc && known.bytes == bytes)
                return known.dotsPerMetre;
        return 0;
    }
    void Add(quint32 crc, QByteArray const& bytes, int dotsPerMetre)
    {
        std::lock_guard<std::mutex> const lock(mMutex);
        if (mKnown.size() < MAX_PICTURES)
            mKnown.push_back({crc, bytes, dotsPerMetre});
    }

private:
    struct Known
    {
        quint32 crc = 0;
        QByteArray bytes;
        int dotsPerMetre = 0;
    };
    mutable std::mutex mMutex;
    std::vector<Known> mKnown;
};

// Decodes one picture entry into its layer's pixels, row by row, drawn over what earlier
// entries of the position left, and reads the entry to its end so that its CRC is checked,
// whatever the description says of it. Throws Refusal, ShortOfMemory, std::bad_alloc.
void decode_layer_entry(QuaZip& zip, PictureEntry& entry, int width, int height, LayerPicture& picture,
                        PixelBudget& budget, TransparentPictures& transparent, DecodeStop const* stop)
{
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("The entry '%1' cannot be read.").arg(entry.name));
    // A small entry is read whole first (its CRC checked), and not decoded again when it is a
    // picture without paint already seen.
    QByteArray bytes;
    QBuffer buffer;
    bool const whole = entry.size <= TransparentPictures::MAX_BYTES;
    if (whole) {
        read_entry(file, TransparentPictures::MAX_BYTES, true, &bytes, entry.name);
        if (!picture.image) {
            int const known = transparent.Find(entry.crc, bytes);
            if (known > 0) {
                entry.dotsPerMetre = known;
                return;
            }
        }
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
    }
    QIODevice& device = whole ? static_cast<QIODevice&>(buffer) : file;
    auto reopen = [&] {
        if (whole) {
            buffer.seek(0);
            return;
        }
        file.close();
        if (!file.open(QIODevice::ReadOnly))
            refuse(QStringLiteral("The entry '%1' cannot be read.").arg(entry.name));
    };
    int dpm = 0;
    LayerRows rows(picture, entry, width, height, budget, stop);
    PictureRowsResult result = read_png_rows(device, width, height, rows, &dpm);
    // Read to its end (and its CRC checked) before it was decoded.
    bool readFirst = false;
    if (result == PictureRowsResult::NOT_TAKEN) {
        reopen();
        QIODevice* decoded = &device;
        // The image library's PNG reader allocates what each chunk claims: the chunks are
        // walked first, which a stream allows only once it is read into memory.
        if (!whole && is_png(file)) {
            read_entry(file, layer_entry_cap(width, height), true, &bytes, entry.name);
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            decoded = &buffer;
            readFirst = true;
        }
        try {
            result = read_whole_picture(*decoded, width, height, rows, &dpm);
        } catch (Refusal const& refusal) {
            if (!refusal.message.isEmpty())
                throw;
            refuse(QStringLiteral("The layer picture '%1' has no supported size.").arg(entry.name));
        }
    }
    // Only the budget and the user stop a read: any other stop must not leave a picture half
    // read. A read the user stopped ends quietly here; the caller sees the stop and drops all.
    if (result == PictureRowsResult::STOPPED && budget.IsShort())
        throw ShortOfMemory();
    if (result == PictureRowsResult::STOPPED && rows.Stopped())
        return;
    if (result != PictureRowsResult::DONE)
        refuse(QStringLiteral("The picture of layer %1 cannot be decoded.").arg(entry.position));
    entry.dotsPerMetre = dpm > 0 ? dpm : default_dots_per_metre();
    if (whole) {
        if (rows.PaintedRows() == 0)
            transparent.Add(entry.crc, bytes, entry.dotsPerMetre);
        return;
    }
    if (!readFirst)
        read_entry(file, layer_entry_cap(width, height), false, nullptr, entry.name);
}

// Decodes the entries of the plan into the layers' pixels, on up to `threads` threads, each
// with an archive of its own. A thread takes the next position no other has taken as it
// walks the archive, and decodes that position's entries in archive order: the work spreads
// by what it costs, and the pixels do not depend on the threads. Throws the refusal of the
// first failing entry in archive order, ShortOfMemory, or std::bad_alloc. Each entry decoded
// is reported to progress.
std::vector<LayerPicture> decode_layer_pictures(QString const& path, std::vector<PictureEntry>& plan,
                                                int layerCount, int width, int height, int threads,
                                                PixelBudget& budget, DecodeProgress const& progress,
                                                DecodeStop const* stop)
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
    std::unique_ptr<std::atomic<int>[]> owner(new std::atomic<int>[pictures.size()]);
    for (std::size_t i = 0; i < pictures.size(); ++i)
        owner[i].store(-1);
    TransparentPictures transparent;
    // One message per entry, and one for an archive a thread could not open.
    std::vector<QString> errors(plan.size() + 1);
    std::mutex archiveError;
    bool outOfMemory = false;
    int const entries = static_cast<int>(plan.size());
    std::atomic<int> decoded{0};
    if (progress)
        progress(0, entries);
#pragma omp parallel num_threads(threads)
    {
        int const thread = omp_get_thread_num();
        try {
            QuaZip zip(path);
            zip.setFileNameCodec("UTF-8");
            if (!zip.open(QuaZip::mdUnzip))
                refuse(QStringLiteral("The file is not an artwork archive."));
            std::size_t next = 0;
            int index = 0;
            for (bool more = zip.goToFirstFile(); more && next < plan.size() && !budget.IsShort();
                 more = zip.goToNextFile(), ++index) {
                while (next < plan.size() && plan[next].index < index)
                    ++next;
                if (next == plan.size() || plan[next].index != index)
                    continue;
                if (stop && stop->Requested())
                    break;
                PictureEntry& entry = plan[next];
                int const slot = slotOfPosition[static_cast<std::size_t>(entry.position)];
                int taker = -1;
                if (!owner[static_cast<std::size_t>(slot)].compare_exchange_strong(taker, thread) &&
                    taker != thread)
                    continue;
                try {
                    decode_layer_entry(zip, entry, width, height, pictures[static_cast<std::size_t>(slot)],
                                       budget, transparent, stop);
                } catch (Refusal const& refusal) {
                    errors[next] = refusal.message;
                    break;
                }
                if (progress)
                    progress(++decoded, entries);
            }
        } catch (Refusal const& refusal) {
            std::lock_guard<std::mutex> const lock(archiveError);
            errors.back() = refusal.message;
        } catch (ShortOfMemory const&) {
        } catch (std::bad_alloc const&) {
#pragma omp atomic write
            outOfMemory = true;
        }
    }
    throw_if_stopped(stop);
    if (outOfMemory)
        throw std::bad_alloc();
    if (budget.IsShort())
        throw ShortOfMemory();
    for (QString const& error : errors)
        if (!error.isEmpty())
            refuse(error);
    return pictures;
}

// The whole first step; throws Refusal for a refused file and std::runtime_error for a
// damaged stroke. Nothing but the description is inflated before the memory the listed
// layers need is known to be there, nothing is built per layer before it is known that the
// layers fit, and entries no layer reads are never inflated.
std::shared_ptr<ArtworkReading> read_artwork(QString const& path, ArtworkFile& file,
                                             DecodeProgress const& progress = {},
                                             DecodeStop const* stop = nullptr)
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
            // Room for what the header declares, so that the text is not moved as it grows.
            xml.reserve(static_cast<int>(
                std::min<qint64>(static_cast<qint64>(entryInfo.uncompressedSize), MAX_XML_BYTES)));
            read_entry(entry, MAX_XML_BYTES, true, &xml, name, true);
            haveXml = true;
        } else if (name == QLatin1String(CANVAS_ENTRY)) {
            QuaZipFile entry(&zip);
            previewSize = entry.open(QIODevice::ReadOnly) ? picture_header_size(entry) : QSize();
        } else if (name == QLatin1String(PROFILE_ENTRY)) {
            QuaZipFile entry(&zip);
            if (!entry.open(QIODevice::ReadOnly))
                refuse(QStringLiteral("The entry '%1' cannot be read.").arg(name));
            reading->profile.clear();
            read_entry(entry, MAX_COLOUR_PROFILE_BYTES, true, &reading->profile, name);
        } else if (layer_entry_number(name, &number)) {
            layerEntries.push_back(
                {index, name, number, static_cast<qint64>(entryInfo.uncompressedSize), entryInfo.crc});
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

    // The streaming pass: shape, canvas, and the layers counted, nothing kept per layer.
    Description description;
    walk_description(xml, &description, [&](QXmlStreamReader& reader) {
        LayerKind const kind = layer_kind(reader.attributes());
        description.bitmapLayers += kind == LayerKind::BITMAP;
        description.editableLayers += kind == LayerKind::EDITABLE;
    });
    if (!description.canvas || !description.hasWidth || !description.hasHeight)
        refuse(QStringLiteral("The canvas size is missing."));
    int width = string_to_int(description.width, 0);
    int height = string_to_int(description.height, 0);
    int const safeBoundary = string_to_int(description.safeBoundary, 0);
    if (!image_size_allowed(width, height))
        refuse(QString::fromStdString(memory_budget::size_refusal(width, height)));
    if (!description.layers)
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
    reading->layerCount = description.childNodes;
    int const count = description.bitmapLayers + description.editableLayers;

    // The layers' memory, before anything is built per layer. What they hold at once: the
    // artwork's own buffers and each layer's objects (and its pixels where a layer is small
    // enough to be cleared when made); a layer's pages come only with its paint, counted as
    // the pictures are decoded. Their whole address space counts against a limit of it.
    std::int64_t const layerBytes = 4 * static_cast<std::int64_t>(width) * height;
    std::int64_t const smallPixels =
        static_cast<std::int64_t>(pixel_memory::resident_granule(static_cast<std::size_t>(layerBytes))) >=
                layerBytes
            ? layerBytes
            : 0;
    std::int64_t const objects = description.bitmapLayers * LAYER_OBJECT_BYTES +
                                 description.editableLayers * EDITABLE_LAYER_OBJECT_BYTES;
    std::int64_t const canvasBytes = memory_budget::artwork_bytes(width, height, safeBoundary, 0);
    std::int64_t const held = canvasBytes + objects + count * smallPixels;
    memory_budget::Limit bound = memory_budget::Limit::MEMORY;
    std::int64_t const available = memory_budget::available_bytes(&bound);
    if (canvasBytes > available)
        refuse_canvas(width, height, canvasBytes, false, available, bound);
    if (held > available)
        refuse_memory(layers_need(count, width, height) + QStringLiteral(" %1 MB").arg(megabytes(held)),
                      available, bound);
    std::int64_t const mapped = memory_budget::artwork_bytes(width, height, safeBoundary, count) + objects;
    memory_budget::Limit addressBound = memory_budget::Limit::MEMORY;
    std::int64_t const addressSpace = memory_budget::address_space_bytes(&addressBound);
    if (canvasBytes > addressSpace)
        refuse_canvas(width, height, canvasBytes, true, addressSpace, addressBound);
    if (mapped > addressSpace)
        refuse_memory(layers_need(count, width, height) +
                          QStringLiteral(" %1 MB of address space").arg(megabytes(mapped)),
                      addressSpace, addressBound);

    std::vector<PictureEntry> plan;
    qint64 const cap = layer_entry_cap(width, height);
    for (LayerEntry const& entry : layerEntries) {
        if (entry.number >= count)
            continue;
        if (entry.size > cap)
            refuse(QStringLiteral("The entry '%1' is too large.").arg(entry.name));
        plan.push_back({entry.index, entry.name, entry.number, 0, entry.size, entry.crc});
    }
    layerEntries.clear();

    // The layer elements into scratch objects, in a second streaming pass.
    reading->layers.reserve(static_cast<std::size_t>(count));
    Description again;
    walk_description(xml, &again, [&](QXmlStreamReader& reader) {
        LayerKind const kind = layer_kind(reader.attributes());
        if (kind != LayerKind::NONE)
            reading->layers.push_back(read_scratch_layer(reader, kind, file));
    });
    xml.clear();

    // Where the description vouches for a picture (its entry is the one described, alone at
    // its position), its painted rows count at once. Every picture is decoded all the same,
    // and what it paints counts as it is decoded: a picture said to hold no paint may hold
    // some, and a damaged one must not pass as empty.
    std::vector<int> entriesAt(static_cast<std::size_t>(count), 0);
    for (PictureEntry const& entry : plan)
        ++entriesAt[static_cast<std::size_t>(entry.position)];
    std::int64_t vouched = 0;
    std::int64_t vouchedRows = 0;
    for (PictureEntry& entry : plan) {
        ScratchLayer const& layer = reading->layers[static_cast<std::size_t>(entry.position)];
        if (!layer.pictureInfo || layer.pictureCrc != entry.crc ||
            entriesAt[static_cast<std::size_t>(entry.position)] != 1)
            continue;
        entry.vouched = true;
        entry.firstPainted = layer.firstPainted;
        entry.lastPainted = layer.lastPainted;
        // Its columns are not known before it is decoded: at least a pixel a row is painted,
        // and at most the whole rows.
        vouched += layer_pages(layer.firstPainted, layer.lastPainted, 0, 0, width, height).bytes;
        vouchedRows += layer_pages(layer.firstPainted, layer.lastPainted, 0, width - 1, width, height).bytes;
    }
    if (held + vouched > available)
        refuse_memory(layers_need(count, width, height) +
                          QStringLiteral(" %1 MB").arg(megabytes(held + vouchedRows)),
                      available, bound);

    // The painted rows, page by page as they are decoded, against what is left.
    PixelBudget budget(available - held);
    try {
        reading->pictures = decode_layer_pictures(path, plan, count, width, height, omp_get_max_threads(),
                                                  budget, progress, stop);
    } catch (ShortOfMemory const&) {
        refuse_memory(layers_need(count, width, height) +
                          QStringLiteral(" more than %1 MB").arg(megabytes(held + budget.Asked())),
                      available, bound);
    }
    for (PictureEntry const& entry : plan) {
        float dpi = 0.0f;
        if (resolution_from_dots_per_metre(entry.dotsPerMetre, &dpi))
            reading->resolution = dpi;
    }
    return reading;
}

// Memory freed by a refused open goes back to the system instead of staying with the process.
void give_back_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

bool ArtworkFile::ReadArtworkCanvasInfo(QString const& path, int* width, int* height, int* layerCount,
                                        int* safeBoundary, DecodeProgress const& progress,
                                        DecodeStop const* stop)
{
    mLastError.clear();
    mpReading.reset();
    try {
        std::shared_ptr<ArtworkReading> reading = read_artwork(path, *this, progress, stop);
        *width = reading->width;
        *height = reading->height;
        *layerCount = reading->layerCount;
        *safeBoundary = reading->safeBoundary;
        mpReading = std::move(reading);
        return true;
    } catch (Refusal const& refusal) {
        mLastError = refusal.message;
        give_back_memory();
        return false;
    } catch (...) {
        give_back_memory();
        throw;
    }
}

QByteArray ArtworkFile::GetReadProfile() const
{
    return mpReading ? mpReading->profile : QByteArray();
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
            reading = read_artwork(path, *this);
        } catch (Refusal const& refusal) {
            mLastError = refusal.message;
            give_back_memory();
            return false;
        } catch (...) {
            give_back_memory();
            throw;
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
        // that no more than one layer's buffer is held twice. A picture without paint made
        // none: the layer stays as new, its pages never provided.
        int const position = first + static_cast<int>(created.size());
        std::size_t const index = static_cast<std::size_t>(position - first);
        if (index < pictureAt.size() && pictureAt[index] && pictureAt[index]->image) {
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
