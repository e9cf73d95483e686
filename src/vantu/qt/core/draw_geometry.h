#pragma once

#include "vantu/image/bounding_box.h"

#include <QPoint>
#include <QRect>

// Window geometry of the canvas drawing, single precision; every value is clamped into the
// int range before it is truncated toward zero.

// Top-left corner of the checkerboard for the view offset (ox, oy) at zoom s: its 20-pixel
// period moves with the canvas (remainder with the sign of the dividend).
QPoint checkerboard_origin(float ox, float oy, float s);

// The placing bar, 100 × 30, centred 2 pixels below the placed picture's canvas box.
QRect placing_bar_rect(BoundingBox<float> const& box, float s, float ox, float oy);

// The new-brush bar, as wide as the icon canvas and 30 high, 10 pixels below it.
QRect new_brush_bar_rect(float ox, float oy, int iconWidth, int iconHeight);
