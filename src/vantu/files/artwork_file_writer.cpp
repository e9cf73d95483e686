#include "vantu/files/artwork_file.h"

#include "common/qt/atomic_file.h"
#include "common/qt/identity.h"
#include "common/qt/thread_base.h"
#include "vantu/brushes/strings.h"
#include "vantu/files/artwork_format.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/image.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/canvas.h"

#include <QFileDevice>
#include <QImage>
#include <QXmlStreamReader>

#include <libdeflate.h>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>
#include <zlib.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace artwork_format;

namespace {

// One encoded picture entry: the PNG's raw deflate stream, its CRC-32 and length.
struct EncodedEntry
{
    QString name;
    QByteArray deflated;
    quint32 crc = 0;
    qint64 size = 0;
    bool encoded = false;
    // The first and last rows that hold paint; none when first > last.
    int firstPainted = 0;
    int lastPainted = -1;
};

// A picture's cost must follow its paint, not the canvas: a run of transparent rows is a
// run of zero bytes (filter byte and pixels), written from the shared zero pieces.
// Shorter runs of transparent rows are deflated with their painted neighbours: each piece
// costs a flush and breaks the window.
constexpr std::size_t ZERO_RUN_MIN_BYTES = std::size_t(64) << 10;
// Bytes of one IDAT chunk at most.
constexpr std::size_t IDAT_CHUNK_BYTES = std::size_t(256) << 10;

struct CompressorFree
{
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// What one thread reuses from picture to picture.
class EncoderScratch
{
public:
    EncoderScratch()
    {
        if (deflateInit2(&mStream, PNG_DEFLATE_LEVEL, Z_DEFLATED, PNG_DEFLATE_WINDOW_BITS,
                         PNG_DEFLATE_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        mCompressor.reset(libdeflate_alloc_compressor(PNG_DEFLATE_LEVEL));
        if (!mCompressor) {
            deflateEnd(&mStream);
            throw std::bad_alloc();
        }
    }
    ~EncoderScratch() { deflateEnd(&mStream); }
    EncoderScratch(EncoderScratch const&) = delete;
    EncoderScratch& operator=(EncoderScratch const&) = delete;

    // Room for the filtered rows of one run, kept from picture to picture: a picture's cost
    // stays with its paint, not with fresh pages for the whole canvas.
    unsigned char* Rows(std::size_t bytes) { return Room(mRows, bytes); }

    // Appends the raw deflate of the bytes, not final, ended on a byte boundary.
    void DeflateOpen(unsigned char const* data, std::size_t size, QByteArray* out)
    {
        deflateReset(&mStream);
        mStream.next_in = const_cast<Bytef*>(data);
        std::size_t left = size;
        bool flushed = false;
        while (!flushed) {
            uInt const chunk = static_cast<uInt>(std::min<std::size_t>(left, std::size_t(1) << 26));
            mStream.avail_in = chunk;
            left -= chunk;
            int const flush = left == 0 ? Z_SYNC_FLUSH : Z_NO_FLUSH;
            std::size_t const room = deflateBound(&mStream, chunk) + 64;
            unsigned char* buffer = Room(mOut, room);
            do {
                mStream.next_out = buffer;
                mStream.avail_out = static_cast<uInt>(room);
                int const result = deflate(&mStream, flush);
                if (result != Z_OK && result != Z_BUF_ERROR)
                    throw std::runtime_error("deflate failed");
                Append(out, buffer, room - mStream.avail_out);
            } while (mStream.avail_in != 0 || mStream.avail_out == 0);
            flushed = left == 0;
        }
    }

    // Appends the raw deflate of the bytes as a whole stream, its last block final.
    void DeflateFinal(unsigned char const* data, std::size_t size, QByteArray* out)
    {
        std::size_t const bound = libdeflate_deflate_compress_bound(mCompressor.get(), size);
        unsigned char* buffer = Room(mOut, bound);
        std::size_t const written = libdeflate_deflate_compress(mCompressor.get(), data, size, buffer, bound);
        if (written == 0)
            throw std::runtime_error("deflate failed");
        Append(out, buffer, written);
    }

private:
    struct Buffer
    {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size = 0;
    };
    static unsigned char* Room(Buffer& buffer, std::size_t bytes)
    {
        if (bytes > buffer.size) {
            buffer.bytes.reset();
            buffer.bytes.reset(new unsigned char[bytes]);
            buffer.size = bytes;
        }
        return buffer.bytes.get();
    }
    static void Append(QByteArray* out, unsigned char const* data, std::size_t size)
    {
        if (size > static_cast<std::size_t>(std::numeric_limits<int>::max() - out->size()))
            throw std::bad_alloc();
        out->append(reinterpret_cast<char const*>(data), static_cast<int>(size));
    }

    z_stream mStream = {};
    std::unique_ptr<libdeflate_compressor, CompressorFree> mCompressor;
    Buffer mRows;
    Buffer mOut;
};

void put_be32(QByteArray* out, quint32 value)
{
    char const bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out->append(bytes, 4);
}

void put_chunk(QByteArray* png, char const* type, char const* data, std::size_t size)
{
    put_be32(png, static_cast<quint32>(size));
    png->append(type, 4);
    png->append(data, static_cast<int>(size));
    quint32 crc = libdeflate_crc32(0, type, 4);
    crc = libdeflate_crc32(crc, data, size);
    put_be32(png, crc);
}

// Premultiplied row to straight RGBA bytes with the Sub filter (the smallest pictures of the
// five filters on painted layers, and the cheapest but None), over the pixels from x0 to x1;
// the others are zero, so their filtered bytes are too, but for the pixel after x1.
void filter_row(unsigned char const* pixels, int width, int x0, int x1, unsigned char* out)
{
    out[0] = 1; // Sub
    unsigned char* row = out + 1;
    std::memset(row, 0, std::size_t(4) * static_cast<std::size_t>(width));
    unpremultiply_row(pixels + std::size_t(4) * static_cast<std::size_t>(x0), x1 - x0 + 1,
                      row + std::size_t(4) * static_cast<std::size_t>(x0));
    // Right to left, so each byte still sees its left neighbour's own value.
    std::size_t const first = std::size_t(4) * static_cast<std::size_t>(x0) + 4;
    std::size_t const end = std::size_t(4) * static_cast<std::size_t>(std::min(x1 + 1, width - 1)) + 4;
    for (std::size_t i = end; i-- > first;)
        row[i] = static_cast<unsigned char>(row[i] - row[i - 4]);
}

// Whether any pixel from x0 to x1 of the row has alpha.
bool row_has_alpha(unsigned char const* pixels, int x0, int x1)
{
    std::uint32_t any = 0;
    for (int x = x0; x <= x1; ++x) {
        std::uint32_t word;
        std::memcpy(&word, pixels + std::size_t(4) * static_cast<std::size_t>(x), 4);
        any |= word;
    }
    // Bytes red, green, blue, alpha: alpha is the fourth byte whatever the word's order.
    unsigned char bytes[4];
    std::memcpy(bytes, &any, 4);
    return bytes[3] != 0;
}

// The PNG of the image (straight RGBA, 8 bits a channel), with its painted rows. Rows outside
// the image's paint box are never read; transparent rows cost their share of the pieces.
QByteArray encode_png(Image const& image, int dpm, EncoderScratch& scratch, EncodedEntry* entry)
{
    int const width = image.GetWidth();
    int const height = image.GetHeight();
    std::size_t const rowBytes = 1 + std::size_t(4) * static_cast<std::size_t>(width);
    BoundingBox<int> box = image.IsKnownTransparent() ? BoundingBox<int>() : image.GetPaintBox();
    box.Clip(width, height);
    auto const* pixels = reinterpret_cast<unsigned char const*>(image.GetPixels());
    auto const pixelRow = [&](int y) {
        return pixels + std::size_t(4) * static_cast<std::size_t>(width) * y;
    };

    std::vector<char> painted(static_cast<std::size_t>(height), 0);
    if (!box.IsEmpty()) {
        for (int y = box.y0; y <= box.y1; ++y) {
            if (!row_has_alpha(pixelRow(y), box.x0, box.x1))
                continue;
            painted[static_cast<std::size_t>(y)] = 1;
            if (entry->lastPainted < entry->firstPainted)
                entry->firstPainted = y;
            entry->lastPainted = y;
        }
    }

    // Runs: long transparent runs from the pieces, the rest deflated row by row.
    struct Run
    {
        int y0, y1;
        bool zeros;
    };
    std::vector<Run> runs;
    std::size_t const minRows = std::max<std::size_t>(1, (ZERO_RUN_MIN_BYTES + rowBytes - 1) / rowBytes);
    for (int y = 0; y < height;) {
        int end = y;
        bool const isPainted = painted[static_cast<std::size_t>(y)] != 0;
        while (end + 1 < height && (painted[static_cast<std::size_t>(end + 1)] != 0) == isPainted)
            ++end;
        bool const zeros = !isPainted && static_cast<std::size_t>(end - y + 1) >= minRows;
        if (!zeros && !runs.empty() && !runs.back().zeros)
            runs.back().y1 = end;
        else
            runs.push_back(Run{y, end, zeros});
        y = end + 1;
    }

    ZeroPieces const& pieces = zero_pieces();
    QByteArray stream;
    stream.append("\x78\x9c", 2); // deflate, 32 KB window, default level
    quint32 adler = 1;
    bool finished = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run const& run = runs[i];
        std::size_t const bytes = rowBytes * static_cast<std::size_t>(run.y1 - run.y0 + 1);
        if (run.zeros) {
            std::size_t left = bytes;
            for (; left >= (std::size_t(1) << ZERO_PIECE_BITS); left -= std::size_t(1) << ZERO_PIECE_BITS)
                stream.append(pieces[ZERO_PIECE_BITS]);
            for (int k = ZERO_PIECE_BITS - 1; k >= 0; --k)
                if (left & (std::size_t(1) << k))
                    stream.append(pieces[static_cast<std::size_t>(k)]);
            // Zeros leave the first sum and add the first sum once a byte to the second.
            quint32 const a = adler & 0xffff;
            quint32 const b = static_cast<quint32>((((adler >> 16) & 0xffff) + (bytes % 65521) * a) % 65521);
            adler = (b << 16) | a;
            continue;
        }
        unsigned char* data = scratch.Rows(bytes);
        for (int y = run.y0; y <= run.y1; ++y) {
            unsigned char* out = data + rowBytes * static_cast<std::size_t>(y - run.y0);
            if (painted[static_cast<std::size_t>(y)])
                filter_row(pixelRow(y), width, box.x0, box.x1, out);
            else
                std::memset(out, 0, rowBytes);
        }
        adler = libdeflate_adler32(adler, data, bytes);
        // Only the stream's last part may end it: there the faster whole-buffer deflate serves.
        if (i + 1 == runs.size()) {
            scratch.DeflateFinal(data, bytes, &stream);
            finished = true;
        } else {
            scratch.DeflateOpen(data, bytes, &stream);
        }
    }
    if (!finished)
        stream.append("\x03\x00", 2); // an empty final block
    put_be32(&stream, adler);

    QByteArray png;
    png.reserve(stream.size() + 128 + stream.size() / static_cast<int>(IDAT_CHUNK_BYTES) * 12);
    png.append("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    put_be32(&header, static_cast<quint32>(width));
    put_be32(&header, static_cast<quint32>(height));
    header.append("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, adaptive filters, none interlaced
    put_chunk(&png, "IHDR", header.constData(), static_cast<std::size_t>(header.size()));
    QByteArray physical;
    put_be32(&physical, static_cast<quint32>(dpm));
    put_be32(&physical, static_cast<quint32>(dpm));
    physical.append('\x01'); // per metre
    put_chunk(&png, "pHYs", physical.constData(), static_cast<std::size_t>(physical.size()));
    for (std::size_t at = 0; at < static_cast<std::size_t>(stream.size()); at += IDAT_CHUNK_BYTES)
        put_chunk(&png, "IDAT", stream.constData() + at,
                  std::min(IDAT_CHUNK_BYTES, static_cast<std::size_t>(stream.size()) - at));
    put_chunk(&png, "IEND", "", 0);
    return png;
}

void encode_entry(Image const& image, EncoderScratch& scratch, int dpm, EncodedEntry* entry)
{
    QByteArray const png = encode_png(image, dpm, scratch, entry);
    entry->crc = libdeflate_crc32(0, png.constData(), static_cast<std::size_t>(png.size()));
    entry->size = png.size();
    // The archive's entry is deflated at the default level too, with the faster deflate.
    QByteArray deflated;
    scratch.DeflateFinal(reinterpret_cast<unsigned char const*>(png.constData()),
                         static_cast<std::size_t>(png.size()), &deflated);
    entry->deflated = deflated;
    entry->encoded = true;
}

// An entry of bytes as they are (the colour profile), deflated at the default level.
EncodedEntry bytes_entry(QString const& name, QByteArray const& bytes)
{
    std::unique_ptr<libdeflate_compressor, CompressorFree> const compressor(
        libdeflate_alloc_compressor(PNG_DEFLATE_LEVEL));
    if (!compressor)
        throw std::bad_alloc();
    auto const size = static_cast<std::size_t>(bytes.size());
    std::size_t const bound = libdeflate_deflate_compress_bound(compressor.get(), size);
    EncodedEntry entry;
    entry.name = name;
    entry.deflated.resize(static_cast<int>(bound));
    std::size_t const written =
        libdeflate_deflate_compress(compressor.get(), bytes.constData(), size, entry.deflated.data(), bound);
    if (written == 0)
        throw std::runtime_error("deflate failed");
    entry.deflated.truncate(static_cast<int>(written));
    entry.crc = libdeflate_crc32(0, bytes.constData(), size);
    entry.size = bytes.size();
    entry.encoded = true;
    return entry;
}

class XmlText
{
public:
    void Line(int depth, QByteArray const& text)
    {
        mText.append(QByteArray(depth, '\t'));
        mText.append(text);
        mText.append('\n');
    }
    QByteArray const& Text() const { return mText; }

private:
    QByteArray mText;
};

QByteArray attr(char const* name, QByteArray const& value)
{
    return QByteArray(" ") + name + "='" + value + "'";
}
QByteArray attr(char const* name, float value)
{
    return attr(name, QByteArray::fromStdString(artwork_real_to_string(value)));
}
QByteArray attr(char const* name, int value)
{
    return attr(name, QByteArray::number(value));
}
QByteArray flag(char const* name, bool value)
{
    return attr(name, QByteArray(value ? "1" : "0"));
}
QByteArray colour(char const* name, QColor const& c)
{
    return attr(name, c.name(QColor::HexRgb).toLatin1());
}

QByteArray blend_name(int mode)
{
    char const* name =
        ColorMixMode::IsValid(mode) ? ColorMixMode::GetName(static_cast<ColorMixMode::Enum>(mode)) : nullptr;
    return QByteArray(name ? name : "NORMAL");
}

// A parameter's value text: reals in their shortest exact form, the rest as they write it.
QByteArray parameter_value(Parameter const* parameter)
{
    if (auto const* f = dynamic_cast<ParameterFloat const*>(parameter))
        return QByteArray::fromStdString(artwork_real_to_string(f->GetValue()));
    return xml_escape(QString::fromStdString(parameter->ValueToString()));
}

template <class E>
void write_parameters(XmlText& xml, int depth, Parameters<E> const& set)
{
    // By id, so that equal settings give equal files.
    std::map<int, Parameter const*> sorted;
    for (auto const& entry : set)
        if (entry.second)
            sorted[entry.first] = entry.second;
    for (auto const& entry : sorted)
        xml.Line(depth, "<param" + attr("name", xml_escape(QString::fromStdString(entry.second->GetName()))) +
                            attr("value", parameter_value(entry.second)) + "/>");
}

void write_mouse_position(XmlText& xml, char const* tag, Coord2d<float> const& p)
{
    xml.Line(5, QByteArray("<") + tag + attr("x", p.x) + attr("y", p.y) + "/>");
}

void write_path(XmlText& xml, EditorPath const& path)
{
    xml.Line(3, "<path" + attr("viewport_scale", path.mViewportScale) + ">");
    xml.Line(4, "<first_frame_string>");
    QByteArray particles;
    StringVec const& s = *path.mpFirstFrameString;
    for (int i = 0; i < StringVec::NUM_PARTICLES; ++i)
        particles += "<p" + attr("x", s.x[i]) + attr("y", s.y[i]) + attr("vx", s.vx[i]) +
                     attr("vy", s.vy[i]) + attr("m", s.m[i]) + "/>";
    xml.Line(5, particles);
    xml.Line(4, "</first_frame_string>");
    Mouse const& mouse = *path.mpFirstFrameMouse;
    xml.Line(4, "<first_frame_mouse" + flag("moved", mouse.moved) +
                    attr("button_pressed", mouse.button_pressed) + ">");
    write_mouse_position(xml, "pos", mouse.pos);
    write_mouse_position(xml, "pos_prev", mouse.pos_prev);
    write_mouse_position(xml, "pos_press", mouse.pos_press);
    write_mouse_position(xml, "pos_release", mouse.pos_release);
    xml.Line(4, "</first_frame_mouse>");
    xml.Line(4, "<string_seed>" + QByteArray::number(path.mStringSeed) + "</string_seed>");
    xml.Line(4, "<points>");
    QByteArray points;
    for (EditorPoint const& p : path.mPoints)
        points += "<p" + attr("x", p.x) + attr("y", p.y) + attr("pressure", p.pressure) +
                  attr("type", p.type) + flag("is_snap", p.is_snap) + flag("is_helper", p.is_helper) +
                  attr("mbut", p.mbut) + "/>";
    xml.Line(5, points);
    xml.Line(4, "</points>");
    EditorPathPaintParams const& params = path.mPaintParams;
    xml.Line(4, "<paint_params>");
    xml.Line(5, "<brush>");
    write_parameters(xml, 6, params.mBrushParameters);
    xml.Line(5, "</brush>");
    xml.Line(5, "<strings>");
    write_parameters(xml, 6, params.mStringsParameters);
    xml.Line(5, "</strings>");
    if (params.mUseGradient) {
        xml.Line(5, "<palette type='gradient'>");
        Gradient const& g = params.mGradient;
        xml.Line(6, "<gradient" + flag("usetime", g.mUseTime) + attr("timeval", g.mTime) + ">");
        for (int i = 0; i < Gradient::NUM_COLORS; ++i) {
            bool const active =
                i < static_cast<int>(g.mActive.size()) && g.mActive[static_cast<std::size_t>(i)];
            QColor const c =
                i < static_cast<int>(g.mColors.size()) ? g.mColors[static_cast<std::size_t>(i)] : QColor();
            xml.Line(7, "<color" + flag("active", active) + colour("val", c) + "/>");
        }
        xml.Line(6, "</gradient>");
    } else {
        xml.Line(5, "<palette type='color'>");
        xml.Line(6, "<color" + colour("val", params.mBasicColor) + "/>");
    }
    xml.Line(5, "</palette>");
    xml.Line(4, "</paint_params>");
    xml.Line(3, "</path>");
}

void write_box_editor(XmlText& xml, char const* tag, BoundingBoxEditor const& box)
{
    xml.Line(3, QByteArray("<") + tag + attr("surface_scale", box.mSurfaceScale) +
                    attr("scale_x", box.mScaleX) + attr("scale_y", box.mScaleY) + "/>");
}

// What a reader may know of a layer's picture before decoding it (older readers ignore it):
// the rows that hold paint, "first last" or empty for none, and the CRC-32 of the picture
// entry they describe, so that a picture replaced since is not taken for what it says.
QByteArray picture_attributes(EncodedEntry const& entry)
{
    QByteArray const rows =
        entry.lastPainted < entry.firstPainted
            ? QByteArray()
            : QByteArray::number(entry.firstPainted) + ' ' + QByteArray::number(entry.lastPainted);
    return attr("painted_rows", rows) + attr("picture_crc", QByteArray::number(entry.crc, 16));
}

QByteArray artwork_xml(Canvas const& canvas, LayerManager const& layers,
                       std::vector<EncodedEntry> const& entries)
{
    std::size_t picture = 0;
    XmlText xml;
    QByteArray const version = QByteArray::number(get_version_number());
    xml.Line(0, "<?xml version='1.0' encoding='UTF-8'?>");
    xml.Line(0, "<vantu_painter_artwork" + attr("version", version) + attr("edition", QByteArray("desktop")) +
                    ">");
    xml.Line(1, "<canvas" + attr("width", canvas.GetWidth()) + attr("height", canvas.GetHeight()) +
                    attr("safe_boundary", canvas.mSafeBoundary) + "/>");
    xml.Line(1, "<layers>");
    for (int position = 0; position < layers.GetLayerCount(); ++position) {
        auto const* layer = dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(position));
        if (!layer)
            continue;
        QByteArray const common = attr("opacity", layer->mOpacity) + flag("visibility", layer->mVisible) +
                                  attr("blending_mode", blend_name(layer->mBlendMode));
        QByteArray const name = attr("name", xml_escape(QString::fromStdString(layer->mName)));
        QByteArray const pictureInfo = picture_attributes(entries.at(picture++));
        auto const* editable = dynamic_cast<LayerEditable const*>(layer);
        if (!editable) {
            Image const* image = layer->GetImage();
            xml.Line(2, "<layer" + attr("vantu_version", version) + attr("type", QByteArray("BITMAP")) +
                            attr("width", image->GetWidth()) + attr("height", image->GetHeight()) + common +
                            attr("filename", "layer" + QByteArray::number(position) + ".png") + name +
                            pictureInfo + "/>");
            continue;
        }
        xml.Line(2, "<layer" + attr("vantu_version", version) + attr("type", QByteArray("VECTOR")) + common +
                        name + pictureInfo + ">");
        if (editable->mpPath && !editable->mpPath->mPoints.empty()) {
            write_box_editor(xml, "bboxeditor", *editable->mpStrokeBoxEditor);
            write_box_editor(xml, "bboxeditor_firststring", *editable->mpStringBoxEditor);
            write_path(xml, *editable->mpPath);
        }
        xml.Line(2, "</layer>");
    }
    xml.Line(1, "</layers>");
    xml.Line(0, "</vantu_painter_artwork>");
    return xml.Text();
}

// The saved file must read back: every entry to its end (the CRC is checked as each
// entry closes) and a well-formed description.
bool archive_reads_back(QString const& path)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    bool xmlOk = false;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly))
            return false;
        bool const isXml = zip.getCurrentFileName() == QLatin1String(XML_ENTRY);
        QByteArray xml;
        for (;;) {
            qint64 const n = entry.read(chunk.data(), chunk.size());
            if (n < 0)
                return false;
            if (n == 0)
                break;
            if (isXml)
                xml.append(chunk.constData(), static_cast<int>(n));
        }
        entry.close();
        if (entry.getZipError() != UNZ_OK)
            return false;
        if (isXml) {
            QXmlStreamReader reader(xml);
            while (!reader.atEnd())
                reader.readNext();
            xmlOk = !reader.hasError();
        }
    }
    bool const walked = zip.getZipError() == UNZ_OK;
    zip.close();
    return walked && xmlOk;
}

