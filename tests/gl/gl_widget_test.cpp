// The canvas widget shown under the test X server, driven by synthesised Qt events: its
// input rules, its frames against the headless core, large windows and a worker thread
// marking the view while frames are drawn.
#include "gl_canvas_support.h"

#include "common/qt/statistics.h"
#include "common/qt/thread_base.h"
#include "support/stroke/core_stroke_fixture.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/cursor_manager.h"
#include "vantu/qt/gl_texture.h"
#include "vantu/qt/renderer_gl.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTabletEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

using namespace gl_test;

namespace {

// Delivery is synchronous: the widget's handlers have run by the time this returns, so a caller
// may keep the event on its stack and read its accepted flag afterwards.
void Send(QWidget& widget, QEvent& event)
{
    QCoreApplication::sendEvent(&widget, &event);
}

// `held` is the button state after the event, as Qt defines it: a press lists its own button
// there, a release leaves it out, and a move passes NoButton as `button`. The local position keeps
// its fraction while the global one is derived from the rounded point.
void SendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, widget.mapToGlobal(at.toPoint()), button, held, Qt::NoModifier);
    Send(widget, event);
}

void Passes(CaptureWidget& widget, int n)
{
    for (int i = 0; i < n; ++i)
        widget.Pass();
}

// A name that has no entry counts as 0, so a caller can take a baseline before the first
// measurement under that name.
std::size_t EntryCount(StatisticsBunch const& statistics, char const* name)
{
    // Held as a local copy, so the iterator and end() below belong to the same container even if
    // the statistics change later.
    StatisticsBunch::Map const entries = statistics.GetEntries();
    auto const it = entries.find(name);
    return it == entries.end() ? 0u : static_cast<std::size_t>(it->second.count);
}

// Window pixels against view pixels (RGB) where the overlay painted nothing; returns the
// count of differing pixels.
int CompareWithView(QImage const& window, Viewport& viewport)
{
    // Starts fully transparent, so after the overlay is drawn a non-zero alpha marks exactly the
    // pixels it touched, the faint antialiased edges included.
    QImage mask(window.size(), QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    {
        // The painter lives in its own block because it has to finish with the mask before the
        // mask's pixels are read below.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        viewport.DrawSafeBoundary(&painter);
    }
    Image const& view = *viewport.mpViewportImage;
    int differing = 0;
    for (int y = 0; y < window.height(); ++y) {
        for (int x = 0; x < window.width(); ++x) {
            if (qAlpha(mask.pixel(x, y)) != 0)
                continue;
            // Rows are stepped by the view image's own width, which need not equal the window's.
            // In a view 500 wide, window pixel (3, 2) is element 2 * 500 + 3 = 1003. The view must
            // cover at least the window's width and height.
            Image::Pixel const p = view.GetPixels()[y * view.GetWidth() + x];
            QRgb const w = window.pixel(x, y);
            if (qRed(w) != p.r || qGreen(w) != p.g || qBlue(w) != p.b)
                ++differing;
        }
    }
    return differing;
}

} // namespace

