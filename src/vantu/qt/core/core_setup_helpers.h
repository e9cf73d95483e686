#pragma once

#include "common/qt/elapsed.h" // SetupStepTimer, for the set-up routines that include this

// Refuses an artwork size before anything is touched: std::runtime_error for a side below 1,
// std::bad_alloc for more pixels than an image can hold (the 64-bit pixel count above INT_MAX).
void check_canvas_size(int width, int height);
