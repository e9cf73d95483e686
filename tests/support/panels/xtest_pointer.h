#pragma once

// Real pointer input through the X server's XTest extension. QTest's mouse events go
// straight to a widget, so a drag loop (QDrag::exec) never sees them; the X server's own
// events reach it as a user's would.

#include <QPoint>

#include <functional>

namespace vz_test {

// False without an X server that offers the extension.
bool xtest_available();

// A left-button drag between two screen positions: move to `from`, press, move in `steps`
// steps to `to`, release. Each step runs from a timer, so the steps go on while a drag loop
// started by the press runs; returns once the release was sent and the events handled.
// beforeRelease, when given, runs at the end point with the button still held (inside the
// drag loop), for a look at it.
void xtest_drag(QPoint const& from, QPoint const& to, int steps = 12,
                std::function<void()> const& beforeRelease = {});

// Single steps, sent at once: a pointer move to a screen position, the left button.
void xtest_move(QPoint const& to);
void xtest_left_button(bool down);
// The left Control key, held or released: the pointer events that follow carry it.
void xtest_control(bool down);

// What a window manager sends for its close button (or Alt+F4): the WM_DELETE_WINDOW
// message of the window protocols, to an X window (a widget's winId()).
void x_close_request(unsigned long window);

} // namespace vz_test
