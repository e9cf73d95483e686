/*
 * Converts 8-bit RGB to HSV, HSL and HCY and back through stateless functions that write to
 * reference parameters. HSV and HSL share one hue helper in degrees and round to the nearest byte
 * on the way back; HCY measures hue as a fraction of a turn and truncates. Both byte conversions
 * clamp first, so float overshoot cannot wrap a channel.
 */
#include "vantu/image/color_space.h"

#include <algorithm>
#include <cmath>

namespace {

// A rounded channel value as a byte. In range for in-range inputs; anything else is
// limited to 0..255 (not a number gives 0) instead of an undefined conversion.
unsigned char ToByte(float rounded)
{
    if (rounded >= 255.0f)
        return 255;
    return rounded > 0.0f ? static_cast<unsigned char>(rounded) : 0;
}

float Unit(int c)
{
    return static_cast<float>(c / 255.0);
}

// Hue in degrees shared by HSV and HSL. Red wins a tie with green or blue, green a
// tie with blue; a grey has hue 0.
float CommonHue(int red, int green, int blue, int maxc, int minc)
{
    float const r = Unit(red), g = Unit(green), b = Unit(blue);
    float const maxf = Unit(maxc), minf = Unit(minc);
    // A grey has no range to divide by, so factor 0 makes the red branch yield 0 + 360, which
    // wraps to hue 0.
    float const factor = maxc == minc ? 0.0f : 60.0f / (maxf - minf);
    if (red == maxc) {
        // Adding 360 first turns a negative difference into a hue near the top: 255, 0, 128 gives
        // about 329.9. A tiny negative one may round to 360 itself, which HsvToRgb would reject
        // without the wrap.
        float h = (g - b) * factor + 360.0f;
        if (h >= 360.0f)
            h -= 360.0f;
        return h;
    }
    if (green == maxc)
        return (b - r) * factor + 120.0f;
    return (r - g) * factor + 240.0f;
}

// A ramp over one turn: it climbs from p to q in the first sixth, stays at q up to one half, and
// falls back to p at two thirds. t is wrapped only once, so it must start within -1..2.
float HslChannel(float p, float q, float t)
{
    if (t < 0.0f)
        t += 1.0f;
    else if (t > 1.0f)
        t -= 1.0f;
    if (t < 1.0 / 6.0)
        return p + (q - p) * 6.0f * t;
    if (t < 0.5f)
        return q;
    if (t < 2.0 / 3.0)
        return static_cast<float>(p + (q - p) * 6.0f * (2.0 / 3.0 - t));
    return p;
}

unsigned char HcyChannel(float component, float m)
{
    float const v = (component + m) * 255.0f;
    if (v >= 255.0f)
        return 255;
    return v > 0.0f ? static_cast<unsigned char>(v) : 0;
}

// The three weights add up to 1, so adding the same amount to each channel raises the luma by that
// amount; HcyToRgb relies on this.
float const kWeightR = 0.298839f;
float const kWeightG = 0.586811f;
float const kWeightB = 0.11435f;
float const kInv255 = 0.003921569f;

} // namespace

void RgbToHsv(int red, int green, int blue, float& hue, float& saturation, float& value)
{
    int const maxc = std::max(red, std::max(green, blue));
    int const minc = std::min(red, std::min(green, blue));
    hue = CommonHue(red, green, blue, maxc, minc);
    float const maxf = Unit(maxc), minf = Unit(minc);
    saturation = maxc == 0 ? 0.0f : 1.0f - minf / maxf;
    value = maxf;
}

void HsvToRgb(unsigned char& red, unsigned char& green, unsigned char& blue, float hue, float s, float v)
{
    float const hh = hue / 60.0f;
    // Outside the six sectors (negative, 360 or more, not a number): outputs untouched.
    if (!(hh >= 0.0f && hh < 6.0f))
        return;
    // The whole part picks the 60-degree sector and f is the position inside it. Hue 90 with s = v
    // = 1 gives i = 1 and f = 0.5, so q rounds 127.5 up to 128 and the colour is 128, 255, 0.
    int const i = static_cast<int>(hh);
    float const f = hh - i;
    unsigned char const p = ToByte(std::roundf((1.0f - s) * v * 255.0f));
    unsigned char const q = ToByte(std::roundf(v * (1.0f - f * s) * 255.0f));
    unsigned char const t = ToByte(std::roundf(v * (1.0f - (1.0f - f) * s) * 255.0f));
    unsigned char const w = ToByte(std::roundf(255.0f * v));
    switch (i) {
        case 0:
            red = w;
            green = t;
            blue = p;
            break;
        case 1:
            red = q;
            green = w;
            blue = p;
            break;
        case 2:
            red = p;
            green = w;
            blue = t;
            break;
        case 3:
            red = p;
            green = q;
            blue = w;
            break;
        case 4:
            red = t;
            green = p;
            blue = w;
            break;
        case 5:
            red = w;
            green = p;
            blue = q;
            break;
        default:
            break;
    }
}

