#include <gtest/gtest.h>

#include "files_test_support.h"
#include "support/http_test_server.h"
#include "support/test_env.h"
#include "support/window_manager.h"
#include "timing_lines.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/document_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/image/image.h"
#include "vantu/input/mouse_recorder.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <iostream>
#include <memory>

// The real executable as a new user meets it, driven with xdotool on the test X server.
namespace {

using vz_test::WAIT_CAP_MS;
using vz_test::WindowManager;

// Runs a command to its end; its standard output.
QString run(QString const& program, QStringList const& args, int* status = nullptr,
            QProcessEnvironment const& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(60000))
        process.kill();
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

void xdotool(QStringList const& args)
{
    run("xdotool", args);
}

// The windows xdotool's search finds. A search that meets a window as it is destroyed (a box
// or menu going, its frame with it) stops on the X error and finds nothing, however many other
// windows match: it is made again.
QStringList search_windows(QStringList const& args)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        QProcess process;
        process.start("xdotool", QStringList{"search"} + args);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            break;
        }
        if (!process.readAllStandardError().contains("X Error"))
            return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    ADD_FAILURE() << "xdotool search " << args.join(' ').toStdString() << " kept failing";
    return {};
}

// A visible window whose title matches, or 0.
QString find_window(QString const& pattern)
{
    return search_windows({"--onlyvisible", "--name", pattern}).value(0);
}

// The visible top-level windows: an open menu is one of its own.
QStringList top_level_windows()
{
    return search_windows({"--onlyvisible", "--maxdepth", "1", "--name", ".*"});
}

bool wait_for_window(QString const& pattern, int ms = 60000)
{
    return QTest::qWaitFor([&] { return !find_window(pattern).isEmpty(); }, ms);
}

