/*
 * Tests the application object in two roles: turning exceptions that escape an event handler into
 * messages, and passing file-open events to the main window. One Application serves the whole
 * process, so the fixture resets its main window pointer and swaps in a message sink around each
 * test. Thrower raises the exceptions and Opener stands in for the window, recording the names it
 * is asked to open. Events are sent or posted through Qt, so they take the same dispatch path as
 * in the running program.
 */
#include <gtest/gtest.h>

#include "common/qt/critical_error.h"
#include "common/qt/message_box.h"
#include "support/http_test_server.h"
#include "support/test_env.h"
#include "vantu/qt/app/application.h"
#include "vantu/qt/file_commands.h"

#include <QElapsedTimer>
#include <QFileOpenEvent>
#include <QTimer>

#include <memory>
#include <new>
#include <stdexcept>

namespace {

// The one application object of this process (offscreen).
Application& app()
{
    // Static because Qt keeps using argc and argv for as long as the application object lives.
    static int argc = 1;
    static char name[] = "test_application";
    static char* argv[] = {name, nullptr};
    static Application* application = [] {
        // The platform is chosen when the application is constructed, so the variable has to be
        // set first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new Application(argc, argv);
    }();
    return *application;
}

struct Opener : ArtworkOpener
{
    void OpenArtwork(QString filename) override
    {
        mOpened << filename;
        mTimes << mClock.elapsed();
    }
    QStringList mOpened;
    QList<qint64> mTimes;
    // Started only by the test that reads mTimes; the other tests look at the names alone.
    QElapsedTimer mClock;
};

// Throws from its event handler what it was told to.
class Thrower : public QObject
{
public:
    std::function<void()> mThrow;
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            mThrow();
        return QObject::event(event);
    }
};

class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A null main window is the state before start-up has finished, in which file opens have
        // to wait.
        app().mpMainWindow = nullptr;
        mSaved = set_message_sink([this](MessageKind::Enum, QString const& text) { mShown << text; });
    }
    void TearDown() override
    {
        // The sink captures this fixture, so it must be replaced before the fixture is destroyed.
        set_message_sink(mSaved);
        // By now the test's local Opener is gone, and a retry that fired later would otherwise
        // reach it.
        app().mpMainWindow = nullptr;
    }
    void FileOpen(QString const& name)
    {
        // The event can live on the stack because sendEvent delivers it before returning.
        QFileOpenEvent event(name);
        QCoreApplication::sendEvent(&app(), &event);
    }

    QStringList mShown;
    MessageSink mSaved;
};

// Each exception is tried twice: through notify directly, which must return false and show one
// message, and inside a running loop. There only critical_error ends the loop, with status 1.
TEST_F(ApplicationTest, ExceptionsReachingTheDispatchAreShown)
{
    struct Case
    {
        char const* name;
        std::function<void()> fThrow;
        QString shown;
        bool endsLoop;
    };
    Case const cases[] = {
        {"fatal", [] { throw critical_error("Fatal state"); }, "Fatal state", true},
        {"memory", [] { throw std::bad_alloc(); }, "Not enough memory", false},
        {"runtime", [] { throw std::runtime_error("Could not do it"); }, "Could not do it", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        mShown.clear();
        Thrower thrower;
        thrower.mThrow = c.fThrow;
        QEvent event(QEvent::User);
        EXPECT_FALSE(app().notify(&thrower, &event));
        EXPECT_EQ(mShown, QStringList{c.shown});

        // Inside a running loop: a fatal error ends it with 1, the others let it run on, to
        // where it is ended here once the message is shown (or after a generous cap).
        mShown.clear();
        // Posted from a timer so that the throw happens once exec is running. The posted event
        // belongs to Qt, hence the new.
        QTimer::singleShot(0, &thrower,
                           [&] { QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User)); });
        QElapsedTimer clock;
        clock.start();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Exit status 7 marks an end made by the test. If a fatal error failed to stop the
            // loop, the time cap would end it with 7 instead of the expected 1.
            if ((!c.endsLoop && !mShown.isEmpty()) || clock.elapsed() > vz_test::WAIT_CAP_MS)
                QCoreApplication::exit(7);
        });
        poll.start(10);
        EXPECT_EQ(QCoreApplication::exec(), c.endsLoop ? 1 : 7);
        poll.stop();
        EXPECT_EQ(mShown, QStringList{c.shown});
    }
}

TEST_F(ApplicationTest, AnEarlyFileOpenWaitsForTheWindow)
{
    Opener opener;
    FileOpen("/art/one.vpa");
    // Long enough for two retries at 200 ms, which must find no window and drop nothing.
    vz_test::drain_events(450);
    EXPECT_TRUE(opener.mOpened.isEmpty());
    opener.mClock.start();
    app().mpMainWindow = &opener;
    ASSERT_TRUE(vz_test::wait_until([&] { return !opener.mOpened.isEmpty(); }, 5000));
    EXPECT_EQ(opener.mOpened, QStringList{"/art/one.vpa"});
    // Retries every 200 ms: the first after the window is known opens it (generous bound).
    EXPECT_LT(opener.mTimes.first(), 2000);
    // Two more retry periods: once delivered, the name must not be opened again.
    vz_test::drain_events(450);
    EXPECT_EQ(opener.mOpened.size(), 1);
}

// Two early opens give two calls, both with the later name; the earlier name does not reach the
// window.
TEST_F(ApplicationTest, TwoEarlyFileOpensOpenTheSecondTwice)
{
    Opener opener;
    FileOpen("/art/first.vpa");
    FileOpen("/art/second.vpa");
    app().mpMainWindow = &opener;
    ASSERT_TRUE(vz_test::wait_until([&] { return opener.mOpened.size() == 2; }, 5000));
    EXPECT_EQ(opener.mOpened, (QStringList{"/art/second.vpa", "/art/second.vpa"}));
}

TEST_F(ApplicationTest, ALateFileOpenOpensAtOnceEvenAnEmptyName)
{
    Opener opener;
    app().mpMainWindow = &opener;
    FileOpen("/art/late.vpa");
    // Checked without running the event loop: with a window present the open happens inside the
    // event itself.
    EXPECT_EQ(opener.mOpened, QStringList{"/art/late.vpa"});
    // An empty name is passed on as it is, so the receiver has to cope with it.
    FileOpen(QString());
    EXPECT_EQ(opener.mOpened, (QStringList{"/art/late.vpa", QString()}));
    vz_test::drain_events(450);
    EXPECT_EQ(opener.mOpened.size(), 2);
}

} // namespace
