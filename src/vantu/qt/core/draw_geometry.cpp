#include "vantu/qt/core/draw_geometry.h"

#include <climits>
#include <cmath>

int truncate_to_int(float value)
{
    if (std::isnan(value))
        return 0;
    double const d = static_cast<double>(value);
    if (d >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (d <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(d);
}

QPoint checkerboard_origin(float ox, float oy, float s)
{
    return QPoint(truncate_to_int(ox * s) % 20 - 20, truncate_to_int(oy * s) % 20 - 20);
}

QRect PlacingBarRect(BoundingBox<float> const& box, float s, float ox, float oy)
{
    float const sx0 = (box.x0 + ox) * s;
    float const sx1 = (box.x1 + ox) * s;
    float const sy0 = (box.y0 + oy) * s;
    float const sy1 = (box.y1 + oy) * s;
    float const half = (sx0 > sx1 || sy0 > sy1) ? 0.0f : (sx1 - sx0 + 1.0f) * 0.5f;
    return QRect(truncate_to_int(sx0 + half - 50.0f), truncate_to_int(2.0f + sy1), 100, 30);
}

QRect NewBrushBarRect(float ox, float oy, int iconWidth, int iconHeight)
{
    return QRect(truncate_to_int(ox), truncate_to_int(static_cast<float>(iconHeight) + oy + 10.0f), iconWidth,
                 30);
}
