// Stamp rows, baseline level (SSE2 on x86-64, 4 lanes).
#include "vantu/brushes/brush_stamp_rows.h"
#include "vantu/brushes/stamp_noise.h"

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace {

// The instruction set's own float vector and the operations the lane code takes from it.
using NativeF = __m128;
inline NativeF NativeMax(NativeF a, NativeF b)
{
    return _mm_max_ps(a, b);
}
inline NativeF NativeMin(NativeF a, NativeF b)
{
    return _mm_min_ps(a, b);
}
inline unsigned NativeSignBits(NativeF a)
{
    return static_cast<unsigned>(_mm_movemask_ps(a));
}

} // namespace

#define VZ_STAMP_ROWS_LEVEL sse2
#define VZ_STAMP_ROWS_LANES 4
#include "vantu/brushes/brush_stamp_rows_lanes.h"
#undef VZ_STAMP_ROWS_LANES
#undef VZ_STAMP_ROWS_LEVEL
