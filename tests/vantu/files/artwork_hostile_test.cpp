// Damaged and hostile artwork files: refused in the first open step, before the current
// artwork is touched, without a crash or a large allocation.
#include "files_test_support.h"

#include "vantu/files/artwork_document.h"
#include "vantu/files/artwork_file.h"
#include "vantu/image/memory_budget.h"
#include "vantu/image/pixel_memory.h"
#include "vantu/layers/layer_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>
#include <zlib.h>

#include <sys/resource.h>

#include <iostream>
#include <random>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

QByteArray Xml(QString const& layers, QString const& canvas = "<canvas width='40' height='30'/>")
{
    return ("<?xml version='1.0' encoding='UTF-8'?>\n<vantu_painter_artwork>" + canvas + "<layers>" + layers +
            "</layers></vantu_painter_artwork>\n")
        .toUtf8();
}

void Append32(QByteArray& out, quint32 v)
{
    out.append(static_cast<char>(v >> 24)).append(static_cast<char>(v >> 16));
    out.append(static_cast<char>(v >> 8)).append(static_cast<char>(v));
}

// A PNG whose header claims the size; no pixel data follows.
QByteArray PngHeader(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR");
    Append32(ihdr, width);
    Append32(ihdr, height);
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    Append32(png, 13);
    png.append(ihdr);
    Append32(png,
             static_cast<quint32>(crc32(0, reinterpret_cast<Bytef const*>(ihdr.constData()), ihdr.size())));
    // An empty IDAT: the decoder reads the header up to the first data chunk.
    png.append(QByteArray("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12));
    png.append(QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    return png;
}

// An 8-bit RGBA PNG of these rows as they stand in its data (each a filter byte and its
// pixels), deflated whole.
QByteArray PngOfRows(quint32 width, quint32 height, QByteArray const& rows)
{
    auto chunk = [](QByteArray* png, QByteArray const& typeAndData) {
        Append32(*png, static_cast<quint32>(typeAndData.size() - 4));
        png->append(typeAndData);
        Append32(*png, static_cast<quint32>(crc32(0, reinterpret_cast<Bytef const*>(typeAndData.constData()),
                                                  static_cast<uInt>(typeAndData.size()))));
    };
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR");
    Append32(ihdr, width);
    Append32(ihdr, height);
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    chunk(&png, ihdr);
    chunk(&png, "IDAT" + qCompress(rows).mid(4));
    chunk(&png, "IEND");
    return png;
}

// An archive whose description inflates to that many zero bytes.
bool WriteZeroBomb(QString const& path, qint64 bytes)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo("artwork.xml")))
        return false;
    QByteArray const zeros(1 << 20, '\0');
    for (qint64 done = 0; done < bytes; done += zeros.size())
        file.write(zeros);
    file.close();
    zip.close();
    return zip.getZipError() == 0;
}

