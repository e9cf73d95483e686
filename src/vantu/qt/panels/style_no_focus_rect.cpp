/*
 * Drops the focus frame and hands every other primitive to the wrapped style, or to QCommonStyle
 * when that is null. The wrapped style must outlive this one.
 */
#include "vantu/qt/panels/style_no_focus_rect.h"

StyleNoFocusRect::StyleNoFocusRect(QStyle* base)
    : QCommonStyle()
    , mpBase(base)
{}

void StyleNoFocusRect::drawPrimitive(PrimitiveElement element, QStyleOption const* option, QPainter* painter,
                                     QWidget const* widget) const
{
    if (element == PE_FrameFocusRect)
        return;
    if (mpBase)
        mpBase->drawPrimitive(element, option, painter, widget);
    else
        QCommonStyle::drawPrimitive(element, option, painter, widget);
}