// The archive's view of the file. The zip library frees its state when closing fails and
// frees it again when destroyed, so it never sees a failed write: the first failure is kept
// with its reason and the step it hit, later writes are dropped, and the save fails after
// the archive is closed.
class ArchiveDevice : public QIODevice
{
public:
    explicit ArchiveDevice(QFileDevice& file)
        : mFile(file)
    {
        open(QIODevice::WriteOnly);
    }

    bool isSequential() const override { return false; }
    bool seek(qint64 position) override
    {
        if (mFailure.empty() && !mFile.seek(position))
            Fail();
        return QIODevice::seek(position);
    }
    qint64 size() const override { return std::max(mSize, pos()); }

    // What is being written, for the message of a failure.
    char const* step = "Can not create the file";

    // Throws the first failure as "<step>: <reason>".
    void ThrowIfFailed() const
    {
        if (!mFailure.empty())
            throw std::runtime_error(mFailure);
    }
    // A failure the zip library reports itself (its own state, not the file's).
    [[noreturn]] void ThrowFailure() const
    {
        ThrowIfFailed();
        throw std::runtime_error(std::string(step) + ".");
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(char const* data, qint64 length) override
    {
        if (mFailure.empty() && mFile.write(data, length) != length)
            Fail();
        mSize = std::max(mSize, pos() + length);
        return length;
    }

private:
    void Fail()
    {
        std::string const reason = device_error_text(mFile);
        mFailure = std::string(step) + (reason.empty() ? std::string(".") : ": " + reason);
    }

    QFileDevice& mFile;
    qint64 mSize = 0;
    std::string mFailure;
};

void write_archive(QFileDevice& file, QByteArray const& xml, std::vector<EncodedEntry> const& entries)
{
    ArchiveDevice device(file);
    {
        QuaZip zip(&device);
        zip.setAutoClose(false);
        zip.setUtf8Enabled(true);
        zip.setFileNameCodec("UTF-8");
        zip.setCommentCodec("UTF-8");
        if (!zip.open(QuaZip::mdCreate))
            device.ThrowFailure();
        device.step = "Can not write xml to the file";
        {
            QuaZipFile entry(&zip);
            if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromLatin1(XML_ENTRY)), nullptr, 0,
                            Z_DEFLATED, Z_DEFAULT_COMPRESSION))
                device.ThrowFailure();
            if (entry.write(xml) != xml.size() || entry.getZipError() != ZIP_OK)
                device.ThrowFailure();
            entry.close();
            if (entry.getZipError() != ZIP_OK)
                device.ThrowFailure();
        }
        for (EncodedEntry const& encoded : entries) {
            QuaZipFile entry(&zip);
            QuaZipNewInfo info(encoded.name);
            info.uncompressedSize = static_cast<ulong>(encoded.size);
            device.step = "Can not add new image to the file";
            if (!entry.open(QIODevice::WriteOnly, info, nullptr, encoded.crc, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, true))
                device.ThrowFailure();
            device.step = "Can not write layer images to the file";
            if (entry.write(encoded.deflated) != encoded.deflated.size())
                device.ThrowFailure();
            entry.close();
            if (entry.getZipError() != ZIP_OK)
                device.ThrowFailure();
            // Nothing more to write once the file refused.
            device.ThrowIfFailed();
        }
        device.step = "Can not close the file";
        zip.setComment(QStringLiteral("Created in ") + get_application_title());
        zip.close();
        if (zip.getZipError() != ZIP_OK)
            device.ThrowFailure();
    }
    device.ThrowIfFailed();
}

} // namespace