quint32 Crc(QByteArray const& bytes)
{
    return static_cast<quint32>(
        crc32(0, reinterpret_cast<Bytef const*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

// A trailing "…" in the expected text stands for any rest.
void ExpectCause(QString const& actual, QString const& expected)
{
    if (expected.endsWith(QString::fromUtf8("…")))
        EXPECT_TRUE(actual.startsWith(expected.chopped(1))) << actual.toStdString();
    else
        EXPECT_EQ(expected.toStdString(), actual.toStdString());
}

} // namespace

TEST(ArtworkHostile, RefusedBeforeTheArtworkIsTouched)
{
    CoreStrokeFixture fixture(96, 72, 8, 200, 150);
    PaintArtwork(fixture);
    QString const before = ArtworkDigest(fixture);
    QString const folder = NewFolder("hostile");
    long const rssBefore = PeakRssKb();

    struct Case
    {
        char const* name;
        std::vector<Entry> entries;
        QString message;
        // The memory the open may have (0: the machine's).
        std::int64_t budget = 0;
        // Written after the entries, as they are given.
        std::vector<RawEntry> raw = {};
    };
    QString const nested = QString("<a>").repeated(100000) + QString("</a>").repeated(100000);
    QString const manyLayers = QString("<layer type='bitmap'/>").repeated(5000);
    // An unpainted layer costs the pages it is given in at once: none where large blocks are
    // mapped, all of it where the allocator keeps every block (sanitized builds).
    std::size_t const layerBytes = std::size_t(2000) * 2000 * 4;
    char const* const manyLayersNeed =
        pixel_memory::resident_granule(layerBytes) >= layerBytes ? "76536" : "242";
    // Entries whose headers lie: a picture (or description) changed under the CRC of
    // another, its size declared longer or shorter than its data, or its CRC made up. Small
    // pictures are read whole before they are decoded; one beyond a megabyte is decoded as
    // it is inflated.
    QByteArray const picture = Png(40, 30, qRgba(200, 30, 60, 255));
    QByteArray const changed = Png(40, 30, qRgba(30, 200, 60, 255));
    QByteArray const description = Xml("<layer type='bitmap'/>");
    QByteArray const changedDescription = Xml("<layer type='bitmap'/><layer type='bitmap'/>");
    QByteArray const bigCanvas = Xml("<layer type='bitmap'/>", "<canvas width='700' height='700'/>");
    QImage noise(700, 700, QImage::Format_ARGB32);
    std::mt19937 random(5);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random());
    QByteArray const bigPicture = PngOf(noise);
    noise.setPixel(350, 350, qRgba(1, 2, 3, 4));
    QByteArray const bigChanged = PngOf(noise);
    EXPECT_GT(bigChanged.size(), 1 << 20);
    auto const lying = [](QString const& name, QByteArray const& bytes, qint64 lie, quint32 crc) {
        return std::vector<RawEntry>{{name, bytes, 0, false, lie, crc}};
    };
    quint32 const madeUpCrc = 0x12345678;
    // A row whose filter is of no type PNG knows (7), between rows of Sub.
    QByteArray rows;
    for (int y = 0; y < 30; ++y)
        rows += QByteArray(1, y == 12 ? '\x07' : '\x01') + QByteArray(40 * 4, '\x11');
    QString const damagedPicture = "The entry 'layer0.png' is damaged.";
    QString const damagedDescription = "The entry 'artwork.xml' is damaged.";
    std::vector<Case> const cases = {
        {"huge canvas",
         {{"artwork.xml", Xml("", "<canvas width='100000' height='100000'/>")}},
         "The canvas size 100000 x 100000 is not supported."},
        {"huge preview",
         {{"artwork.xml", Xml("")}, {"canvas.png", PngHeader(60000, 60000)}},
         "The preview size 60000 x 60000 is not supported."},
        {"huge layer picture",
         {{"artwork.xml", Xml("<layer type='bitmap'/>")}, {"layer0.png", PngHeader(60000, 60000)}},
         "The layer picture 'layer0.png' has no supported size."},
        {"layer picture above four canvases",
         {{"artwork.xml", Xml("<layer type='bitmap'/>")}, {"layer0.png", PngHeader(81, 61)}},
         "The layer picture 'layer0.png' has no supported size."},
        {"deep nesting", {{"artwork.xml", nested.toUtf8()}}, "The artwork description is nested too deeply."},
        {"negative safe boundary",
         {{"artwork.xml", Xml("", "<canvas width='40' height='30' safe_boundary='-5'/>")}},
         "The safe boundary -5 does not fit the canvas."},
        {"safe boundary of half a side",
         {{"artwork.xml", Xml("", "<canvas width='40' height='30' safe_boundary='15'/>")}},
         "The safe boundary 15 does not fit the canvas."},
        {"too many layers",
         {{"artwork.xml", Xml(manyLayers, "<canvas width='2000' height='2000'/>")}},
         QString(
             "The artwork has too many layers for this computer's memory: 5000 layers of 2000 x 2000 need "
             "%1 MB, 200 MB are available.")
             .arg(manyLayersNeed),
         std::int64_t(200) << 20},
        // The canvas alone is more than there is: said of the canvas, not of its layers.
        {"a canvas beyond the memory",
         {{"artwork.xml", Xml("<layer type='bitmap'/>", "<canvas width='23000' height='23000'/>")}},
         "The canvas is too large for this computer's memory: a canvas of 23000 x 23000 needs 12141 MB, 4096 "
         "MB "
         "are available.",
         std::int64_t(4) << 30},
        {"an enumeration value of 999",
         {{"artwork.xml",
           Xml("<layer "
               "type='vector'><path><first_frame_string/><first_frame_mouse><pos/><pos_prev/><pos_press/>"
               "<pos_release/></first_frame_mouse><string_seed>1</string_seed><points/"
               "><paint_params><palette "
               "type='color'><color val='red'/></palette><brush><param "
               "name='BrushVantuParameterIds::BLENDING_MODE' value='999'/></brush><strings/></paint_params>"
               "</path></layer>")}},
         "invalid value '999' for parameter 'BrushVantuParameterIds::BLENDING_MODE'"},
        {"a picture under another's CRC, 1 byte longer",
         {{"artwork.xml", description}},
         damagedPicture,
         0,
         lying("layer0.png", changed, 1, Crc(picture))},
        {"a picture under another's CRC, 5,000 bytes longer",
         {{"artwork.xml", description}},
         damagedPicture,
         0,
         lying("layer0.png", changed, 5000, Crc(picture))},
        {"a picture 1 byte shorter",
         {{"artwork.xml", description}},
         damagedPicture,
         0,
         lying("layer0.png", picture, -1, Crc(picture))},
        {"a picture of a made-up CRC, 1 byte longer",
         {{"artwork.xml", description}},
         damagedPicture,
         0,
         lying("layer0.png", changed, 1, madeUpCrc)},
        {"a large picture under another's CRC, 1 byte longer",
         {{"artwork.xml", bigCanvas}},
         damagedPicture,
         0,
         lying("layer0.png", bigChanged, 1, Crc(bigPicture))},
        {"a large picture of a made-up CRC, 5,000 bytes longer",
         {{"artwork.xml", bigCanvas}},
         damagedPicture,
         0,
         lying("layer0.png", bigChanged, 5000, madeUpCrc)},
        {"a large picture of a wrong CRC",
         {{"artwork.xml", bigCanvas}},
         damagedPicture,
         0,
         lying("layer0.png", bigChanged, 0, Crc(bigPicture))},
        {"a picture row of an unknown filter",
         {{"artwork.xml", description}, {"layer0.png", PngOfRows(40, 30, rows)}},
         "The picture of layer 0 cannot be decoded."},
        {"a description under another's CRC, 1 byte longer",
         {},
         damagedDescription,
         0,
         lying("artwork.xml", changedDescription, 1, Crc(description))},
        {"a description of a made-up CRC, 5,000 bytes longer",
         {},
         damagedDescription,
         0,
         lying("artwork.xml", changedDescription, 5000, madeUpCrc)},
        {"a description of a wrong CRC",
         {},
         damagedDescription,
         0,
         lying("artwork.xml", changedDescription, 0, Crc(description))},
    };
    int index = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QString const path = folder + QStringLiteral("/hostile%1.vpa").arg(++index);
        ASSERT_TRUE(WriteZip(path, c.entries, c.raw));
        if (QFileInfo(path).size() < 64 * 1024)
            WriteSeed("fuzz_artwork_archive", QStringLiteral("hostile%1.vpa").arg(index), ReadFile(path));
        for (Entry const& e : c.entries)
            if (e.first.endsWith(".png"))
                WriteSeed("fuzz_layer_png", QStringLiteral("hostile%1_%2").arg(index).arg(e.first), e.second);
        ArtworkFile file(&fixture.GetCore().Painter());
        QString error;
        if (c.budget > 0)
            memory_budget::set_budget_for_tests(c.budget);
        try {
            EXPECT_FALSE(OpenArtwork(fixture, file, path, &error));
        } catch (std::runtime_error const& e) {
            error = e.what();
        }
        memory_budget::set_budget_for_tests(-1);
        ExpectCause(error, c.message);
        EXPECT_EQ(before.toStdString(), ArtworkDigest(fixture).toStdString());
    }

    {
        QString const path = folder + "/zeros.vpa";
        ASSERT_TRUE(WriteZeroBomb(path, 300LL << 20));
        ArtworkFile file(&fixture.GetCore().Painter());
        QString error;
        EXPECT_FALSE(OpenArtwork(fixture, file, path, &error));
        EXPECT_EQ(std::string("The entry 'artwork.xml' is too large."), error.toStdString());
        EXPECT_EQ(before.toStdString(), ArtworkDigest(fixture).toStdString());
    }
    // None of it allocated anything near the sizes claimed (gigabytes); a sanitizer's
    // allocator keeps what was freed for a while, which counts here too.
    EXPECT_LT(PeakRssKb() - rssBefore, (SanitizedBuild() ? 512 : 64) * 1024) << rssBefore;
}

