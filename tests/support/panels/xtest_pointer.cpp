/*
 * Feeds input to the X server over a connection of its own, so it comes back to Qt as real events.
 * The single steps send one request and return; xtest_drag plays a list of steps from a timer
 * while it runs the event loop. Without a display the functions do nothing, so tests ask
 * xtest_available first.
 */
#include "support/panels/xtest_pointer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <memory>
#include <vector>

namespace vz_test {

namespace {

// One connection of the test's own, apart from Qt's.
Display* display()
{
    // Opened at the first call and kept for the whole process; a failed attempt is kept as well
    // and not repeated.
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

} // namespace

bool xtest_available()
{
    Display* d = display();
    if (!d)
        return false;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor);
}

void xtest_move(QPoint const& to)
{
    if (Display* d = display()) {
        // Screen -1 means the one the pointer is on. Xlib buffers requests, so without the flush
        // the move could stay in this process.
        XTestFakeMotionEvent(d, -1, to.x(), to.y(), CurrentTime);
        XFlush(d);
    }
}

void xtest_left_button(bool down)
{
    if (Display* d = display()) {
        XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
        XFlush(d);
    }
}

void xtest_control(bool down)
{
    if (Display* d = display()) {
        // XTest takes key codes, which depend on the keyboard mapping, hence the lookup.
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), down ? True : False, CurrentTime);
        XFlush(d);
    }
}

void xtest_drag(QPoint const& from, QPoint const& to, int steps, std::function<void()> const& beforeRelease)
{
    Display* d = display();
    if (!d)
        return;
    // The timer's lambda refers to this local list, so the function must not return while the
    // timer can still fire.
    std::vector<std::function<void()>> script;
    auto move = [d](QPoint p) {
        return [d, p] {
            XTestFakeMotionEvent(d, -1, p.x(), p.y(), CurrentTime);
            XFlush(d);
        };
    };
    script.push_back(move(from));
    script.push_back([d] {
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XFlush(d);
    });
    for (int i = 1; i <= steps; ++i)
        script.push_back(move(from + (to - from) * i / steps));
    // With steps at 0 this is the only move to the end point.
    script.push_back(move(to));
    if (beforeRelease)
        script.push_back(beforeRelease);
    script.push_back([d] {
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
    });

    // The timer lives on the GUI thread's event loop, which a drag loop keeps spinning.
    auto next = std::make_shared<size_t>(0);
    QTimer timer;
    timer.setInterval(40);
    // One step per tick. The index goes up before the step runs, so a step that runs events
    // itself, as beforeRelease may, is not started again by a nested tick. With 12 steps and no
    // beforeRelease the list has 16 entries, about 640 ms, and the 17th tick stops the timer.
    QObject::connect(&timer, &QTimer::timeout, [&script, next, &timer] {
        if (*next < script.size())
            script[(*next)++]();
        else
            timer.stop();
    });
    timer.start();
    QElapsedTimer watch;
    watch.start();
    // The 20 second limit keeps a stuck drag from hanging the test.
    while ((timer.isActive() || *next < script.size()) && watch.elapsed() < 20000)
        QTest::qWait(20);
    // Time for the last events to come back from the server and be handled.
    QTest::qWait(150);
}

void x_close_request(unsigned long window)
{
    Display* d = display();
    if (!d)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 means the data is read as longs, whatever their size here.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(d, window, False, NoEventMask, &event);
    XSync(d, False);
}

} // namespace vz_test