// The application in a sandbox of its own: new home, settings and data folders.
class Sandbox
{
public:
    explicit Sandbox(QString const& webSite = "http://127.0.0.1:9")
    {
        mEnv = QProcessEnvironment::systemEnvironment();
        mEnv.insert("HOME", mHome.path());
        mEnv.insert("XDG_DATA_HOME", mHome.path() + "/data");
        mEnv.insert("XDG_CONFIG_HOME", mHome.path() + "/config");
        mEnv.insert("XDG_CACHE_HOME", mHome.path() + "/cache");
        mEnv.insert("VZ_WEB_SITE", webSite);
        mEnv.remove("QT_QPA_PLATFORM");
        // A user's environment has no wait policy for the program's workers: the program
        // starts again with its own (the test runner sets one to spare the other tests that).
        mEnv.remove("OMP_WAIT_POLICY");
    }
    ~Sandbox()
    {
        if (mpProcess && mpProcess->state() != QProcess::NotRunning) {
            mpProcess->kill();
            mpProcess->waitForFinished(10000);
        }
    }
    QString Home() const { return mHome.path(); }
    QString DataLocation() const { return mHome.path() + "/data/Orlenta/Vantu Zezuver 3"; }
    // Written before the start: the splash waits for a click (or its time).
    void Settings(QString const& text)
    {
        QDir().mkpath(mHome.path() + "/config/Orlenta");
        QFile file(mHome.path() + "/config/Orlenta/Vantu Zezuver 3.conf");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    // Through the loader when one is named, as "loader program arguments".
    void Start(QStringList const& args = {}, QMap<QString, QString> const& extraEnv = {},
               QString const& loader = QString())
    {
        QProcessEnvironment env = mEnv;
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        mpProcess.reset(new QProcess);
        mpProcess->setProcessEnvironment(env);
        if (loader.isEmpty())
            mpProcess->start(VZ_APPLICATION, args);
        else
            mpProcess->start(loader, QStringList{VZ_APPLICATION} + args);
        ASSERT_TRUE(mpProcess->waitForStarted(WAIT_CAP_MS)) << mpProcess->errorString().toStdString();
    }
    // Waits for the end; the exit status (-1 after a crash or when it never ended).
    int Finish(int ms = 60000)
    {
        bool const ended = QTest::qWaitFor([&] { return mpProcess->state() == QProcess::NotRunning; }, ms);
        if (!ended)
            return -2;
        mOut += QString::fromUtf8(mpProcess->readAllStandardOutput());
        mErr += QString::fromUtf8(mpProcess->readAllStandardError());
        return mpProcess->exitStatus() == QProcess::NormalExit ? mpProcess->exitCode() : -1;
    }
    QString Out()
    {
        mOut += QString::fromUtf8(mpProcess->readAllStandardOutput());
        return mOut;
    }
    QString Err()
    {
        mErr += QString::fromUtf8(mpProcess->readAllStandardError());
        return mErr;
    }
    QProcessEnvironment const& Env() const { return mEnv; }
    // The peak resident memory of the running process, in kilobytes; -1 when unknown.
    long PeakKb() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(mpProcess->processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (QByteArray const& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
        return -1;
    }

private:
    QTemporaryDir mHome;
    QProcessEnvironment mEnv;
    std::unique_ptr<QProcess> mpProcess;
    QString mOut, mErr;
};

// The first start's tree, copied from the defaults beside the program, and the program's own
// path in the location file.
void expect_first_start_tree(Sandbox const& app)
{
    for (char const* folder : {"Colors", "Brushes", "Gradients", "Documents", "Data"})
        EXPECT_TRUE(QDir(app.DataLocation() + "/" + folder).exists()) << folder;
    EXPECT_TRUE(QFile::exists(app.DataLocation() + "/Documents/Vantu_Manual_v.3.2.pdf"));
    QFile location(app.DataLocation() + "/Data/app_location.dat");
    ASSERT_TRUE(location.open(QIODevice::ReadOnly));
    EXPECT_EQ(location.readAll(), QFileInfo(VZ_APPLICATION).canonicalFilePath().toUtf8() + "\n");
}

QStringList all_thirteen()
{
    QStringList out;
    for (int i = 1; i <= 13; ++i)
        out << QString("t%1").arg(i);
    return out;
}

// Where the window's widgets sit, by object name, from an in-process start on this screen.
QMap<QString, QRect> widget_geometry()
{
    static QMap<QString, QRect> const geometry = [] {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VZ_STARTUP_CHILD", "1");
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("VZ_WEB_SITE", "http://127.0.0.1:9");
        env.remove("QT_QPA_PLATFORM");
        QString const out = run(VZ_STARTUP_TEST, {"--gtest_filter=StartupChild.Geometry"}, nullptr, env);
        QMap<QString, QRect> result;
        for (QString const& line : out.split('\n')) {
            QStringList const f = line.split(' ');
            if (f.size() == 6 && f[0] == "GEOM")
                result.insert(f[1], QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt()));
        }
        return result;
    }();
    return geometry;
}

// Keys to that window as typed: without a window manager nothing gives the focus back after
// a dialog, so the test does.
void type_keys(QString const& window, QString const& keys)
{
    xdotool({"windowfocus", "--sync", window});
    xdotool({"key", keys});
}

// A stroke as a hand draws it: the pointer comes to the start, presses, moves over several
// frames and lets go.
void drag(QPoint from, QPoint to)
{
    QStringList args;
    for (int i = 3; i >= 0; --i) {
        QPoint const p = from - QPoint(12, 6) * i;
        args << "mousemove" << QString::number(p.x()) << QString::number(p.y()) << "sleep"
             << "0.05";
    }
    args << "mousedown"
         << "1";
    for (int i = 1; i <= 20; ++i) {
        QPoint const p = from + (to - from) * i / 20;
        args << "sleep"
             << "0.05"
             << "mousemove" << QString::number(p.x()) << QString::number(p.y());
    }
    args << "sleep"
         << "0.3"
         << "mouseup"
         << "1";
    xdotool(args);
}

// The whole test screen into <build>/screenshots/<name>.png.
void screenshot(QString const& name)
{
    QDir().mkpath(VZ_SCREENSHOT_DIR);
    run("import", {"-window", "root", QString(VZ_SCREENSHOT_DIR) + "/" + name + ".png"});
}

// The screen as it is now.
QImage grab_screen()
{
    QProcess import;
    import.start("import", {"-window", "root", "png:-"});
    if (!import.waitForFinished(30000))
        import.kill();
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

// A checked tool button is drawn orange, an unchecked one grey: the bands along its top and
// bottom edges, away from the icon, are far redder than blue.
bool looks_checked(QImage const& screen, QRect const& button)
{
    long long redOverBlue = 0;
    int count = 0;
    for (int y : {button.top() + 3, button.bottom() - 3})
        for (int x = button.left() + 4; x <= button.right() - 4; ++x) {
            if (!screen.valid(x, y))
                return false;
            QRgb const c = screen.pixel(x, y);
            redOverBlue += qRed(c) - qBlue(c);
            ++count;
        }
    return count > 0 && redOverBlue > 100LL * count;
}

bool shows_checked(QRect const& checked, QRect const& unchecked)
{
    return QTest::qWaitFor(
        [&] {
            QImage const screen = grab_screen();
            return looks_checked(screen, checked) && !looks_checked(screen, unchecked);
        },
        WAIT_CAP_MS);
}

// What a layer holds: the pixels that differ from its top-left corner (in the safe boundary,
// where no stroke reaches) and their mean row.
struct LayerPaint
{
    int pixels = 0;
    double meanRow = 0.0;
    int height = 0;
};

LayerPaint layer_paint(Layer const* layer)
{
    LayerPaint out;
    auto const* bitmap = dynamic_cast<LayerBitmap const*>(layer);
    if (!bitmap)
        return out;
    Image const& image = *bitmap->GetImage();
    out.height = image.GetHeight();
    Image::Pixel const* pixels = image.GetPixels();
    Image::Pixel const corner = pixels[0];
    double rows = 0.0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            Image::Pixel const& p = pixels[std::size_t(y) * std::size_t(image.GetWidth()) + std::size_t(x)];
            if (p.r != corner.r || p.g != corner.g || p.b != corner.b || p.a != corner.a) {
                ++out.pixels;
                rows += y;
            }
        }
    out.meanRow = out.pixels > 0 ? rows / out.pixels : 0.0;
    return out;
}

TEST(EndToEndTest, ANewUserPaintsSavesAndQuits)
{
    QMap<QString, QRect> const geometry = widget_geometry();
    for (char const* name : {"GLWidget", "buttonBrush", "buttonBrushSimple"})
        ASSERT_TRUE(geometry.contains(name)) << name << " among " << geometry.size();
    QRect const canvas = geometry["GLWidget"];
    QRect const brushButton = geometry["buttonBrush"];
    QRect const penButton = geometry["buttonBrushSimple"];

    Sandbox app;
    app.Settings("[splash]\ntimeout=30\n");
    app.Start();
    ASSERT_TRUE(wait_for_window("800 x 600 pixels")) << app.Err().right(2000).toStdString();
    // No window manager here keeps the splash on top: bring it up, then click it away.
    QString const splash = find_window("^Form$");
    ASSERT_FALSE(splash.isEmpty());
    xdotool({"windowraise", splash});
    xdotool({"mousemove", "--window", splash, "20", "20", "click", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return find_window("^Form$").isEmpty(); }, WAIT_CAP_MS));
    QString const window = find_window("800 x 600 pixels");
    screenshot("end_to_end_started");

