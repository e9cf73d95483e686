/*
 * Builds the inputs the file tests open and the yardsticks they measure with. Archives, PSDs,
 * pictures and an ICC profile are put together byte by byte, so that a test can declare a size,
 * checksum or channel count the data does not have. Deflated feeds both WriteRawEntry and
 * ZlibZerosThen, which repeat one compressed mebibyte instead of compressing gigabytes. The larger
 * writers return lists that pair a path with the result expected of it. Further helpers paint,
 * open and digest artworks through a CoreStrokeFixture, run child processes and read the process's
 * memory figures from Linux.
 */
#include "files_test_support.h"

#include "psd_builder.h"

#include "support/test_env.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/source_loss.h"
#include "vantu/image/image.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>
#include <zlib.h>

#include <sys/resource.h>

using vz_stroke::CoreStrokeFixture;

namespace vz_files_test {

// The counter runs across names and calls for the life of the process: "a" and then "b" give "a-1"
// and "b-2", and asking for "a" again gives "a-3". Two tests in one process therefore don't share
// a folder by using the same name.
QString NewFolder(QString const& name)
{
    static int counter = 0;
    QString const path = vz_test::ScratchDir() + QStringLiteral("/%1-%2").arg(name).arg(++counter);
    QDir().mkpath(path);
    return path;
}

QString ScreenshotDir()
{
    QString const path = QStringLiteral(VZ_FILES_BUILD_DIR "/screenshots/files");
    QDir().mkpath(path);
    return path;
}

// A seed of the same target and name is replaced, so running the tests again leaves one copy of
// each. Whether the write worked is not passed on.
void WriteSeed(QString const& target, QString const& name, QByteArray const& bytes)
{
    QString const folder = QStringLiteral(VZ_FILES_BUILD_DIR "/fuzz_seeds/") + target;
    QDir().mkpath(folder);
    WriteFile(folder + QLatin1Char('/') + name, bytes);
}

// A file that can't be opened gives the same empty array as a file with nothing in it.
QByteArray ReadFile(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates an existing file first, so no tail of longer old contents stays behind; a short write
// counts as failure.
bool WriteFile(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

namespace {

// Raw deflate of the bytes, ended with flush: Z_FINISH for a whole stream; Z_FULL_FLUSH for
// blocks that end byte-aligned with the compressor reset, so that any number of copies
// followed by an empty final block is one valid stream.
QByteArray Deflated(QByteArray const& bytes, int level, int flush)
{
    z_stream stream = {};
    // Window bits of -15 ask for raw deflate, without zlib's header and checksum. Zip entries hold
    // exactly that, and ZlibZerosThen puts its own header and checksum around it.
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflate runs once below, with no loop to drain it, so the whole output must fit here. The 64
    // spare bytes leave room beyond the bound for the marker a flush adds.
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(bytes.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    // The array was sized for the worst case; total_out is what was really written.
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A mebibyte of zeros deflated into blocks that any number of copies can follow.
QByteArray const& deflated_zero_mebibyte()
{
    // Compressed on first use and kept, since both the archives and the zlib streams repeat it up
    // to thousands of times.
    static QByteArray const mebibyte = Deflated(QByteArray(1 << 20, '\0'), Z_BEST_COMPRESSION, Z_FULL_FLUSH);
    return mebibyte;
}

// Writes the entry in QuaZip's raw mode: the bytes handed over are already deflated, and the size
// and CRC in the entry's header are the ones given here, not ones QuaZip works out. That is what
// lets an entry state a wrong size or checksum.
bool WriteRawEntry(QuaZip& zip, RawEntry const& entry)
{
    QByteArray const& mebibyte = deflated_zero_mebibyte();
    // The CRC of one mebibyte of zeros, worked out once and then combined as often as an entry
    // needs it.
    static uLong const mebibyteCrc = [] {
        QByteArray const zeros(1 << 20, '\0');
        return crc32(0, reinterpret_cast<Bytef const*>(zeros.constData()), static_cast<uInt>(zeros.size()));
    }();
    QuaZipNewInfo info(entry.name);
    uLong crc = 0;
    // A count of zero megabytes above 0 wins over the entry's bytes, which are then ignored.
    if (entry.zeroMegabytes > 0) {
        info.uncompressedSize = static_cast<ulong>(entry.zeroMegabytes) << 20;
        // Extends the CRC by one mebibyte from the two checksums and the length alone. For 1024
        // rounds this gives the CRC of 1 GB of zeros without a gigabyte ever being in memory.
        // Starting from 0 is right because that is the CRC of no data.
        for (int i = 0; i < entry.zeroMegabytes; ++i)
            crc = crc32_combine(crc, mebibyteCrc, 1 << 20);
    } else {
        info.uncompressedSize = static_cast<ulong>(entry.bytes.size());
        crc = crc32(0, reinterpret_cast<Bytef const*>(entry.bytes.constData()),
                    static_cast<uInt>(entry.bytes.size()));
    }
    // The order matters when both are set: the given CRC replaces the computed one first, and the
    // damage then flips its lowest bit, so the stored value differs from the given one too.
    if (entry.crc)
        crc = *entry.crc;
    if (entry.damaged)
        crc ^= 1;
    // The lie is signed and added to the true size: -1 declares one byte fewer than the data
    // inflates to, 0 leaves the size honest. The sum is taken in a signed type so that a negative
    // lie works.
    info.uncompressedSize = static_cast<ulong>(static_cast<qint64>(info.uncompressedSize) + entry.sizeLie);
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, info, nullptr, static_cast<quint32>(crc), Z_DEFLATED,
                   Z_DEFAULT_COMPRESSION, true))
        return false;
    if (entry.zeroMegabytes > 0) {
        for (int i = 0; i < entry.zeroMegabytes; ++i)
            file.write(mebibyte);
        // Blocks ended by a full flush never carry the final-block flag, so without these two
        // bytes an inflater would reach the end of the data still expecting more.
        file.write(QByteArray("\x03\x00", 2)); // an empty final block
    } else {
        file.write(Deflated(entry.bytes, Z_DEFAULT_COMPRESSION, Z_FINISH));
    }
    file.close();
    // Asked after the close, so that an error while finishing the entry counts as well.
    return file.getZipError() == UNZ_OK;
}

} // namespace

// Assembles a zlib stream by hand: the two header bytes, the repeated zero blocks, the tail as the
// last block, then the Adler-32 of the uncompressed data. The tail is compressed by a fresh
// compressor, so it refers back to none of the zeros and can follow any number of them.
QByteArray ZlibZerosThen(int zeroMebibytes, QByteArray const& tail)
{
    QByteArray const& mebibyte = deflated_zero_mebibyte();
    QByteArray out("\x78\x9c", 2);
    // Adler-32 of no data is 1, not 0; a sum started from 0 would not match what an inflater
    // computes.
    uLong adler = adler32(0, nullptr, 0);
    uLong const zeros = [] {
        QByteArray const block(1 << 20, '\0');
        return adler32(adler32(0, nullptr, 0), reinterpret_cast<Bytef const*>(block.constData()), 1u << 20);
    }();
    for (int i = 0; i < zeroMebibytes; ++i) {
        out += mebibyte;
        // As with the CRC of the archive entries, the sum grows by a mebibyte from checksums and
        // length, without going over the zeros again.
        adler = adler32_combine(adler, zeros, 1 << 20);
    }
    // Z_FINISH sets the final-block flag, so the stream ends properly even when the tail is empty.
    out += Deflated(tail, Z_BEST_COMPRESSION, Z_FINISH);
    adler = adler32(adler, reinterpret_cast<Bytef const*>(tail.constData()), static_cast<uInt>(tail.size()));
    // The checksum goes out with its highest byte first, as zlib wants it: for no zeros and an
    // empty tail it is 1, written as 00 00 00 01.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((adler >> shift) & 0xff));
    return out;
}

// The plain entries go in first and the raw ones after them, each group in its given order, so a
// description among the plain entries precedes raw layer pictures. The first entry that can't be
// written ends the work with false, and the archive is then incomplete.
bool WriteZip(QString const& path, std::vector<Entry> const& entries, std::vector<RawEntry> const& raw,
              QString const& comment)
{
    QuaZip zip(path);
    // Set before any entry is added, since each entry's name is encoded as it is written.
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (Entry const& entry : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)))
            return false;
        file.write(entry.second);
        file.close();
    }
    for (RawEntry const& entry : raw)
        if (!WriteRawEntry(zip, entry))
            return false;
    if (!comment.isEmpty())
        zip.setComment(comment);
    // Closing writes the archive's central directory, so the error is read only afterwards.
    zip.close();
    return zip.getZipError() == 0;
}

