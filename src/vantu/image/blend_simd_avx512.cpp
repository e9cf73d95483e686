// AVX-512 level (16 lanes), chosen at run time when the processor has AVX-512F, BW and VL. Only
// this file's own code is compiled for it: every header it needs is included above the
// pragma, so no inline function shared with other files gets AVX-512 instructions.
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

BlendRowFunction blend_row_function_avx512(int mode, int scale)
{
    // ADDITIVE at opacity 1 waits on memory: 512-bit vectors only cost it clock speed.
    if (mode == ColorMixMode::ADDITIVE && scale == BLEND_SCALE_NONE)
        return blend_row_function_additive_avx512vl();
    return RowFunction(mode, scale);
}

BlendWeightedRowFunction blend_weighted_row_function_avx512(int mode)
{
    return WeightedRowFunction(mode);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
