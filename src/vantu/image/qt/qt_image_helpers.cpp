/*
 * Converts colours, points and box texts between Qt types and the image core's own. Both box
 * parsers build their expression with BoxPattern and read the numbers by capture index, so the
 * groups inside the number pattern decide which indices they use.
 */
#include "vantu/image/qt/qt_image_helpers.h"

#include <QRegExp>

#include <cfloat>
#include <climits>

QColor color_from_colorf(ColorAf const& color)
{
    QColor c; // invalid until the first component is set
    c.setRedF(color.r);
    c.setGreenF(color.g);
    c.setBlueF(color.b);
    c.setAlphaF(color.a);
    return c;
}

QColor color_from_premultiplied_colorf(ColorAfP const& color)
{
    float const inv = 1.0f / color.a;
    return color_from_colorf(ColorAf{color.r * inv, color.g * inv, color.b * inv, color.a});
}

ColorAf color_to_colorf(QColor const& color)
{
    return ColorAf{static_cast<float>(color.redF()), static_cast<float>(color.greenF()),
                   static_cast<float>(color.blueF()), static_cast<float>(color.alphaF())};
}

Coord2d<float> point_to_coord2df(QPointF const& point)
{
    return Coord2d<float>{static_cast<float>(point.x()), static_cast<float>(point.y())};
}

QPointF coord2df_to_point(Coord2d<float> const& point)
{
    return QPointF(point.x, point.y);
}

Coord2d<int> point_to_coord2di(QPoint const& point)
{
    return Coord2d<int>{point.x(), point.y()};
}

QPoint coord2di_to_point(Coord2d<int> const& point)
{
    return QPoint(point.x, point.y);
}

namespace {

// `number` is inserted four times, and its capture groups are counted anew each time. Spaces are
// accepted around the commas but not next to the brackets.
QString BoxPattern(QString const& number)
{
    const QString sep = QStringLiteral("\\s*,\\s*");
    return QStringLiteral("\\[") + number + sep + number + sep + number + sep + number +
           QStringLiteral("\\]");
}

} // namespace

BoundingBox<int> string_to_bounding_box(QString const& text)
{
    QRegExp rx(BoxPattern(QStringLiteral("(\\d+)")));
    if (rx.indexIn(text) < 0)
        return BoundingBox<int>{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    // toInt fails on overflow, so "[3, 4, 99999999999, 8]" gives (3, 4, -1, 8).
    auto read = [&rx](int capture, int fallback) {
        bool ok = false;
        const int v = rx.cap(capture).toInt(&ok, 10);
        return ok ? v : fallback;
    };
    return BoundingBox<int>{read(1, 0), read(2, 0), read(3, -1), read(4, -1)};
}

BoundingBox<float> string_to_bounding_box_f(QString const& text)
{
    QRegExp rx(BoxPattern(QStringLiteral("(\\d+(\\.\\d+)?)")));
    if (rx.indexIn(text) < 0)
        return BoundingBox<float>{FLT_MAX, FLT_MAX, FLT_MIN, FLT_MIN};
    auto read = [&rx](int capture, float fallback) {
        bool ok = false;
        const float v = rx.cap(capture).toFloat(&ok);
        return ok ? v : fallback;
    };
    // Each number has two groups, the whole and its fraction, hence the odd indices: in "[1.5, 2,
    // 3, 4]" capture 1 is "1.5", capture 2 is ".5" and capture 3 is "2".
    return BoundingBox<float>{read(1, 0.0f), read(3, 0.0f), read(5, -1.0f), read(7, -1.0f)};
}
