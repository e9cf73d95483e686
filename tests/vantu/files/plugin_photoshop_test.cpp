// The image-editor exchange against a scripted stand-in for the plug-in: the files this side
// writes, the requests it answers and the pictures it takes, in a folder of each test's own.
#include "files_test_support.h"
#include "psd_builder.h"

#include "common/qt/message_box.h"
#include "common/qt/settings.h"
#include "vantu/files/artwork_document.h"
#include "vantu/files/plugin_photoshop.h"
#include "vantu/image/image.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QThread>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

struct Message
{
    MessageKind::Enum kind;
    QString text;
};

// Collects the message boxes instead of showing them.
struct Messages
{
    Messages()
    {
        previous = set_message_sink([this](MessageKind::Enum kind, QString const& text) {
            list.push_back({kind, text});
            if (onMessage)
                onMessage();
        });
    }
    ~Messages() { set_message_sink(previous); }
    MessageSink previous;
    std::vector<Message> list;
    std::function<void()> onMessage;
};

void Spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

template <class Predicate>
bool SpinUntil(Predicate done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return done();
}

void Paint(LayerBitmap* layer, int x, int y, int w, int h)
{
    Image* image = layer->GetImage();
    auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixels());
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) {
            unsigned char* p = bytes + 4 * (row * image->GetWidth() + col);
            p[0] = 100;
            p[1] = 50;
            p[2] = 0;
            p[3] = 128;
        }
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
}

// A PNG whose header declares width × height, with a correct checksum and no pixels.
QByteArray DeclaredPng(quint32 width, quint32 height)
{
    QByteArray bytes = Png(1, 1);
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = char(width >> (24 - 8 * i));
        bytes[20 + i] = char(height >> (24 - 8 * i));
    }
    uLong const crc = crc32(0, reinterpret_cast<Bytef const*>(bytes.constData() + 12), 17);
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = char(crc >> (24 - 8 * i));
    return bytes;
}

// Identity of one written version of a file: a new file each atomic write.
using Version = std::tuple<ino_t, long, long, off_t>;
bool VersionOf(QString const& path, Version* version)
{
    struct stat info = {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *version = Version{info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size};
    return true;
}

struct Exchange
{
    explicit Exchange(QString const& name, int w = 200, int h = 150, int boundary = 10)
        : base(NewFolder(name))
        , fixture(w, h, boundary)
        , plugin(&fixture.GetCore().Painter(), base)
    {
        plugin.SetRetryInterval(20);
    }
    QString File(char const* name) const { return plugin.GetExchangeFolder() + "/" + name; }
    void Offer(QByteArray const& picture, QByteArray const& description)
    {
        ASSERT_TRUE(WriteFile(File("photoshop2vantu.png"), picture));
        ASSERT_TRUE(WriteFile(File("photoshop2vantu.dat"), description));
        // Every offer seeds the import's fuzz target: two length bytes, description, picture.
        QByteArray seed;
        seed.append(char(description.size() & 0xff)).append(char((description.size() >> 8) & 0xff));
        seed += description + picture;
        WriteSeed("fuzz_exchange_import", QString::number(qHash(seed), 16) + ".bin", seed);
    }
    void TryImport() { QMetaObject::invokeMethod(&plugin, "ImportFromPhotoshop_DataAvailable"); }
    bool ImportFilesGone() const
    {
        return !QFile::exists(File("photoshop2vantu.png")) && !QFile::exists(File("photoshop2vantu.dat"));
    }
    LayerBitmap* Current() { return fixture.GetLayerManager().GetCurrentLayerBitmap(); }

    QString base;
    CoreStrokeFixture fixture;
    PluginPhotoshop plugin;
};

} // namespace

TEST(PluginPhotoshop, StartUpPreparesTheFolderAndDropsStaleRequests)
{
    QString const base = NewFolder("exchange-start");
    QString const folder = base + "/Data/Photoshop_plugin";
    CoreStrokeFixture fixture(120, 90, 5);
    {
        PluginPhotoshop plugin(&fixture.GetCore().Painter(), base);
        EXPECT_EQ(plugin.GetExchangeFolder(), folder); // created with its parents
        EXPECT_TRUE(QFile::exists(folder + "/vantu_alive.dat"));
    }
    EXPECT_FALSE(QFile::exists(folder + "/vantu_alive.dat"));

    for (char const* name : {"photoshop_import.dat", "photoshop2vantu.png", "photoshop2vantu.dat",
                             "vantu2photoshop.png", "vantu2photoshop.dat"})
        ASSERT_TRUE(WriteFile(folder + "/" + name, "x"));
    Messages messages;
    PluginPhotoshop plugin(&fixture.GetCore().Painter(), base);
    Spin(100);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{"vantu2photoshop.dat", "vantu2photoshop.png", "vantu_alive.dat"}));
    EXPECT_EQ(ReadFile(folder + "/vantu2photoshop.dat"), "x"); // no request acted on
    EXPECT_TRUE(messages.list.empty());
}