std::string artwork_real_to_string(float value)
{
    // The six-digit general form where it reads back exactly, else the fewest digits that do.
    char text[64];
    for (int precision = 6; precision <= 9; ++precision) {
        auto const result =
            std::to_chars(text, text + sizeof(text), value, std::chars_format::general, precision);
        std::string const s(text, result.ptr);
        float back = 0.0f;
        auto const parsed = std::from_chars(s.data(), s.data() + s.size(), back);
        if (parsed.ec == std::errc() && (back == value || (std::isnan(back) && std::isnan(value))))
            return s;
    }
    auto const result = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 9);
    return std::string(text, result.ptr);
}

void ArtworkFile::SaveArtwork(QString const& path, QImage* buffer, QByteArray const& profile)
{
    Canvas* canvas = mpPainter->GetCanvas();
    LayerManager* layers = mpPainter->GetLayerManager();
    int const width = canvas->GetWidth();
    int const height = canvas->GetHeight();
    if (!buffer || buffer->isNull())
        throw std::bad_alloc();
    // A stale buffer (another size or format) must never be encoded.
    if (buffer->format() != QImage::Format_ARGB32)
        throw std::runtime_error(QString("Invalid image format (%1).").arg(buffer->format()).toStdString());
    if (buffer->width() != width || buffer->height() != height)
        throw std::runtime_error(QString("Invalid image size (%1 x %2).")
                                     .arg(buffer->width())
                                     .arg(buffer->height())
                                     .toStdString());

    // A repaint pass draws into a layer; wait for it to end so no half-drawn layer is stored.
    if (ThreadBase* thread = mpPainter->GetStrokeRepaintThreadBase())
        thread->wait();

    std::vector<EncodedEntry> entries;
    std::vector<Image const*> images;
    for (int position = 0; position < layers->GetLayerCount(); ++position) {
        if (auto const* layer = dynamic_cast<LayerBitmap const*>(layers->GetLayerAt(position))) {
            EncodedEntry entry;
            entry.name = QStringLiteral("layer%1.png").arg(position);
            entries.push_back(entry);
            images.push_back(layer->GetImage());
        }
    }
    EncodedEntry canvasEntry;
    canvasEntry.name = QString::fromLatin1(CANVAS_ENTRY);
    entries.push_back(canvasEntry);
    images.push_back(canvas->GetImage());

    int const dpm = dots_per_metre(canvas->mResolution);
    int const count = static_cast<int>(entries.size());
    int const threads = std::max(1, std::min(omp_get_max_threads(), count));
    // What each thread reuses from picture to picture, made by the thread that needs it.
    std::vector<std::unique_ptr<EncoderScratch>> scratch(static_cast<std::size_t>(threads));
    bool outOfMemory = false;
    try {
        zero_pieces();
    } catch (std::bad_alloc const&) {
        outOfMemory = true;
    }
    auto const sized = [&](Image const* image) {
        return image->GetWidth() == width && image->GetHeight() == height;
    };
    // Every layer never painted gives the same picture: it is encoded once.
    int firstUnpainted = -1;
    for (int i = 0; i < count && firstUnpainted < 0; ++i) {
        Image const* image = images[static_cast<std::size_t>(i)];
        if (image->IsKnownTransparent() && sized(image))
            firstUnpainted = i;
    }
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int turn = 0; turn < count; ++turn) {
        // The canvas first: it is painted wherever any layer is, the longest to encode.
        int const i = turn == 0 ? count - 1 : turn - 1;
        Image const* image = images[static_cast<std::size_t>(i)];
        if (i != firstUnpainted && firstUnpainted >= 0 && image->IsKnownTransparent() && sized(image))
            continue;
        try {
            std::unique_ptr<EncoderScratch>& own = scratch[static_cast<std::size_t>(omp_get_thread_num())];
            if (!own)
                own = std::make_unique<EncoderScratch>();
            // A picture of another size is left unencoded and fails the save below.
            if (sized(image))
                encode_entry(*image, *own, dpm, &entries[static_cast<std::size_t>(i)]);
        } catch (std::bad_alloc const&) {
#pragma omp atomic write
            outOfMemory = true;
        } catch (std::exception const&) {}
    }
    if (firstUnpainted >= 0) {
        EncodedEntry const& unpainted = entries[static_cast<std::size_t>(firstUnpainted)];
        for (int i = 0; i < count; ++i) {
            Image const* image = images[static_cast<std::size_t>(i)];
            if (i == firstUnpainted || !image->IsKnownTransparent() || !sized(image))
                continue;
            EncodedEntry& entry = entries[static_cast<std::size_t>(i)];
            QString const name = entry.name;
            entry = unpainted;
            entry.name = name;
        }
    }
    if (outOfMemory)
        throw std::bad_alloc();
    for (int i = 0; i < count; ++i)
        if (!entries[static_cast<std::size_t>(i)].encoded)
            throw std::runtime_error(i + 1 == count ? "Can not save canvas image."
                                                    : "Can not save layer image.");

    // The description says what each picture holds, so it follows them.
    QByteArray const xml = artwork_xml(*canvas, *layers, entries);
    if (!profile.isEmpty())
        entries.push_back(bytes_entry(QString::fromLatin1(PROFILE_ENTRY), profile));
    try {
        write_file_atomically(
            path, [&](QFileDevice& device) { write_archive(device, xml, entries); }, archive_reads_back);
    } catch (AtomicFileError const& e) {
        // Its text names the step and the system's reason.
        throw std::runtime_error(e.what());
    }
}
