#pragma once

#include <QProxyStyle>
#include <QString>

class QWidget;

// The application's style over "plastique" (or whatever base the entry point gives it):
// no extra layout margins around check boxes, combo boxes, push buttons and radio buttons,
// flat disabled text, and no focus rectangles.
class GeneralStyle : public QProxyStyle
{
    Q_OBJECT

public:
    GeneralStyle();
    ~GeneralStyle() override;

    void drawPrimitive(PrimitiveElement element, QStyleOption const* option, QPainter* painter,
                       QWidget const* widget = nullptr) const override;
    QRect subElementRect(SubElement element, QStyleOption const* option,
                         QWidget const* widget) const override;
    int styleHint(StyleHint hint, QStyleOption const* option = nullptr, QWidget const* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// Reads the stylesheet at path (a ":/" resource or a file) and sets it on the widget, or on the
// whole application without one. A file that cannot be read changes nothing.
void LoadStyleSheet(QString const& path, QWidget* widget = nullptr);