TEST(PluginPhotoshop, ExportWritesThePictureAndItsDescription)
{
    Exchange x("exchange-export", 940, 740, 70);
    LayerBitmap* layer = x.Current();
    Paint(layer, 70, 70, 3, 2);
    layer->mName = "Ébauche 空";
    layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(ColorMixMode::HARD_MIX);
    layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.25f);
    layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(false);
    x.plugin.ExportToPhotoshop();

    EXPECT_EQ(QString::fromUtf8(ReadFile(x.File("vantu2photoshop.dat"))),
              "name=Ébauche 空\nopacity=0.25\nvisibility=0\nblendmode=HARD_MIX\nwidth=800\nheight=600\n");
    QImage const picture(x.File("vantu2photoshop.png"));
    ASSERT_EQ(picture.size(), QSize(800, 600));
    EXPECT_EQ(picture.pixel(0, 0), qRgba(199, 99, 0, 128)); // straight colour
    EXPECT_EQ(qAlpha(picture.pixel(3, 0)), 0);
    EXPECT_EQ(QDir(x.plugin.GetExchangeFolder()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// After the reply interval the user hears of a layer nobody took; an export that wrote
// nothing still runs the timer, and a taken layer (description gone) is no news.
TEST(PluginPhotoshop, ReplyBoxWhenNobodyTakesTheLayer)
{
    struct Case
    {
        char const* what;
        bool painted;
        bool taken;
        bool box;
    } const cases[] = {
        {"painted, not taken", true, false, true},
        {"painted, taken", true, true, false},
        {"transparent layer: nothing written, nothing to report", false, false, false},
    };
    int const interval = 400;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Exchange x(QString("exchange-reply-%1").arg(&c - cases));
        x.plugin.SetReplyInterval(interval);
        Messages messages;
        if (c.painted)
            Paint(x.Current(), 20, 20, 5, 5);
        QElapsedTimer clock;
        clock.start();
        x.plugin.ExportToPhotoshop();
        EXPECT_EQ(QFile::exists(x.File("vantu2photoshop.dat")), c.painted);
        if (c.taken)
            QFile::remove(x.File("vantu2photoshop.dat"));
        qint64 shownAfter = -1;
        messages.onMessage = [&] { shownAfter = clock.elapsed(); };
        // A box that is due gets as long as the slowest machine needs; the silent cases wait
        // well past the interval.
        SpinUntil([&] { return !messages.list.empty(); }, c.box ? 120000 : interval * 3);
        ASSERT_EQ(messages.list.size(), c.box ? 1u : 0u);
        if (c.box) {
            // A coarse timer may fire 5% early, and the clock counts whole milliseconds.
            EXPECT_GE(shownAfter, interval * 9 / 10);
            EXPECT_EQ(messages.list[0].kind, MessageKind::INFORMATION);
            EXPECT_TRUE(
                messages.list[0].text.startsWith("It seems that Photoshop or Vantu Zezuver Connect is "
                                                 "not running."));
        }
    }
}

// A standing request is answered once: our own atomic writes fire the folder watcher, and
// must not count as news.
TEST(PluginPhotoshop, ARequestFileGivesExactlyOneExport)
{
    Exchange x("exchange-request");
    Paint(x.Current(), 20, 20, 5, 5);
    Spin(50);
    ASSERT_TRUE(WriteFile(x.File("photoshop_import.dat"), ""));
    std::set<Version> versions;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        Version v;
        if (VersionOf(x.File("vantu2photoshop.dat"), &v))
            versions.insert(v);
        QThread::msleep(2);
    }
    EXPECT_EQ(versions.size(), 1u);
}

