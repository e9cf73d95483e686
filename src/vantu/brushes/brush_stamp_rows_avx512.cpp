// Stamp rows, AVX-512 level (F and BW, as the image core's level), chosen at run time when the
// processor has it.
// Only this file's own code is built for the instruction set: the headers it needs come
// first, above the pragma.
#include "vantu/brushes/brush_stamp_rows.h"
#include "vantu/brushes/stamp_noise.h"
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_mode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif

#define VZ_BLEND_LANES 16
#include "vantu/image/blend_simd_kernels.h"
#define VZ_STAMP_ROWS_LEVEL avx512
#include "vantu/brushes/brush_stamp_rows_lanes.h"
#undef VZ_STAMP_ROWS_LEVEL

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