bool WriteZip(QString const& path, std::vector<Entry> const& entries, QString const& comment)
{
    return WriteZip(path, entries, {}, comment);
}

// Each shape becomes one archive, returned with what opening it should give: a layer count and an
// empty cause where it should open, or -1 and the message where it should be refused. The archives
// are small on disk beside what their entries inflate to.
std::vector<HostileArtwork> WriteHostileArtworks(QString const& folder)
{
    // Both places of %1 take the same side, so the canvas is square. The arguments are filled in
    // before the layers are appended. xml(2000, 3) describes a canvas of 2000 x 2000 with three
    // bitmap layers that name no picture file.
    auto xml = [](int side, int layers) {
        return (QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>\n<vantu_painter_artwork><canvas "
                               "width='%1' height='%1'/><layers>")
                    .arg(side) +
                QString("<layer type='bitmap'/>").repeated(layers) + "</layers></vantu_painter_artwork>\n")
            .toUtf8();
    };
    // The range leaves out its end: gigabytes(3, 15, true) makes layer3.png to layer14.png, twelve
    // entries of 1024 MB each. With a description of three layers, numbered 0 to 2, those lie
    // beyond the layers.
    auto gigabytes = [](int from, int to, bool damaged) {
        std::vector<RawEntry> out;
        for (int i = from; i < to; ++i)
            out.push_back({QStringLiteral("layer%1.png").arg(i), QByteArray(), 1024, damaged});
        return out;
    };
    std::vector<RawEntry> notLayers;
    for (int i = 0; i < 40; ++i)
        notLayers.push_back({QStringLiteral("notes%1.bin").arg(i), QByteArray(), 1024, true});
    QByteArray const picture = Png(2000, 2000, qRgba(200, 30, 60, 255));
    // Four canvases of pixels each: 16 bits a channel (8 bytes a pixel decoded whole), and
    // 8 bits but four canvases wide.
    auto deepPicture = [] {
        // 4000 x 4000 at 8 bytes a pixel is 128 MB decoded, against 16 MB for a layer of the 2000
        // x 2000 canvas at 4 bytes. Eight of them held at once would take about 1 GB.
        QImage image(4000, 4000, QImage::Format_RGBA64);
        image.fill(QColor(30, 120, 200, 160));
        return PngOf(image);
    };
    auto eightLayers = [](QByteArray const& png) {
        std::vector<Entry> out;
        for (int i = 0; i < 8; ++i)
            out.emplace_back(QStringLiteral("layer%1.png").arg(i), png);
        return out;
    };
    // Takes the entries by value and puts the description in front, so that it is the first entry
    // of the archive.
    auto withXml = [](QByteArray const& description, std::vector<Entry> entries) {
        entries.insert(entries.begin(), Entry("artwork.xml", description));
        return entries;
    };
    // A million layers of 16 x 16 as the writer describes them (a description of 180 MB).
    QByteArray million =
        "<?xml version='1.0' encoding='UTF-8'?>\n<vantu_painter_artwork version='320'><canvas "
        "width='16' height='16' safe_boundary='0'/><layers>\n";
    // The description names a picture for each layer, but the shape that uses it holds artwork.xml
    // alone: the refusal has to come from the layer count and size, before any picture is looked
    // for.
    for (int i = 0; i < 1000000; ++i)
        million +=
            "\t\t<layer vantu_version='320' type='BITMAP' width='16' height='16' opacity='1' visibility='1' "
            "blending_mode='NORMAL' filename='layer" +
            QByteArray::number(i) + ".png' name='Layer " + QByteArray::number(i) + "'/>\n";
    million += "\t</layers>\n</vantu_painter_artwork>\n";
    QString const memory = QStringLiteral("The artwork has too many layers for this computer's memory: …");
    QString const canvas = QStringLiteral("The canvas is too large for this computer's memory: …");
    struct Shape
    {
        char const* name;
        std::vector<Entry> entries;
        std::vector<RawEntry> raw;
        int layers;
        QString cause;
    };
    // The sizes are chosen around the canvas. The 16 MB of zeros for a 2000 x 2000 layer, for one,
    // come near its 16,000,000 bytes of pixels, so its size alone gives nothing away. For 5,000
    // layers of 1000 x 1000 the pixels take 20,000,000,000 bytes, or 19073 MB of 1024 x 1024, a
    // little under the 19267 MB in the expected message; a change in what the reader counts per
    // layer changes that text.
    std::vector<Shape> const shapes = {
        {"an entry inflating to 1 GB, a canvas of 16384 x 16384",
         {{"artwork.xml", xml(16384, 1)}},
         gigabytes(0, 1, false),
         -1,
         canvas},
        {"three entries inflating to 1 GB each",
         {{"artwork.xml", xml(2000, 3)}},
         gigabytes(0, 3, false),
         -1,
         "The entry 'layer0.png' is too large."},
        {"twelve damaged 1 GB entries beyond the layers",
         {{"artwork.xml", xml(2000, 3)}, {"layer0.png", picture}},
         gigabytes(3, 15, true),
         3,
         ""},
        {"40 GB of damaged entries that are not layers",
         {{"artwork.xml", xml(2000, 1)}, {"layer0.png", picture}},
         notLayers,
         1,
         ""},
        {"an entry of its layer's size that is no picture",
         {{"artwork.xml", xml(2000, 1)}},
         {{"layer0.png", QByteArray(), 16, false}},
         -1,
         "The layer picture 'layer0.png' has no supported size."},
        {"a damaged layer picture",
         {{"artwork.xml", xml(2000, 1)}},
         {{"layer0.png", picture, 0, true}},
         -1,
         "The entry 'layer0.png' is damaged."},
        {"5,000 layers of 1000 x 1000",
         {{"artwork.xml", xml(1000, 5000)}},
         {},
         -1,
         "The artwork has too many layers for this computer's memory: 5000 layers of 1000 x 1000 need 19267 "
         "MB of "
         "address space, the process's address-space limit leaves …"},
        {"5,000 layers of 200 x 200", {{"artwork.xml", xml(200, 5000)}}, {}, 5000, ""},
        {"8 16-bit layer pictures of four canvases",
         withXml(xml(2000, 8), eightLayers(deepPicture())),
         {},
         8,
         ""},
        {"8 layer pictures four canvases wide",
         withXml(xml(2000, 8), eightLayers(Png(8000, 500, qRgba(90, 200, 40, 200)))),
         {},
         8,
         ""},
        {"a description of 1,000,000 layers of 16 x 16",
         {{"artwork.xml", million}},
         {},
         -1,
         "The artwork has too many layers for this computer's memory: 1000000 layers of 16 x 16 need …"},
    };
    std::vector<HostileArtwork> out;
    for (Shape const& shape : shapes) {
        // Numbered from 1 with two digits, 01.vpa to 11.vpa, because the shapes' names are
        // sentences and no good as file names.
        QString const path = folder + QStringLiteral("/%1.vpa").arg(out.size() + 1, 2, 10, QLatin1Char('0'));
        // One failed write gives an empty list, so that a test can't take part of the set for the
        // whole.
        if (!WriteZip(path, shape.entries, shape.raw))
            return {};
        out.push_back({shape.name, path, shape.layers, shape.cause});
    }
    return out;
}

