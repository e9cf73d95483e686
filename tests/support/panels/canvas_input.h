#pragma once

// A user's pointer on the test window's widgets and canvas, as synthesised Qt events.

#include <QEvent>
#include <QPoint>

class GLWidget;
class QWidget;

namespace vz_test {

void send_mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// A user's drag along a widget from one point to another, in steps.
void drag_on(QWidget* w, QPoint from, QPoint to, int steps = 8);

// Runs n main-loop passes at once, as a repaint runs them.
void run_passes(GLWidget* canvas, int n);

// A stroke on the canvas: the pointer itself moves along (the canvas paints only under it)
// and the canvas gets the press, the moves and the release, each followed by a main-loop
// pass of its own, run as a repaint runs it (on a loaded display the timer's passes lag).
void stroke(GLWidget* canvas, QPoint from, QPoint to, int steps = 16);

} // namespace vz_test
