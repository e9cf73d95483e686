// ADDITIVE at opacity 1 on the AVX-512 level of processors whose 512-bit multiplications
// lower the clock (blend_simd_avx512.cpp chooses): 256-bit vectors, with AVX-512 VL's mask
// registers keeping the two transparent-side tests and the ragged ends at one instruction
// each. Only this file's own code is compiled for AVX-512.
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_mode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#endif

#define VZ_BLEND_LANES 8
#define VZ_BLEND_MASK_REGISTERS
#include "vantu/image/blend_simd_kernels.h"

BlendRowFunction blend_row_function_additive_avx512vl()
{
    return RowFunction(ColorMixMode::ADDITIVE, BLEND_SCALE_NONE);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