// Table-driven: for each case a new parent and canvas are shown, `play` sends the input and
// `check` looks at the resulting state and at the signals counted meanwhile. Expectations about
// intermediate states sit inside `play`, since `check` sees just the end.
TEST(CanvasWidget, InputSequences)
{
    struct Case
    {
        char const* name;
        std::function<void(CaptureWidget&)> play;
        // `clicks` and `keys` are the numbers of MouseClicked and EventPressFromGlWidgetChanged
        // signals emitted while `play` ran.
        std::function<void(CaptureWidget&, int clicks, int keys)> check;
    };
    Case const cases[] = {
        {"press rounds its position",
         [](CaptureWidget& w) {
             // The fractions lie on both sides of one half, which tells rounding from truncation:
             // 10.6 becomes 11 and 20.4 becomes 20.
             SendMouse(w, QEvent::MouseButtonPress, QPointF(10.6, 20.4), Qt::LeftButton, Qt::LeftButton);
             w.Pass();
         },
         [](CaptureWidget& w, int clicks, int) {
             EXPECT_EQ(11.0f, w.GetCore().Painter().GetMouseGui()->pos_press.x);
             EXPECT_EQ(20.0f, w.GetCore().Painter().GetMouseGui()->pos_press.y);
             EXPECT_EQ(1, clicks);
         }},
        {"Space, then a left press pans",
         [](CaptureWidget& w) {
             // Space is set through the widget's setter and not by a key event, so this case does
             // not depend on keyboard focus.
             w.SetSpaceKeyPressed(true);
             SendMouse(w, QEvent::MouseButtonPress, QPointF(300, 300), Qt::LeftButton, Qt::LeftButton);
             w.Pass();
         },
         [](CaptureWidget& w, int, int) {
             EXPECT_TRUE(w.GetCore().Painter().GetViewport()->mMoving);
             // No bitmap in the pending stroke shows that the press was taken for panning and did
             // not begin a stroke as well.
             EXPECT_EQ(nullptr, w.GetCore().GetPendingStroke().GetBitmap());
         }},
        {"Space during a left drag pans, Space up ends it",
         [](CaptureWidget& w) {
             SendMouse(w, QEvent::MouseButtonPress, QPointF(300, 300), Qt::LeftButton, Qt::LeftButton);
             w.Pass();
             // No pass runs between this call and the expectation after it, so the switch from
             // drawing to panning has to happen within the call itself.
             w.SetSpaceKeyPressed(true);
             EXPECT_TRUE(w.GetCore().Painter().GetViewport()->mMoving);
             w.SetSpaceKeyPressed(false);
         },
         [](CaptureWidget& w, int, int) { EXPECT_FALSE(w.GetCore().Painter().GetViewport()->mMoving); }},
        {"right drag pans the view",
         [](CaptureWidget& w) {
             SendMouse(w, QEvent::MouseButtonPress, QPointF(300, 300), Qt::RightButton, Qt::RightButton);
             w.Pass();
             SendMouse(w, QEvent::MouseMove, QPointF(340, 320), Qt::NoButton, Qt::RightButton);
             w.Pass();
         },
         [](CaptureWidget& w, int, int) {
             EXPECT_TRUE(w.GetCore().Painter().GetViewport()->mMoving);
             EXPECT_NE(nullptr, w.GetCore().Painter().GetViewport());
         }},
        {"Alt and a horizontal wheel notch zoom in",
         [](CaptureWidget& w) {
             Passes(w, 3);
             // The baseline is read after three passes, so whatever the first frames do to the
             // zoom is not counted as the wheel's effect.
             int const before = w.GetCore().Painter().GetViewport()->mZoomIndex;
             // The angle delta of 120 is one notch of an ordinary wheel, here on the x axis with y
             // at zero. The vertical counterpart is sent in ANewUsersSession, and both must lower
             // the zoom index by one.
             QWheelEvent wheel(QPointF(50, 50), w.mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(120, 0),
                               Qt::NoButton, Qt::AltModifier, Qt::NoScrollPhase, false);
             Send(w, wheel);
             w.Pass();
             EXPECT_EQ(before - 1, w.GetCore().Painter().GetViewport()->mZoomIndex);
         },
         [](CaptureWidget&, int, int) {}},
        {"a tablet press is one press and stays accepted, a tablet move moves",
         [](CaptureWidget& w) {
             // Again one fraction on each side of a half: 200.4 must become 200 and 150.6 must
             // become 151, the same rounding as for mouse presses.
             QTabletEvent press(QEvent::TabletPress, QPointF(200.4, 150.6), QPointF(), QTabletEvent::Stylus,
                                QTabletEvent::Pen, 0.5, 0, 0, 0.0, 0.0, 0, Qt::NoModifier, 1, Qt::LeftButton,
                                Qt::LeftButton);
             Send(w, press);
             // Qt can synthesise a mouse event from a tablet event that is left unaccepted, which
             // would turn one pen press into two presses.
             EXPECT_TRUE(press.isAccepted());
             w.Pass();
             EXPECT_EQ(200.0f, w.GetCore().Painter().GetMouseGui()->pos_press.x);
             EXPECT_EQ(151.0f, w.GetCore().Painter().GetMouseGui()->pos_press.y);
             QTabletEvent move(QEvent::TabletMove, QPointF(230, 170), QPointF(), QTabletEvent::Stylus,
                               QTabletEvent::Pen, 0.5, 0, 0, 0.0, 0.0, 0, Qt::NoModifier, 1, Qt::NoButton,
                               Qt::LeftButton);
             Send(w, move);
             w.Pass();
         },
         [](CaptureWidget& w, int clicks, int) {
             EXPECT_EQ(1, clicks);
             EXPECT_EQ(230.0f, w.GetCore().Painter().GetMouseGui()->pos.x);
             // The move carries NoButton as its button, yet the pressed state from the earlier
             // tablet press has to survive it.
             EXPECT_EQ(1, w.GetCore().Painter().GetMouseGui()->button_pressed);
         }},
        {"keys go up once, even through a parent that hands them back",
         [](CaptureWidget& w) {
             // The parent below sends a key press straight back to the canvas. If the canvas
             // passed it up again each time, the two would call each other without end; one signal
             // for the press and release together shows that the circle is cut.
             QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
             Send(w, key);
             QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
             Send(w, release);
         },
         [](CaptureWidget&, int, int keys) { EXPECT_EQ(1, keys); }},
        {"a resize takes the widget's size, not the handler's arguments",
         [](CaptureWidget& w) {
             // 17 by 19 differs from the widget's real size, so a handler that used its arguments
             // would leave these numbers in the renderer and fail the check.
             w.CallResizeGL(17, 19);
             w.Pass();
         },
         [](CaptureWidget& w, int, int) {
             EXPECT_EQ(w.width(), w.GetRenderer().GetWidth());
             EXPECT_EQ(w.height(), w.GetRenderer().GetHeight());
             EXPECT_EQ(w.width(), w.GetCore().Painter().GetViewport()->GetWindowSize().x);
         }},
        {"Zoom100, StartMovingViewport, EndMovingViewport",
         [](CaptureWidget& w) {
             // Moves the scale away from 1 first; otherwise Zoom100 could do nothing and the final
             // check would still pass.
             w.GetCore().Painter().GetViewport()->SetScale(0.5f);
             w.Pass();
             w.Zoom100();
             w.StartMovingViewport();
             EXPECT_TRUE(w.GetCore().Painter().GetViewport()->mMoving);
             w.EndMovingViewport();
             w.Pass();
         },
         [](CaptureWidget& w, int, int) {
             EXPECT_EQ(1.0f, w.GetCore().Painter().GetViewport()->mScale);
             EXPECT_FALSE(w.GetCore().Painter().GetViewport()->mMoving);
         }},
    };

    CanvasSettings const settings;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The main window's part: keys it gets are handed back to the canvas.
        struct Parent : QWidget
        {
            void keyPressEvent(QKeyEvent* event) override
            {
                // Before the canvas has been assigned there is nobody to hand the key to, hence
                // the null test.
                if (mChild)
                    QCoreApplication::sendEvent(mChild, event);
            }
            // Not owned through this pointer; the parent deletes the canvas as one of its Qt
            // children.
            QWidget* mChild = nullptr;
        } parent;
        auto* widget = new CaptureWidget;
        auto* layout = new QVBoxLayout(&parent);
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the canvas to a layout installed on `parent` makes it a child of `parent`, so the
        // bare `new` above is released when `parent` goes out of scope at the end of the
        // iteration.
        layout->addWidget(widget);
        parent.mChild = widget;
        parent.resize(640, 480);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        // An exposed window does not yet mean that the painter core exists, and the cases reach
        // into the core at once, so this waits for it separately, up to a time limit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return widget->GetCore().IsPainterCoreInitialized(); },
                                    vz_test::WAIT_CAP_MS));
        Passes(*widget, 2);

        int clicks = 0, keys = 0;
        // Connected after the start-up passes, so the counters hold just what the case itself
        // causes.
        QObject::connect(widget, &GLWidget::MouseClicked, [&] { ++clicks; });
        QObject::connect(widget, &GLWidget::EventPressFromGlWidgetChanged, [&](QKeyEvent) { ++keys; });
        c.play(*widget);
        c.check(*widget, clicks, keys);
    }
}

