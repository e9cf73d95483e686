// Stamp rows, AVX2 level, chosen at run time when the processor has it.
// Only this file's own code is built for the instruction set: the headers it needs come
// first, above the pragma.
#include "vantu/brushes/brush_stamp_rows.h"
#include "vantu/brushes/stamp_noise.h"

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// The instruction set's own float vector and the operations the lane code takes from it.
using NativeF = __m256;
inline NativeF NativeMax(NativeF a, NativeF b)
{
    return _mm256_max_ps(a, b);
}
inline NativeF NativeMin(NativeF a, NativeF b)
{
    return _mm256_min_ps(a, b);
}
inline unsigned NativeSignBits(NativeF a)
{
    return static_cast<unsigned>(_mm256_movemask_ps(a));
}

} // namespace

#define VZ_STAMP_ROWS_LEVEL avx2
#define VZ_STAMP_ROWS_LANES 8
#include "vantu/brushes/brush_stamp_rows_lanes.h"
#undef VZ_STAMP_ROWS_LANES
#undef VZ_STAMP_ROWS_LEVEL

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