    // The pen by its key, and a stroke in the upper half on the empty layer of a new artwork.
    type_keys(window, "a");
    ASSERT_TRUE(shows_checked(penButton, brushButton));
    QPoint const c = canvas.center();
    drag(c + QPoint(-200, -170), c + QPoint(200, -110));
    screenshot("end_to_end_pen_stroke");

    // Alt+L opens the Layer menu, N its New Layer: a new layer on top, which becomes the
    // current one.
    int const windows = top_level_windows().size();
    type_keys(window, "alt+l");
    ASSERT_TRUE(QTest::qWaitFor([&] { return top_level_windows().size() > windows; }, WAIT_CAP_MS));
    xdotool({"key", "n"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return top_level_windows().size() == windows; }, WAIT_CAP_MS));
    // The generative brush by a click on its button, and a stroke in the lower half.
    QPoint const button = brushButton.center();
    xdotool({"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1"});
    // Off the button, so that it is not drawn hovered.
    xdotool({"mousemove", QString::number(c.x()), QString::number(c.y())});
    ASSERT_TRUE(shows_checked(brushButton, penButton));
    drag(c + QPoint(-200, 110), c + QPoint(200, 170));
    screenshot("end_to_end_painted");

    QString const artwork = app.Home() + "/art/first.vpa";
    QDir().mkpath(app.Home() + "/art");
    type_keys(window, "ctrl+s");
    ASSERT_TRUE(wait_for_window("Save", 20000));
    xdotool({"sleep", "0.5", "type", "--delay", "20", artwork});
    xdotool({"key", "Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(artwork); }, WAIT_CAP_MS));
    ASSERT_TRUE(wait_for_window("first.vpa", 20000));
    screenshot("end_to_end_saved");
    type_keys(find_window("first.vpa"), "ctrl+q");
    EXPECT_EQ(app.Finish(), 0) << app.Err().right(2000).toStdString();

    EXPECT_EQ(timing_lines(app.Out()), all_thirteen());
    int status = -1;
    run("unzip", {"-t", artwork}, &status);
    EXPECT_EQ(status, 0);

    // The artwork reader finds, from the bottom: the untouched background, the pen's stroke
    // in the upper half, the brush's stroke in the lower half.
    vz_stroke::CoreStrokeFixture reader(20, 20, 0);
    ArtworkFile file(&reader.GetCore().Painter());
    QString error;
    ASSERT_TRUE(vz_files_test::OpenArtwork(reader, file, artwork, &error)) << error.toStdString();
    LayerManager& layers = reader.GetLayerManager();
    ASSERT_EQ(layers.GetLayerCount(), 3);
    LayerPaint const background = layer_paint(layers.GetLayerAt(2));
    LayerPaint const second = layer_paint(layers.GetLayerAt(1));
    LayerPaint const third = layer_paint(layers.GetLayerAt(0));
    EXPECT_EQ(background.pixels, 0);
    EXPECT_GT(second.pixels, 500);
    EXPECT_GT(third.pixels, 500);
    EXPECT_LT(second.meanRow, second.height / 2.0 - 40.0);
    EXPECT_GT(third.meanRow, third.height / 2.0 + 40.0);

    expect_first_start_tree(app);

    // Started with that file, it opens it.
    Sandbox again;
    again.Start({artwork});
    EXPECT_TRUE(wait_for_window("first.vpa")) << again.Err().right(2000).toStdString();
    type_keys(find_window("first.vpa"), "ctrl+q");
    EXPECT_EQ(again.Finish(), 0);
}

TEST(EndToEndTest, ArgumentsThatNameNoFileOpenNothingAndSayNothing)
{
    QStringList const cases[] = {{"/no/such/a.vpa", "/no/such/b.vpa"}, {"-disable-debug"}};
    for (QStringList const& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        Sandbox app;
        app.Settings("[splash]\ntimeout=0\n");
        app.Start(args);
        ASSERT_TRUE(wait_for_window("800 x 600 pixels"));
        // Untitled: no file name in the title, and no message box over the window.
        QString const window = find_window("800 x 600 pixels");
        QString const title = run("xdotool", {"getwindowname", window}).trimmed();
        EXPECT_FALSE(title.contains(".vpa")) << title.toStdString();
        EXPECT_TRUE(find_window("^" + QRegularExpression::escape("Vantu Zezuver 3") + "$").isEmpty());
        type_keys(window, "ctrl+q");
        EXPECT_EQ(app.Finish(), 0);
        EXPECT_EQ(timing_lines(app.Out()), all_thirteen());
    }
}

// One file named that is not there: said on standard error and in the box of a refused open;
// the canvas stays untitled and the quit asks nothing.
TEST(EndToEndTest, AMissingFileOnTheCommandLineIsSaidOnStandardErrorAndInABox)
{
    Sandbox app;
    app.Settings("[splash]\ntimeout=0\n");
    app.Start({"/no/such/artwork.vpa"});
    ASSERT_TRUE(wait_for_window("800 x 600 pixels"));
    QString const box = "^" + QRegularExpression::escape("Vantu Zezuver 3") + "$";
    ASSERT_TRUE(wait_for_window(box, 30000)) << app.Err().right(2000).toStdString();
    screenshot("end_to_end_missing_file");
    // Written by the open job just before its box: the pipe may deliver it a little later.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return app.Err().contains("File does not exist: '/no/such/artwork.vpa'."); }, WAIT_CAP_MS))
        << app.Err().right(2000).toStdString();
    type_keys(find_window(box), "Return");
    ASSERT_TRUE(QTest::qWaitFor([&] { return find_window(box).isEmpty(); }, WAIT_CAP_MS));
    QString const window = find_window("800 x 600 pixels");
    EXPECT_FALSE(run("xdotool", {"getwindowname", window}).contains(".vpa"));
    type_keys(window, "ctrl+q");
    EXPECT_EQ(app.Finish(), 0);
}

// A PSD named on the command line: opening it writes the auto-save copy first, which is no
// sign of a crash, so no recovery question comes, for a PSD that opens and for one that is
// refused. The refused one leaves the untouched canvas, which closes without a question.
TEST(EndToEndTest, APsdOnTheCommandLineOpensWithoutTheRecoveryQuestion)
{
    QTemporaryDir folder(QDir::tempPath() + "/vz-psd-argument-XXXXXX");
    QString const good = folder.path() + "/Picture.psd";
    {
        vz_stroke::CoreStrokeFixture other(64, 48, 0);
        ArtworkFile artwork(&other.GetCore().Painter());
        PsdFile psd(&other.GetCore().Painter());
        save_document(&other.GetCore().Painter(), artwork, psd, good);
    }
    QString const broken = folder.path() + "/Broken.psd";
    ASSERT_TRUE(vz_files_test::WriteFile(broken, QByteArray("8BPS\0\1", 6) + QByteArray(40, '\x7f')));
    QString const question = "^" + QRegularExpression::escape("Vantu Zezuver") + "$";
    QString const box = "^" + QRegularExpression::escape("Vantu Zezuver 3") + "$";
    for (bool const opens : {true, false}) {
        SCOPED_TRACE(opens);
        Sandbox app;
        app.Settings("[splash]\ntimeout=0\n");
        app.Start({opens ? good : broken});
        QString window;
        if (opens) {
            ASSERT_TRUE(wait_for_window(QRegularExpression::escape("Picture.psd | 64 x 48 pixels")))
                << app.Err().right(2000).toStdString();
            window = find_window("Picture.psd");
        } else {
            ASSERT_TRUE(wait_for_window(box, 60000)) << app.Err().right(2000).toStdString();
            type_keys(find_window(box), "Return");
            ASSERT_TRUE(QTest::qWaitFor([&] { return find_window(box).isEmpty(); }, WAIT_CAP_MS));
            window = find_window("800 x 600 pixels");
        }
        ASSERT_FALSE(window.isEmpty());
        // The offer comes after the first pass, before the open: passes later it is still absent.
        QTest::qWait(2000);
        screenshot(opens ? "end_to_end_psd_argument" : "end_to_end_broken_psd_argument");
        EXPECT_TRUE(find_window(question).isEmpty()) << "a question after the start";
        EXPECT_TRUE(QFile::exists(app.DataLocation() + "/AutoSave/AutoSave.vpa"));
        type_keys(window, "ctrl+q");
        // Neither the opened PSD, unchanged, nor the untouched canvas has anything to lose: the
        // quit asks nothing.
        EXPECT_EQ(app.Finish(), 0) << app.Err().right(2000).toStdString();
        EXPECT_FALSE(QDir(app.DataLocation() + "/AutoSave").exists()) << "the clean quit removes the copy";
    }
}

// A CMYK PSD of 8 × 8 pixels: a header the reader refuses, and raw channel data.
QByteArray cmyk_psd()
{
    QByteArray bytes("8BPS\0\1", 6);
    bytes += QByteArray(6, '\0');
    auto put = [&bytes](quint32 value, int size) {
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
            bytes += char((value >> shift) & 0xff);
    };
    put(4, 2); // channels
    put(8, 4); // height
    put(8, 4); // width
    put(8, 2); // bits per channel
    put(4, 2); // CMYK
    put(0, 4); // colour mode data, resources, layers: none
    put(0, 4);
    put(0, 4);
    put(0, 2); // raw image data
    return bytes + QByteArray(4 * 8 * 8, '\0');
}

// Whether the window's own picture holds light text: an unpainted window is black.
// The window's place on the screen (null when it is not there).
QRect window_rect(QString const& window)
{
    QProcess info;
    info.start("xwininfo", {"-id", window});
    if (!info.waitForFinished(30000)) {
        info.kill();
        info.waitForFinished();
        return QRect();
    }
    QString const text = QString::fromLocal8Bit(info.readAllStandardOutput());
    auto const field = [&text](char const* name) {
        QRegularExpressionMatch const m =
            QRegularExpression(QString("%1:\\s*(-?\\d+)").arg(QRegularExpression::escape(name))).match(text);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"));
}

// A grab of one managed window through import's -window stalled now and then under load;
// the screen's grab, cut to the window's place, shows the same.
bool shows_text(QString const& window)
{
    QRect const rect = window_rect(window);
    if (rect.width() <= 0 || rect.height() <= 0)
        return false;
    QImage const picture = grab_screen().copy(rect);
    int light = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            light += qGray(picture.pixel(x, y)) > 160 ? 1 : 0;
    return light > 100;
}

// How many pixels of the picture are within 3 of the colour in every channel.
int pixels_of_colour(QImage const& picture, QColor const& colour)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            QRgb const c = picture.pixel(x, y);
            count += std::abs(qRed(c) - colour.red()) <= 3 && std::abs(qGreen(c) - colour.green()) <= 3 &&
                     std::abs(qBlue(c) - colour.blue()) <= 3;
        }
    return count;
}