TEST(CanvasWidget, LeavingSetsTheBasicCursor)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 320, 240));
    // Put a different cursor in place first, so that the checks cannot pass on a cursor the widget
    // already had.
    widget.setCursor(Qt::BlankCursor);
    QEvent leave(QEvent::Leave);
    Send(widget, leave);
    EXPECT_EQ(Qt::BitmapCursor, widget.cursor().shape());
    EXPECT_EQ(QPoint(1, 1), widget.cursor().hotSpot());
    // Compared as images because QPixmap has no equality operator.
    EXPECT_EQ(QPixmap(":/cursors/basic.png").toImage(), widget.cursor().pixmap().toImage());
}

TEST(CanvasWidget, NameFieldSelectsAllOnTheClickAfterFocus)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    QLineEdit field("new brush");
    // As the field's event filter, the canvas widget sees the field's events before the field
    // does; the select-all behaviour tested here comes from that filter.
    field.installEventFilter(&widget);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    // Showing the field may already have selected its text, so the selection is cleared to make
    // sure that the one found later comes from the click.
    field.deselect();
    // The focus event is sent by hand, so the test does not depend on the window system giving
    // focus to the field.
    QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
    Send(field, focus);
    // A plain click in a line edit places the cursor and drops any selection, so the full
    // selection has to be in force after the click has been handled, not merely when focus
    // arrives.
    QTest::mouseClick(&field, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(QString("new brush"), field.selectedText());
    // Only the first click after focus.
    QTest::mouseClick(&field, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(field.selectedText().isEmpty());
}

TEST(CanvasWidget, AFrameWithoutChangesUploadsNothing)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 400, 300));
    // Lets the start-up changes reach the texture before the baseline is taken; a leftover upload
    // would otherwise fall into the pass under test.
    Passes(widget, 4);
    // A reference to the live statistics: each EntryCount call below reads the state at that
    // moment.
    StatisticsBunch const& statistics = *widget.GetCore().Painter().GetStatistics();
    std::size_t const uploads = EntryCount(statistics, "timer_texture_update");
    widget.Pass();
    EXPECT_EQ(uploads, EntryCount(statistics, "timer_texture_update"));
    // A change is uploaded.
    widget.GetCore().ZoomIn();
    widget.Pass();
    // Exactly one more: the zoom must cause an upload, but not several within a single pass.
    EXPECT_EQ(uploads + 1, EntryCount(statistics, "timer_texture_update"));
}