// A reader polling the picture while exports follow each other never sees part of one.
TEST(PluginPhotoshop, RepeatedExportsNeverShowAPartialPicture)
{
    Exchange x("exchange-partial", 400, 300, 10);
    Paint(x.Current(), 10, 10, 300, 200);
    x.plugin.ExportToPhotoshop();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> bad{0};
    QString const path = x.File("vantu2photoshop.png");
    std::thread reader([&] {
        while (!stop) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QImage image;
            if (!image.loadFromData(file.readAll(), "png") || image.size() != QSize(380, 280))
                ++bad;
            ++reads;
        }
    });
    for (int i = 0; i < 30; ++i) {
        x.plugin.ExportToPhotoshop();
        QCoreApplication::processEvents();
    }
    while (reads < 20)
        QThread::msleep(1);
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0) << reads.load() << " reads";
}

// A picture written in slow chunks is retried until the plug-in marks it complete, then taken
// once.
TEST(PluginPhotoshop, AnIncompletePictureIsRetriedThenImportedOnce)
{
    Exchange x("exchange-chunks");
    // A history to keep and a painted current layer: the import makes a layer of its own.
    Paint(x.fixture.GetCore().Painter().GetLayersModel()->CreateNewLayer(LayerType::BITMAP, 0), 20, 20, 5, 5);
    int const layersBefore = x.fixture.GetLayerManager().GetLayerCount();
    Messages messages;
    QImage source(60, 40, QImage::Format_ARGB32);
    source.fill(qRgba(10, 200, 30, 255));
    QByteArray const png = PngOf(source);
    ASSERT_TRUE(WriteFile(x.File("photoshop2vantu.dat"), "name=Chunked\ndata_complete = 0\n"));
    for (int cut : {8, int(png.size()) / 3, int(png.size()) / 2, int(png.size())}) {
        ASSERT_TRUE(WriteFile(x.File("photoshop2vantu.png"), png.left(cut)));
        Spin(60);
        EXPECT_FALSE(x.ImportFilesGone());
    }
    // Complete bytes but not yet declared complete, then declared.
    ASSERT_TRUE(WriteFile(x.File("photoshop2vantu.dat"), "name=Chunked\ndata_complete = 1\n"));
    ASSERT_TRUE(SpinUntil([&] { return x.ImportFilesGone(); }));
    Spin(100);
    EXPECT_TRUE(messages.list.empty());
    EXPECT_EQ(x.fixture.GetLayerManager().GetLayerCount(), layersBefore + 1);
    EXPECT_EQ(x.Current()->mName, "Chunked");
}

// The description's keys as the plug-in may write them.
TEST(PluginPhotoshop, DescriptionKeys)
{
    struct Case
    {
        char const* description;
        bool imports;
        std::string name;
        float opacity;
        bool visible;
        ColorMixMode::Enum mode;
    } const cases[] = {
        {"data_complete = TRUE\n", true, "", 1.0f, true, ColorMixMode::NORMAL},
        {"data_complete=t\r\nname = 'Sky'\r\n", true, "Sky", 1.0f, true, ColorMixMode::NORMAL},
        {"data_complete = 1\nname = ''\nvisibility = 0\n", true, "", 1.0f, false, ColorMixMode::NORMAL},
        {"data_complete = yes\n", false, "", 0, true, ColorMixMode::NORMAL},
        {"name=x\n", false, "", 0, true, ColorMixMode::NORMAL},
        {"data_complete=1\nopacity = 1.5\n", true, "", 1.0f, true, ColorMixMode::NORMAL},
        {"data_complete=1\nopacity = -0.5\n", true, "", 1.0f, true, ColorMixMode::NORMAL},
        {"data_complete=1\nopacity = .5\n", true, "", 1.0f, true, ColorMixMode::NORMAL},
        {"data_complete=1\nopacity  = 0.5\n", true, "", 1.0f, true, ColorMixMode::NORMAL},
        {"data_complete=1\nopacity = 0.5x\n", true, "", 0.5f, true, ColorMixMode::NORMAL},
        {"data_complete=1\nblendmode = multiply\n", true, "", 1.0f, true, ColorMixMode::NORMAL},
        {"data_complete=1\nblendmode=MULTIPLY\nname=\"Glaze 空\"\n", true, "Glaze 空", 1.0f, true,
         ColorMixMode::MULTIPLY},
        {"data_complete=f\nblendmode=MULTIPLY\n", false, "", 0, true, ColorMixMode::NORMAL},
    };
    Exchange x("exchange-keys");
    Paint(x.fixture.GetCore().Painter().GetLayersModel()->CreateNewLayer(LayerType::BITMAP, 0), 0, 0, 2, 2);
    QImage picture(30, 20, QImage::Format_ARGB32);
    picture.fill(qRgba(1, 2, 3, 255));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.description);
        Messages messages;
        int const before = x.fixture.GetLayerManager().GetLayerCount();
        x.Offer(PngOf(picture), c.description);
        x.TryImport();
        Spin(60); // several retries
        EXPECT_TRUE(messages.list.empty());
        EXPECT_EQ(x.ImportFilesGone(), c.imports);
        if (!c.imports) {
            QFile::remove(x.File("photoshop2vantu.png"));
            Spin(40); // a pending retry finds nothing to do
            EXPECT_EQ(x.fixture.GetLayerManager().GetLayerCount(), before);
            continue;
        }
        LayerBitmap* layer = x.Current();
        EXPECT_EQ(x.fixture.GetLayerManager().GetLayerCount(), before + 1);
        EXPECT_EQ(x.fixture.GetLayerManager().GetCurrentLayerPosition(), 0); // on top
        EXPECT_EQ(layer->mName, c.name);
        layer->UpdateParameters();
        EXPECT_FLOAT_EQ(layer->mOpacity, c.opacity);
        EXPECT_EQ(layer->mVisible, c.visible);
        EXPECT_EQ(layer->mBlendMode, c.mode);
    }
}