// Started through the dynamic loader ("ld-linux-x86-64.so.2 program arguments"), as
// self-contained bundles start their programs, the program starts as it does directly: the
// window comes up with the file named on the command line, or untitled without one, the
// first-run folders come from the defaults beside the program, the location it records is the
// program's, and the quit ends with zero. The start once ran the loader again with the
// program's arguments, which took the first one for the program to load.
TEST(EndToEndTest, StartedThroughTheDynamicLoaderItStartsAsItDoesDirectly)
{
    QString const loader = "/lib64/ld-linux-x86-64.so.2";
    ASSERT_TRUE(QFile::exists(loader));
    QTemporaryDir folder(QDir::tempPath() + "/vz-loader-XXXXXX");
    QString const picture = folder.path() + "/Picture.png";
    QColor const colour(200, 80, 40);
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(picture));
    struct Case
    {
        char const* name;
        QString loader;
        QStringList args;
        QString window;
    };
    Case const cases[] = {
        {"directly, a picture", QString(), {picture}, "Picture.png | 64 x 48 pixels"},
        {"through the loader, a picture", loader, {picture}, "Picture.png | 64 x 48 pixels"},
        {"through the loader, no arguments", loader, {}, "800 x 600 pixels"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox app;
        app.Settings("[splash]\ntimeout=0\n");
        app.Start(c.args, {}, c.loader);
        QString const title = QRegularExpression::escape(c.window);
        ASSERT_TRUE(wait_for_window(title)) << app.Err().right(2000).toStdString();
        // The picture reaches the screen.
        if (!c.args.isEmpty()) {
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return pixels_of_colour(grab_screen(), colour) > 2000; }, WAIT_CAP_MS))
                << pixels_of_colour(grab_screen(), colour);
        }
        if (!c.loader.isEmpty() && !c.args.isEmpty())
            screenshot("end_to_end_through_the_loader");
        expect_first_start_tree(app);
        type_keys(find_window(title), "ctrl+q");
        EXPECT_EQ(app.Finish(), 0) << app.Err().right(2000).toStdString();
        EXPECT_EQ(timing_lines(app.Out()), all_thirteen());
    }
}