TEST(CanvasWidget, AWindowLargerThanTheScreenRedrawsFully)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 1400, 1100));
    Passes(widget, 3);
    QImage const frame = widget.Capture();
    // A fatal check, because the comparison below walks the frame's size and indexes the view
    // image with it.
    ASSERT_EQ(QSize(1400, 1100), frame.size());
    frame.save(ScreenshotPath("gl_canvas_1400x1100.png"));
    EXPECT_EQ(0, CompareWithView(frame, *widget.GetCore().Painter().GetViewport()));
}

// A worker keeps painting the canvas and marking the view while the main thread draws 500 frames.
// Each mark must reach the texture at the latest in the final pass, so a region dropped between
// marking and uploading shows up as a row that differs.
TEST(CanvasWidget, RegionsMarkedByAWorkerAreNeverLost)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 320, 240));
    Passes(widget, 3);
    CanvasCore& core = widget.GetCore();
    Canvas& canvas = *core.Painter().GetCanvas();
    Viewport& viewport = *core.Painter().GetViewport();

    std::atomic<bool> stop{false};
    std::thread worker([&] {
        // The fixed seed repeats the same rectangles on each run; how they interleave with the
        // frames still varies.
        std::mt19937 random(5);
        while (!stop.load()) {
            // As the repaint thread does: under its mutex, paint the canvas and update the view.
            ThreadBase::Locker lock(core.GetStrokeRepaintThread());
            Image& image = *canvas.GetImage();
            // The remainder keeps the 8-pixel square inside the image: for a width of 100, x runs
            // from 0 to 91 and the square ends at column 98 at most. The image has to be larger
            // than 8 in both directions.
            int const x = static_cast<int>(random() % static_cast<unsigned>(image.GetWidth() - 8));
            int const y = static_cast<int>(random() % static_cast<unsigned>(image.GetHeight() - 8));
            unsigned char const v = static_cast<unsigned char>(random());
            image.FillRectangle(x, y, 8, 8, Image::Pixel{v, static_cast<unsigned char>(255 - v), 40, 255});
            // The box names its last pixel inclusively, hence 7 and not 8: a square at x = 10
            // covers columns 10 to 17. It is marked after the fill and before Update, so the view
            // is refreshed from finished pixels.
            image.AddModifiedRect(BoundingBox<int>{x, y, x + 7, y + 7});
            viewport.Update();
        }
    });
    for (int i = 0; i < 500; ++i)
        widget.Pass();
    stop = true;
    // The worker is joined before the last pass, so no mark can arrive after that pass and the
    // view picture stays still while it is compared.
    worker.join();
    widget.Pass();

    // The texture holds the view picture.
    GlTexture const& texture = *widget.GetTextureViewport();
    Image const& view = *viewport.mpViewportImage;
    // The raw GL calls below act on the current context, which has to be the widget's own for the
    // texture id to mean anything.
    widget.makeCurrent();
    // glGetTexImage returns the whole texture and not just the part in use, so the buffer is sized
    // by the power-of-two dimensions, at four bytes a pixel.
    std::vector<unsigned char> storage(static_cast<std::size_t>(texture.GetPowerOfTwoWidth()) *
                                       static_cast<std::size_t>(texture.GetPowerOfTwoHeight()) * 4u);
    glBindTexture(GL_TEXTURE_2D, texture.GetId());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, storage.data());
    Coord2d<int> const window = viewport.GetWindowSize();
    int differing = 0;
    for (int y = 0; y < window.y; ++y) {
        // Texture rows and view rows have different strides. With a texture 512 wide, row 3 begins
        // at byte 3 * 512 * 4 = 6144, whereas the view steps by its own width.
        unsigned char const* row =
            storage.data() +
            static_cast<std::size_t>(y) * static_cast<std::size_t>(texture.GetPowerOfTwoWidth()) * 4u;
        auto const* source = reinterpret_cast<unsigned char const*>(view.GetPixels() + y * view.GetWidth());
        // Counts rows, not pixels, and compares all four channels; columns beyond the window's
        // width are left out.
        differing += std::memcmp(row, source, static_cast<std::size_t>(window.x) * 4u) != 0 ? 1 : 0;
    }
    EXPECT_EQ(0, differing);
}

