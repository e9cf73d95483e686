// Baseline level: SSE2, which every x86-64 processor has (4 lanes).
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_mode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <emmintrin.h>

// Must stand above the include: the lane header chooses its vector width and SSE2 operations by
// this value and rejects anything but 4, 8 or 16.
#define VZ_BLEND_LANES 4
#include "vantu/image/blend_simd_kernels.h"

BlendRowFunction blend_row_function_sse2(int mode, int scale)
{
    return RowFunction(mode, scale);
}

BlendWeightedRowFunction blend_weighted_row_function_sse2(int mode)
{
    return WeightedRowFunction(mode);
}