// The note an open leaves (a PSD layer in a mode the program lacks) is read over the opened
// picture: while it is up, the canvas shows the file's paper, and nothing is painted from
// inside the canvas's paint event. Before, the box came inside the pass that opened the file:
// the canvas stayed black until OK, and the box's expose printed "Recursive repaint detected".
TEST(EndToEndTest, TheNoteAfterAnOpenShowsOverTheOpenedPicture)
{
    QTemporaryDir folder(QDir::tempPath() + "/vz-note-XXXXXX");
    QString const path = folder.path() + "/Foreign.psd";
    QColor const paper(200, 180, 160);
    {
        vz_stroke::CoreStrokeFixture other(640, 480, 0);
        LayerManager* layers = other.GetCore().Painter().GetLayerManager();
        auto* top = dynamic_cast<LayerBitmap*>(layers->GetLayerAt(0));
        auto* bottom = dynamic_cast<LayerBitmap*>(layers->GetLayerAt(1));
        ASSERT_TRUE(top && bottom);
        bottom->GetImage()->Fill(Image::Pixel{200, 180, 160, 255});
        top->GetImage()->FillRectangle(270, 190, 100, 100, Image::Pixel{90, 90, 90, 255});
        top->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(ColorMixMode::MULTIPLY);
        top->mName = "Divide layer";
        top->UpdateParameters();
        layers->RecompositeAll();
        ArtworkFile artwork(&other.GetCore().Painter());
        PsdFile psd(&other.GetCore().Painter());
        save_document(&other.GetCore().Painter(), artwork, psd, path);
    }
    // Another program's Divide, which this one lacks, in place of the Multiply.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    int const key = bytes.indexOf("8BIMmul ");
    ASSERT_GE(key, 0);
    bytes.replace(key, 8, "8BIMfdiv");
    ASSERT_TRUE(vz_files_test::WriteFile(path, bytes));

    Sandbox app;
    WindowManager manager(app.Home());
    ASSERT_TRUE(manager.Started());
    app.Settings("[splash]\ntimeout=0\n");
    app.Start({path});
    // The window takes the file's name in the pass that opens it; the box comes after.
    ASSERT_TRUE(wait_for_window(QRegularExpression::escape("Foreign.psd | 640 x 480 pixels")))
        << app.Err().right(2000).toStdString();
    QString const box = "^" + QRegularExpression::escape("Vantu Zezuver 3") + "$";
    ASSERT_TRUE(wait_for_window(box, 60000)) << app.Err().right(2000).toStdString();
    // The box covers the middle of the picture; around it, at full size, its paper shows.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return pixels_of_colour(grab_screen(), paper) > 640 * 480 / 3; }, WAIT_CAP_MS))
        << pixels_of_colour(grab_screen(), paper);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows_text(find_window(box)); }, WAIT_CAP_MS));
    screenshot("end_to_end_note_over_the_opened_picture");
    type_keys(find_window(box), "Return");
    ASSERT_TRUE(QTest::qWaitFor([&] { return find_window(box).isEmpty(); }, WAIT_CAP_MS));
    type_keys(find_window("Foreign.psd"), "ctrl+q");
    // Nothing changed since the open: the file still holds all of it, so the quit asks nothing.
    EXPECT_EQ(app.Finish(), 0) << app.Err().right(2000).toStdString();
    EXPECT_FALSE(app.Err().contains("Recursive repaint")) << app.Err().right(2000).toStdString();
}