// Keeps the archive's own order and reads each entry whole into memory. An archive that can't be
// opened and one with an entry that can't be opened both give an empty list, the latter dropping
// the entries read before it.
std::vector<Entry> ReadZip(QString const& path)
{
    std::vector<Entry> out;
    QuaZip zip(path);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip))
        return out;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        out.emplace_back(zip.getCurrentFileName(), file.readAll());
        file.close();
    }
    return out;
}

QByteArray PngOf(QImage const& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// The colour is taken as a raw ARGB32 pixel, alpha not multiplied in. The density goes into the
// file as well, for tests that read a resolution back.
QByteArray Png(int width, int height, QRgb fill, int dotsPerMetre)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(fill);
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    return PngOf(image);
}

QByteArray WideGamutProfile()
{
    return QColorSpace(QColorSpace::AdobeRgb).iccProfile();
}

// Lays out an ICC profile as a 128-byte header, a table of tags and the tags' data. The table and
// the data grow side by side, and the header comes last because it opens with the size of the
// whole.
QByteArray GreyProfile()
{
    // Highest byte first, as ICC files store numbers; each char() keeps the low eight bits of what
    // was shifted down.
    auto u32 = [](std::uint32_t v) {
        return QByteArray(1, char(v >> 24)) + char(v >> 16) + char(v >> 8) + char(v);
    };
    // 16.16 fixed point.
    auto s15 = [&u32](double v) { return u32(std::uint32_t(std::int32_t(std::lround(v * 65536.0)))); };
    // The D50 white in the form both the header and the white point tag need: 1.0 becomes 65536,
    // or 00 01 00 00, and 0.9642 becomes 63190.
    QByteArray const d50 = s15(0.9642) + s15(1.0) + s15(0.8249);
    QByteArray const name("Grey 2.2");
    // A description (its ASCII text, then empty Unicode and Macintosh forms), the white point, the
    // grey tone curve (gamma 2.2 in 8.8 fixed point) and a copyright.
    std::vector<std::pair<QByteArray, QByteArray>> const tags = {
        {"desc", "desc" + QByteArray(4, '\0') + u32(std::uint32_t(name.size() + 1)) + name +
                     QByteArray(1, '\0') + QByteArray(8, '\0') + QByteArray(3, '\0') + QByteArray(67, '\0')},
        {"wtpt", "XYZ " + QByteArray(4, '\0') + d50},
        {"kTRC", "curv" + QByteArray(4, '\0') + u32(1) + QByteArray::fromHex("02330000")},
        {"cprt", "text" + QByteArray(4, '\0') + "No copyright" + QByteArray(1, '\0')},
    };
    QByteArray table = u32(std::uint32_t(tags.size()));
    QByteArray data;
    // Offsets count from the start of the profile, so the data begins after the header, the 4-byte
    // tag count and 12 bytes for each tag: 128 + 4 + 48 = 180 with four tags.
    int const first = 128 + 4 + 12 * int(tags.size());
    for (auto const& [signature, body] : tags) {
        // The offset is taken before the body is appended, so it points at this tag's first byte,
        // and the size leaves out the padding. The description is 99 bytes at 180; padded to 100,
        // it puts the white point at 280.
        table += signature + u32(std::uint32_t(first + data.size())) + u32(std::uint32_t(body.size()));
        data += body;
        // Each tag has to start on a multiple of four bytes.
        while (data.size() % 4)
            data.append('\0');
    }
    int const size = 128 + table.size() + data.size();
    // Version 2.1, a display profile of the grey colour space over XYZ; no platform, flags, maker,
    // model, attributes or intent; the D50 illuminant.
    QByteArray header = u32(std::uint32_t(size)) + QByteArray(4, '\0') + QByteArray::fromHex("02100000") +
                        "mntr" + "GRAY" + "XYZ " + QByteArray(12, '\0') + "acsp" + QByteArray(24, '\0') +
                        QByteArray(4, '\0') + d50;
    // The fields above come to 80 bytes; the remaining 48 are zeros. The tag offsets rely on the
    // header being exactly 128 bytes long.
    header.append(QByteArray(128 - header.size(), '\0'));
    return header + table + data;
}

