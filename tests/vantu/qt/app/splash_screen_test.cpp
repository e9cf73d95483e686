/*
 * Drives the splash window against a scripted loopback server and checks what it requests, stores,
 * draws, opens and how it closes. SplashTest redirects the news address to that server, then each
 * case scripts replies, builds a window with Start, and compares settings and disk with what is
 * expected. SplashWindowTest derives from it, points the news address at an unreachable port and
 * plants a cached picture with Cache instead, so only cached data decides the result. Settings,
 * environment and URL handlers are process-wide, so they must be set before the window is built
 * and cleared between cases.
 */
#include <gtest/gtest.h>

#include "common/qt/data_location.h"
#include "common/qt/message_box.h"
#include "support/http_test_server.h"
#include "support/test_env.h"
#include "vantu/qt/app/splash_screen.h"
#include "vantu/qt/dialogs/dialogs_resources.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

namespace {

// Encodes a one-colour picture in memory. With alpha, the fill is half transparent (128 of 255),
// so the encoded file really carries an alpha channel; the RGB32 variant has none.
QByteArray png(int width, int height, bool alpha = false)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? QColor(200, 100, 50, 128) : QColor(200, 100, 50));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Lists files and folders below root as sorted relative paths, so two snapshots can be compared. A
// root that does not exist gives an empty list.
QStringList files_under(QString const& root)
{
    QStringList out;
    // Hidden and System widen the listing to dot files and, on Unix, to broken links and special
    // files, so a stray entry of those kinds is noticed too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Catches what the window hands to the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // QDesktopServices::openUrl passes an address to the handler registered for its scheme instead
    // of the desktop. The handler is found by the name "Open" at run time, so renaming the slot
    // breaks this without a compile error.
    UrlCatcher()
    {
        for (char const* scheme : {"http", "https", "file", "data", "vantu"})
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    // Handlers are global and hold a plain pointer to this object, so each scheme registered in
    // the constructor has to be released here. Keep the two lists equal.
    ~UrlCatcher() override
    {
        for (char const* scheme : {"http", "https", "file", "data", "vantu"})
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QStringList mOpened;

public slots:
    void Open(QUrl const& url) { mOpened << url.toString(); }
};

// A fresh home and settings; the news service is the loopback server.
class SplashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        init_dialogs_resources();
        // Removing the group name drops every key below "splash/", so no version, path or timeout
        // from an earlier test is seen.
        QSettings().remove("splash");
        ASSERT_TRUE(mServer.Listen());
        mSavedSite = qgetenv("VZ_WEB_SITE");
        qputenv("VZ_WEB_SITE", mServer.BaseUrl().toUtf8());
    }
    void TearDown() override
    {
        // The window goes first, while the server and the redirected address still stand; the
        // drain then lets work it left in the event queue finish before the settings are wiped.
        mpSplash.reset();
        vz_test::drain_events();
        qputenv("VZ_WEB_SITE", mSavedSite);
        QSettings().remove("splash");
    }

    void Answer(QByteArray const& path, QByteArray const& body)
    {
        vz_test::HttpScript script;
        script.body = body;
        mServer.SetScript(path, script);
    }
    void AnswerNews(QByteArray const& body) { Answer(kNewsPath, body); }
    SplashScreen& Start()
    {
        // The new window is constructed before reset destroys the old one, so two exist for a
        // moment. Tests that need the old one gone before they change settings or scripts call
        // mpSplash.reset() themselves.
        mpSplash.reset(new SplashScreen());
        return *mpSplash;
    }
    // True once the request has reached the server. The window may not have handled the reply yet,
    // so callers still wait for an effect or drain events afterwards.
    bool NewsArrived()
    {
        return vz_test::wait_until([&] { return mServer.RecordCount(kNewsPath) > 0; });
    }
    // A missing key and a stored empty string both come back as "", so a comparison with "" means
    // "nothing useful stored".
    QString Stored(char const* key) const { return QSettings().value(QString("splash/") + key).toString(); }

    static constexpr char const* kNewsPath = "/products/videdevodire/app_interface/splash.php";
    vz_test::NewHome mHome;
    vz_test::HttpTestServer mServer;
    QByteArray mSavedSite;
    // Members are destroyed in reverse order, so the window, declared last, goes before the server
    // and the home it uses.
    std::unique_ptr<SplashScreen> mpSplash;
};

