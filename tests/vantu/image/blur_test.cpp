/*
 * Checks the blur, glow, range mapping and step gradient of ImageEffects, mostly by exact byte
 * comparison with results worked out independently. In the random-image cases, seeded pixels are
 * copied into an Image, the effect changes it in place, and the bytes read back are compared with
 * a slow reference computed from the same input. The glow cases build on that reference by
 * blurring twice and adding the scaled result to the source. The effects keep working buffers
 * between calls, so the order and sizes of calls within a case are part of what is tested.
 */
#include "vantu/image/blur.h"
#include "vantu/image/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Alpha is drawn first because it bounds the colour bytes: the remainder by a + 1 lies in 0 to a,
// so no colour exceeds its alpha. With a = 0 the divisor is 1 and the colours are 0. The same seed
// gives the same pixels, so a failing case can be repeated.
std::vector<unsigned char> RandomPixels(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        unsigned char const a = static_cast<unsigned char>(rng() & 0xff);
        for (int c = 0; c < 3; ++c)
            px[i + c] = static_cast<unsigned char>(rng() % (a + 1u));
        px[i + 3] = a;
    }
    return px;
}

// The copy length comes from px alone, so px must have been built for the same width and height as
// the image.
void Load(Image& image, std::vector<unsigned char> const& px)
{
    std::memcpy(image.GetPixels(), px.data(), px.size());
}

std::vector<unsigned char> Bytes(Image const& image)
{
    unsigned char const* p = reinterpret_cast<unsigned char const*>(image.GetPixels());
    return std::vector<unsigned char>(p, p + static_cast<std::size_t>(image.GetCount()) * 4);
}

// Box blur by its definition: every output is the truncated mean of the 2r + 1 clamped
// neighbours, first along rows, then along columns of the row result.
std::vector<unsigned char> NaiveBlur(std::vector<unsigned char> const& px, int w, int h, int radius)
{
    if (radius <= 0)
        return px;
    // Radii above 50 use the same window as 50, which is 101 samples wide.
    int const r = std::min(radius, 50);
    int const d = 2 * r + 1;
    // Holds row means that are already truncated, and the order matters for exact equality. With r
    // = 1, row sums 2, 2 and 5 give means 0, 0 and 1 and a final 0, while dividing the total 9
    // once by 9 would give 1.
    std::vector<int> mid(px.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                int s = 0;
                // Clamping repeats the edge pixel, so the divisor stays d at the borders. At x = 0
                // with r = 2 and w = 5 the columns read are 0, 0, 0, 1, 2.
                for (int i = -r; i <= r; ++i)
                    s += px[(static_cast<std::size_t>(y) * w + std::clamp(x + i, 0, w - 1)) * 4 + c];
                mid[(static_cast<std::size_t>(y) * w + x) * 4 + c] = s / d;
            }
    std::vector<unsigned char> out(px.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                int s = 0;
                for (int i = -r; i <= r; ++i)
                    s += mid[(static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x) * 4 + c];
                out[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<unsigned char>(s / d);
            }
    return out;
}

class BlurTest : public ::testing::Test
{
protected:
    // Runs after each case, even one ended by a fatal assertion, so buffers sized by one case do
    // not carry over to the next.
    void TearDown() override { ImageEffects::ReleaseGlowBuffers(); }
};

// The cases run one after another without releasing the buffers, so each size change
// (smaller and larger) must reallocate them.
TEST_F(BlurTest, FastBlurEqualsClampedWindowReference)
{
    struct Case
    {
        int w, h, radius;
    };
    const Case cases[] = {
        {1, 1, 5},                                                // every window repeats the one pixel
        {9, 3, 5},                                                // fewer rows than the radius
        {3, 9, 5},                                                // fewer columns than the radius
        {37, 23, 1},  {130, 70, 25}, {69, 40, 7},   {1030, 5, 2}, // more columns than one strip of the vertical pass
        {90, 60, 80},                                             // acts as 50
        {2, 200, 50}, {200, 2, 50},  {300, 200, 3}, {64, 64, 0},  {64, 64, -3},
    };
    // Each size gets its own seed, so pixels left over from the preceding size would not match the
    // expected result.
    unsigned seed = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " r=" << c.radius);
        auto const px = RandomPixels(c.w, c.h, seed++);
        Image image(c.w, c.h);
        Load(image, px);
        ImageEffects::FastBlur(&image, c.radius);
        EXPECT_EQ(Bytes(image), NaiveBlur(px, c.w, c.h, c.radius));
    }
}

TEST_F(BlurTest, UniformImageStaysTheSame)
{
    Image image(50, 40);
    image.Fill(ColorAucP{90, 60, 30, 200});
    auto const before = Bytes(image);
    // Every window sum is an exact multiple of the window size, for example 200 * 35 / 35 = 200,
    // so truncation loses nothing and equality can be exact.
    ImageEffects::FastBlur(&image, 17);
    EXPECT_EQ(Bytes(image), before);
}

TEST_F(BlurTest, GlowAddsScaledTwiceBlurredCopy)
{
    int const w = 83, h = 47;
    auto const px = RandomPixels(w, h, 99);
    auto const blurred = NaiveBlur(NaiveBlur(px, w, h, 6), w, h, 6);
    for (float gain : {0.0f, 0.37f, 1.5f}) {
        SCOPED_TRACE(gain);
        Image image(w, h);
        Load(image, px);
        ImageEffects::Glow(&image, gain, 6);
        std::vector<unsigned char> expected(px.size());
        for (std::size_t i = 0; i < px.size(); ++i) {
            float const g = blurred[i] * gain;
            // The product is truncated, not rounded: 101 * 1.5 = 151.5 adds 151. It is limited to
            // 255 here, and the sum is limited again below. Alpha goes through the same steps as
            // the colours.
            int const add = g < 255.0f ? static_cast<int>(g) : 255;
            expected[i] = static_cast<unsigned char>(std::min(px[i] + add, 255));
        }
        EXPECT_EQ(Bytes(image), expected);
    }
}

