// Stamp rows, Baseline level (SSE2 on x86-64): the vectors are split into what the baseline has.
#include "vantu/brushes/brush_stamp_rows.h"
#include "vantu/brushes/stamp_noise.h"

#include <cstdint>
#include <cstring>

#define VZ_STAMP_ROWS_LEVEL sse2
#include "vantu/brushes/brush_stamp_rows_lanes.h"
#undef VZ_STAMP_ROWS_LEVEL
