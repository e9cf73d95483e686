/*
 * Adjusts a base style by answering a few queries itself and passing the rest to QProxyStyle, and
 * loads stylesheets for one widget or the whole application.
 */
#include "vantu/qt/app/general_style.h"

#include <QApplication>
#include <QFile>
#include <QStyleOption>
#include <QTextStream>
#include <QWidget>

// A null base makes QProxyStyle fall back on the default style until setBaseStyle() supplies one.
GeneralStyle::GeneralStyle()
    : QProxyStyle(static_cast<QStyle*>(nullptr))
{}

GeneralStyle::~GeneralStyle() = default;

void GeneralStyle::drawPrimitive(PrimitiveElement element, QStyleOption const* option, QPainter* painter,
                                 QWidget const* widget) const
{
    if (element == QStyle::PE_FrameFocusRect)
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QRect GeneralStyle::subElementRect(SubElement element, QStyleOption const* option,
                                   QWidget const* widget) const
{
    switch (element) {
        case QStyle::SE_CheckBoxLayoutItem:
        case QStyle::SE_ComboBoxLayoutItem:
        case QStyle::SE_PushButtonLayoutItem:
        case QStyle::SE_RadioButtonLayoutItem:
            // The layout item is the whole option rectangle, so the base style's own margins for
            // these controls do not enter the layout.
            return option->rect;
        default:
            return QProxyStyle::subElementRect(element, option, widget);
    }
}

int GeneralStyle::styleHint(StyleHint hint, QStyleOption const* option, QWidget const* widget,
                            QStyleHintReturn* returnData) const
{
    if (hint == QStyle::SH_EtchDisabledText || hint == QStyle::SH_DitherDisabledText)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void LoadStyleSheet(QString const& path, QWidget* widget)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QTextStream stream(&file);
    QString const text = stream.readAll();
    file.close();
    // setStyleSheet() replaces the earlier sheet instead of adding to it, so an empty file that
    // opens clears the styling set before.
    if (widget)
        widget->setStyleSheet(text);
    else
        qApp->setStyleSheet(text);
}
