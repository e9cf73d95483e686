/*
 * Computes where the checkerboard and two child bars go in whole window pixels, from the view
 * offset, zoom and sizes; the functions keep no state.
 */
#include "vantu/qt/core/draw_geometry.h"

#include "common/qt/numeric.h"

#include <algorithm>
#include <climits>

QPoint checkerboard_origin(float ox, float oy, float s)
{
    // An ox * s of 47 gives 7 - 20 = -13, and -47 gives -7 - 20 = -27, so each coordinate stays
    // within -39 to -1.
    return QPoint(to_int_truncated(ox * s) % 20 - 20, to_int_truncated(oy * s) % 20 - 20);
}

QRect PlacingBarRect(BoundingBox<float> const& box, float s, float ox, float oy)
{
    float const sx0 = (box.x0 + ox) * s;
    float const sx1 = (box.x1 + ox) * s;
    float const sy0 = (box.y0 + oy) * s;
    float const sy1 = (box.y1 + oy) * s;
    // The 1 counts both edge pixels: sx0 = 100 and sx1 = 299 give half = 100 and x = 150. An
    // inverted box counts as zero wide.
    float const half = (sx0 > sx1 || sy0 > sy1) ? 0.0f : (sx1 - sx0 + 1.0f) * 0.5f;
    int const width = 100;
    int const height = 30;
    // QRect works out its far edge as x + width - 1: a box far off screen must not overflow it.
    int const x = std::min(to_int_truncated(sx0 + half - 50.0f), INT_MAX - width);
    int const y = std::min(to_int_truncated(2.0f + sy1), INT_MAX - height);
    return QRect(x, y, width, height);
}

QRect NewBrushBarRect(float ox, float oy, int iconWidth, int iconHeight)
{
    return QRect(to_int_truncated(ox), to_int_truncated(static_cast<float>(iconHeight) + oy + 10.0f),
                 iconWidth, 30);
}
