// AVX-512 level (16 lanes), chosen at run time when the processor has AVX-512F and BW. Only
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

namespace {

typedef float VF __attribute__((vector_size(64)));
typedef int VI __attribute__((vector_size(64)));
typedef unsigned VU __attribute__((vector_size(64)));
typedef short VS __attribute__((vector_size(64)));
typedef unsigned short VH __attribute__((vector_size(64)));
typedef float VFH __attribute__((vector_size(32)));
typedef double VDH __attribute__((vector_size(64)));

inline VF VSqrt(VF x)
{
    // The zero-masked form: the plain one trips a false uninitialised warning in GCC 12.
    return (VF)_mm512_maskz_sqrt_ps(static_cast<__mmask16>(0xffff), (__m512)x);
}

inline bool AllZero(VI m)
{
    return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) == 0;
}

inline VU MulHiU16(VU a, VU b)
{
    return (VU)_mm512_mulhi_epu16((__m512i)a, (__m512i)b);
}

} // namespace

#include "vantu/image/blend_simd_kernels.h"

BlendRowFunction blend_row_function_avx512(int mode, int scale)
{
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
