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

namespace {

typedef float VF __attribute__((vector_size(32)));
typedef int VI __attribute__((vector_size(32)));
typedef unsigned VU __attribute__((vector_size(32)));
typedef short VS __attribute__((vector_size(32)));
typedef unsigned short VH __attribute__((vector_size(32)));
typedef float VFH __attribute__((vector_size(16)));
typedef double VDH __attribute__((vector_size(32)));

inline VF VSqrt(VF x)
{
    return (VF)_mm256_sqrt_ps((__m256)x);
}

inline bool AllZero(VI m)
{
    return _mm256_testz_si256((__m256i)m, (__m256i)m) != 0;
}

inline VU MulHiU16(VU a, VU b)
{
    return (VU)_mm256_mulhi_epu16((__m256i)a, (__m256i)b);
}

} // namespace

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