TEST_F(SplashTest, NewsRepliesAreReadAndCached)
{
    struct Case
    {
        char const* name;
        QString cachedVersion; // empty: nothing cached
        QString reply;         // "%1" is the server's base address
        float timeout;
        bool fetches;
        QString version, spots, targets;
    };
    // Traced for the first case: version "7" loses its quotes and %1/pics/news.png its
    // apostrophes, while the three spot[] values are stored as written, quotes and inner spaces
    // included, joined by "|". The targets are joined the same way, so position n in one list
    // belongs to position n in the other.
    Case const cases[] = {
        {"quotes only off version and url", "",
         "version = \"7\"\ntimeout = 2.5\nurl = '%1/pics/news.png'\nspot[] = [1, 2, 30, 40]\n"
         "spot[] = \"[5,5,6,6]\"\nspot[]=[0,0,9,9]\nspot_target[] = http://a.example/\n"
         "spot_target[] = 'http://b.example/'\nspot_target[] = http://c.example/\n",
         2.5f, true, "7", "[1, 2, 30, 40]|\"[5,5,6,6]\"|[0,0,9,9]",
         "http://a.example/|'http://b.example/'|http://c.example/"},
        {"no version line is version 0", "", "timeout = 4\nurl = %1/pics/news.png\n", 4.0f, false, "", "",
         ""},
        {"the cached version fetches nothing", "7", "version = 7\ntimeout = 1.5\nurl = %1/pics/news.png\n",
         1.5f, false, "7", "", ""},
        {"a key inside another line", "", "note: version=9\nmy_timeout = 6\nurl=%1/pics/news.png\n", 6.0f,
         true, "9", "", ""},
        {"no timeout gives 3", "", "version = 8\nurl = %1/pics/news.png\n", 3.0f, true, "8", "", ""},
        {"a huge timeout is held to 30 s", "",
         "version = 8\ntimeout = 1000000000000\nurl = %1/pics/news.png\n", 30.0f, true, "8", "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().remove("splash");
        if (!c.cachedVersion.isEmpty())
            QSettings().setValue("splash/version", c.cachedVersion);
        // A news request recorded in the previous case would satisfy NewsArrived at once, and an
        // old picture request would upset the count of zero below.
        mServer.Clear();
        AnswerNews(c.reply.arg(mServer.BaseUrl()).toUtf8());
        Answer("/pics/news.png", png(40, 30));
        SplashScreen& splash = Start();
        ASSERT_TRUE(NewsArrived());
        // Where 3 seconds is expected this can hold before the reply is read, since 3 is also the
        // default; the wait on the stored version below is what proves the reply was handled.
        ASSERT_TRUE(vz_test::wait_until([&] { return splash.GetTimeout() == c.timeout; }));
        if (c.fetches) {
            // Only the version is waited for. The other keys are read straight after, so they must
            // be in place by the time the version can be seen.
            ASSERT_TRUE(vz_test::wait_until([&] { return Stored("version") == c.version; }));
            EXPECT_EQ(Stored("path"), GetDataLocation() + "/Data/Splash/news.png");
            EXPECT_EQ(Stored("spots"), c.spots);
            EXPECT_EQ(Stored("targets"), c.targets);
            EXPECT_EQ(QSettings().value("splash/timeout").toFloat(), c.timeout);
        } else {
            // No event marks a download that does not happen, so a fixed 200 ms gives an unwanted
            // picture request time to show up.
            vz_test::drain_events(200);
            EXPECT_EQ(mServer.RecordCount("/pics/news.png"), 0);
            EXPECT_EQ(Stored("version"), c.version);
        }
        // The request carried this build's version.
        EXPECT_EQ(mServer.Records().first().Part("version"), "320");
        // Ends this window before the next pass wipes the settings and the scripts, so it cannot
        // write into the next case.
        mpSplash.reset();
    }
}

TEST_F(SplashTest, HostileNewsStoresAndWritesNothing)
{
    struct Case
    {
        char const* name;
        vz_test::HttpScript::Mode newsMode;
        QByteArray reply; // "%1" is the server's base address
        QByteArray picturePath;
        QByteArray picture;
    };
    using Mode = vz_test::HttpScript::Mode;
    // A picture that would be accepted from a proper address, so in the cases using it the refusal
    // has to come from the reply or the address.
    QByteArray const good = png(20, 20);
    QTemporaryDir pictures(vz_test::ScratchDir() + "/pictures-XXXXXX");
    QString const onDisk = pictures.path() + "/local.png";
    {
        // The block closes the file, which flushes it, before any case points the window at it.
        QFile file(onDisk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(good);
    }
    // The NUL case gives its length explicitly, because a plain literal would be cut at the first
    // zero byte. The 4097 x 1 picture is small in bytes and area, so its long side is what gets it
    // refused. "%2e%2e" decodes to ".." and "x%2F.." to "x/..", so a file name must be judged
    // after decoding as well.
    Case const cases[] = {
        {"garbage", Mode::Garbage, "", "/pics/a.png", good},
        {"garbage reply body", Mode::Answer, "\xff\xfe\x01version\x02=\x03", "/pics/a.png", good},
        {"NUL before the address", Mode::Answer, QByteArray("version = 5\n\0url = %1/pics/a.png\n", 34),
         "/pics/a.png", good},
        {"flood past the cap", Mode::Flood, "", "/pics/a.png", good},
        {"bytes that are no picture", Mode::Answer, "version = 5\nurl = %1/pics/a.png\n", "/pics/a.png",
         "GIF89a but not really"},
        {"a picture too large a side", Mode::Answer, "version = 5\nurl = %1/pics/a.png\n", "/pics/a.png",
         png(4097, 1)},
        // Real pictures behind both: only the scheme stops them.
        {"file address", Mode::Answer, "version = 5\nurl = " + QUrl::fromLocalFile(onDisk).toEncoded() + "\n",
         "", ""},
        {"data address", Mode::Answer, "version = 5\nurl = data:image/png;base64," + good.toBase64() + "\n",
         "", ""},
        {"empty name", Mode::Answer, "version = 5\nurl = %1/pics/\n", "/pics/", good},
        {"dot dot", Mode::Answer, "version = 5\nurl = %1/pics/..\n", "/pics/..", good},
        {"encoded dot dot", Mode::Answer, "version = 5\nurl = %1/pics/%2e%2e\n", "/pics/%2e%2e", good},
        {"encoded NUL", Mode::Answer, "version = 5\nurl = %1/pics/a%00b\n", "/pics/a%00b", good},
        {"encoded slash to a dot dot", Mode::Answer, "version = 5\nurl = %1/pics/x%2F..\n", "/pics/x%2F..",
         good},
    };
    UrlCatcher catcher;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().remove("splash");
        mServer.Clear();
        // Taken before the window starts, so whatever appears later under the home is the window's
        // doing.
        QStringList const before = files_under(mHome.Path());
        vz_test::HttpScript news;
        news.mode = c.newsMode;
        // A byte replacement keeps the NUL and the bytes that are not UTF-8, and leaves "%2e"
        // alone; QString::arg would take the "%2" in it for a place marker.
        news.body = QByteArray(c.reply).replace("%1", mServer.BaseUrl().toUtf8());
        mServer.SetScript(kNewsPath, news);
        if (!c.picturePath.isEmpty())
            Answer(c.picturePath, c.picture);
        Start();
        ASSERT_TRUE(NewsArrived());
        // Success here means that nothing happens, so there is nothing to wait for but time.
        vz_test::drain_events(300);
        mpSplash.reset();
        vz_test::drain_events();
        EXPECT_EQ(Stored("version"), "");
        EXPECT_EQ(Stored("path"), "");
        QStringList after = files_under(mHome.Path());
        // Creating the empty cache folders is allowed, so the three folder entries are taken out
        // of the comparison; that the innermost stays empty is checked on its own.
        after.removeAll(QDir(mHome.Path()).relativeFilePath(GetDataLocation() + "/Data/Splash"));
        after.removeAll(QDir(mHome.Path()).relativeFilePath(GetDataLocation() + "/Data"));
        after.removeAll(QDir(mHome.Path()).relativeFilePath(GetDataLocation()));
        EXPECT_EQ(files_under(GetDataLocation() + "/Data/Splash"), QStringList());
        for (QString const& entry : after)
            EXPECT_TRUE(before.contains(entry) || GetDataLocation().startsWith(mHome.Path() + "/" + entry))
                << entry.toStdString();
        EXPECT_TRUE(catcher.mOpened.isEmpty());
    }
}

// The reply is never completed, so the window is destroyed in the middle of its request. The drain
// afterwards is where a callback into the destroyed window would run.
TEST_F(SplashTest, AStallingServerHoldsNothingUp)
{
    vz_test::HttpScript stall;
    stall.mode = vz_test::HttpScript::Mode::Stall;
    mServer.SetScript(kNewsPath, stall);
    Start();
    ASSERT_TRUE(NewsArrived());
    // The window goes with its pending request; no callback runs afterwards.
    mpSplash.reset();
    vz_test::drain_events(100);
    EXPECT_EQ(Stored("version"), "");
}

// Version 2 differs from the cached 1, so the picture is fetched, and its name news.png makes the
// cached file itself the target. Neither a broken transfer nor a broken picture may touch that
// file or the version. Keeping "1" also matters for later: a stored "2" would match the news and
// the picture would not be fetched again.
TEST_F(SplashTest, AFailedRewriteKeepsTheCachedPictureWhole)
{
    QByteArray const cached = png(30, 20);
    QString const path = GetDataLocation() + "/Data/Splash/news.png";
    QDir().mkpath(GetDataLocation() + "/Data/Splash");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(cached);
    }
    QSettings().setValue("splash/version", "1");
    QSettings().setValue("splash/path", path);
    using Mode = vz_test::HttpScript::Mode;
    for (Mode mode : {Mode::Truncate, Mode::Answer}) {
        mServer.Clear();
        AnswerNews(QString("version = 2\nurl = %1/pics/news.png\n").arg(mServer.BaseUrl()).toUtf8());
        vz_test::HttpScript picture;
        picture.mode = mode;
        // Two failures: the transfer breaks off while sending a good picture, or a complete reply
        // carries only the first half of the PNG.
        picture.body = mode == Mode::Answer ? cached.left(cached.size() / 2) : cached;
        mServer.SetScript("/pics/news.png", picture);
        Start();
        ASSERT_TRUE(vz_test::wait_until([&] { return mServer.RecordCount("/pics/news.png") > 0; }));
        vz_test::drain_events(300);
        mpSplash.reset();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), cached);
        EXPECT_EQ(Stored("version"), "1");
    }
}