TEST(ArtworkHostile, CutOrFlippedFilesNeverCrash)
{
    CoreStrokeFixture painted(64, 48, 4, 200, 150);
    PaintArtwork(painted);
    QString const folder = NewFolder("damaged");
    QString const good = folder + "/good.vpa";
    ArtworkFile(&painted.GetCore().Painter())
        .SaveArtwork(good, painted.GetCore().Painter().GetQImageSaveWithSafeBoundary());
    QByteArray const bytes = ReadFile(good);

    CoreStrokeFixture fixture(32, 32, 0, 200, 150);
    std::mt19937 random(11);
    for (int i = 0; i < 128; ++i) {
        QByteArray damaged = bytes;
        if (i < 64) {
            damaged.truncate(static_cast<int>(static_cast<qint64>(bytes.size()) * i / 64));
        } else {
            int const bit = static_cast<int>(random() % (static_cast<unsigned>(bytes.size()) * 8u));
            damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
        }
        QString const path = folder + QStringLiteral("/damaged%1.vpa").arg(i);
        ASSERT_TRUE(WriteFile(path, damaged));
        if (i % 16 == 5)
            WriteSeed("fuzz_artwork_archive", QStringLiteral("damaged%1.vpa").arg(i), damaged);
        QString const before = ArtworkDigest(fixture);
        ArtworkFile file(&fixture.GetCore().Painter());
        bool opened = false;
        try {
            opened = OpenArtwork(fixture, file, path);
        } catch (std::runtime_error const&) {}
        if (!opened) {
            EXPECT_EQ(before, ArtworkDigest(fixture)) << i;
        }
    }
}

