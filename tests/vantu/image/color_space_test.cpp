/*
 * Checks the conversions between 8-bit RGB and the HSV, HSL and HCY colour models in both
 * directions. HSV gets an exhaustive round trip and HCY a sampled one, while tables of known
 * colours pin single values, since a round trip could pass with matching errors in both
 * directions. Results come back through reference arguments, so many tests preset them to values
 * that reveal a missing write. Hue is in degrees for HSV and HSL but runs from 0 to 1 for HCY, and
 * HSV and HSL round to the nearest byte where HCY truncates.
 */
#include "vantu/image/color_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Rgb
{
    int r, g, b;
};

// Components in argument order: hue first, then s and v, s and l, or c and y, depending on the
// conversion under test.
struct Model
{
    float a, b, c;
};

} // namespace

TEST(ColorSpaceTest, HsvRoundTripIsIdentityOnAllColours)
{
    long long failures = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                float h, s, v;
                RgbToHsv(r, g, b, h, s, v);
                unsigned char R = 0, G = 0, B = 0;
                HsvToRgb(R, G, B, h, s, v);
                // The hue range is written as a negated conjunction so that a NaN hue, for which
                // both comparisons are false, counts as a failure.
                if (R != r || G != g || B != b || !(h >= 0.0f && h < 360.0f)) {
                    // Reports the first four bad colours in detail and just counts the rest,
                    // because a broken conversion could fail for up to 16,777,216 inputs.
                    if (++failures < 5)
                        ADD_FAILURE() << r << "," << g << "," << b << " -> " << h << "," << s << "," << v
                                      << " -> " << int(R) << "," << int(G) << "," << int(B);
                }
            }
    EXPECT_EQ(failures, 0);
}

TEST(ColorSpaceTest, RgbToHsvSpotValues)
{
    const struct
    {
        Rgb in;
        Model out;
    } cases[] = {
        {{255, 0, 0}, {0.0f, 1.0f, 1.0f}},
        {{0, 255, 0}, {120.0f, 1.0f, 1.0f}},
        {{0, 0, 255}, {240.0f, 1.0f, 1.0f}},
        {{255, 0, 255}, {300.0f, 1.0f, 1.0f}},
        {{255, 255, 0}, {60.0f, 1.0f, 1.0f}},  // red wins the tie with green
        {{0, 255, 255}, {180.0f, 1.0f, 1.0f}}, // green wins the tie with blue
        {{128, 128, 128}, {0.0f, 0.0f, static_cast<float>(128 / 255.0)}},
        {{0, 0, 0}, {0.0f, 0.0f, 0.0f}},
    };
    for (auto const& c : cases) {
        // Starts outside the valid ranges, so an output left unwritten, such as the hue of a grey,
        // fails the comparison.
        float h = -1, s = -1, v = -1;
        RgbToHsv(c.in.r, c.in.g, c.in.b, h, s, v);
        EXPECT_FLOAT_EQ(h, c.out.a) << c.in.r << "," << c.in.g << "," << c.in.b;
        EXPECT_FLOAT_EQ(s, c.out.b);
        EXPECT_EQ(v, c.out.c);
    }
}

TEST(ColorSpaceTest, HsvToRgbSpotValuesAndOutOfRangeHue)
{
    // The row (30, 0.5, 0.5) shows the rounding: the channels are 0.5, 0.375 and 0.25, or 127.5,
    // 95.625 and 63.75 in bytes, which become 128, 96 and 64.
    const struct
    {
        Model in;
        Rgb out;
    } cases[] = {
        {{0.0f, 1.0f, 1.0f}, {255, 0, 0}},    {{300.0f, 1.0f, 1.0f}, {255, 0, 255}},
        {{30.0f, 0.5f, 0.5f}, {128, 96, 64}}, {{120.0f, 1.0f, 1.0f}, {0, 255, 0}},
        {{240.0f, 1.0f, 0.5f}, {0, 0, 128}},  {{359.0f, 0.0f, 1.0f}, {255, 255, 255}},
    };
    for (auto const& c : cases) {
        unsigned char r = 1, g = 1, b = 1;
        HsvToRgb(r, g, b, c.in.a, c.in.b, c.in.c);
        EXPECT_EQ(int(r), c.out.r) << c.in.a << "," << c.in.b << "," << c.in.c;
        EXPECT_EQ(int(g), c.out.g);
        EXPECT_EQ(int(b), c.out.b);
    }
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    // A hue outside 0 <= h < 360 is neither wrapped nor clamped: the call leaves the outputs as
    // they were. 360 itself is already outside.
    for (float hue : {360.0f, 400.0f, -1.0f, -30.0f, -360.0f, nan, inf, -inf, 1e30f}) {
        unsigned char r = 11, g = 22, b = 33;
        HsvToRgb(r, g, b, hue, 1.0f, 1.0f);
        EXPECT_EQ(int(r), 11) << hue;
        EXPECT_EQ(int(g), 22);
        EXPECT_EQ(int(b), 33);
    }
    // Saturation or value that is not a number gives bytes, not undefined conversions.
    unsigned char r = 0, g = 0, b = 0;
    HsvToRgb(r, g, b, 10.0f, nan, nan);
    // A value of 5 would scale to 1275, so red has to be clamped to 255 before it becomes a byte.
    HsvToRgb(r, g, b, 10.0f, 1.0f, 5.0f);
    EXPECT_EQ(int(r), 255);
}

