/*
 * Paints the dial through the current style and then the label over it; in the other order the
 * knob would cover the text.
 */
#include "vantu/qt/widgets/label_dial.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

LabelDial::LabelDial(QWidget* parent)
    : QDial(parent)
{}

void LabelDial::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Changes the palette of this local option only; the widget's own palette stays as it was.
    option.palette.setBrush(QPalette::Button, QBrush(QColor(187, 187, 187, 255)));
    style()->drawComplexControl(QStyle::CC_Dial, &option, &painter, this);
    // Enabled even on a disabled dial: the letter stays readable.
    style()->drawItemText(&painter, contentsRect(), Qt::AlignCenter, option.palette, true, mLabel,
                          QPalette::Window);
}