namespace {

// One open through the document, as a line the parent reads: "open <file> outcome <n> layers
// <n> ms <n> peak_kb <this open's peak> rss_kb <n> message <text>".
void PrintOpen(CoreStrokeFixture& fixture, ArtworkDocument& document, QString const& path)
{
    ResetPeakRss();
    QElapsedTimer timer;
    timer.start();
    OpenDocumentResult const result = document.Open(path);
    std::cout << "open " << QFileInfo(path).fileName().toStdString() << " outcome " << result.outcome
              << " layers " << fixture.GetLayerManager().GetLayerCount() << " ms " << timer.elapsed()
              << " peak_kb " << StatusKb("VmHWM:") << " rss_kb " << StatusKb("VmRSS:") << " message "
              << QString(result.message).replace('\n', "\\n").toStdString() << std::endl;
}

// Runs this test binary with the filter and environment; its standard output.
QString RunChild(QString const& filter, QMap<QString, QString> const& variables)
{
    ChildRun const run = RunTestChild(filter, variables);
    EXPECT_TRUE(run.ended) << "the child did not end";
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    std::cout << run.output.toStdString();
    return run.output;
}

// The "open <file> …" lines of a child's output by file name.
QMap<QString, QString> OpenLines(QString const& output)
{
    QMap<QString, QString> lines;
    for (QString const& line : output.split('\n'))
        if (line.startsWith("open "))
            lines[line.section(' ', 1, 1)] = line;
    return lines;
}

long Field(QString const& line, QString const& key)
{
    return line.section(" " + key + " ", 1).section(' ', 0, 0).toLong();
}

} // namespace