std::vector<BuiltResource> ResourcesBesideLayers()
{
    auto u32 = [](std::uint32_t v) {
        return QByteArray(1, char(v >> 24)) + char(v >> 16) + char(v >> 8) + char(v);
    };
    // Version 1, a grid every 16 pixels (in 1/32 pixel), a vertical guide at x 10 and a
    // horizontal one at y 7.5.
    QByteArray const guides =
        u32(1) + u32(16 * 32) + u32(16 * 32) + u32(2) + u32(10 * 32) + char(0) + u32(7 * 32 + 16) + char(1);
    // A Pascal string: the first byte is the length, 10 for "Night sky.", and must change with the
    // text.
    QByteArray const caption = QByteArray(1, char(10)) + "Night sky.";
    QByteArray const xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/"
        "02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
    return {
        {0x040F, {}, WideGamutProfile(), true},
        {0x0408, {}, guides, true},
        {0x03F0, "Caption", caption, true},
        {0x0424, {}, xmp, true},
        {0x040B, {}, "https://example.org/night", true},
        {0x040C, {}, QByteArray(40, '\x11'), false},
        {0x0421, {}, QByteArray(13, '\x22'), false},
    };
}

// Joins the blocks in the given order. Only id, data and name reach the file; the last field of a
// BuiltResource is left for the caller to use.
QByteArray ResourceBlocks(std::vector<BuiltResource> const& resources)
{
    QByteArray blocks;
    for (BuiltResource const& r : resources)
        blocks += PsdBuilder::Resource(r.id, r.data, r.name);
    return blocks;
}