// The window itself, with a cached picture and no reachable news service.
class SplashWindowTest : public SplashTest
{
protected:
    void SetUp() override
    {
        // The base saves the original address before it is overridden here, so its TearDown still
        // restores the right one.
        SplashTest::SetUp();
        qputenv("VZ_WEB_SITE", "http://127.0.0.1:9");
    }
    // Writes what a finished download would leave, apart from the version. Call it before Start,
    // since the window reads the cache while it is constructed. An invalid timeout leaves that key
    // untouched, so a caller testing the default must clear the group first.
    void Cache(QByteArray const& picture, QString const& spots, QString const& targets,
               QVariant const& timeout = {})
    {
        QString const path = GetDataLocation() + "/Data/Splash/news.png";
        QDir().mkpath(GetDataLocation() + "/Data/Splash");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(picture);
        // Closing flushes the picture to disk before a window can read it.
        file.close();
        QSettings settings;
        settings.setValue("splash/path", path);
        settings.setValue("splash/spots", spots);
        settings.setValue("splash/targets", targets);
        if (timeout.isValid())
            settings.setValue("splash/timeout", timeout);
    }
};

TEST_F(SplashWindowTest, SpotsAreHitInOrderAndOnlyInside)
{
    // Spot 0 overlaps spot 1; spot 2 covers the first row and column; spot 3 cannot be read
    // (empty); spot 4 has no target.
    Cache(png(100, 80), "[10,10,40,40]|[30,30,60,60]|[0,0,5,5]|[7, x]|[70,60,90,75]",
          "http://zero.example/|https://one.example/|http://two.example/|http://three.example/");
    struct Case
    {
        int x, y;
        int spot;
        char const* opened; // null: the press closes the window
    };
    // A spot is [left, top, right, bottom]: were the last two numbers a size, 80,70 would fall in
    // spot 1 and not in 4. 35,35 lies in spots 0 and 1, and the lower index wins. At 0,3 and 3,0
    // the index is still 2, yet the press closes the window, so a coordinate of 0 counts as a miss
    // for presses. The unreadable spot 3 keeps its place, so later spots stay paired with their
    // targets.
    Case const cases[] = {
        {20, 20, 0, "http://zero.example/"},
        {35, 35, 0, "http://zero.example/"},
        {50, 50, 1, "https://one.example/"},
        {3, 3, 2, "http://two.example/"},
        {0, 3, 2, nullptr},
        {3, 0, 2, nullptr},
        {95, 10, -1, nullptr},
        {80, 70, 4, nullptr},
    };
    UrlCatcher catcher;
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        SplashScreen& splash = Start();
        EXPECT_EQ(splash.GetSpotIndex(c.x, c.y), c.spot);
        splash.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
        QSignalSpy closed(&splash, SIGNAL(OnClose()));
        catcher.mOpened.clear();
        // The window has the size of its picture, so the click position is also the picture
        // position used by the spots.
        QTest::mouseClick(&splash, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, c.y));
        if (c.opened) {
            EXPECT_EQ(catcher.mOpened, QStringList{c.opened});
            EXPECT_TRUE(splash.isVisible());
            EXPECT_EQ(closed.count(), 0);
        } else {
            EXPECT_TRUE(catcher.mOpened.isEmpty());
            EXPECT_FALSE(splash.isVisible());
            EXPECT_EQ(closed.count(), 1);
        }
    }
}

