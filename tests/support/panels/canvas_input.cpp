/*
 * Sends pointer events straight to widgets and, for the canvas, runs its main-loop passes by hand
 * instead of leaving them to a timer. Both drags send a press, evenly spaced moves and a release;
 * stroke also moves the real cursor and paints after each event.
 */
#include "support/panels/canvas_input.h"

#include "vantu/brushes/brush.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTest>

namespace vz_test {

void send_mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
                Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, held, modifiers);
    QApplication::sendEvent(w, &event);
}

void drag_on(QWidget* w, QPoint from, QPoint to, int steps)
{
    send_mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i) {
        // Multiplied before dividing, so the last move lands exactly on the end point: over 100
        // pixels in 8 steps, i = 4 gives 50 and i = 8 gives 100.
        send_mouse(w, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
        QTest::qWait(30);
    }
    send_mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QTest::qWait(60);
}

// sendEvent returns after the paint was handled, whereas update() could merge several requests
// into one.
void run_passes(GLWidget* canvas, int n)
{
    for (int i = 0; i < n; ++i) {
        QPaintEvent paint(canvas->rect());
        QCoreApplication::sendEvent(canvas, &paint);
    }
}

void stroke(GLWidget* canvas, QPoint from, QPoint to, int steps)
{
    CanvasCore& core = canvas->GetCore();
    // Off until the stroke is over, so that the passes run here set the pace.
    core.StopPeriodicUpdate();
    auto pass = [canvas] { run_passes(canvas, 1); };
    QCursor::setPos(canvas->mapToGlobal(from));
    QTest::qWait(50);
    send_mouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    pass();
    for (int i = 1; i <= steps; ++i) {
        QPoint const p = from + (to - from) * i / steps;
        QCursor::setPos(canvas->mapToGlobal(p));
        send_mouse(canvas, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        pass();
    }
    send_mouse(canvas, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    // The brush may go on drawing after the release: up to 200 passes let it finish.
    for (int i = 0; i < 200 && core.Painter().GetBrushManager()->mpCurrentBrush &&
                    core.Painter().GetBrushManager()->mpCurrentBrush->IsDrawing();
         ++i)
        pass();
    pass();
    pass();
    core.StartPeriodicUpdate();
    QTest::qWait(50);
}

} // namespace vz_test
