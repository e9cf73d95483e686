#pragma once

// A user's input to the windows of the panel tests: mouse events sent to a widget, a drag
// along a widget, and a brush stroke on the canvas with a main-loop pass after each event.

#include <QEvent>
#include <QPoint>

class GLWidget;
class QWidget;

namespace vz_test {

void send_mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held);
// A user's drag along a widget from one point to another, in steps.
void drag(QWidget* w, QPoint from, QPoint to, int steps = 8);
// A stroke on the canvas: the pointer itself moves along (the canvas paints only under it)
// and the canvas gets the press, the moves and the release, each followed by a main-loop
// pass of its own, run as a repaint runs it (on a loaded display the timer's passes lag).
void stroke(GLWidget* canvas, QPoint from, QPoint to, int steps = 16);

} // namespace vz_test
