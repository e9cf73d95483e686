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

#include <QBuffer>
#include <QFileDevice>
#include <QImage>
#include <QImageWriter>
#include <QXmlStreamReader>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>
#include <zlib.h>

#include <omp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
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

// Rows of the straight picture with any alpha.
void find_painted_rows(QImage const& picture, EncodedEntry* entry)
{
    for (int y = 0; y < picture.height(); ++y) {
        auto const* row = reinterpret_cast<QRgb const*>(picture.constScanLine(y));
        bool painted = false;
        for (int x = 0; x < picture.width() && !painted; ++x)
            painted = qAlpha(row[x]) != 0;
        if (!painted)
            continue;
        if (entry->lastPainted < entry->firstPainted)
            entry->firstPainted = y;
        entry->lastPainted = y;
    }
}

// Raw deflate at the archive's settings, so the entry can be stored as it is.
QByteArray raw_deflate(QByteArray const& data)
{
    z_stream stream = {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, PNG_DEFLATE_WINDOW_BITS,
                     PNG_DEFLATE_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    QByteArray out;
    out.resize(static_cast<int>(deflateBound(&stream, static_cast<uLong>(data.size()))));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int const result = deflate(&stream, Z_FINISH);
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

void encode_entry(Image const& image, QImage* scratch, int dpm, EncodedEntry* entry)
{
    // A layer never painted is transparent: reading it would bring in every page of a buffer
    // the system has not provided yet (on some systems even a read does).
    if (image.IsKnownTransparent()) {
        scratch->fill(Qt::transparent);
    } else {
        image_to_argb32(image, scratch);
        find_painted_rows(*scratch, entry);
    }
    scratch->setDotsPerMeterX(dpm);
    scratch->setDotsPerMeterY(dpm);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(*scratch))
            return;
    }
    entry->crc =
        static_cast<quint32>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<Bytef const*>(png.constData()),
                                   static_cast<uInt>(png.size())));
    entry->size = png.size();
    entry->deflated = raw_deflate(png);
    entry->encoded = true;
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

void ArtworkFile::SaveArtwork(QString const& path, QImage* buffer)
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
    // One scratch picture per thread; the caller's buffer is the first.
    std::vector<QImage> scratch(static_cast<std::size_t>(threads));
    // Every layer never painted gives the same picture: it is encoded once.
    int firstUnpainted = -1;
    for (int i = 0; i < count && firstUnpainted < 0; ++i) {
        Image const* image = images[static_cast<std::size_t>(i)];
        if (image->IsKnownTransparent() && image->GetWidth() == width && image->GetHeight() == height)
            firstUnpainted = i;
    }
    if (firstUnpainted >= 0)
        encode_entry(*images[static_cast<std::size_t>(firstUnpainted)], buffer, dpm,
                     &entries[static_cast<std::size_t>(firstUnpainted)]);
    bool outOfMemory = false;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int i = 0; i < count; ++i) {
        int const t = omp_get_thread_num();
        EncodedEntry& entry = entries[static_cast<std::size_t>(i)];
        if (i == firstUnpainted)
            continue;
        if (firstUnpainted >= 0 && images[static_cast<std::size_t>(i)]->IsKnownTransparent() &&
            images[static_cast<std::size_t>(i)]->GetWidth() == width &&
            images[static_cast<std::size_t>(i)]->GetHeight() == height) {
            QString const name = entry.name;
            entry = entries[static_cast<std::size_t>(firstUnpainted)];
            entry.name = name;
            continue;
        }
        try {
            QImage* target = buffer;
            if (t > 0) {
                QImage& own = scratch[static_cast<std::size_t>(t)];
                if (own.isNull())
                    own = QImage(width, height, QImage::Format_ARGB32);
                target = &own;
            }
            Image const* image = images[static_cast<std::size_t>(i)];
            if (target->isNull())
                throw std::bad_alloc();
            // A picture of another size is left unencoded and fails the save below.
            if (image->GetWidth() == width && image->GetHeight() == height)
                encode_entry(*image, target, dpm, &entry);
        } catch (std::bad_alloc const&) {
#pragma omp atomic write
            outOfMemory = true;
        } catch (std::exception const&) {}
    }
    if (outOfMemory)
        throw std::bad_alloc();
    for (int i = 0; i < count; ++i)
        if (!entries[static_cast<std::size_t>(i)].encoded)
            throw std::runtime_error(i + 1 == count ? "Can not save canvas image."
                                                    : "Can not save layer image.");

    // The description says what each picture holds, so it follows them.
    QByteArray const xml = artwork_xml(*canvas, *layers, entries);
    try {
        write_file_atomically(
            path, [&](QFileDevice& device) { write_archive(device, xml, entries); }, archive_reads_back);
    } catch (AtomicFileError const& e) {
        // Its text names the step and the system's reason.
        throw std::runtime_error(e.what());
    }
}
