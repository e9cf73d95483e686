#include "corpus_seed.h"
#include "frame_generator.h"
#include "loopback_server.h"

#include "common/qt/settings.h"
#include "vantu/input/hand_tracking/leap_frame_reader.h"
#include "vantu/input/hand_tracking/leap_motion_controller.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWebSocket>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using vz_test::LoopbackTrackingServer;
using vz_test::settle;
using vz_test::TrackingFrameGenerator;
using vz_test::wait_until;

namespace {

// A full-screen widget that counts the mouse buttons it receives.
class ButtonTarget : public QWidget
{
public:
    ButtonTarget()
    {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
    }

    int mPresses = 0;
    int mReleases = 0;
    QPoint mLastPress;
    bool mLastSpontaneous = true;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++mPresses;
        mLastPress = event->pos();
        mLastSpontaneous = event->spontaneous();
    }
    void mouseReleaseEvent(QMouseEvent*) override { ++mReleases; }
};

// A message of n pointables on one hand, the cursor one at the normalised (x, y).
QString pointables_message(int n, float x = 0.5f, float y = 0.5f)
{
    TrackingFrameGenerator generator;
    generator.AddHand(7);
    for (int i = 0; i < n; ++i)
        generator.AddPointable(10 + i, 7, x + 0.01f * i, y, 0.5f + 0.1f * i);
    return generator.Message();
}

void set_leap(bool enabled, int mousePress)
{
    Settings settings;
    settings.setValue("leap/enabled", enabled ? "1" : "0");
    settings.setValue("leap/mouse_press", mousePress);
}

class HandTrackingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("VZ_HAND_TRACKING_URL", mServer.Url().toString().toUtf8());
        set_leap(true, 1);
        mTarget.reset(new ButtonTarget);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mTarget.get()));
    }

    void TearDown() override
    {
        mClient.reset();
        Settings().clear();
    }

    // Builds the client (it connects at once) and waits for its handshake message.
    void Start()
    {
        mClient.reset(new LeapMotionController(mTarget.get()));
        QObject::connect(mClient.get(), &LeapMotionController::FrameReceived,
                         [this](Leap::Frame const&) { ++mFrames; });
        ASSERT_TRUE(wait_until([this] { return mServer.Messages().size() == 1; }));
    }

    // Sends a message and waits until the client has handled it (or a while, when it emits nothing).
    void Deliver(QString const& message, bool expectSignal = true)
    {
        int const before = mFrames;
        mServer.Send(message);
        if (expectSignal)
            ASSERT_TRUE(wait_until([&] { return mFrames > before; }));
        else
            settle(200);
    }

    LoopbackTrackingServer mServer;
    std::unique_ptr<ButtonTarget> mTarget;
    std::unique_ptr<LeapMotionController> mClient;
    int mFrames = 0;
};

TEST_F(HandTrackingTest, ConnectsSwitchesOffAndNeverReconnectsByItself)
{
    Start();
    EXPECT_EQ(mServer.Messages(), QStringList{"{\"enableGestures\": true}"});
    EXPECT_EQ(mClient->GetSocket()->maxAllowedIncomingMessageSize(), quint64(1024 * 1024));

    // Unchanged settings do not reconnect.
    mClient->LoadSettings();
    settle();
    EXPECT_EQ(mServer.Handshakes(), 1);

    set_leap(false, 1);
    mClient->LoadSettings();
    ASSERT_TRUE(wait_until([this] { return mServer.CloseCodes().size() == 1; }));
    EXPECT_EQ(mServer.CloseCodes()[0], 1000);

    set_leap(true, 1);
    mClient->LoadSettings();
    ASSERT_TRUE(wait_until([this] { return mServer.Handshakes() == 2 && mServer.Messages().size() == 2; }));

    // The server drops the link: nothing reconnects until off and on.
    mServer.Drop();
    settle(500);
    EXPECT_EQ(mServer.Handshakes(), 2);
    mClient->LoadSettings();
    settle();
    EXPECT_EQ(mServer.Handshakes(), 2);
    set_leap(false, 1);
    mClient->LoadSettings();
    set_leap(true, 1);
    mClient->LoadSettings();
    ASSERT_TRUE(wait_until([this] { return mServer.Handshakes() == 3; }));
}