// Runs inside ArtworkHostile.ShapesAreAnsweredWithTheirCauseUnderAMemoryCeiling, in a process
// of its own whose address space is capped a little above what it holds before the opens.
TEST(ArtworkHostileChild, OpensEachFile)
{
    QString const folder = qEnvironmentVariable("VZ_HOSTILE_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs inside ArtworkHostile.ShapesAreAnsweredWithTheirCauseUnderAMemoryCeiling";
    CoreStrokeFixture fixture(96, 72, 8, 200, 150);
    ArtworkDocument document(&fixture.GetCore().Painter());
    rlimit const limit{static_cast<rlim_t>(StatusKb("VmSize:") + HOSTILE_CEILING_MEGABYTES * 1024L) * 1024,
                       RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    QStringList const files = QDir(folder).entryList({"*.vpa"}, QDir::Files, QDir::Name);
    for (QString const& name : files)
        PrintOpen(fixture, document, folder + "/" + name);
    std::cout << "peak_kb " << PeakRssKb() << std::endl;
}

// The hostile shapes through the document's open, in a process whose address space is
// capped: each opens or is refused with its cause, without reading what it does not need
// (the damaged entries that are no layer's are never read) and without holding much.
TEST(ArtworkHostile, ShapesAreAnsweredWithTheirCauseUnderAMemoryCeiling)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "no address-space ceiling under a sanitizer";
    QString const folder = NewFolder("hostile_shapes");
    std::vector<HostileArtwork> const shapes = WriteHostileArtworks(folder);
    ASSERT_FALSE(shapes.empty());
    for (HostileArtwork const& shape : shapes) {
        qint64 const size = QFileInfo(shape.path).size();
        EXPECT_LT(size, 48 << 20) << shape.name;
        // Small, and cheap to open wherever the replay runs (not the 5,000 layers).
        if (size < 64 * 1024 && shape.layers < 1000 && !shape.cause.startsWith("The artwork has too many"))
            WriteSeed("fuzz_artwork_archive", "shape_" + QFileInfo(shape.path).fileName(),
                      ReadFile(shape.path));
    }

    QString const output = RunChild("ArtworkHostileChild.OpensEachFile", {{"VZ_HOSTILE_DIR", folder}});
    QMap<QString, QString> const lines = OpenLines(output);
    long peakKb = -1;
    for (QString const& line : output.split('\n'))
        if (line.startsWith("peak_kb "))
            peakKb = line.section(' ', 1, 1).toLong();
    for (HostileArtwork const& shape : shapes) {
        SCOPED_TRACE(shape.name);
        QString const line = lines.value(QFileInfo(shape.path).fileName());
        ASSERT_FALSE(line.isEmpty());
        QString const message = line.section(" message ", 1).replace("\\n", "\n");
        if (shape.layers < 0) {
            EXPECT_EQ(line.section(' ', 3, 3).toInt(), OpenResult::REFUSED);
            QString const opening = QString("Unable to open the file '%1'.\n\nError: ")
                                        .arg(QFileInfo(shape.path).absoluteFilePath());
            ASSERT_TRUE(message.startsWith(opening)) << message.toStdString();
            ExpectCause(message.mid(opening.size()), shape.cause);
        } else {
            EXPECT_EQ(line.section(' ', 3, 3).toInt(), OpenResult::OPENED) << message.toStdString();
            EXPECT_EQ(line.section(' ', 5, 5).toInt(), shape.layers);
        }
    }
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 600 * 1024);
}

