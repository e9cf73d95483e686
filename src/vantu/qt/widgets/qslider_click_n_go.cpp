/*
 * Turns a left press on the groove into a jump of the handle followed by an ordinary drag. The
 * press decides which of two ways the drag runs: a press on the handle leaves the moves to
 * QSlider, while a press elsewhere makes each move compute the value from the pointer. Pointer
 * positions become values through the style's groove and handle rectangles, so the mapping follows
 * the look in use.
 */
#include "vantu/qt/widgets/qslider_click_n_go.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

QSliderClickNGo::QSliderClickNGo(QWidget* parent)
    : QSlider(parent)
{}

QSliderClickNGo::QSliderClickNGo(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{}

QSliderClickNGo::~QSliderClickNGo() = default;

QRect QSliderClickNGo::GetHandleRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

// Takes the position of the handle's leading edge. With a groove from 0 to 99 and a handle 10
// pixels wide, that edge travels from 0 to 90; positions beyond either end give the value of that
// end.
int QSliderClickNGo::PixelPosToRangeValue(int pos) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    QRect const groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    QRect const handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    int sliderStart = 0;
    int sliderEnd = 0;
    if (orientation() == Qt::Horizontal) {
        sliderStart = groove.x();
        sliderEnd = groove.right() - handle.width() + 1;
    } else {
        sliderStart = groove.y();
        sliderEnd = groove.bottom() - handle.height() + 1;
    }
    return QStyle::sliderValueFromPosition(minimum(), maximum(), pos - sliderStart, sliderEnd - sliderStart,
                                           option.upsideDown);
}

int QSliderClickNGo::ValueUnderPointer(QPoint const& pos) const
{
    QRect const handle = GetHandleRect();
    bool const horizontal = orientation() == Qt::Horizontal;
    int const first = horizontal ? handle.left() : handle.top();
    int const last = horizontal ? handle.right() : handle.bottom();
    // A handle from 10 to 20 gives 15 - 10 + 1 = 6: a pointer at 100 puts the leading edge at 94
    // and the middle at 99.
    int const gripOffset = (first + last) / 2 - first + 1;
    return PixelPosToRangeValue((horizontal ? pos.x() : pos.y()) - gripOffset);
}

void QSliderClickNGo::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    QRect const handle = GetHandleRect();
    mPressed = true;
    QPoint const pos = event->pos();
    mPressedOnHandle = handle.contains(pos);
    if (mPressedOnHandle) {
        QSlider::mousePressEvent(event);
        emit MousePressed();
        return;
    }

    int const value = ValueUnderPointer(pos);
    setValue(value);
    // setValue does not emit sliderMoved while the slider is not down, so the jump is announced
    // here for listeners that follow drags.
    emit sliderMoved(value);
    event->accept();

    // Take hold of the handle where it now stands, as if the press had begun on its leading
    // edge, so that the slider goes down and a drag follows the pointer.
    QRect const moved = GetHandleRect();
    QPoint target = pos;
    if (orientation() == Qt::Horizontal)
        target.setX(moved.left());
    else
        target.setY(moved.top());
    QPoint const delta = target - pos;
    // The global position shifts by the same delta as the local one, so that both still name one
    // point.
    QMouseEvent press(event->type(), QPointF(target), QPointF(event->globalPos() + delta), event->button(),
                      event->buttons(), event->modifiers());
    QSlider::mousePressEvent(&press);
    emit MousePressed();
}

void QSliderClickNGo::mouseMoveEvent(QMouseEvent* event)
{
    // Drops moves that no left press began, such as a drag with the right button.
    if (!mPressed)
        return;
    if (mPressedOnHandle) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    event->accept();
    // The slider is down since the press passed on to QSlider, so this also emits sliderMoved.
    setSliderPosition(ValueUnderPointer(event->pos()));
}

void QSliderClickNGo::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    mPressed = false;
    QSlider::mouseReleaseEvent(event);
    emit MouseReleased();
}

void QSliderClickNGo::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit MouseDoubleClicked();
    // The base implementation calls the virtual mousePressEvent, so the second click moves the
    // handle too and MousePressed follows this signal.
    QWidget::mouseDoubleClickEvent(event);
}
