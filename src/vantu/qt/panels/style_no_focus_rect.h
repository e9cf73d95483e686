#pragma once

#include <QCommonStyle>

// Draws like the style it wraps, but without the keyboard focus frame: the list views of
// the panels show their selection instead. The wrapped style is not owned.
class StyleNoFocusRect : public QCommonStyle
{
    Q_OBJECT

public:
    explicit StyleNoFocusRect(QStyle* base);

    void drawPrimitive(PrimitiveElement element, QStyleOption const* option, QPainter* painter,
                       QWidget const* widget = nullptr) const override;

private:
    QStyle* mpBase = nullptr;
};