TEST(ColorSpaceTest, HslSpotValues)
{
    float h, s, l;
    RgbToHsl(255, 0, 0, h, s, l);
    EXPECT_EQ(h, 0.0f);
    EXPECT_FLOAT_EQ(s, 1.0f);
    EXPECT_FLOAT_EQ(l, 0.5f);
    RgbToHsl(0, 0, 0, h, s, l);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(l, 0.0f);
    RgbToHsl(255, 255, 255, h, s, l);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(l, 1.0f);
    RgbToHsl(64, 128, 192, h, s, l); // lightness just above 0.5: the second saturation form
    EXPECT_FLOAT_EQ(h, 210.0f);
    EXPECT_FLOAT_EQ(l, static_cast<float>((64 / 255.0 + 192 / 255.0) / 2));
    // The second form divides by 2 - max - min: 0.50196 / 0.99608 = 0.503937. The form for dark
    // colours divides by max + min and would give 0.5, well outside the tolerance.
    EXPECT_NEAR(s, 0.503937f, 1e-5f);

    const struct
    {
        Model in;
        Rgb out;
    } cases[] = {
        {{0.0f, 0.0f, 0.5f}, {128, 128, 128}},    {{0.0f, 1.0f, 0.5f}, {255, 0, 0}},
        {{120.0f, 1.0f, 0.5f}, {0, 255, 0}},      {{240.0f, 1.0f, 0.5f}, {0, 0, 255}},
        {{60.0f, 1.0f, 0.25f}, {128, 128, 0}},    {{0.0f, 0.0f, 1.0f}, {255, 255, 255}},
        {{210.0f, 0.5f, 0.75f}, {159, 191, 223}},
    };
    for (auto const& c : cases) {
        unsigned char r = 1, g = 1, b = 1;
        HslToRgb(r, g, b, c.in.a, c.in.b, c.in.c);
        EXPECT_EQ(int(r), c.out.r) << c.in.a << "," << c.in.b << "," << c.in.c;
        EXPECT_EQ(int(g), c.out.g);
        EXPECT_EQ(int(b), c.out.b);
    }
}

TEST(ColorSpaceTest, HcySpotValues)
{
    float h, c, y;
    RgbToHcy(77, 77, 77, h, c, y);
    EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(c, 0.0f);
    RgbToHcy(255, 255, 255, h, c, y);
    EXPECT_FLOAT_EQ(y, 1.0f);
    RgbToHcy(255, 0, 0, h, c, y);
    EXPECT_EQ(h, 0.0f);
    EXPECT_FLOAT_EQ(c, 1.0f);
    EXPECT_FLOAT_EQ(y, 0.298839f);
    RgbToHcy(0, 0, 255, h, c, y);
    EXPECT_FLOAT_EQ(h, 4.0f / 6.0f);
    RgbToHcy(255, 0, 128, h, c, y); // red max, blue above green: hue wraps below 1
    // Green minus blue over chroma is -128/255, so 6 is added before dividing by 6, giving about
    // 0.9163 instead of a negative hue.
    EXPECT_NEAR(h, (6.0 - 128.0 / 255.0) / 6.0, 1e-6);

    // In the cyan row the luma of full cyan is 1 - 0.298839 = 0.701161, so reaching luma 0 shifts
    // each channel down by that much. Green and blue end at 0.298839 * 255 = 76.2, cut to 76. The
    // grey row gives 127, not 128, because 127.5 is truncated.
    const struct
    {
        Model in;
        Rgb out;
    } cases[] = {
        {{0.0f, 1.0f, 0.298839f}, {255, 0, 0}}, {{0.0f, 0.0f, 1.0f}, {255, 255, 255}},
        {{0.0f, 0.0f, 0.0f}, {0, 0, 0}},        {{0.0f, 0.0f, 2.0f}, {255, 255, 255}}, // saturates high
        {{0.5f, 1.0f, 0.0f}, {0, 76, 76}},     // cyan at zero luma: red clips to 0
        {{1.5f, 1.0f, 0.5f}, {127, 127, 127}}, // hue outside 0..1: grey at the luma
    };
    for (auto const& cs : cases) {
        unsigned char r = 1, g = 1, b = 1;
        HcyToRgb(r, g, b, cs.in.a, cs.in.b, cs.in.c);
        EXPECT_EQ(int(r), cs.out.r) << cs.in.a << "," << cs.in.b << "," << cs.in.c;
        EXPECT_EQ(int(g), cs.out.g);
        EXPECT_EQ(int(b), cs.out.b);
    }
    unsigned char r = 1, g = 1, b = 1;
    HcyToRgb(r, g, b, std::numeric_limits<float>::quiet_NaN(), 0.5f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(int(r), 0);
}

TEST(ColorSpaceTest, HcyRoundTripStaysWithinOneStep)
{
    // Truncation on the way back may lose at most one step per channel.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 7)
            for (int b = 0; b < 256; b += 3) {
                // The steps 5, 7 and 3 sample 52 * 37 * 86 = 165,464 colours. ASSERT stops at the
                // first bad one.
                float h, c, y;
                RgbToHcy(r, g, b, h, c, y);
                unsigned char R, G, B;
                HcyToRgb(R, G, B, h, c, y);
                ASSERT_LE(std::abs(R - r), 1) << r << "," << g << "," << b;
                ASSERT_LE(std::abs(G - g), 1) << r << "," << g << "," << b;
                ASSERT_LE(std::abs(B - b), 1) << r << "," << g << "," << b;
            }
}