// Writes small PSDs and PNGs of 40 x 30, each varying a plain picture in a known way, and returns
// them with the SourceLoss flags expected for it. Flags combine where two things are lost, as for
// a deep file with a mask. Some of the files are written as fuzz seeds too.
std::vector<SourceFile> WriteSourceFiles(QString const& folder)
{
    using L = PsdBuilder::Layer;
    using S = SourceLoss;
    QDir().mkpath(folder);
    // Opaque and as large as the canvas, so the ink above overlaps it and a change in how the ink
    // is blended shows.
    L const paper{"paper", 0, 0, 40, 30, {200, 180, 160, 255}};
    L const ink{"ink", 8, 4, 30, 24, {30, 60, 200, 160}};
    // Changes a copy, so each row of the table starts from the same untouched ink.
    auto with = [&ink](auto&& change) {
        L layer = ink;
        change(layer);
        return layer;
    };
    // Lies inside the ink's rectangle of 8, 4 to 30, 24, so it really hides some of the ink.
    BuiltMask const mask{10, 6, 28, 22};
    BuiltMask off = mask;
    off.disabled = true;
    // Layers are listed from the bottom up, so a group's end marker comes before its members and
    // the group's own record after them.
    L const groupEnd = PsdBuilder::GroupEnd();
    L const group{"Group", 0, 0, 0, 0, {}, "norm", 128, false, 2};
    PsdFormat deep;
    deep.depth = 16;
    PsdFormat grey;
    grey.grey = true;
    auto resources = [](QByteArray const& blocks, bool greyFile = false) {
        PsdFormat format;
        format.grey = greyFile;
        format.resources = blocks;
        return format;
    };
    // A block whose data runs past the section, after one that reads.
    QByteArray damaged =
        PsdBuilder::Resource(0x0424, "<x/>") + PsdBuilder::Resource(0x0422, QByteArray(8, 'e'));
    // The last block ends in its 8 bytes of data, with the length in the four bytes before them.
    // The ninth byte from the end is thus the low byte of the length: 8 becomes 100, far more than
    // is left.
    damaged[damaged.size() - 9] = char(100);
    using R = PsdBuilder;
    // The ink's channels, its red listed twice with other values.
    auto channel = [](unsigned value) {
        // 22 x 20 is the ink's own size, 30 - 8 by 24 - 4; another size would not fit the layer's
        // rectangle.
        return PsdBuilder::Channel(22, 20, PsdFormat(), [value](int, int) { return value; });
    };
    // Channel -1 is the transparency and 0 to 2 are red, green and blue. The values repeat the
    // ink's colour of 30, 60, 200 at 160, apart from the second red of 90.
    std::vector<std::pair<int, QByteArray>> const repeated = {
        {-1, channel(160)}, {0, channel(30)}, {1, channel(60)}, {2, channel(200)}, {0, channel(90)}};
    std::vector<std::pair<int, QByteArray>> const repeatedSame = {
        {-1, channel(160)}, {0, channel(30)}, {1, channel(60)}, {2, channel(200)}, {0, channel(30)}};
    // The composite's and each channel's ranges, for the layer and below it; the layer's darkest
    // quarter hidden.
    QByteArray const fullRanges = QByteArray::fromHex("0000ffff").repeated(10);
    // Each range is four bytes, two for the dark end and two for the light end. Bytes 0 to 7 are
    // the composite's pair, so 8 and 9 are the dark end of the first channel's range for the layer
    // itself. 0x40 in both shuts out the values 0 to 63 with a hard edge.
    QByteArray hiding = fullRanges;
    hiding[8] = char(0x40);
    hiding[9] = char(0x40);
    struct Psd
    {
        char const* name;
        std::vector<L> layers;
        PsdFormat format;
        unsigned lost;
    };
    // The last value of each row is the expected loss. Rows come in pairs where it helps, such as
    // a channel repeated with other values and with the same ones, so that both a missed loss and
    // a false one show.
    std::vector<Psd> const psds = {
        {"Plain.psd", {paper, ink}, {}, S::NONE},
        {"Grey.psd", {paper, ink}, grey, S::NONE},
        {"Masked.psd", {paper, with([&](L& l) { l.mask = mask; })}, {}, S::MASKS},
        {"Switched-off mask.psd", {paper, with([&](L& l) { l.mask = off; })}, {}, S::MASKS},
        {"Deep.psd", {paper, ink}, deep, S::DEPTH},
        {"Deep masked.psd", {paper, with([&](L& l) { l.mask = mask; })}, deep, S::DEPTH | S::MASKS},
        // At half opacity over layers that overlap: merged into one layer.
        {"Group.psd", {groupEnd, paper, ink, group}, {}, S::GROUPS},
        {"Clipped.psd", {paper, with([](L& l) { l.clipped = true; })}, {}, S::CLIPPING},
        {"Dissolve.psd", {paper, with([](L& l) { l.key = "diss"; })}, {}, S::BLEND_MODES},
        {"Overhang.psd", {paper, with([](L& l) { l.left = -6, l.right = 50; })}, {}, S::OUTSIDE_CANVAS},
        {"Type.psd",
         {paper, with([](L& l) { l.blocks = PsdBuilder::Block("TySh", QByteArray(8, '\0')); })},
         {},
         S::LAYER_KINDS},
        {"Vector mask.psd",
         {paper, with([](L& l) { l.blocks = PsdBuilder::Block("vmsk", QByteArray(8, '\0')); })},
         {},
         S::MASKS},
        // Its red channel twice, the second other than the first: one of them is dropped.
        {"Repeated channel.psd", {paper, with([&](L& l) { l.entries = repeated; })}, {}, S::EXTRA_CHANNELS},
        // The same again: nothing is lost with one of them.
        {"Repeated same channel.psd", {paper, with([&](L& l) { l.entries = repeatedSame; })}, {}, S::NONE},
        // At 40 % fill: drawn into the pixels, not written back.
        {"Fill opacity.psd",
         {paper, with([](L& l) { l.blocks = PsdBuilder::Block("iOpa", QByteArray::fromHex("66000000")); })},
         {},
         S::BLENDING},
        {"Blending ranges.psd", {paper, with([&](L& l) { l.ranges = hiding; })}, {}, S::BLENDING},
        {"Full blending ranges.psd", {paper, with([&](L& l) { l.ranges = fullRanges; })}, {}, S::NONE},
        // Written back as they were.
        {"Profile and guides.psd", {paper, ink}, resources(ResourceBlocks(ResourcesBesideLayers())), S::NONE},
        {"Unlinked layers.psd", {paper, ink}, resources(R::Resource(0x0402, QByteArray(4, '\0'))), S::NONE},
        // A grey file goes back grey while its layers are, its grey profile with it.
        {"Grey with a profile.psd",
         {paper, ink},
         resources(R::Resource(0x040F, GreyProfile()), true),
         S::NONE},
        // Tied to the layers as the file stores them.
        {"Layer comps.psd", {paper, ink}, resources(R::Resource(0x0429, QByteArray(16, 'c'))), S::RESOURCES},
        {"Linked layers.psd",
         {paper, ink},
         resources(R::Resource(0x0402, QByteArray::fromHex("00010001"))),
         S::RESOURCES},
        {"Damaged resources.psd", {paper, ink}, resources(damaged), S::RESOURCES},
    };
    std::vector<SourceFile> files;
    for (Psd const& psd : psds) {
        QByteArray const bytes = PsdBuilder::Build(40, 30, 72.0, psd.layers, psd.format);
        files.push_back({psd.name, folder + "/" + psd.name, psd.lost});
        WriteFile(files.back().path, bytes);
        // The shapes the other tests' seeds lack: blocks of layer kinds and of vector masks,
        // image resources.
        L const& top = psd.layers.back();
        // Looking at the last layer is enough because the rows change only that one. Files skipped
        // here are already written and in the result; only their seeds are left out.
        if (top.blocks.isEmpty() && top.entries.empty() && top.ranges.isEmpty() &&
            psd.format.resources.isEmpty())
            continue;
        // "Fill opacity.psd" becomes the seed "source_fill_opacity.psd".
        QString const seed = "source_" + QString(psd.name).toLower().replace(' ', '_');
        WriteSeed("fuzz_psd_read", seed, bytes);
        WriteSeed("fuzz_psd_records", seed, bytes);
    }
    // A saved selection: a fifth channel in the merged picture.
    QByteArray channels = PsdBuilder::Build(40, 30, 72.0, {paper, ink});
    // Bytes 12 and 13 of a PSD header hold the number of channels, highest byte first. The merged
    // picture is the last part of the file, so the bytes appended below lie where the fifth
    // channel is read.
    channels[13] = 5;
    channels.append(2 * 40 * 30, char(255));
    files.push_back({"Channels.psd", folder + "/Channels.psd", S::EXTRA_CHANNELS});
    WriteFile(files.back().path, channels);
    WriteSeed("fuzz_psd_read", "source_channels.psd", channels);
    WriteSeed("fuzz_psd_records", "source_channels.psd", channels);

    struct Picture
    {
        char const* name;
        QImage::Format format;
        unsigned lost;
    };
    for (Picture const& picture : {Picture{"Plain.png", QImage::Format_ARGB32, S::NONE},
                                   Picture{"Grey.png", QImage::Format_Grayscale8, S::NONE},
                                   Picture{"Deep.png", QImage::Format_RGBA64, S::DEPTH},
                                   Picture{"Deep grey.png", QImage::Format_Grayscale16, S::DEPTH}}) {
        QImage image(40, 30, picture.format);
        // The 16-bit values stay in range, at most 39 * 1600 + 7 = 62407 and 29 * 2100 + 3 =
        // 60903. A 16-bit value comes back from 8 bits unchanged only if it is a multiple of 257,
        // which the blue of 40000 is not, so each pixel of the deep colour picture has something
        // to lose.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                image.setPixelColor(x, y,
                                    QColor::fromRgba64(qRgba64(x * 1600 + 7, y * 2100 + 3, 40000, 65535)));
        files.push_back({picture.name, folder + "/" + picture.name, picture.lost});
        QByteArray const bytes = PngOf(image);
        WriteFile(files.back().path, bytes);
        if (picture.lost != S::NONE)
            WriteSeed("fuzz_picture_open", "source_" + QString(picture.name).toLower().replace(' ', '_'),
                      bytes);
    }
    return files;
}