// A refused file named on the command line, as a new user meets it: ten starts in new homes,
// each beside a window manager that starts with the program and takes over the windows
// already up. The open waits for the end of the start-up; a box opened inside it (in the
// window's first paint) could stay black, and held the splash's display timer back. Every
// start shows the box with its text, says the refusal on standard error and lets the splash go.
TEST(EndToEndTest, ARefusedFileOnTheCommandLineIsShownEveryTime)
{
    QTemporaryDir folder(QDir::tempPath() + "/vz-cmyk-argument-XXXXXX");
    QString const cmyk = folder.path() + "/Press.psd";
    ASSERT_TRUE(vz_files_test::WriteFile(cmyk, cmyk_psd()));
    QString const box = "^" + QRegularExpression::escape("Vantu Zezuver 3") + "$";
    QString const reason = "Unable to open the file '" + cmyk +
                           "'.\n\nError: PSD files in the CMYK colour mode are not supported.";
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        Sandbox app;
        WindowManager manager(app.Home());
        ASSERT_TRUE(manager.Started());
        app.Start({cmyk});
        // The window first: until the canvas is set up, its title is the box's.
        ASSERT_TRUE(wait_for_window("800 x 600 pixels")) << app.Err().right(2000).toStdString();
        ASSERT_TRUE(wait_for_window(box, 60000)) << app.Err().right(2000).toStdString();
        QString const id = find_window(box);
        // The start-up ended before the box came: all its timing lines are out.
        EXPECT_TRUE(QTest::qWaitFor([&] { return timing_lines(app.Out()) == all_thirteen(); }, WAIT_CAP_MS))
            << timing_lines(app.Out()).join(' ').toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return app.Err().contains(reason); }, WAIT_CAP_MS))
            << app.Err().right(2000).toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return shows_text(id); }, WAIT_CAP_MS));
        // Three seconds in a new home.
        EXPECT_TRUE(QTest::qWaitFor([&] { return find_window("^Form$").isEmpty(); }, WAIT_CAP_MS));
        if (run == 0)
            screenshot("end_to_end_refused_cmyk_argument");
        type_keys(id, "Return");
        ASSERT_TRUE(QTest::qWaitFor([&] { return find_window(box).isEmpty(); }, WAIT_CAP_MS));
        QString const window = find_window("800 x 600 pixels");
        ASSERT_FALSE(window.isEmpty());
        type_keys(window, "ctrl+q");
        EXPECT_EQ(app.Finish(), 0) << app.Err().right(2000).toStdString();
    }
}

