#pragma once

#include <cstddef>
#include <cstdint>

// Vector kernels of the blend modes, one set per instruction-set level. A row function
// mixes n source pixels onto n destination pixels (premultiplied RGBA, one 32-bit word
// each), with the bytes of color_mix_pixel<M> for every input.

// How the source bytes are scaled by the opacity first.
enum BlendScale
{
    BLEND_SCALE_NONE = 0,    // opacity 1 or more (or not a number): the source as it is
    BLEND_SCALE_FLOAT = 1,   // 0 <= opacity < 1: the literal single/double steps per byte
    BLEND_SCALE_INTEGER = 2, // 0 <= opacity < 1 with the multiplier of blend_opacity_multiplier
};

using BlendRowFunction = void (*)(std::uint32_t* destination, std::uint32_t const* source, std::ptrdiff_t n,
                                  float opacity, unsigned multiplier);

// Null for a value outside the enumeration or an unknown scale. Only call a level the
// processor has; blend_row_function (blend_modes.h) gives the current level's.
BlendRowFunction blend_row_function_sse2(int mode, int scale);
BlendRowFunction blend_row_function_avx2(int mode, int scale);
BlendRowFunction blend_row_function_avx512(int mode, int scale);
// ADDITIVE at BLEND_SCALE_NONE in 256-bit vectors for the AVX-512 level (it needs AVX-512 VL
// too), which blend_row_function_avx512 hands out on Intel processors.
BlendRowFunction blend_row_function_additive_avx512vl();

// One premultiplied colour mixed onto n destination pixels at a weight per pixel: pixel i
// gets the bytes of color_mix_pixel<M>(destination[i], colour, weights[i]) where
// weights[i] >= 0, and is left as it is where weights[i] is negative or not a number. The
// colour is scaled by each weight in the lanes and mixed in the same pass (a stamp's row).
using BlendWeightedRowFunction = void (*)(std::uint32_t* destination, std::uint32_t colour,
                                          float const* weights, std::ptrdiff_t n);

// Null for a value outside the enumeration. Only call a level the processor has;
// blend_weighted_row_function (blend_modes.h) gives the current level's.
BlendWeightedRowFunction blend_weighted_row_function_sse2(int mode);
BlendWeightedRowFunction blend_weighted_row_function_avx2(int mode);
BlendWeightedRowFunction blend_weighted_row_function_avx512(int mode);

// For 0 <= opacity < 1: a multiplier m (0..65535) such that (c × m + 32768) >> 16 equals
// the opacity step trunc(c × opacity + 0.5) (product in single, sum in double precision)
// for every byte c, checked over all 256 bytes; -1 when no m near opacity × 65536 does.
int blend_opacity_multiplier(float opacity);