// Describes the artwork as text, one line for the canvas and one for each layer, so that a failed
// comparison shows which layer and which property differ. Layer ids, the history count and the
// current layer are part of it, so two artworks that merely look alike may differ.
QString ArtworkDigest(CoreStrokeFixture& fixture)
{
    LayerManager& layers = fixture.GetLayerManager();
    Canvas* canvas = fixture.GetCore().Painter().GetCanvas();
    QString text = QStringLiteral("canvas %1x%2 b%3 r%4 history %5 current %6\n")
                       .arg(canvas->GetWidth())
                       .arg(canvas->GetHeight())
                       .arg(canvas->mSafeBoundary)
                       .arg(canvas->mResolution)
                       .arg(fixture.GetHistory().GetCount())
                       .arg(layers.GetCurrentLayerPosition());
    for (int position = 0; position < layers.GetLayerCount(); ++position) {
        // Each layer must be a LayerBitmap, since the result is used without a check.
        auto* layer = dynamic_cast<LayerBitmap*>(layers.GetLayerAt(position));
        Image const* image = layer->GetImage();
        // Takes the pixels as rows of four bytes a pixel with no gap between them; the hash covers
        // the whole layer.
        QByteArray const pixels(reinterpret_cast<char const*>(image->GetPixels()),
                                image->GetWidth() * image->GetHeight() * 4);
        auto* editable = dynamic_cast<LayerEditable*>(layer);
        text +=
            QStringLiteral("%1 id%2 t%3 '%4' o%5 v%6 m%7 points%8 %9\n")
                .arg(position)
                .arg(layer->GetId())
                .arg(layer->GetType())
                .arg(QString::fromStdString(layer->mName))
                .arg(layer->mOpacity)
                .arg(layer->mVisible)
                .arg(layer->mBlendMode)
                .arg(editable ? static_cast<int>(editable->mpPath->mPoints.size()) : -1)
                .arg(QString::fromLatin1(QCryptographicHash::hash(pixels, QCryptographicHash::Sha1).toHex()));
    }
    return text;
}

