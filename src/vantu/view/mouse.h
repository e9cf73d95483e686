#pragma once

#include "vantu/image/coord2d.h"

// The shared pointer record. The canvas keeps one written by input processing and
// copies it once per main-loop pass into the one the brushes read; the particle chains
// copy it as a plain value into their history, and editable strokes store it as their
// first-frame mouse state.
struct Mouse
{
    Coord2d<float> pos{0.0f, 0.0f};         // current position, widget pixels
    Coord2d<float> pos_prev{0.0f, 0.0f};    // position before the latest move
    Coord2d<float> pos_press{0.0f, 0.0f};   // latest accepted press (whole pixels)
    Coord2d<float> pos_release{0.0f, 0.0f}; // latest release (whole pixels)
    bool moved = false;                     // the latest move changed the position
    int button_pressed = 0;                 // 0 none, 1 left, 2 right, 3 middle
};