void RgbToHsl(int red, int green, int blue, float& hue, float& saturation, float& lightness)
{
    int const maxc = std::max(red, std::max(green, blue));
    int const minc = std::min(red, std::min(green, blue));
    hue = CommonHue(red, green, blue, maxc, minc);
    float const maxf = Unit(maxc), minf = Unit(minc);
    float const l = (maxf + minf) * 0.5f;
    lightness = l;
    // Comparing the integers catches black and white, where l is 0 or 1 and one of the divisors
    // below would be 0.
    if (maxc == minc)
        saturation = 0.0f;
    else if (l <= 0.5f)
        saturation = (maxf - minf) / (2.0f * l);
    else
        saturation = (maxf - minf) / (2.0f - 2.0f * l);
}

void HslToRgb(unsigned char& red, unsigned char& green, unsigned char& blue, float hue, float s, float l)
{
    float const q = l < 0.5f ? (s + 1.0f) * l : l + s - s * l;
    float const p = 2.0f * l - q;
    float const k = hue / 360.0f;
    float const third = 0.33333334f;
    red = ToByte(std::roundf(255.0f * HslChannel(p, q, k + third)));
    green = ToByte(std::roundf(255.0f * HslChannel(p, q, k)));
    blue = ToByte(std::roundf(255.0f * HslChannel(p, q, k - third)));
}

void RgbToHcy(int red, int green, int blue, float& hue, float& chroma, float& luma)
{
    float const r = static_cast<float>(red), g = static_cast<float>(green), b = static_cast<float>(blue);
    float const maxf = std::max(r, std::max(g, b));
    float const minf = std::min(r, std::min(g, b));
    float const c = maxf - minf;
    // With red on top, (g - b) / c can be negative; adding 6 and taking the remainder wraps it.
    // For 200, 0, 100 it goes from -0.5 to 5.5, a hue of about 0.917.
    if (c == 0.0f)
        hue = 0.0f;
    else if (r == maxf)
        hue = std::fmod((g - b) / c + 6.0f, 6.0f) / 6.0f;
    else if (g == maxf)
        hue = ((b - r) / c + 2.0f) / 6.0f;
    else
        hue = ((r - g) / c + 4.0f) / 6.0f;
    chroma = c * kInv255;
    luma = (kWeightR * r + kWeightG * g + kWeightB * b) * kInv255;
}

void HcyToRgb(unsigned char& red, unsigned char& green, unsigned char& blue, float hue, float chroma,
              float luma)
{
    float const a = hue * 6.0f;
    double const e = std::fmod(static_cast<double>(a), 2.0);
    float const x = static_cast<float>(chroma * (1.0 - std::fabs(e - 1.0)));
    // These zeros stand when the hue is negative or at least 1: no branch runs, and the result is
    // a grey of the given luma.
    float r1 = 0, g1 = 0, b1 = 0, d = 0;
    if (a >= 0.0f && a < 1.0f) {
        r1 = chroma;
        g1 = x;
        d = kWeightR * chroma + kWeightG * x;
    } else if (a >= 1.0f && a < 2.0f) {
        r1 = x;
        g1 = chroma;
        d = kWeightR * x + kWeightG * chroma;
    } else if (a >= 2.0f && a < 3.0f) {
        g1 = chroma;
        b1 = x;
        d = kWeightG * chroma + kWeightB * x;
    } else if (a >= 3.0f && a < 4.0f) {
        g1 = x;
        b1 = chroma;
        d = kWeightG * x + kWeightB * chroma;
    } else if (a >= 4.0f && a < 5.0f) {
        r1 = x;
        b1 = chroma;
        d = kWeightR * x + kWeightB * chroma;
    } else if (a >= 5.0f && a < 6.0f) {
        r1 = chroma;
        b1 = x;
        d = kWeightR * chroma + kWeightB * x;
    }
    // d is the luma of the colour so far, so m lifts it to the requested one. Where HcyChannel has
    // to clamp, that luma is no longer met.
    float const m = luma - d;
    red = HcyChannel(r1, m);
    green = HcyChannel(g1, m);
    blue = HcyChannel(b1, m);
}