TEST_F(HandTrackingTest, CursorFollowsTheFrontmostPointable)
{
    set_leap(true, 0);
    Start();
    Deliver(pointables_message(1, 0.5f, 0.5f));
    QRect const screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(QCursor::pos(), QPoint(screen.width() / 2, screen.height() / 2));

    // Tip z of 10, -5 and -5: the second wins, the third ties and stays behind.
    TrackingFrameGenerator generator;
    generator.SetBox(0, 0, 0, 100, 100, 100);
    generator.AddPointable(1, -1, 0.2f, 0.2f, 0.6f);
    generator.AddPointable(2, -1, 0.25f, 0.75f, 0.45f);
    generator.AddPointable(3, -1, 0.9f, 0.9f, 0.45f);
    Deliver(generator.Message());
    EXPECT_EQ(mClient->GetFrame().cursorPointable, 1);
    EXPECT_EQ(QCursor::pos(), QPoint(screen.width() / 4, screen.height() * 3 / 4));

    // Not JSON, or null: no signal and a cleared frame; the Shift hooks then refuse.
    for (char const* bad : {"{\"pointables\": [", "null"}) {
        int const before = mFrames;
        Deliver(bad, false);
        EXPECT_EQ(mFrames, before) << bad;
        EXPECT_TRUE(mClient->GetFrame().pointables.empty());
        EXPECT_EQ(mClient->GetFrame().interactionBoxSize.x, 1.0f);
        QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        EXPECT_FALSE(mClient->OnKeyPress(&shift));
    }
    // An empty object: the signal, no move.
    QPoint const before = QCursor::pos();
    Deliver("{}");
    EXPECT_EQ(QCursor::pos(), before);
    EXPECT_EQ(mClient->GetFrame().interactionBoxSize.x, 0.0f);
}

TEST_F(HandTrackingTest, GestureModePressesWithTwoPointablesAndReleasesWithOne)
{
    Start();
    Deliver(pointables_message(2));
    EXPECT_EQ(mTarget->mPresses, 1);
    EXPECT_FALSE(mTarget->mLastSpontaneous);
    EXPECT_EQ(mTarget->mLastPress, mTarget->mapFromGlobal(QCursor::pos()));
    Deliver(pointables_message(3));
    EXPECT_EQ(mTarget->mPresses, 1);
    EXPECT_EQ(mClient->GetFrame().hands.at(0).pointableCount, 3);
    Deliver(pointables_message(1));
    EXPECT_EQ(mTarget->mReleases, 1);
    EXPECT_FALSE(mClient->IsPressed());

    // Gesture mode leaves the Shift key to the main window.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_FALSE(mClient->OnKeyPress(&shift));
}

TEST_F(HandTrackingTest, ShiftAloneHoldsAGesturePressShiftWithControlDoesNot)
{
    Start();
    struct Case
    {
        char const* keys;
        bool released;
    };
    for (Case const c : {Case{"Shift_L", false}, Case{"Shift_L Control_L", true}}) {
        SCOPED_TRACE(c.keys);
        int const releases = mTarget->mReleases;
        Deliver(pointables_message(2));
        ASSERT_TRUE(mClient->IsPressed());
        QStringList const keys = QString(c.keys).split(' ');
        ASSERT_EQ(QProcess::execute("xdotool", QStringList{"keydown"} + keys), 0);
        ASSERT_TRUE(
            wait_until([&] { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }));
        Deliver(pointables_message(1));
        EXPECT_EQ(mTarget->mReleases - releases, c.released ? 1 : 0);
        QProcess::execute("xdotool", QStringList{"keyup"} + keys);
        ASSERT_TRUE(wait_until([] { return QGuiApplication::queryKeyboardModifiers() == Qt::NoModifier; }));
        Deliver(pointables_message(1));
        EXPECT_FALSE(mClient->IsPressed());
    }
}

