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

namespace {

// ADDITIVE at opacity 1 does little more than read and write: on Intel processors its
// 512-bit multiplications cost more clock speed than the width gains (measured below
// pixman's plain saturating add), so there it runs in 256-bit vectors. AMD's run 512-bit
// vectors at full speed, and there the 512-bit form measured faster than the 256-bit one.
bool AdditiveIn256Bits()
{
    static bool const intel = []() {
        __builtin_cpu_init();
        return __builtin_cpu_is("intel") != 0;
    }();
    return intel;
}

} // namespace

BlendRowFunction blend_row_function_avx512(int mode, int scale)
{
    if (mode == ColorMixMode::ADDITIVE && scale == BLEND_SCALE_NONE && AdditiveIn256Bits())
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