// A refused file named on the command line while the splash shows, beside a window manager
// that keeps the splash above the other windows: the splash gives way to the refusal's box,
// whose whole text is on the screen, long before its 30 s are up, and does not come back.
TEST(EndToEndTest, ARefusalShownDuringTheSplashIsNotCoveredByIt)
{
    Sandbox app;
    WindowManager manager(app.Home());
    ASSERT_TRUE(manager.Started());
    app.Settings("[splash]\ntimeout=30\n");
    app.Start({"/no/such/artwork.vpa"});
    QString const box = "^" + QRegularExpression::escape("Vantu Zezuver 3") + "$";
    // The splash's 30 s run from its showing, not from the start of a process that a busy
    // machine may take most of that time to load.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !find_window("^Form$").isEmpty() || !find_window(box).isEmpty(); }, WAIT_CAP_MS))
        << app.Err().right(2000).toStdString();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(wait_for_window("800 x 600 pixels")) << app.Err().right(2000).toStdString();
    ASSERT_TRUE(wait_for_window(box, 60000)) << app.Err().right(2000).toStdString();
    // The splash is unmapped before the box is: once the box is viewable, the splash is gone.
    EXPECT_TRUE(find_window("^Form$").isEmpty()) << "the splash is up with the box";
    QString const id = find_window(box);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows_text(id); }, WAIT_CAP_MS));
    screenshot("end_to_end_refusal_during_the_splash");
    EXPECT_LT(clock.elapsed(), 30000) << "the box came after the splash's time";
    type_keys(id, "Return");
    ASSERT_TRUE(QTest::qWaitFor([&] { return find_window(box).isEmpty(); }, WAIT_CAP_MS));
    QTest::qWait(1000);
    EXPECT_TRUE(find_window("^Form$").isEmpty()) << "the splash came back";
    type_keys(find_window("800 x 600 pixels"), "ctrl+q");
    EXPECT_EQ(app.Finish(), 0) << app.Err().right(2000).toStdString();
    EXPECT_TRUE(app.Err().contains("File does not exist: '/no/such/artwork.vpa'."))
        << app.Err().right(2000).toStdString();
}

TEST(EndToEndTest, AReplayedRecordingPaintsThenAsksAndNoEndsWithZero)
{
    Sandbox app;
    app.Settings("[splash]\ntimeout=0\n");
    MouseRecorder recorder;
    recorder.mCanvasWidth = 940;
    recorder.mCanvasHeight = 740;
    recorder.mViewScale = 1.0f;
    Mouse sample;
    sample.pos_press = {200.0f, 300.0f};
    sample.pos = sample.pos_prev = sample.pos_press;
    for (int i = 0; i < 40; ++i) {
        sample.pos_prev = sample.pos;
        sample.pos = {200.0f + 8.0f * float(i), 300.0f + 3.0f * float(i)};
        sample.moved = i > 0;
        sample.button_pressed = i < 39 ? 1 : 0;
        recorder.mSamples.push_back(sample);
    }
    QString const recording = app.Home() + "/stroke.rec";
    recorder.Save(recording.toStdString());
    app.Start({"-replay-mouse", recording});
    // The replay ends by closing the window, and the painted artwork asks first.
    ASSERT_TRUE(wait_for_window("^Vantu Zezuver$", 60000)) << app.Err().right(2000).toStdString();
    screenshot("end_to_end_replay_question");
    type_keys(find_window("^Vantu Zezuver$"), "n");
    EXPECT_EQ(app.Finish(), 0) << app.Err().right(2000).toStdString();
}