// Runs inside ArtworkReopen.ManyLayersReopenAtWhatTheyHold. VZ_REOPEN_STEP "write": the
// artwork of 200 layers, 10 painted, worked on and saved into VZ_REOPEN_DIR as "sparse.vpa",
// and its working set printed; "open": each file of the folder opened under a budget of
// VZ_REOPEN_BUDGET_MB.
TEST(ArtworkReopenChild, Step)
{
    QString const folder = qEnvironmentVariable("VZ_REOPEN_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs inside ArtworkReopen.ManyLayersReopenAtWhatTheyHold";
    CoreStrokeFixture fixture(96, 72, 8, 200, 150);
    if (qEnvironmentVariable("VZ_REOPEN_STEP") == "write") {
        long const working = WriteLayeredArtwork(fixture, folder + "/sparse.vpa", 3000, 2000, 200, 10);
        std::cout << "working_kb " << working << std::endl;
        return;
    }
    memory_budget::set_budget_for_tests(qEnvironmentVariableIntValue("VZ_REOPEN_BUDGET_MB") *
                                        (std::int64_t(1) << 20));
    ArtworkDocument document(&fixture.GetCore().Painter());
    for (QString const& name : QDir(folder).entryList({"*.vpa"}, QDir::Files, QDir::Name))
        PrintOpen(fixture, document, folder + "/" + name);
    memory_budget::set_budget_for_tests(-1);
}

// An artwork of 200 layers of 3000 x 2000 of which 10 hold paint, as the program saved it,
// reopens in about the memory it took to work on: its untouched layers stay as cheap as new
// ones. The same artwork with every layer painted needs more than the budget that lets the
// first one open, and is refused with its reason and figures before it holds that memory.
TEST(ArtworkReopen, ManyLayersReopenAtWhatTheyHold)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "peaks mean nothing under a sanitizer";
    QString const folder = NewFolder("reopen");
    QString const written =
        RunChild("ArtworkReopenChild.Step", {{"VZ_REOPEN_DIR", folder}, {"VZ_REOPEN_STEP", "write"}});
    long const workingKb = written.section("working_kb ", 1).section('\n', 0, 0).toLong();
    ASSERT_GT(workingKb, 0);

    // Every layer painted: the painted picture in every layer's entry, the description saying
    // so as the writer would ("dense"), and as older writers did, without a word on what the
    // pictures hold ("dense_unsaid").
    std::vector<Entry> entries = ReadZip(folder + "/sparse.vpa");
    ASSERT_FALSE(entries.empty());
    QByteArray painted;
    for (Entry const& entry : entries)
        if (entry.first == "layer0.png")
            painted = entry.second;
    ASSERT_FALSE(painted.isEmpty());
    QString xml = QString::fromUtf8(entries.front().second);
    QRegularExpression const said(" painted_rows='[^']*' picture_crc='[^']*'");
    QString const saidOfPainted = said.match(xml).captured(0);
    ASSERT_FALSE(saidOfPainted.isEmpty());
    for (Entry& entry : entries)
        if (entry.first.startsWith("layer"))
            entry.second = painted;
    entries.front().second = QString(xml).replace(said, saidOfPainted).toUtf8();
    ASSERT_TRUE(WriteZip(folder + "/dense.vpa", entries));
    entries.front().second = QString(xml).remove(said).toUtf8();
    ASSERT_TRUE(WriteZip(folder + "/dense_unsaid.vpa", entries));

    int const budgetMb = 1024;
    QString const output =
        RunChild("ArtworkReopenChild.Step", {{"VZ_REOPEN_DIR", folder},
                                             {"VZ_REOPEN_STEP", "open"},
                                             {"VZ_REOPEN_BUDGET_MB", QString::number(budgetMb)}});
    QMap<QString, QString> const lines = OpenLines(output);
    QString const sparse = lines.value("sparse.vpa");
    ASSERT_FALSE(sparse.isEmpty());
    EXPECT_EQ(Field(sparse, "outcome"), OpenResult::OPENED) << sparse.toStdString();
    EXPECT_EQ(Field(sparse, "layers"), 200);
    EXPECT_LE(Field(sparse, "peak_kb"), workingKb * 13 / 10) << "working set " << workingKb << " kB";

    struct Refused
    {
        char const* file;
        char const* need;
        // What the refused open may hold above what it held before, at its peak.
        long peakKb;
    };
    // Said: refused before any picture is decoded. Unsaid: the painted rows are counted as
    // they are decoded, and the open stops before it holds more than the budget.
    for (Refused const& refused : {Refused{"dense.vpa", "need 4", 64 * 1024},
                                   Refused{"dense_unsaid.vpa", "need more than 1", budgetMb * 1024L}}) {
        SCOPED_TRACE(refused.file);
        QString const line = lines.value(refused.file);
        ASSERT_FALSE(line.isEmpty());
        EXPECT_EQ(Field(line, "outcome"), OpenResult::REFUSED) << line.toStdString();
        QString const message = line.section(" message ", 1).replace("\\n", "\n");
        EXPECT_TRUE(
            message.contains(QString("The artwork has too many layers for this computer's memory: 200 "
                                     "layers of 3000 x 2000 %1")
                                 .arg(refused.need)))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(QString(", %1 MB are available.").arg(budgetMb)))
            << message.toStdString();
        EXPECT_LT(Field(line, "peak_kb") - Field(line, "rss_kb"), refused.peakKb);
    }
}