TEST(PluginPhotoshop, ImportIntoAnUntouchedArtworkFitsTheCanvasToThePicture)
{
    Exchange x("exchange-fit");
    Settings().setValue("safe_boundary/size_percent", 10);
    ASSERT_FALSE(x.fixture.GetHistory().CanUndo());
    QImage picture(1000, 500, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 0, 0));
    picture.setPixel(0, 0, qRgba(255, 0, 0, 255));
    picture.setPixel(999, 499, qRgba(0, 0, 255, 255));
    Messages messages;
    x.Offer(PngOf(picture), "data_complete=1\nname=Photo\n");
    x.TryImport();
    ASSERT_TRUE(x.ImportFilesGone());
    EXPECT_TRUE(messages.list.empty());
    Canvas* canvas = x.fixture.GetCore().Painter().GetCanvas();
    EXPECT_EQ(canvas->GetWidth(), 1150);
    EXPECT_EQ(canvas->GetHeight(), 650);
    EXPECT_EQ(canvas->mSafeBoundary, 75);
    ASSERT_EQ(x.fixture.GetLayerManager().GetLayerCount(), 1);
    QImage const layer = x.fixture.LayerToQImage();
    EXPECT_EQ(layer.pixel(75, 75), qRgba(255, 0, 0, 255));
    EXPECT_EQ(layer.pixel(75 + 999, 75 + 499), qRgba(0, 0, 255, 255));
    EXPECT_EQ(qAlpha(layer.pixel(74, 75)), 0);
    EXPECT_EQ(x.Current()->mName, "Photo");
    EXPECT_TRUE(x.fixture.GetHistory().CanUndo()); // the pixels are one undo step
}

// Pictures the import refuses: the warning names the cause, the files go, and a second
// attempt from inside the warning's event loop does nothing.
TEST(PluginPhotoshop, RefusedPicturesWarnAndDeleteTheFiles)
{
    QImage palette(20, 10, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(0, 0, 0), qRgb(255, 0, 0)});
    palette.fill(1);
    struct Case
    {
        char const* what;
        QByteArray png;
        char const* cause;
    } const cases[] = {
        {"palette", PngOf(palette), "Invalid image format (3)."},
        {"declared 40000 x 40000", DeclaredPng(40000, 40000), "too large"},
    };
    Exchange x("exchange-refused");
    Paint(x.Current(), 0, 0, 2, 2);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Messages messages;
        messages.onMessage = [&] {
            EXPECT_TRUE(x.ImportFilesGone()); // gone before the box shows
            x.Offer(c.png, "data_complete=1\n");
            x.TryImport(); // a nested attempt: returns at once
        };
        x.Offer(c.png, "data_complete=1\n");
        for (char const* name : {"vantu_import.dat", "photoshop2vantu_ready.dat"})
            ASSERT_TRUE(WriteFile(x.File(name), ""));
        x.TryImport();
        ASSERT_EQ(messages.list.size(), 1u);
        EXPECT_EQ(messages.list[0].kind, MessageKind::WARNING);
        EXPECT_TRUE(messages.list[0].text.startsWith(
            "Error while communicating with the Photoshop plugin\n\nError:"));
        EXPECT_TRUE(messages.list[0].text.contains(c.cause)) << messages.list[0].text.toStdString();
        EXPECT_FALSE(QFile::exists(x.File("vantu_import.dat")));
        EXPECT_FALSE(QFile::exists(x.File("photoshop2vantu_ready.dat")));
        messages.onMessage = nullptr;
        QFile::remove(x.File("photoshop2vantu.png"));
        QFile::remove(x.File("photoshop2vantu.dat"));
    }
}