// A file where the presets folder belongs: the presets panel says so in a box, and the start
// goes on without presets.
TEST(EndToEndTest, AFileInThePlaceOfTheBrushesFolderIsReportedAndTheStartGoesOn)
{
    Sandbox app;
    app.Settings("[splash]\ntimeout=0\n");
    QString const brushes = app.DataLocation() + "/Brushes";
    ASSERT_TRUE(QDir().mkpath(app.DataLocation()));
    {
        QFile file(brushes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a folder\n");
    }
    app.Start();
    ASSERT_TRUE(wait_for_window("^Vantu Zezuver 3$", 60000)) << app.Err().right(2000).toStdString();
    // Its text is checked by the in-process start of the same case.
    QString const box = find_window("^Vantu Zezuver 3$");
    screenshot("end_to_end_brushes_file");
    type_keys(box, "Return");

    ASSERT_TRUE(wait_for_window("800 x 600 pixels")) << app.Err().right(2000).toStdString();
    type_keys(find_window("800 x 600 pixels"), "ctrl+q");
    EXPECT_EQ(app.Finish(), 0) << app.Err().right(2000).toStdString();
    EXPECT_EQ(timing_lines(app.Out()), all_thirteen());
    // The file is left as it was.
    QFile file(brushes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("not a folder\n"));
}

TEST(EndToEndTest, WithoutOpenGLOneBoxSaysSoAndTheStatusIsZero)
{
    Sandbox app;
    app.Start({}, {{"QT_XCB_GL_INTEGRATION", "none"}});
    ASSERT_TRUE(wait_for_window("^Vantu Zezuver 3$", 30000)) << app.Err().right(2000).toStdString();
    QString const box = find_window("^Vantu Zezuver 3$");
    type_keys(box, "Return");
    EXPECT_EQ(app.Finish(), 0);
    EXPECT_EQ(timing_lines(app.Out()), QStringList{"t1"});
    EXPECT_FALSE(app.Out().contains("main_window:MainWindow()"));
}

// The news reply never ends: one byte every 100 ms keeps the client's inactivity time-out from
// firing, and the announced length, within the reply cap, takes well over an hour. A start or a
// quit that waited for it would never end.
TEST(EndToEndTest, AStallingNewsServerHoldsUpNeitherStartNorQuit)
{
    QByteArray const splashPath = "/products/videdevodire/app_interface/splash.php";
    vz_test::HttpTestServer server;
    ASSERT_TRUE(server.Listen());
    vz_test::HttpScript stall;
    stall.mode = vz_test::HttpScript::Mode::Trickle;
    stall.trickleBytes = 1;
    stall.trickleIntervalMs = 100;
    stall.trickleChunks = 60000;
    server.SetScript(splashPath, stall);
    Sandbox app(server.BaseUrl());
    app.Settings("[splash]\ntimeout=0\n");
    app.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return timing_lines(app.Out()).size() == 13; }, 60000))
        << app.Err().right(2000).toStdString();
    ASSERT_TRUE(wait_for_window("800 x 600 pixels"));
    // The request, made during the start, hangs while the window runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.RecordCount(splashPath) > 0; }, WAIT_CAP_MS));
    EXPECT_EQ(server.RecordCount(splashPath), 1);
    EXPECT_EQ(server.OpenCount(splashPath), 1);
    type_keys(find_window("800 x 600 pixels"), "ctrl+q");
    EXPECT_EQ(app.Finish(), 0) << app.Err().right(2000).toStdString();
    EXPECT_EQ(timing_lines(app.Out()), all_thirteen());
}

// The hostile artwork shapes named on the command line: the window comes up with the file
// opened or refused (the box, when it shows, is closed), the program never holds 600 MB,
// and the quit ends with zero. Which cause a refusal names is checked through the document's
// open, under a memory ceiling (ArtworkHostile); without one, what opens here depends on the
// machine's memory.
TEST(EndToEndTest, HostileArtworksOnTheCommandLineOpenOrAreRefusedInLittleMemory)
{
    QTemporaryDir folder(QDir::tempPath() + "/vz-hostile-XXXXXX");
    std::vector<vz_files_test::HostileArtwork> const shapes =
        vz_files_test::WriteHostileArtworks(folder.path());
    ASSERT_FALSE(shapes.empty());
    QString const box = "^" + QRegularExpression::escape("Vantu Zezuver 3") + "$";
    for (vz_files_test::HostileArtwork const& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Sandbox app;
        app.Settings("[splash]\ntimeout=0\n");
        app.Start({shape.path});
        QString const opened = QRegularExpression::escape(QFileInfo(shape.path).fileName() + " | ");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !find_window(opened).isEmpty() || !find_window(box).isEmpty(); }, 120000))
            << app.Err().right(2000).toStdString();
        // A refusal's box has drawn its text before the picture is taken.
        if (QString const id = find_window(box); !id.isEmpty())
            EXPECT_TRUE(QTest::qWaitFor([&] { return shows_text(id); }, WAIT_CAP_MS));
        screenshot("end_to_end_hostile_" + QFileInfo(shape.path).baseName());
        if (!find_window(box).isEmpty()) {
            type_keys(find_window(box), "Return");
            ASSERT_TRUE(QTest::qWaitFor([&] { return find_window(box).isEmpty(); }, WAIT_CAP_MS));
        }
        if (shape.layers >= 0)
            EXPECT_FALSE(find_window(opened).isEmpty()) << "an artwork that opens under a ceiling is refused";
        long const peakKb = app.PeakKb();
        std::cout << shape.name << ": " << (find_window(opened).isEmpty() ? "refused" : "opened") << ", peak "
                  << peakKb / 1024 << " MB" << std::endl;
        EXPECT_GT(peakKb, 0);
        // A sanitizer's shadow and quarantine cost more, but never a blank layer's pixels
        // (5,000 of 1000 x 1000 once filled 22 GB there).
        EXPECT_LT(peakKb, (vz_files_test::SanitizedBuild() ? 2048 : 600) * 1024);
        QString const window = find_window("pixels");
        ASSERT_FALSE(window.isEmpty());
        type_keys(window, "ctrl+q");
        EXPECT_EQ(app.Finish(), 0) << app.Err().right(2000).toStdString();
    }
}

} // namespace
