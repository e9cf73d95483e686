// AVX2 level (8 lanes), chosen at run time when the processor has it. Only this file's
// own code is compiled for AVX2: every header it needs is included above the pragma,
// so no inline function shared with other files is built with AVX2 instructions.
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_mode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define VZ_BLEND_LANES 8
#include "vantu/image/blend_simd_kernels.h"

BlendRowFunction blend_row_function_avx2(int mode, int scale)
{
    return RowFunction(mode, scale);
}

BlendWeightedRowFunction blend_weighted_row_function_avx2(int mode)
{
    return WeightedRowFunction(mode);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
