#pragma once

#include "vantu/image/color.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/color_space.h"

#include <cmath>

// The per-pixel mixing of the 23 blend modes, written once, literally, in single
// precision (with the double steps named below). It is the reference every faster
// kernel is proven against, and the simple brush mixes its stamps through it.
//
// color_mix_pixel<M>(destination, source, opacity): mixes one premultiplied source
// pixel onto one premultiplied destination pixel in mode M. A source alpha of 0 leaves
// the destination as it is; an opacity below 1 first scales the four source bytes
// (a negative opacity acts as 0); an opacity of 1 or more leaves them.
//
// Every input (also colour bytes above their alpha) yields defined bytes: the clamps
// are written so that an undefined value takes the bound, and no value that is not
// finite is converted to an integer.

namespace color_mix_detail {

// k: 1/255 in single precision (0.003921569).
constexpr float kInv255 = 1.0f / 255.0f;

// min and max as the formulas read them: a value that is not a number takes the bound.
inline float Min(float a, float b)
{
    return a < b ? a : b;
}
inline float Max(float a, float b)
{
    return a > b ? a : b;
}

// nearest(y) for 0 <= y <= 255.5: y + 0.5 truncated, halves going up.
inline unsigned char Nearest(float y)
{
    return static_cast<unsigned char>(static_cast<int>(y + 0.5f));
}

// Opacity step for 0 <= o < 1: the product in single precision, the 0.5 added in double.
inline unsigned char ScaleByOpacity(unsigned char c, float o)
{
    return static_cast<unsigned char>(static_cast<int>(static_cast<double>(c * o) + 0.5));
}

// Step 2 of both kinds. Returns false when the source alpha is 0 (nothing to mix).
inline bool PrepareSource(ColorAucP& s, float o)
{
    if (s.a == 0)
        return false;
    if (o < 1.0f) {
        if (!(o > 0.0f))
            o = 0.0f;
        s.r = ScaleByOpacity(s.r, o);
        s.g = ScaleByOpacity(s.g, o);
        s.b = ScaleByOpacity(s.b, o);
        s.a = ScaleByOpacity(s.a, o);
    }
    return true;
}

// Step 5: y = x below the bound B, else B (an undefined x included); the byte is
// nearest(y) for y > 0, else 0.
inline unsigned char ClampChannel(float x, float bound)
{
    float const y = x < bound ? x : bound;
    return y > 0.0f ? Nearest(y) : static_cast<unsigned char>(0);
}

// The colour formula x of a separable mode for one channel.
template <int M>
inline float SeparableChannel(float Sc, float As, float Dc, float Ad)
{
    static_assert(ColorMixMode::IsSeparable(M), "not a separable mode");
    float const k = kInv255;
    float const Sa = As * k;
    float const Da = Ad * k;
    if constexpr (M == ColorMixMode::NORMAL) {
        return Sc + Dc * (1.0f - Sa);
    } else if constexpr (M == ColorMixMode::ADDITIVE) {
        return Dc + Sc;
    } else if constexpr (M == ColorMixMode::SUBTRACTIVE) {
        return Dc + Sc * (1.0f - 2.0f * Da);
    } else if constexpr (M == ColorMixMode::LINEAR_BURN) {
        return Dc + Sc - Sa * Ad;
    } else if constexpr (M == ColorMixMode::DARKEN) {
        return Min(Sa * Dc, Da * Sc) + Sc * (1.0f - Da) + Dc * (1.0f - Sa);
    } else if constexpr (M == ColorMixMode::LIGHTEN) {
        return Max(Sa * Dc, Da * Sc) + Sc * (1.0f - Da) + Dc * (1.0f - Sa);
    } else if constexpr (M == ColorMixMode::MULTIPLY) {
        return Dc * Sc * k + Sc * (1.0f - Da) + Dc * (1.0f - Sa);
    } else if constexpr (M == ColorMixMode::SCREEN) {
        return Dc + Sc - Sc * k * Dc;
    } else if constexpr (M == ColorMixMode::LINEAR_LIGHT) {
        return Dc + Sc * (1.0f + Da) - Sa * Ad;
    } else if constexpr (M == ColorMixMode::DIFFERENCE) {
        return Dc + Sc - 2.0f * Min(Sa * Dc, Da * Sc);
    } else if constexpr (M == ColorMixMode::EXCLUSION) {
        return Da * Sc + Sa * Dc - 2.0f * Sc * Dc * k + Sc * (1.0f - Da) + Dc * (1.0f - Sa);
    } else if constexpr (M == ColorMixMode::SOFT_LIGHT) {
        float const m = (255.0f / Ad) * Dc * k; // the destination's straight value
        if (2.0f * Sc <= As)
            return Dc * (Sa + (2.0f * Sc * k - Sa) * (1.0f - m)) + Sc * (1.0f - Da) + Dc * (1.0f - Sa);
        if (4.0f * Dc <= Ad) {
            double const md = m;
            float const P = static_cast<float>(4.0 * md * (4.0 * md + 1.0) * (md - 1.0) + 7.0 * md);
            return Da * (2.0f * Sc - As) * P + Sc * (1.0f - Da) + Dc;
        }
        return Da * (2.0f * Sc - As) * (std::sqrt(m) - m) + Sc * (1.0f - Da) + Dc;
    } else if constexpr (M == ColorMixMode::PIN_LIGHT) {
        if ((2.0f * Sc - As) * Da > Sa * Dc)
            return Sc * (1.0f + Da) - Sa * Ad + Dc * (1.0f - Sa);
        if (Sa * Dc > 2.0f * Sc * Da)
            return Sc * (1.0f + Da) + Dc * (1.0f - Sa);
        return Sc * (1.0f - Da) + Dc;
    } else {
        // x = E + Sc (1 - Da) + Dc (1 - Sa) with the blended term E of the mode.
        float E;
        if constexpr (M == ColorMixMode::COLOR_DODGE) {
            if (Sc != As) {
                float const q = (255.0f / Ad) * Dc / (255.0f - (255.0f / As) * Sc);
                E = Sa * Ad * Min(q, 1.0f);
            } else {
                E = Dc != 0.0f ? Sa * Ad : 0.0f;
            }
        } else if constexpr (M == ColorMixMode::COLOR_BURN) {
            if (Sc != 0.0f) {
                float const q = (255.0f - (255.0f / Ad) * Dc) / ((255.0f / As) * Sc);
                E = q < 1.0f ? Sa * Ad * (1.0f - q) : 0.0f;
            } else {
                E = Dc == Ad ? Sa * Ad : 0.0f;
            }
        } else if constexpr (M == ColorMixMode::OVERLAY) {
            if (2.0f * Dc < Ad)
                E = 2.0f * Sc * Dc * k;
            else
                E = Da * As - 2.0f * (As - Sc) * (Da - Dc * k);
        } else if constexpr (M == ColorMixMode::HARD_LIGHT) {
            if (2.0f * Sc < As)
                E = 2.0f * Sc * Dc * k;
            else
                E = Sa * Ad - 2.0f * (Ad - Dc) * (Sa - Sc * k);
        } else if constexpr (M == ColorMixMode::VIVID_LIGHT) {
            // The burn half with Sc = 0 gives minus infinity (channel 0) or, for Dc = Ad,
            // an undefined value (channel at the bound): step 5 decides, as intended.
            if (As == 0.0f || Sc == As)
                E = Sa * Ad;
            else if (2.0f * Sc > As)
                E = Sa * Sa * Dc / (2.0f * (Sa - Sc * k));
            else
                E = Sa * (Ad + (Dc - Ad) * Sa / (2.0f * Sc * k));
        } else if constexpr (M == ColorMixMode::HARD_MIX) {
            E = (255.0f / As) * Sc * k >= 1.0f - (255.0f / Ad) * Dc * k ? Sa * Ad : 0.0f;
        } else {
            static_assert(M < 0, "a separable mode without its formula");
        }
        return E + Sc * (1.0f - Da) + Dc * (1.0f - Sa);
    }
}

// The separable modes.
template <int M>
inline void MixSeparable(ColorAucP& d, ColorAucP s, float opacity)
{
    if (!PrepareSource(s, opacity))
        return;
    if (d.a == 0) {
        d = s;
        return;
    }
    float const As = s.a;
    float const Ad = d.a;
    float const Sa = As * kInv255;
    float const Ar = Ad * (1.0f - Sa) + As;
    unsigned char alpha = 255;
    float bound = 255.0f;
    if (Ar < 255.0f) {
        alpha = Nearest(Ar);
        bound = Ar;
    }
    d.r = ClampChannel(SeparableChannel<M>(s.r, As, d.r, Ad), bound);
    d.g = ClampChannel(SeparableChannel<M>(s.g, As, d.g, Ad), bound);
    d.b = ClampChannel(SeparableChannel<M>(s.b, As, d.b, Ad), bound);
    d.a = alpha;
}

// A colour byte made straight with the factor 255 / alpha: the truncated product when
// below 255, else 255 (an undefined product, at alpha 0, included).
inline int Straight(unsigned char c, float factor)
{
    float const p = c * factor;
    return p < 255.0f ? static_cast<int>(p) : 255;
}

// The HSV modes: the pixel keeps the destination alpha.
template <int M>
inline void MixHsv(ColorAucP& d, ColorAucP s, float opacity)
{
    if (!PrepareSource(s, opacity))
        return;
    int const Ad = d.a;
    float const toStraightD = 255.0f / Ad;
    float const toStraightS = 255.0f / s.a;

    float hd, sd, vd, hs, ss, vs;
    RgbToHsv(Straight(d.r, toStraightD), Straight(d.g, toStraightD), Straight(d.b, toStraightD), hd, sd, vd);
    RgbToHsv(Straight(s.r, toStraightS), Straight(s.g, toStraightS), Straight(s.b, toStraightS), hs, ss, vs);

    float h = hd, sat = sd, val = vd;
    if constexpr (M == ColorMixMode::HUE) {
        h = hs;
    } else if constexpr (M == ColorMixMode::SATURATION) {
        sat = ss;
    } else if constexpr (M == ColorMixMode::COLOR) {
        h = hs;
        sat = ss;
    } else {
        static_assert(M == ColorMixMode::LUMINOSITY, "not an HSV mode");
        val = vs;
    }
    unsigned char mixed[3] = {0, 0, 0};
    HsvToRgb(mixed[0], mixed[1], mixed[2], h, sat, val);

    // The blended colour premultiplied by the coverage K.
    int const K = s.a < Ad ? s.a : Ad;
    float const Kf = static_cast<float>(K);
    float const coverage = Kf / 255.0f;
    unsigned char const dc[3] = {d.r, d.g, d.b};
    float c[3];
    float X;
    if (K == 0) {
        for (int i = 0; i < 3; ++i)
            c[i] = dc[i];
        X = 255.0f / Ad;
    } else {
        float const Z = 1.0f - Kf * kInv255;
        float const a = Z * Ad + Kf;
        float bound = 255.0f;
        X = 1.0f;
        if (a < 255.0f) {
            X = 255.0f / Nearest(a);
            bound = a;
        }
        for (int i = 0; i < 3; ++i) {
            int const blended = static_cast<int>(Min(mixed[i] * coverage, Kf));
            c[i] = ClampChannel(blended + dc[i] * Z, bound);
        }
    }
    // Back to the destination alpha.
    float const toAlpha = Ad / 255.0f;
    unsigned char out[3];
    for (int i = 0; i < 3; ++i) {
        float const p = c[i] * X;
        int const u = p < 255.0f ? static_cast<int>(p) : 255;
        out[i] = static_cast<unsigned char>(static_cast<int>(Min(u * toAlpha, static_cast<float>(Ad))));
    }
    d.r = out[0];
    d.g = out[1];
    d.b = out[2];
}

} // namespace color_mix_detail

template <ColorMixMode::Enum M>
inline void color_mix_pixel(ColorAucP& destination, ColorAucP source, float opacity)
{
    if constexpr (ColorMixMode::IsHsv(M))
        color_mix_detail::MixHsv<M>(destination, source, opacity);
    else
        color_mix_detail::MixSeparable<M>(destination, source, opacity);
}
