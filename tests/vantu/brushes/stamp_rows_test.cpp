// The stamp rows' one-pass NORMAL row against the two steps it stands for: the row's
// weights, then the image core's weighted row kernel of NORMAL.
#include "vantu/brushes/brush_stamp_rows.h"
#include "vantu/brushes/stamp_noise.h"
#include "vantu/image/blend_modes.h"
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Both functions of an entry belong to the same instruction set, so the one-pass row is compared
// with the two steps at its own level.
struct Level
{
    char const* name;
    stamp_rows::Functions const* rows;
    BlendWeightedRowFunction normal;
};

std::vector<Level> Levels()
{
    std::vector<Level> levels{
        {"sse2", &stamp_rows::sse2::FUNCTIONS, blend_weighted_row_function_sse2(ColorMixMode::NORMAL)}};
    // Wider tables are listed only if the best kernel level reaches them; calling them on a lesser
    // processor would be an illegal instruction.
    if (blend_best_kernel_level() >= BlendKernelLevel::AVX2)
        levels.push_back(
            {"avx2", &stamp_rows::avx2::FUNCTIONS, blend_weighted_row_function_avx2(ColorMixMode::NORMAL)});
    if (blend_best_kernel_level() >= BlendKernelLevel::AVX512)
        levels.push_back({"avx512", &stamp_rows::avx512::FUNCTIONS,
                          blend_weighted_row_function_avx512(ColorMixMode::NORMAL)});
    return levels;
}

// A pixel word: mostly premultiplied, some arbitrary bytes (alpha 0 with colour among them).
std::uint32_t RandomPixel(std::mt19937& rng)
{
    if (rng() % 5 == 0)
        return rng() % 3 == 0 ? static_cast<std::uint32_t>(rng()) & 0x00ffffffu
                              : static_cast<std::uint32_t>(rng());
    // A third of these are forced opaque. Each channel is then drawn from 0 to alpha, which keeps
    // the word premultiplied; alpha 0 gives the word 0.
    std::uint32_t const a = rng() % 3 == 0 ? 255u : static_cast<std::uint32_t>(rng() % 256);
    std::uint32_t word = a << 24;
    for (int c = 0; c < 3; ++c)
        word |= static_cast<std::uint32_t>(rng() % (a + 1)) << (8 * c);
    return word;
}

// Cells of a row: small (the noise can take the weight to 0 or below), partial, 1 and
// above, infinite; with `gaps`, some cells that do not count (0, negative, not a number).
float RandomCell(std::mt19937& rng, bool gaps)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Without gaps the draw is 0 to 4, so cases 5 to 7 cannot occur; 3 and 4 take the default. The
    // 1e-6 keeps small cells above 0, which would be a gap.
    switch (rng() % (gaps ? 8 : 5)) {
        case 0:
            // Noise reaches down to -0.002, so a cell of 0.001 can end at -0.001 and still counts
            // as a cell, not as a gap.
            return 0.003f * unit(rng) + 1e-6f;
        case 1:
            return 1.0f + unit(rng);
        case 2:
            return rng() % 8 == 0 ? std::numeric_limits<float>::infinity() : 1.0f;
        case 5:
            return 0.0f;
        case 6:
            return -unit(rng);
        case 7:
            return std::numeric_limits<float>::quiet_NaN();
        default:
            return unit(rng) + 1e-6f;
    }
}

TEST(StampRows, OnePassNormalRowEqualsWeightsThenTheWeightedRowKernel)
{
    std::mt19937 rng(2024);
    // Untouched pixels on both sides of the row, there to show writes outside it.
    int const kGuard = 20;
    const std::uint32_t colours[] = {0xff1478e6u, 0xbe19327bu, 0x01000101u,
                                     0x00000000u, 0x3c5a0ac8u, 0x00102030u};
    for (Level const& level : Levels()) {
        for (int trial = 0; trial < 600; ++trial) {
            // The first 40 trials walk through the lengths 1 to 40, so short rows and tails are
            // covered without relying on chance.
            int const n = trial < 40 ? trial + 1 : 1 + static_cast<int>(rng() % 300);
            bool const gaps = trial % 3 == 2;
            // Rounded up to whole blocks: if BLOCK were 16, a row of 17 would give 32.
            int const blocks = (n + stamp_rows::BLOCK - 1) / stamp_rows::BLOCK * stamp_rows::BLOCK;
            // The pixels past the run either belong to the image (a whole block) or do not.
            int const span = rng() % 2 ? blocks : n;
            std::uint32_t const colour = colours[rng() % (sizeof colours / sizeof colours[0])];
            std::uint32_t const base = static_cast<std::uint32_t>(rng());
            // Sized in whole blocks, as the row functions get a pointer they may read up to the
            // block's end.
            std::vector<float> cells(static_cast<std::size_t>(blocks), 0.5f);
            for (int i = 0; i < n; ++i)
                cells[static_cast<std::size_t>(i)] = RandomCell(rng, gaps && rng() % 16 == 0);
            // Cells past the row may be gaps too. They must not make the row count as gapped, nor
            // change the pixels there.
            for (int i = n; i < blocks; ++i)
                cells[static_cast<std::size_t>(i)] = RandomCell(rng, true);
            std::vector<std::uint32_t> start(static_cast<std::size_t>(blocks + 2 * kGuard));
            for (std::uint32_t& p : start)
                p = RandomPixel(rng);

            std::vector<std::uint32_t> expected = start;
            std::vector<float> weights(static_cast<std::size_t>(blocks));
            int gapCount = 0;
            level.rows->weights(cells.data(), nullptr, base, n, weights.data(), &gapCount);
            // With a gap in the row the expected image stays as it started: normalRun has to
            // return false and leave the pixels alone.
            if (gapCount == 0)
                level.normal(expected.data() + kGuard, colour, weights.data(), n);

            std::vector<std::uint32_t> got = start;
            bool const mixed =
                level.rows->normalRun(got.data() + kGuard, colour, cells.data(), base, n, span);
            std::string const what = std::string(level.name) + ", row of " + std::to_string(n) + ", span " +
                                     std::to_string(span) + ", trial " + std::to_string(trial);
            EXPECT_EQ(mixed, gapCount == 0) << what;
            // The whole buffer is compared, guards included. The printed index is relative to the
            // row, so -1 is the pixel just before it.
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], expected[i]) << what << ", pixel " << static_cast<int>(i) - kGuard;
        }
    }
}

} // namespace