// A failed picture write stops the export before the description: the plug-in must not take
// a stale picture.
TEST(PluginPhotoshop, AFailedPictureWriteSendsNoDescription)
{
    Exchange x("exchange-unwritable");
    Paint(x.Current(), 20, 20, 5, 5);
    // Nothing can be renamed over a folder, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(x.File("vantu2photoshop.png")));
    Messages messages;
    x.plugin.ExportToPhotoshop();
    ASSERT_EQ(messages.list.size(), 1u);
    EXPECT_EQ(messages.list[0].kind, MessageKind::WARNING);
    EXPECT_EQ(messages.list[0].text, "Unable to communicate with the Photoshop plugin");
    EXPECT_FALSE(QFile::exists(x.File("vantu2photoshop.dat")));
    EXPECT_EQ(QDir(x.plugin.GetExchangeFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"vantu_alive.dat"});
}

// A picture imported into an untouched artwork replaces the PSD that was open: the artwork is
// untitled from then on, and a PSD saved of it carries nothing of the file that was open before
// (its colour profile would say the wrong thing of the new picture's numbers).
TEST(PluginPhotoshop, AnImportThatReplacesTheArtworkLeavesTheOpenedFileBehind)
{
    QString const folder = NewFolder("exchange-replaces-opened");
    PsdFormat format;
    format.resources = ResourceBlocks(ResourcesBesideLayers());
    using L = PsdBuilder::Layer;
    QString const opened = folder + "/Profiled.psd";
    ASSERT_TRUE(WriteFile(
        opened, PsdBuilder::Build(40, 30, 150.0, {L{"paper", 0, 0, 40, 30, {200, 180, 160, 255}}}, format)));
    CoreStrokeFixture fixture(60, 40, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    ASSERT_TRUE(document.Open(opened).ok);
    ASSERT_TRUE(document.CanSaveInPlace());
    // Saved as another PSD while it is still that file's artwork, the profile goes along.
    QString const before = folder + "/Before.psd";
    ASSERT_TRUE(document.Save(before).ok);
    ASSERT_TRUE(ReadFile(before).contains(WideGamutProfile()));
    ASSERT_TRUE(document.Open(opened).ok);

    document.StartExchange();
    PluginPhotoshop* exchange = document.GetExchange();
    ASSERT_NE(exchange, nullptr);
    QDir().mkpath(exchange->GetExchangeFolder());
    QImage picture(30, 20, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 200, 30, 255));
    Messages messages;
    ASSERT_TRUE(WriteFile(exchange->GetExchangeFolder() + "/photoshop2vantu.png", PngOf(picture)));
    ASSERT_TRUE(
        WriteFile(exchange->GetExchangeFolder() + "/photoshop2vantu.dat", "data_complete=1\nname=Photo\n"));
    QMetaObject::invokeMethod(exchange, "ImportFromPhotoshop_DataAvailable");
    ASSERT_TRUE(SpinUntil(
        [&] { return !QFile::exists(exchange->GetExchangeFolder() + "/photoshop2vantu.dat"); }, 60000));
    EXPECT_TRUE(messages.list.empty());
    ASSERT_EQ(fixture.GetLayerManager().GetCurrentLayerBitmap()->mName, "Photo");

    EXPECT_TRUE(document.GetFileName().isEmpty());
    EXPECT_FALSE(document.CanSaveInPlace());
    QString const after = folder + "/After.psd";
    ASSERT_TRUE(document.Save(after).ok);
    EXPECT_FALSE(ReadFile(after).contains(WideGamutProfile()));
}