// Waits without a time limit, so the program must end by itself. Gives -1 when it can't be started
// or ends by a crash; in the second case the output is still filled in.
int RunProgram(QString const& program, QStringList const& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Opens in two steps: the canvas size is read first, because the new artwork must be set up at
// that size before layers can be loaded into it. On failure the reason goes to error if one is
// given.
bool OpenArtwork(CoreStrokeFixture& fixture, ArtworkFile& file, QString const& path, QString* error)
{
    int width = 0;
    int height = 0;
    int count = 0;
    int boundary = 0;
    if (!file.ReadArtworkCanvasInfo(path, &width, &height, &count, &boundary)) {
        if (error)
            *error = file.GetLastError();
        return false;
    }
    // Stays false if the load fails or the callback below is never run, so both count as a failed
    // open.
    CanvasCore& core = fixture.GetCore();
    bool loaded = false;
    core.SetupNewArtwork(
        width, height,
        [&] {
            // The boundary is set before the load, and parameter changes are switched off only
            // around it, so that the load's own changes are not announced one by one.
            core.Painter().GetCanvas()->mSafeBoundary = boundary;
            core.Painter().EnableParametersChanged(false);
            loaded = file.LoadArtwork(path);
            core.Painter().EnableParametersChanged(true);
        },
        false);
    if (!loaded && error)
        *error = file.GetLastError();
    return loaded;
}

namespace {

void PlayCanvasLine(CoreStrokeFixture& fixture, float x0, float y0, float x1, float y1)
{
    // The fixture plays input in screen coordinates, so points given on the canvas are converted
    // first.
    Coord2d<float> const a = fixture.ScreenFromCanvas(x0, y0);
    Coord2d<float> const b = fixture.ScreenFromCanvas(x1, y1);
    fixture.HoverTo(a.x, a.y);
    fixture.Play(vz_stroke::Line(a.x, a.y, b.x, b.y, 200));
    // Lets the stroke finish before the caller goes on to change the layers.
    fixture.RunUntilIdle(400);
}

void SetLayer(LayerBitmap* layer, float opacity, ColorMixMode::Enum mode)
{
    layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(opacity);
    layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(mode);
    layer->UpdateParameters();
}

} // namespace

// Gives a test something of each sort to keep: a stroke on the layer already there, an editable
// layer with a stroke of its own, and a translucent bitmap layer, the two added ones with names,
// opacities and blending modes other than the plain ones. Places are fractions of the canvas, so
// any size works: on 120 x 90 the first line runs from 24, 27 to 96, 54.
void PaintArtwork(CoreStrokeFixture& fixture)
{
    LayerManager& layers = fixture.GetLayerManager();
    Canvas* canvas = fixture.GetCore().Painter().GetCanvas();
    float const w = static_cast<float>(canvas->GetWidth());
    float const h = static_cast<float>(canvas->GetHeight());
    PlayCanvasLine(fixture, w * 0.2f, h * 0.3f, w * 0.8f, h * 0.6f);

    LayerEditable* editable = layers.AddNewEditableLayer();
    // Takes the layer at the last position, where the new one is expected, to the front; the glaze
    // then goes to position 1, just behind it.
    layers.MoveLayer(layers.GetLayerCount() - 1, 0);
    SetLayer(editable, 0.6f, ColorMixMode::SCREEN);
    editable->mName = "Strokes";
    PlayCanvasLine(fixture, w * 0.3f, h * 0.7f, w * 0.7f, h * 0.2f);

    LayerBitmap* glaze = layers.AddNewBitmapLayer(ColorAuc{200, 60, 40, 128});
    layers.MoveLayer(layers.GetLayerCount() - 1, 1);
    SetLayer(glaze, 0.8f, ColorMixMode::MULTIPLY);
    glaze->mName = "Glaze";
    layers.SetCurrentLayer(0);
    // Brings the composite up to date with the moves and settings, so that a canvas hash taken
    // next covers them.
    layers.RecompositeAll();
}

// Builds an artwork of many layers, some painted, saves it, and returns the resident memory in kB
// that the process used with the artwork open.
long WriteLayeredArtwork(CoreStrokeFixture& fixture, QString const& path, int width, int height, int layers,
                         int painted)
{
    CanvasCore& core = fixture.GetCore();
    LayerManager& stack = fixture.GetLayerManager();
    // Spreads the painted layers over the stack. With 10 layers and 3 painted the step is 3, so
    // layers 0, 3 and 6 are painted, and 9 is kept out by the second test in the loop. With none
    // painted that test fails for each layer; with more asked for than there are, the step is 1
    // and each is painted.
    int const every = std::max(1, layers / std::max(1, painted));
    core.SetupNewArtwork(
        width, height,
        [&] {
            // Made apart and put in at once, as the reader does: the layer that becomes
            // current is read once, not each of them in turn.
            std::vector<std::unique_ptr<Layer>> made;
            for (int i = 0; i < layers; ++i) {
                std::unique_ptr<LayerBitmap> layer = stack.MakeBitmapLayer(ColorAuc{0, 0, 0, 0});
                if (i % every == 0 && i / every < painted) {
                    // Diagonal strokes over most rows, each of those rows holding paint.
                    Image& image = *layer->GetImage();
                    Image::Pixel const colour{static_cast<unsigned char>(40 + i % 200), 60, 90, 200};
                    for (int y = height / 20; y < height - height / 20; ++y) {
                        // Each row moves on by 3 pixels and each layer by 37. The remainder leaves
                        // room for the stroke: at a width of 800, x is at most 699 and the 100
                        // pixels of paint end by 799.
                        int const x = (y * 3 + i * 37) % std::max(1, width - width / 8);
                        image.FillRectangle(x, y, std::min(width / 8, width - x), 1, colour);
                    }
                    // FillRectangle is followed by one marking of the whole image; the bounds
                    // include their last pixel, hence the - 1.
                    image.AddModifiedRect(BoundingBox<int>{0, 0, width - 1, height - 1});
                }
                made.push_back(std::move(layer));
            }
            stack.AddLayersAtBottom(std::move(made));
            stack.RecompositeAll();
        },
        false);
    // Measured before the save, so the memory the save itself takes is not in the figure.
    long const working = StatusKb("VmRSS:");
    ArtworkFile(&core.Painter()).SaveArtwork(path, core.Painter().GetQImageSaveWithSafeBoundary());
    return working;
}

// Runs this same test program again with a filter, so that a test can have limits or memory
// figures of its own process. Look at ended before exitCode: the exit code means something only
// once the child has finished, and a child that outlasts the four minutes is killed when the
// QProcess goes out of scope.
ChildRun RunTestChild(QString const& filter, QMap<QString, QString> const& variables)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child inherits the environment and the given variables replace those of the same name.
    // The arena limit is set after them, so it can't be overridden from here.
    for (auto it = variables.begin(); it != variables.end(); ++it)
        env.insert(it.key(), it.value());
    // One malloc arena a thread would reserve 64 MB of address space for each.
    env.insert("MALLOC_ARENA_MAX", "2");
    child.setProcessEnvironment(env);
    // Standard error goes straight to this process's own, so output holds standard output only.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
    ChildRun run;
    run.ended = child.waitForFinished(240000);
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = QString::fromUtf8(child.readAllStandardOutput());
    return run;
}

