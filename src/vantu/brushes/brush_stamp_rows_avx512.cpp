// Stamp rows, AVX-512 level, chosen at run time when the processor has it.
// Only this file's own code is built for the instruction set: the headers it needs come
// first, above the pragma.
#include "vantu/brushes/brush_stamp_rows.h"
#include "vantu/brushes/stamp_noise.h"

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace {

// The instruction set's own float vector and the operations the lane code takes from it.
// The plain forms of the maximum and minimum warn in GCC 12 (an undefined source operand).
using NativeF = __m512;
inline NativeF NativeMax(NativeF a, NativeF b)
{
    return _mm512_mask_max_ps(a, 0xffff, a, b);
}
inline NativeF NativeMin(NativeF a, NativeF b)
{
    return _mm512_mask_min_ps(a, 0xffff, a, b);
}
inline unsigned NativeSignBits(NativeF a)
{
    return _mm512_cmplt_epi32_mask(_mm512_castps_si512(a), _mm512_setzero_si512());
}

} // namespace

#define VZ_STAMP_ROWS_LEVEL avx512
#define VZ_STAMP_ROWS_LANES 16
#include "vantu/brushes/brush_stamp_rows_lanes.h"
#undef VZ_STAMP_ROWS_LANES
#undef VZ_STAMP_ROWS_LEVEL

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