TEST_F(HandTrackingTest, KeyModeHooks)
{
    set_leap(true, 0);
    Start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, QString(), true);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);

    // No pointable in the last frame.
    EXPECT_FALSE(mClient->OnKeyPress(&press));
    EXPECT_FALSE(mClient->OnKeyRelease(&release));
    Deliver(pointables_message(2));
    EXPECT_EQ(mTarget->mPresses, 0); // key mode never presses from a frame
    EXPECT_FALSE(mClient->OnKeyPress(&repeat));
    EXPECT_FALSE(mClient->OnKeyPress(&other));

    // The physical left button held.
    QTest::mousePress(mTarget->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(mClient->OnKeyPress(&press));
    QTest::mouseRelease(mTarget->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    int const presses = mTarget->mPresses;

    // Synchronous delivery: the widget has the press before the hook returns.
    EXPECT_TRUE(mClient->OnKeyPress(&press));
    EXPECT_EQ(mTarget->mPresses, presses + 1);
    EXPECT_TRUE(mClient->OnKeyPress(&press)); // pressed already: nothing more, still true
    EXPECT_EQ(mTarget->mPresses, presses + 1);

    // A frame does not end a Shift press, not even in gesture mode.
    set_leap(true, 1);
    mClient->LoadSettings();
    Deliver(pointables_message(1));
    EXPECT_TRUE(mClient->IsPressed());
    set_leap(true, 0);
    mClient->LoadSettings();

    // A message that does not parse clears the frame, but the Shift release still ends the press.
    Deliver("not json", false);
    int const releases = mTarget->mReleases;
    EXPECT_TRUE(mClient->OnKeyRelease(&release));
    EXPECT_FALSE(mClient->IsPressed());
    EXPECT_EQ(mTarget->mReleases, releases + 1);
}

TEST_F(HandTrackingTest, ReleaseWithTheTargetGoneOnlyClearsTheState)
{
    Start();
    auto* child = new QWidget(mTarget.get());
    child->setGeometry(mTarget->rect());
    child->show();
    QPointer<QWidget> guard(child);
    Deliver(pointables_message(2));
    ASSERT_TRUE(mClient->IsPressed());
    delete child;
    Deliver(pointables_message(1));
    EXPECT_FALSE(mClient->IsPressed());
    EXPECT_EQ(mTarget->mReleases, 0);
}

TEST_F(HandTrackingTest, LostConnectionReleasesAHeldGesturePress)
{
    Start();
    Deliver(pointables_message(2));
    ASSERT_TRUE(mClient->IsPressed());
    mServer.Drop();
    ASSERT_TRUE(wait_until([this] { return !mClient->IsPressed(); }));
    EXPECT_EQ(mTarget->mReleases, 1);

    // Switching off releases too.
    set_leap(false, 1);
    mClient->LoadSettings();
    set_leap(true, 1);
    mClient->LoadSettings();
    ASSERT_TRUE(wait_until([this] { return mServer.Handshakes() == 2 && mServer.Client(); }));
    Deliver(pointables_message(2));
    ASSERT_TRUE(mClient->IsPressed());
    set_leap(false, 1);
    mClient->LoadSettings();
    EXPECT_FALSE(mClient->IsPressed());
    EXPECT_EQ(mTarget->mReleases, 2);
}

TEST_F(HandTrackingTest, HostileMessages)
{
    set_leap(true, 0);
    Start();
    QPoint const start(100, 100);
    QCursor::setPos(start);
    ASSERT_TRUE(wait_until([&] { return QCursor::pos() == start; }));

    // A box of size 0: the frame is read, the cursor stays.
    Deliver("{\"interactionBox\": {\"center\": [0, 0, 0], \"size\": [0, 0, 0]},"
            " \"pointables\": [{\"stabilizedTipPosition\": [1, 2, 3]}]}");
    settle(100);
    EXPECT_EQ(QCursor::pos(), start);
    // Numbers beyond the int range read as 0: the tip lies at the box centre.
    Deliver("{\"interactionBox\": {\"center\": [0, 0, 0], \"size\": [1e-30, 1e-30, 1]},"
            " \"pointables\": [{\"stabilizedTipPosition\": [1e300, -1e300, 1], \"id\": 1e300, \"handId\": "
            "-1e300}]}");
    EXPECT_EQ(mClient->GetFrame().pointables.at(0).id, 0);
    EXPECT_EQ(mClient->GetFrame().pointables.at(0).stabilizedTipPosition.x, 0.0f);
    QRect const screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(QCursor::pos(), QPoint(screen.width() / 2, screen.height() / 2));

    // Huge but finite: clamped into the int range; the windowing system places the cursor.
    Deliver("{\"interactionBox\": {\"center\": [0, 0, 0], \"size\": [1e-30, 1e-30, 1]},"
            " \"pointables\": [{\"stabilizedTipPosition\": [1000, 1000, 1]}]}");

    // Short vectors and a handId that names no hand.
    Deliver("{\"hands\": [{\"id\": 4}], \"pointables\": [{\"handId\": 9, \"stabilizedTipPosition\": [5]}]}");
    ASSERT_EQ(mClient->GetFrame().hands.size(), 1u);
    EXPECT_EQ(mClient->GetFrame().hands[0].pointableCount, 0);
    EXPECT_EQ(mClient->GetFrame().pointables.at(0).stabilizedTipPosition.x, 5.0f);
    EXPECT_EQ(mClient->GetFrame().pointables.at(0).stabilizedTipPosition.y, 0.0f);

    // Deep nesting fails to parse: no signal.
    int const before = mFrames;
    Deliver(QString(5000, '[') + QString(5000, ']'), false);
    EXPECT_EQ(mFrames, before);

    // Over the cap: the client ends the connection with 1009.
    mServer.Send(QString(LeapMotionController::MAX_MESSAGE_BYTES + 16, 'x'));
    ASSERT_TRUE(wait_until([this] { return !mServer.CloseCodes().empty(); }));
    EXPECT_EQ(mServer.CloseCodes().back(), 1009);
}

// The frame reader alone: the generator's full message, hand counts and defaults.
TEST(LeapFrameReader, ReadsEveryMemberOfAGeneratedMessage)
{
    TrackingFrameGenerator generator;
    generator.AddHand(3);
    generator.AddHand(8);
    generator.AddPointable(21, 3, 0.5f, 0.5f, 0.7f);
    generator.AddPointable(22, 8, 0.1f, 0.9f, 0.2f);
    generator.AddPointable(23, 8, 0.3f, 0.3f, 0.9f);
    generator.AddPointable(24, -1, 0.3f, 0.3f, 0.9f);
    QByteArray const message = generator.Message().toUtf8();
    write_corpus_seed("fuzz_leap_frame", "generated_4_pointables", message);
    std::optional<Leap::Frame> const frame = read_leap_frame(message);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->interactionBoxCenter.y, 200.0f);
    EXPECT_EQ(frame->interactionBoxSize.z, 147.0f);
    ASSERT_EQ(frame->hands.size(), 2u);
    EXPECT_EQ(frame->hands[0].id, 3);
    EXPECT_EQ(frame->hands[0].pointableCount, 1);
    EXPECT_EQ(frame->hands[1].pointableCount, 2);
    EXPECT_EQ(frame->hands[1].sphereRadius, 78.25f);
    EXPECT_EQ(frame->hands[1].palmNormal.y, -0.99f);
    EXPECT_EQ(frame->hands[1].stabilizedPalmPosition.z, 20.5f);
    ASSERT_EQ(frame->pointables.size(), 4u);
    EXPECT_EQ(frame->cursorPointable, 1);
    EXPECT_EQ(frame->pointablePair, 0);
    EXPECT_EQ(frame->pointables[3].handId, -1);
    EXPECT_EQ(frame->pointables[2].length, 48.5f);
    EXPECT_EQ(frame->pointables[2].tipVelocity.z, 0.25f);
    Leap::Vector const centre = NormalizeByInteractionBox(*frame, frame->pointables[0].stabilizedTipPosition);
    EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
    EXPECT_NEAR(centre.z, 0.7f, 1e-5f);

    struct Bad
    {
        char const* name;
        char const* text;
        bool frame;
    };
    Bad const bad[] = {
        {"not_json", "{\"hands\": [", false},
        {"null", "null", false},
        {"empty_object", "{}", true},
        {"array", "[1, 2]", true},
        {"short_vectors", "{\"pointables\": [{\"stabilizedTipPosition\": [1, 2]}]}", true},
        {"box_zero", "{\"interactionBox\": {\"center\": [0,0,0], \"size\": [0,0,0]}, \"pointables\": [{}]}",
         true},
        {"huge_ids", "{\"hands\": [{\"id\": 1e300}], \"pointables\": [{\"id\": -1e300, \"handId\": 1e300}]}",
         true},
        {"orphan_hand_id", "{\"hands\": [{\"id\": 1}], \"pointables\": [{\"handId\": 2}]}", true},
        {"mistyped", "{\"interactionBox\": 5, \"hands\": {}, \"pointables\": \"x\"}", true},
        {"deep",
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
         "]]]]]]]]]]]"
         "]]]]]]]]]]]]]]]]]]]]",
         true},
    };
    for (Bad const& b : bad) {
        write_corpus_seed("fuzz_leap_frame", b.name, b.text);
        EXPECT_EQ(read_leap_frame(b.text).has_value(), b.frame) << b.name;
    }
}

} // namespace