// Give the key with its colon, as in "VmRSS:", since it is matched as the start of a line. A line
// such as "VmRSS: 1234 kB" gives 1234; a key that isn't there, or a system without this file,
// gives -1.
long StatusKb(char const* key)
{
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray const& line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// On Linux, writing 5 here sets the process's peak resident size back to its current one, so that
// a later peak belongs to what ran in between. False means the peak still includes earlier work.
bool ResetPeakRss()
{
    QFile file("/proc/self/clear_refs");
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Fills with opaque pixels that compress badly. The same seed gives the same picture, so a test
// can make it again for comparison.
void FillWithNoise(Image& image, unsigned seed)
{
    auto* pixels = reinterpret_cast<unsigned char*>(image.GetPixels());
    int const count = image.GetWidth() * image.GetHeight();
    for (int i = 0; i < count; ++i) {
        unsigned char* p = pixels + i * 4;
        p[3] = 255;
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after a few steps, so bits 16 to 23 are
            // used. The multiplication wraps around at 32 bits, which unsigned arithmetic allows.
            p[c] = static_cast<unsigned char>(seed >> 16);
        }
    }
}

// GCC announces a sanitizer with a macro and Clang through __has_feature. That test sits in an #if
// of its own because a compiler without __has_feature could not parse it in the same condition.
bool SanitizedBuild()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// The highest resident size of this process, in kB on Linux; child processes are not counted.
long PeakRssKb()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace vz_files_test