TEST(CanvasWidgetDeathTest, ACoreThatCannotBeBuiltExitsWithStatusOne)
{
    // In this style the death test's child starts the test program anew instead of continuing from
    // a bare fork, so it does not inherit a half-copied state of threads and display connection.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The failure is injected by a screen-width callback that throws std::bad_alloc during set-up.
    // If set-up survives, the block ends with 0 or 2, so neither outcome can be taken for the
    // expected 1. The empty pattern accepts whatever is written to stderr.
    EXPECT_EXIT(
        {
            set_message_sink([](MessageKind::Enum, QString const&) {});
            GLWidget widget;
            widget.GetRenderer().mGetScreenWidth = []() -> int { throw std::bad_alloc(); };
            widget.resize(200, 100);
            widget.show();
            // Showing it runs the set-up, which ends the process.
            bool const exposed = QTest::qWaitForWindowExposed(&widget);
            std::exit(exposed ? 0 : 2);
        },
        testing::ExitedWithCode(1), "");
}

// The same stroke through the headless core and through the shown widget: every canvas
// pixel shows at its window position with the same colour.
TEST(CanvasWidget, StrokeOnScreenIsTheHeadlessCoresStroke)
{
    struct Case
    {
        char const* name;
        BrushId::Enum brush;
        // Given to both the headless fixture and the widget, so that the two strokes are computed
        // with the same processor count.
        int threads;
    };
    Case const cases[] = {{"simple", BrushId::SIMPLE, 0}, {"generative", BrushId::VANTU, 1}};
    vz_stroke::Script const script =
        vz_stroke::Then(vz_stroke::Line(250, 250, 700, 420, 600), vz_stroke::Circle(520, 380, 110, 9, 30));
    CanvasSettings const settings;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        set_processor_count_override(c.threads);
        CaptureWidget widget;
        // Counted from before the widget is shown, so that passes run by Qt's own paints are
        // included.
        int passes = 0;
        QObject::connect(&widget, &GLWidget::MainLoopEnd, [&] { ++passes; });
        ASSERT_TRUE(ShowCanvas(widget, 1024, 768));
        // With the periodic update stopped, passes come from the explicit calls below, which the
        // pass-by-pass match with the headless run relies on.
        widget.GetCore().StopPeriodicUpdate();
        // Qt's own paints ran a machine-dependent number of passes (two at least): the
        // headless core idles as many before its stroke.
        int const startPasses = passes;
        // Two are subtracted from this number for RunIdle, so a smaller count would ask for a
        // negative number of idle passes. Five start-up passes, for example, give RunIdle(3).
        ASSERT_GE(startPasses, 2);

        QImage headless;
        // Receives the number of passes the headless stroke needed to finish; the widget is later
        // given the same number instead of its own test for being done.
        int idle = 0;
        {
            vz_stroke::CoreStrokeFixture fixture;
            fixture.SetThreadCount(c.threads);
            fixture.RunIdle(startPasses - 2);
            fixture.GetCore().Painter().GetBrushManager()->SetCurrentBrush(c.brush);
            fixture.HoverTo(script.front().x, script.front().y);
            // The window gets mouse events, which carry no pen pressure.
            vz_stroke::Script mouse = script;
            for (vz_stroke::Sample& sample : mouse)
                sample.pressure = 0.0f;
            fixture.Play(mouse);
            ASSERT_TRUE(fixture.RunUntilIdle(2000, &idle));
            headless = fixture.CanvasToQImage();
        }
        headless.save(ScreenshotPath(QString("gl_stroke_%1_headless.png").arg(c.name)));
        // The fixture put the processor count back to all when it went.
        set_processor_count_override(c.threads);
        // No pass may have slipped into the widget while the headless stroke ran, or the two cores
        // would start their strokes at different pass numbers.
        ASSERT_EQ(startPasses, passes);
        widget.GetCore().Painter().GetBrushManager()->SetCurrentBrush(c.brush);
        QPointF const start(std::round(script.front().x), std::round(script.front().y));
        SendMouse(widget, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
        widget.Pass();
        vz_stroke::PassClock clock(script);
        while (!clock.Done()) {
            // One step of the clock stands for one pass and may hold several inputs. They are sent
            // as press, move, release, followed by a single pass, and the press has its own
            // position because the pointer may have moved on within the same step.
            vz_stroke::PassInput const in = clock.Next();
            if (in.press)
                SendMouse(widget, QEvent::MouseButtonPress,
                          QPointF(std::round(in.pressX), std::round(in.pressY)), Qt::LeftButton,
                          Qt::LeftButton);
            if (in.move)
                SendMouse(widget, QEvent::MouseMove, QPointF(std::round(in.x), std::round(in.y)),
                          Qt::NoButton, Qt::LeftButton);
            if (in.release)
                SendMouse(widget, QEvent::MouseButtonRelease, QPointF(std::round(in.x), std::round(in.y)),
                          Qt::LeftButton, Qt::NoButton);
            widget.Pass();
        }
        Passes(widget, idle);
        QImage const frame = widget.Capture();
        set_processor_count_override(0);
        frame.save(ScreenshotPath(QString("gl_stroke_%1_window.png").arg(c.name)));

        // Canvas pixels inside the artwork rectangle, clear of its outline.
        Viewport const& view = *widget.GetCore().Painter().GetViewport();
        // The comparison pairs one canvas pixel with one window pixel, which holds only at scale
        // 1.
        ASSERT_EQ(1.0f, view.mScale);
        // The offset is where the canvas origin lies in the window: with an offset of 12, canvas
        // column 100 is looked up at window column 112.
        int const ox = static_cast<int>(view.mOffset.x);
        int const oy = static_cast<int>(view.mOffset.y);
        int const margin = widget.GetCore().Painter().GetCanvas()->mSafeBoundary + 2;
        QImage difference(headless.size(), QImage::Format_RGB32);
        difference.fill(Qt::black);
        int differing = 0, compared = 0;
        for (int y = margin; y < headless.height() - margin; ++y) {
            for (int x = margin; x < headless.width() - margin; ++x) {
                QPoint const at(x + ox, y + oy);
                if (!frame.rect().contains(at))
                    continue;
                ++compared;
                QRgb const a = headless.pixel(x, y);
                QRgb const b = frame.pixel(at);
                if (qRed(a) != qRed(b) || qGreen(a) != qGreen(b) || qBlue(a) != qBlue(b)) {
                    ++differing;
                    // Differences are magnified eightfold to be visible, and wrap at 256. A
                    // difference of 1 in red gives 8 | 64 = 72; one of 32 wraps to 0 but keeps the
                    // 64, so a differing pixel is never black in the picture.
                    difference.setPixel(x, y,
                                        qRgb(std::abs(qRed(a) - qRed(b)) * 8 % 256 | 64,
                                             std::abs(qGreen(a) - qGreen(b)) * 8 % 256,
                                             std::abs(qBlue(a) - qBlue(b)) * 8 % 256));
                }
            }
        }
        difference.save(ScreenshotPath(QString("gl_stroke_%1_difference.png").arg(c.name)));
        // Pixels outside the window are skipped above, so this makes sure that enough were
        // compared for zero differences to mean something.
        EXPECT_GT(compared, 470000);
        EXPECT_EQ(0, differing);
    }
}

