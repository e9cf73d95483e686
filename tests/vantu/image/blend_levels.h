#pragma once

// The vector levels of the blend kernels this processor runs, by name, for tests that call
// each level's kernels directly.

#include "vantu/image/blend_modes.h"
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_mode.h"

#include <vector>

template <class Kernels>
struct BlendLevel
{
    char const* name;
    Kernels rows;
};

template <class Kernels>
std::vector<BlendLevel<Kernels>> BlendLevels(Kernels sse2, Kernels avx2, Kernels avx512)
{
    std::vector<BlendLevel<Kernels>> levels{{"sse2", sse2}};
    if (blend_best_kernel_level() >= BlendKernelLevel::AVX2)
        levels.push_back({"avx2", avx2});
    if (blend_best_kernel_level() >= BlendKernelLevel::AVX512)
        levels.push_back({"avx512", avx512});
    return levels;
}

using RowLevel = BlendLevel<BlendRowFunction (*)(int, int)>;
using WeightedLevel = BlendLevel<BlendWeightedRowFunction (*)(int)>;

// ADDITIVE at opacity 1 in the 256-bit form of the AVX-512 level, which the level itself
// hands out on some processors only; null for every other mode and scale (the level's own).
inline BlendRowFunction Additive256Bits(int mode, int scale)
{
    if (mode == ColorMixMode::ADDITIVE && scale == BLEND_SCALE_NONE)
        return blend_row_function_additive_avx512vl();
    return nullptr;
}

// Every level's rows, and on an AVX-512 processor that 256-bit form as a level of its own
// whatever the processor's make: callers skip the null rows.
inline std::vector<RowLevel> VectorLevels()
{
    std::vector<RowLevel> levels =
        BlendLevels(&blend_row_function_sse2, &blend_row_function_avx2, &blend_row_function_avx512);
    if (blend_best_kernel_level() >= BlendKernelLevel::AVX512)
        levels.push_back({"avx512, additive in 256 bits", &Additive256Bits});
    return levels;
}

inline std::vector<WeightedLevel> WeightedLevels()
{
    return BlendLevels(&blend_weighted_row_function_sse2, &blend_weighted_row_function_avx2,
                       &blend_weighted_row_function_avx512);
}