TEST_F(BlurTest, GlowGainRows)
{
    // A uniform image blurs to itself, so each channel v becomes min(v + g(v), 255).
    struct Row
    {
        float gain;
        unsigned char value;
        unsigned char expected;
    };
    // For the third row, 200 * 1.5 = 300 is limited before the addition and the sum ends at 255.
    // Negative infinity and NaN must both leave the image as it was.
    const Row rows[] = {
        {0.0f, 100, 100},
        {1.5f, 100, 250},
        {1.5f, 200, 255},
        {0.5f, 101, 151}, // 50.5 truncates to 50
        {1.0f, 0, 0},
        {-2.0f, 100, 100}, // a negative gain acts as 0
        {-std::numeric_limits<float>::infinity(), 100, 100},
        {std::numeric_limits<float>::quiet_NaN(), 100, 100},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(::testing::Message() << "gain " << row.gain << " value " << int(row.value));
        Image image(20, 10);
        image.Fill(ColorAucP{row.value, row.value, row.value, row.value});
        ImageEffects::Glow(&image, row.gain, 4);
        for (int i = 0; i < image.GetCount(); ++i) {
            // The fatal form stops at the first wrong pixel, which in a uniform image saves up to
            // 200 equal messages.
            ASSERT_EQ(image.GetPixels()[i],
                      (ColorAucP{row.expected, row.expected, row.expected, row.expected}));
        }
    }
}

TEST_F(BlurTest, GlowFollowsImageSizeAndReleaseIsRepeatable)
{
    // The last size is narrower but taller than the one before, so width and height change in
    // opposite directions while the pixel count falls.
    for (auto [w, h] : {std::pair<int, int>{40, 30}, {120, 90}, {7, 200}}) {
        auto const px = RandomPixels(w, h, static_cast<unsigned>(w));
        Image image(w, h);
        Load(image, px);
        ImageEffects::Glow(&image, 1.0f, 3);
        auto const blurred = NaiveBlur(NaiveBlur(px, w, h, 3), w, h, 3);
        std::vector<unsigned char> expected(px.size());
        for (std::size_t i = 0; i < px.size(); ++i)
            expected[i] = static_cast<unsigned char>(std::min(px[i] + blurred[i], 255));
        EXPECT_EQ(Bytes(image), expected);
    }
    ImageEffects::ReleaseGlowBuffers();
    // The second call finds the buffers already released and must do no harm. The glow below then
    // has to work from a released state.
    ImageEffects::ReleaseGlowBuffers();
    ImageEffects::ReleaseFastBlurBuffers();
    Image image(5, 5);
    image.Fill(ColorAucP{10, 10, 10, 10});
    ImageEffects::Glow(&image, 1.0f, 2);
    // Index 12 is the centre of the 5 by 5 image (2 * 5 + 2), and 10 + 10 * 1.0 gives 20.
    EXPECT_EQ(image.GetPixels()[12], (ColorAucP{20, 20, 20, 20}));
}

TEST_F(BlurTest, DialogRangesMapSpinBoxValues)
{
    ImageEffects const* fx = ImageEffects::GetInstance();
    EXPECT_FLOAT_EQ(fx->GetGlowStrengthRange().ToValue(50.0f), 0.75f);
    EXPECT_FLOAT_EQ(fx->GetGlowStrengthRange().ToValue(100.0f), 1.5f);
    // Inputs outside 0 to 100 give the value at the nearer end.
    EXPECT_FLOAT_EQ(fx->GetGlowStrengthRange().ToValue(250.0f), 1.5f);
    EXPECT_FLOAT_EQ(fx->GetGlowStrengthRange().ToValue(-5.0f), 0.0f);
    // The cast drops the fraction, so any value from 16 up to but not including 17 passes.
    EXPECT_EQ(static_cast<int>(fx->GetRadiusRange().ToValue(33.0f)), 16);
    const ImageEffectsRange reversed = {0.0f, 10.0f, 5.0f, 1.0f, 1.0f};
    EXPECT_FLOAT_EQ(reversed.ToValue(20.0f), 1.0f); // the larger bound limits either way
}

TEST_F(BlurTest, StepGradientStepsEveryCountOverAlphaPixels)
{
    // 1020 pixels, alpha 255: m = 4, so the amount steps at pixels 4, 9, 14, ... to 0, 1, 2, ...
    Image image(1020, 1);
    ImageEffects::AddStepGradient(&image, ColorAuc{255, 0, 0, 255});
    for (int i = 0; i < 1020; ++i) {
        // Pixels 4 to 8 give 0, 9 to 13 give 1, and the last pixel gives (1019 - 4) / 5 = 203, so
        // the ramp ends below 255. Only red changes; alpha stays 0.
        int const k = i < 4 ? 0 : (i - 4) / 5;
        ASSERT_EQ(image.GetPixels()[i], (ColorAucP{static_cast<unsigned char>(k), 0, 0, 0})) << i;
    }
    Image untouched(4, 4);
    // With alpha 0 there is no step length to derive from count over alpha, and the image must
    // stay transparent.
    ImageEffects::AddStepGradient(&untouched, ColorAuc{255, 255, 255, 0});
    EXPECT_TRUE(untouched.IsTransparent());
}

} // namespace
