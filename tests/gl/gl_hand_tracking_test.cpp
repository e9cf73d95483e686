// Hand tracking through the canvas widget against the loopback tracking service: the widget's
// own client connects, its frames move the pointer and press the left button on the canvas,
// which paints as with a mouse; new preferences switch the client on and off.
#include "frame_generator.h"
#include "gl_canvas_support.h"
#include "loopback_server.h"

#include "vantu/brushes/brush_manager.h"
#include "vantu/image/image.h"
#include "vantu/input/hand_tracking/leap_motion_controller.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/viewport.h"

#include <QCursor>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>

using namespace gl_test;
using vz_test::LoopbackTrackingServer;
using vz_test::TrackingFrameGenerator;
using vz_test::wait_until;

namespace {

void SetLeap(bool enabled)
{
    Settings settings;
    settings.setValue("leap/enabled", enabled ? "1" : "0");
    settings.setValue("leap/mouse_press", "1");
}

// Records where the pointer last moved over the widget.
class MoveWatcher : public QObject
{
public:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove)
            mLast = static_cast<QMouseEvent*>(event)->pos();
        return false;
    }
    QPoint mLast{-1, -1};
};

// A message of `fingers` pointables on one hand, the frontmost at the screen position.
QString Fingers(int fingers, QPoint screenPosition)
{
    QRect const screen = QGuiApplication::primaryScreen()->geometry();
    // The middle of the screen pixel, so that truncation lands on it.
    float const nx = (static_cast<float>(screenPosition.x()) + 0.5f) / static_cast<float>(screen.width());
    float const ny = (static_cast<float>(screenPosition.y()) + 0.5f) / static_cast<float>(screen.height());
    TrackingFrameGenerator generator;
    generator.AddHand(3);
    for (int i = 0; i < fingers; ++i)
        generator.AddPointable(20 + i, 3, nx + 0.02f * static_cast<float>(i), ny,
                               0.3f + 0.1f * static_cast<float>(i));
    return generator.Message();
}

class CanvasHandTracking : public ::testing::Test
{
protected:
    void SetUp() override { qputenv("VZ_HAND_TRACKING_URL", mServer.Url().toString().toUtf8()); }
    void TearDown() override { Settings().clear(); }

    LoopbackTrackingServer mServer;
};

// Preferences switch the widget's client on (one handshake) and off (close code 1000); unchanged
// preferences do not reconnect.
TEST_F(CanvasHandTracking, PreferencesSwitchTheWidgetsClient)
{
    CanvasSettings const settings;
    SetLeap(false);
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 320, 240));
    ASSERT_NE(nullptr, widget.GetLeapMotionController());
    vz_test::settle(200);
    EXPECT_EQ(0, mServer.Handshakes());

    SetLeap(true);
    widget.PreferencesChanged();
    ASSERT_TRUE(wait_until([&] { return mServer.Messages().size() == 1; }));
    EXPECT_EQ(QStringLiteral("{\"enableGestures\": true}"), mServer.Messages().front());
    widget.PreferencesChanged();
    vz_test::settle(200);
    EXPECT_EQ(1, mServer.Handshakes());

    SetLeap(false);
    widget.PreferencesChanged();
    ASSERT_TRUE(wait_until([&] { return !mServer.CloseCodes().empty(); }));
    EXPECT_EQ(1000, mServer.CloseCodes().front());
}

// Two fingers sweeping across the canvas paint one stroke along the sweep; one finger lifts it.
TEST_F(CanvasHandTracking, TwoFingersSweepingTheCanvasPaintAStroke)
{
    CanvasSettings const settings;
    SetLeap(true);
    CaptureWidget widget;
    widget.move(0, 0);
    ASSERT_TRUE(ShowCanvas(widget, 1024, 768));
    ASSERT_TRUE(wait_until([&] { return mServer.Messages().size() == 1; }));
    CanvasCore& core = widget.GetCore();
    core.StopPeriodicUpdate();
    core.Painter().GetBrushManager()->SetCurrentBrush(BrushId::SIMPLE);
    MoveWatcher watcher;
    widget.installEventFilter(&watcher);
    for (int i = 0; i < 3; ++i)
        widget.Pass();

    int frames = 0;
    QObject::connect(widget.GetLeapMotionController(), &LeapMotionController::FrameReceived,
                     [&](Leap::Frame const&) { ++frames; });

    int const row = 400;
    auto deliver = [&](int fingers, int x) {
        QPoint const local(x, row);
        int const before = frames;
        mServer.Send(Fingers(fingers, widget.mapToGlobal(local)));
        // The pointer moves through the X server; the canvas sees it as a mouse move.
        bool const arrived = wait_until([&] { return frames > before && watcher.mLast == local; });
        widget.Pass();
        return arrived;
    };
    ASSERT_TRUE(deliver(1, 200));
    EXPECT_FALSE(widget.GetLeapMotionController()->IsPressed());
    ASSERT_TRUE(deliver(2, 200));
    EXPECT_TRUE(widget.GetLeapMotionController()->IsPressed());
    for (int x = 220; x <= 800; x += 20)
        ASSERT_TRUE(deliver(2, x)) << x;
    ASSERT_TRUE(deliver(1, 800));
    EXPECT_FALSE(widget.GetLeapMotionController()->IsPressed());
    for (int i = 0; i < 400 && core.Painter().GetBrushManager()->mpCurrentBrush->IsDrawing(); ++i)
        widget.Pass();
    widget.Pass();
    EXPECT_EQ(1, core.Painter().GetActions()->GetCount());

    QImage const frame = widget.Capture();
    frame.save(ScreenshotPath("gl_hand_tracking_stroke.png"));

    // The layer is painted along the sweep and nowhere far from it.
    Viewport const& view = *core.Painter().GetViewport();
    int const ox = static_cast<int>(view.mOffset.x);
    int const oy = static_cast<int>(view.mOffset.y);
    Image const& layer = *core.Painter().GetLayerManager()->GetCurrentLayerImage();
    auto painted = [&](int x, int y) {
        int const cx = x - ox;
        int const cy = y - oy;
        return cx >= 0 && cy >= 0 && cx < layer.GetWidth() && cy < layer.GetHeight() &&
               layer.GetPixels()[cy * layer.GetWidth() + cx].a > 0;
    };
    for (int x = 210; x <= 790; x += 58)
        EXPECT_TRUE(painted(x, row)) << x;
    int far = 0;
    for (int y = 0; y < layer.GetHeight(); ++y)
        for (int x = 0; x < layer.GetWidth(); ++x)
            if (std::abs(y + oy - row) > 60 && layer.GetPixels()[y * layer.GetWidth() + x].a > 0)
                ++far;
    EXPECT_EQ(0, far);
}

} // namespace