// A press on a spot with a refused target does nothing at all: unlike a press on a spot without a
// target, it leaves the window open.
TEST_F(SplashWindowTest, TargetsOtherThanWebAddressesAreNotOpened)
{
    Cache(png(50, 50), "[1,1,40,40]|[1,1,40,40]", "file:///etc/hostname|vantu://x");
    UrlCatcher catcher;
    SplashScreen& splash = Start();
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    QTest::mouseClick(&splash, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(catcher.mOpened.isEmpty());
    EXPECT_TRUE(splash.isVisible());
}

TEST_F(SplashWindowTest, DisplayTimeIsReadSafely)
{
    struct Case
    {
        QVariant stored;
        float seconds;
    };
    // Finite values are held to 0 to 30 seconds, so "1e12" gives 30 and "-5" gives 0. Text that is
    // no finite number, "inf" included, falls back to 3 rather than to a limit.
    Case const cases[] = {
        {QVariant(), 3.0f}, {"2.5", 2.5f}, {"1e12", 30.0f}, {"-5", 0.0f},
        {"nan", 3.0f},      {"inf", 3.0f}, {"x", 3.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        QSettings().remove("splash");
        Cache(png(10, 10), "", "", c.stored);
        // Read with no event handling in between, so the constructor itself must have taken the
        // stored time.
        EXPECT_EQ(Start().GetTimeout(), c.seconds);
    }
}

// OnClose is emitted for the click and again at the time-out, although the window is already
// hidden by then. Whatever is connected to it must bear a second call.
TEST_F(SplashWindowTest, AClickThenTheTimeOutCloseTwiceHarmlessly)
{
    Cache(png(60, 40), "", "", "0");
    SplashScreen& splash = Start();
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    QSignalSpy closed(&splash, SIGNAL(OnClose()));
    QTest::mouseClick(&splash, Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
    EXPECT_EQ(closed.count(), 1);
    splash.CloseAfterTimeout();
    ASSERT_TRUE(vz_test::wait_until([&] { return closed.count() == 2; }));
    EXPECT_FALSE(splash.isVisible());
}

// A window that waits for an answer, shown within the display time, is not left under a
// window that stays on top: the splash is gone before the box shows, and closes as at its
// time's end. A window that asks nothing leaves it up.
TEST_F(SplashWindowTest, AModalWindowShownMeanwhileClosesIt)
{
    struct Case
    {
        char const* name;
        // Receives a plain dialog to show. The message box case ignores it, because
        // show_critical_message builds its own box and blocks until that is answered.
        std::function<void(QWidget*)> show;
        bool closes;
    };
    Case const cases[] = {
        {"a refusal's message box", [](QWidget*) { show_critical_message("Unable to open the file."); },
         true},
        {"a modal dialog",
         [](QWidget* dialog) {
             dialog->setWindowModality(Qt::ApplicationModal);
             dialog->show();
         },
         true},
        {"a window asking nothing", [](QWidget* dialog) { dialog->show(); }, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // With 30 seconds to go, a splash that closes during the case did so because of the other
        // window and not because its time ran out.
        Cache(png(60, 40), "", "", "30");
        SplashScreen& splash = Start();
        splash.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
        QSignalSpy closed(&splash, SIGNAL(OnClose()));
        QDialog dialog;
        // For the box, seen from inside its own loop.
        bool splashAtShow = true;
        bool boxSeen = false;
        bool painted = false;
        QTimer poll;
        poll.setInterval(10);
        // The blocking box runs its own event loop, in which this timer still fires, so the box
        // can be inspected and answered from there. For the plain dialogs the cast gives null and
        // the timer does nothing.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxSeen = true;
            // Answered either way: a splash that stayed is the failure below, not a hang.
            static_cast<void>(vz_test::wait_until([&] { return closed.count() > 0 && painted; }));
            box->accept();
        });
        // Whether the splash was up when the other window was first painted.
        struct AtPaint : QObject
        {
            std::function<void(QObject*)> seen;
            // Installed on the application, it sees the events of every object in this thread.
            // Returning false passes them on, so painting goes ahead as usual.
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    seen(watched);
                return false;
            }
        } atPaint;
        atPaint.seen = [&](QObject* watched) {
            // Only the first paint outside the splash counts. The isWidgetType test must come
            // before the cast, because the filter also sees objects that are not widgets.
            if (painted || !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() == &splash)
                return;
            painted = true;
            splashAtShow = splash.isVisible();
        };
        qApp->installEventFilter(&atPaint);
        poll.start();
        c.show(&dialog);
        vz_test::drain_events();
        qApp->removeEventFilter(&atPaint);
        EXPECT_EQ(splash.isVisible(), !c.closes);
        EXPECT_TRUE(painted);
        EXPECT_EQ(splashAtShow, !c.closes);
        if (std::string(c.name) == "a refusal's message box") {
            EXPECT_TRUE(boxSeen);
        }
        // For the window that asks nothing the expected count is 0, which holds at once; the
        // closing cases may need a moment for the signal.
        EXPECT_TRUE(vz_test::wait_until([&] { return closed.count() == (c.closes ? 1 : 0); }));
        dialog.hide();
    }
}

TEST_F(SplashWindowTest, PictureDecidesSizeAndTranslucency)
{
    QPixmap const logo(":/images/vantulogo.png");
    // A null logo would have an empty size and make the expected sizes below meaningless.
    ASSERT_FALSE(logo.isNull());
    struct Case
    {
        char const* name;
        // Null and empty differ here: only a null array skips Cache, while any other content is
        // written as the cached file, even if it is no picture.
        QByteArray picture; // null: nothing cached
        QSize size;
        bool translucent;
    };
    Case const cases[] = {
        {"no cache shows the logo", QByteArray(), logo.size(), logo.hasAlphaChannel()},
        {"opaque picture", png(64, 48), QSize(64, 48), false},
        {"picture with alpha", png(64, 48, true), QSize(64, 48), true},
        {"a cached file that is no picture shows the logo", "no picture", logo.size(),
         logo.hasAlphaChannel()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().remove("splash");
        if (!c.picture.isNull())
            Cache(c.picture, "[1,1,5,5]", "http://a.example/");
        SplashScreen& splash = Start();
        EXPECT_EQ(splash.size(), c.size);
        EXPECT_EQ(splash.testAttribute(Qt::WA_TranslucentBackground), c.translucent);
        // Spots describe positions in the cached picture, so when the logo takes its place the
        // stored "[1,1,5,5]" must be dropped with it.
        if (c.picture.isNull() || c.size == logo.size()) {
            EXPECT_TRUE(splash.GetSpots().empty());
        }
        EXPECT_TRUE(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
}

} // namespace

#include "splash_screen_test.moc"
