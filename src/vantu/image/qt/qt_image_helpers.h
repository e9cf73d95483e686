#pragma once

// Conversions between toolkit values and the image core's colour, box and point types.
// The packed-colour and text helpers without image types are in common/qt/qt_helpers.h.

#include "vantu/image/bounding_box.h"
#include "vantu/image/color.h"
#include "vantu/image/coord2d.h"

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QString>

// Components set as reals, red, green, blue, alpha in this order, on an invalid QColor.
QColor color_from_colorf(ColorAf const& color);
// Red, green and blue multiplied by 1 / alpha first (single precision); alpha kept.
QColor color_from_premultiplied_colorf(ColorAfP const& color);
ColorAf color_to_colorf(QColor const& color);

Coord2d<float> point_to_coord2df(QPointF const& point);
QPointF coord2df_to_point(Coord2d<float> const& point);
Coord2d<int> point_to_coord2di(QPoint const& point);
QPoint coord2di_to_point(Coord2d<int> const& point);

// The first "[x0, y0, x1, y1]" of unsigned whole numbers in the text. No match gives the
// empty box (INT_MAX, INT_MAX, INT_MIN, INT_MIN); a number too large for an int reads as
// 0 for x0, y0 and -1 for x1, y1.
BoundingBox<int> string_to_bounding_box(QString const& text);
// The same with unsigned decimals ("12" or "12.5"). No match gives x0 = y0 = the largest
// finite float and x1 = y1 = the smallest positive normal float.
BoundingBox<float> string_to_bounding_box_f(QString const& text);