// As a new user tries it (events sent straight to the widget: the pointer of the shared test
// display is not moved): a left drag paints one undoable stroke, a right drag pans, Alt and
// the wheel zoom; the bottom layer hidden, the checkerboard shows through, with the brush's
// dots at the pointer.
TEST(CanvasWidget, ANewUsersSession)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 1024, 768));
    CanvasCore& core = widget.GetCore();
    LayerManager& layers = *core.Painter().GetLayerManager();
    Passes(widget, 3);

    // Runs passes until the brush has stopped drawing, but at most 400, so a stroke that never
    // ends fails the checks instead of hanging the test. Two more passes let the result settle.
    auto idle = [&] {
        for (int i = 0; i < 400 && core.Painter().GetBrushManager()->mpCurrentBrush->IsDrawing(); ++i)
            widget.Pass();
        Passes(widget, 2);
    };

    // A drag paints.
    SendMouse(widget, QEvent::MouseMove, QPointF(250, 300), Qt::NoButton, Qt::NoButton);
    widget.Pass();
    SendMouse(widget, QEvent::MouseButtonPress, QPointF(250, 300), Qt::LeftButton, Qt::LeftButton);
    widget.Pass();
    // Twenty steps of (25, 6) lead from (250, 300) to (750, 420), which is where the button is
    // released.
    for (int i = 1; i <= 20; ++i) {
        SendMouse(widget, QEvent::MouseMove, QPointF(250 + 25 * i, 300 + 6 * i), Qt::NoButton,
                  Qt::LeftButton);
        widget.Pass();
    }
    SendMouse(widget, QEvent::MouseButtonRelease, QPointF(750, 420), Qt::LeftButton, Qt::NoButton);
    idle();
    EXPECT_EQ(1, core.Painter().GetActions()->GetCount());
    Viewport& view = *core.Painter().GetViewport();
    Image const& canvas = *core.Painter().GetCanvas()->GetImage();
    int painted = 0;
    for (int i = 0; i < canvas.GetCount(); ++i)
        painted += canvas.GetPixels()[i].r > 0 ? 1 : 0;
    EXPECT_GT(painted, 2000);

    // A right drag pans.
    SendMouse(widget, QEvent::MouseMove, QPointF(500, 400), Qt::NoButton, Qt::NoButton);
    widget.Pass();
    // A copy, because `view` refers to the live viewport whose offset the drag is about to change.
    Coord2d<float> const offset = view.mOffset;
    SendMouse(widget, QEvent::MouseButtonPress, QPointF(500, 400), Qt::RightButton, Qt::RightButton);
    widget.Pass();
    SendMouse(widget, QEvent::MouseMove, QPointF(540, 420), Qt::NoButton, Qt::RightButton);
    widget.Pass();
    SendMouse(widget, QEvent::MouseButtonRelease, QPointF(540, 420), Qt::RightButton, Qt::NoButton);
    widget.Pass();
    // The offset is kept in canvas units, so the 40 window pixels of the drag are divided by the
    // scale: at scale 2 the offset would grow by 20.
    EXPECT_FLOAT_EQ(offset.x + 40.0f / view.mScale, view.mOffset.x);
    EXPECT_FLOAT_EQ(offset.y + 20.0f / view.mScale, view.mOffset.y);
    // Still the one action from the stroke: panning must not become an undo step.
    EXPECT_EQ(1, core.Painter().GetActions()->GetCount());

    // Alt and the wheel zoom in.
    int const zoom = view.mZoomIndex;
    QWheelEvent wheel(QPointF(500, 400), widget.mapToGlobal(QPoint(500, 400)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::AltModifier, Qt::NoScrollPhase, false);
    Send(widget, wheel);
    Passes(widget, 2);
    EXPECT_EQ(zoom - 1, view.mZoomIndex);

    // The bottom layer hidden: the checkerboard shows through; the dots follow the pointer
    // while the periodic update runs (its timer only; the test runs the passes itself).
    core.StartPeriodicUpdate();
    // The bottom layer has the highest index. The cast yields null if it is not a bitmap layer,
    // and the assertion then stops the test before the pointer is used.
    auto* bottom = dynamic_cast<LayerBitmap*>(layers.GetLayerAt(layers.GetLayerCount() - 1));
    ASSERT_NE(nullptr, bottom);
    bottom->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(false);
    // The pointer moves by one pixel before each pass, so every frame has a new position to place
    // the dots at.
    for (int i = 0; i < 8; ++i) {
        SendMouse(widget, QEvent::MouseMove, QPointF(600 + i, 250), Qt::NoButton, Qt::NoButton);
        widget.Pass();
    }
    QImage const frame = widget.Capture();
    frame.save(ScreenshotPath("gl_canvas_session.png"));
    EXPECT_NE(nullptr, core.Painter().GetBrushManager()->GenerateCursor());
}
