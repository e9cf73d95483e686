// Stamp rows, baseline level (SSE2 on x86-64, 4 lanes).
#include "vantu/brushes/brush_stamp_rows.h"
#include "vantu/brushes/stamp_noise.h"
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_mode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <emmintrin.h>

// The lane count has to be set before the blend kernels are included, and the kernels before the
// row code, which uses their vector types.
#define VZ_BLEND_LANES 4
#include "vantu/image/blend_simd_kernels.h"
#define VZ_STAMP_ROWS_LEVEL sse2
#include "vantu/brushes/brush_stamp_rows_lanes.h"
#undef VZ_STAMP_ROWS_LEVEL
