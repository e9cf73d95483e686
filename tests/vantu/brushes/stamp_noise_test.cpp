// The stamp brushes' noise source: its stream, the fixed mode the kernel tests use, and
// the noise it adds to a stamp cell.
#include "vantu/brushes/stamp_noise.h"
#include "vantu/image/blend_modes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Takes the noise by value, so the caller's generator stays where it was. These single draws are
// the reference that batches and runs are held against.
std::vector<std::uint32_t> OneByOne(StampNoise noise, int n)
{
    std::vector<std::uint32_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(noise.Draw());
    return v;
}

TEST(StampNoise, BatchesGiveTheSameStreamAsSingleDrawsAtEveryLevel)
{
    const std::vector<std::uint32_t> expected = OneByOne(StampNoise(42), 500);
    for (BlendKernelLevel level :
         {BlendKernelLevel::REFERENCE, BlendKernelLevel::AVX2, BlendKernelLevel::AVX512}) {
        // The level is set apart from the generator, so it has to be in place before the batches
        // are drawn.
        blend_set_kernel_level(level);
        StampNoise noise(42);
        std::vector<std::uint32_t> got(500);
        int at = 0;
        // The sizes lie around 16 and add up to 500. Batches start at 0, 1, 16, 32, 49, 52 and
        // 152; the empty one must neither write nor advance the stream.
        for (int n : {1, 15, 16, 17, 3, 100, 0, 348})
            noise.Draw(got.data() + at, n), at += n;
        ASSERT_EQ(at, 500);
        EXPECT_EQ(got, expected) << blend_kernel_level_name(blend_kernel_level());
        EXPECT_EQ(noise.GetDrawCount(), 500u);
    }
    blend_set_kernel_level(blend_best_kernel_level());
}

TEST(StampNoise, RunsAreTheDrawsOfTheStream)
{
    const std::vector<std::uint32_t> expected = OneByOne(StampNoise(42), 120);
    StampNoise noise(42);
    noise.Draw();
    std::uint32_t base = 0;
    ASSERT_TRUE(noise.TakeRun(100, &base));
    // A run hands out a base instead of values: draw i is the hash of base + i, shifted down one
    // bit. One draw came before, so the run begins at expected[1].
    for (std::uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(StampNoise::Hash(base + i) >> 1, expected[1 + i]) << i;
    EXPECT_EQ(noise.GetDrawCount(), 101u);
    EXPECT_EQ(noise.Draw(), expected[101]);

    // A fixed value is no run: refused, nothing taken.
    noise.SetFixed(StampNoise::ZERO_NOISE);
    EXPECT_FALSE(noise.TakeRun(5, &base));
    // 1 single draw + 100 in the run + 1 single draw; the refused run adds nothing, so the next
    // draw is expected[102].
    EXPECT_EQ(noise.GetDrawCount(), 102u);
    noise.ClearFixed();
    EXPECT_EQ(noise.Draw(), expected[102]);
}

TEST(StampNoise, UniformOverThirtyOneBits)
{
    StampNoise noise;
    int const n = 200000;
    std::vector<std::uint32_t> draws(n);
    noise.Draw(draws.data(), n);
    double sum = 0.0;
    int odd = 0;
    int top = 0;
    for (std::uint32_t r : draws) {
        ASSERT_LE(r, StampNoise::MAX_VALUE);
        sum += r;
        odd += r & 1u;
        top += r >> 30;
    }
    // The divisor is 2^30, half the 31-bit range, so an even spread gives a ratio near 1.
    EXPECT_NEAR(sum / n / 1073741824.0, 1.0, 0.01);
    EXPECT_NEAR(odd / static_cast<double>(n), 0.5, 0.01);
    EXPECT_NEAR(top / static_cast<double>(n), 0.5, 0.01);
    // Neighbouring draws are not alike.
    int rising = 0;
    for (int i = 1; i < n; ++i)
        rising += draws[i] > draws[i - 1];
    EXPECT_NEAR(rising / static_cast<double>(n), 0.5, 0.01);
}

TEST(StampNoise, SeedsAndTheFixedValue)
{
    EXPECT_EQ(OneByOne(StampNoise(7), 50), OneByOne(StampNoise(7), 50));
    EXPECT_NE(OneByOne(StampNoise(7), 50), OneByOne(StampNoise(8), 50));

    StampNoise fixed(7);
    fixed.SetFixed(StampNoise::ZERO_NOISE);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(fixed.Draw(), StampNoise::ZERO_NOISE);
    EXPECT_EQ(fixed.GetDrawCount(), 10u);
    // The stream goes on beneath the fixed value.
    fixed.ClearFixed();
    const std::vector<std::uint32_t> later = OneByOne(StampNoise(7), 11);
    // The ten fixed draws used up positions 0 to 9 of the stream.
    EXPECT_EQ(fixed.Draw(), later[10]);
    fixed.Seed(7);
    EXPECT_EQ(fixed.Draw(), later[0]);
    // Seeding restarts the stream but not the count: 10 + 1 + 1.
    EXPECT_EQ(fixed.GetDrawCount(), 12u);
}

TEST(StampNoise, OffsetRange)
{
    EXPECT_EQ(StampNoise::Offset(StampNoise::ZERO_NOISE), 0.0f);
    EXPECT_EQ(StampNoise::Offset(0), -0.002f);
    // The margin leaves room for the largest draw to round to 0.002f itself.
    EXPECT_LT(StampNoise::Offset(StampNoise::MAX_VALUE), 0.002f + 1e-9f);
    EXPECT_GT(StampNoise::Offset(StampNoise::MAX_VALUE), 0.00199f);
}

} // namespace
