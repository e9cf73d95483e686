// Baseline level: SSE2, which every x86-64 processor has (4 lanes).
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_mode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <emmintrin.h>

#define VZ_BLEND_LANES 4

namespace {

typedef float VF __attribute__((vector_size(16)));
typedef int VI __attribute__((vector_size(16)));
typedef unsigned VU __attribute__((vector_size(16)));
typedef short VS __attribute__((vector_size(16)));
typedef unsigned short VH __attribute__((vector_size(16)));
typedef float VFH __attribute__((vector_size(8)));
typedef double VDH __attribute__((vector_size(16)));

inline VF VSqrt(VF x)
{
    return (VF)_mm_sqrt_ps((__m128)x);
}

inline bool AllZero(VI m)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8((__m128i)m, _mm_setzero_si128())) == 0xffff;
}

inline VU MulHiU16(VU a, VU b)
{
    return (VU)_mm_mulhi_epu16((__m128i)a, (__m128i)b);
}

} // namespace

#include "vantu/image/blend_simd_kernels.h"

BlendRowFunction blend_row_function_sse2(int mode, int scale)
{
    return RowFunction(mode, scale);
}

BlendWeightedRowFunction blend_weighted_row_function_sse2(int mode)
{
    return WeightedRowFunction(mode);
}
