// Vector form of the blend modes, written once over a lane count.
//
// Private to the files that build lane code for one instruction-set level: each defines
// VZ_BLEND_LANES and includes this file (no include guard: once per instruction set), which
// brings the vector types and instruction-set operations of its level (blend_simd_lanes.h).
// The headers it needs (blend_row.h, color_mix_mode.h, <array>, <cstring>, <utility>,
// the instruction set's intrinsics) come first, above the instruction-set pragma.
//
// Each lane runs the very operations of color_mix_pixel<M> (color_mix_pixel.h), in the
// same order and precision, with every branch computed and selected by a mask: IEEE
// single and double arithmetic gives the same bytes in a vector lane as in a scalar.
// The lanes a branch does not take may compute infinities or undefined values; they
// are discarded before any conversion to an integer. NORMAL and ADDITIVE have integer
// forms (MixScaledNormal, MixScaledAdditive and on four lanes MixScaledAdditivePair),
// proven equal over every input.

#include "vantu/image/blend_simd_lanes.h"

namespace {

constexpr int kLanes = VZ_BLEND_LANES;
constexpr float kK = 1.0f / 255.0f;

inline VF Splat(float x)
{
    VF v;
    for (int i = 0; i < kLanes; ++i)
        v[i] = x;
    return v;
}

inline VU SplatU(unsigned x)
{
    VU v;
    for (int i = 0; i < kLanes; ++i)
        v[i] = x;
    return v;
}

inline VH SplatH(unsigned short x)
{
    VH v;
    for (int i = 0; i < 2 * kLanes; ++i)
        v[i] = x;
    return v;
}

inline VI SplatI(int x)
{
    VI v;
    for (int i = 0; i < kLanes; ++i)
        v[i] = x;
    return v;
}

// A vector from memory of any alignment (pixel words unless said otherwise).
template <class V = VU, class T>
inline V Load(T const* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V, class T>
inline void Store(T* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

inline VF ToF(VI x)
{
    return __builtin_convertvector(x, VF);
}

// Truncation toward zero; only finite values in 0..256 reach it.
inline VI Trunc(VF x)
{
    return __builtin_convertvector(x, VI);
}

// a < b ? a : b and a > b ? a : b, lane by lane: what the instructions compute, not a
// number and signed zeros included.
inline VF Min(VF a, VF b)
{
    return VMin(a, b);
}

inline VF Max(VF a, VF b)
{
    return VMax(a, b);
}

// trunc(c × o + 0.5) with the product in single and the sum in double precision, for
// 0 <= o < 1. With p = c × o (0 <= p < 256), p + 0.5 is exact in double, so the result
// is floor(p + 0.5) = t + (p − t >= 0.5) with t = trunc(p); p − t is exact in single.
inline VI ScaleByOpacity(VI c, float o)
{
    const VF p = ToF(c) * o;
    const VI t = Trunc(p);
    const VF f = p - ToF(t);
    return t - (f >= 0.5f); // a true mask is -1
}

// The opacity step in integer form: with a multiplier m such that (c × m + 32768) >> 16
// equals the literal step for every byte c (found and checked for the call's opacity by
// blend_opacity_multiplier). Two channels per 32-bit lane in 16-bit fields: with the
// byte c in a field's high half, the high half of (c << 8) × m is x = floor(c × m / 256),
// and floor((x + 128) / 256) = floor((c × m + 32768) / 65536); no field exceeds 65,408.
// Green and alpha come out in place, red and blue one byte up.
inline VU ScalePacked(VU S, VU multiplier2)
{
    const VU half = SplatU(0x00800080u);
    const VU ga = (MulHiU16(S & 0xff00ff00u, multiplier2) + half) & 0xff00ff00u;
    const VU rb = (MulHiU16((S << 8) & 0xff00ff00u, multiplier2) + half) >> 8;
    return ga | (rb & 0x00ff00ffu);
}

// The source scaled by the opacity, in the form the row was chosen for.
template <int kScale>
inline VU ScaledSource(VU S, float o, unsigned multiplier)
{
    if constexpr (kScale == BLEND_SCALE_INTEGER) {
        return ScalePacked(S, SplatU(multiplier | (multiplier << 16)));
    } else if constexpr (kScale == BLEND_SCALE_FLOAT) {
        const VI r = ScaleByOpacity((VI)(S & 0xffu), o);
        const VI g = ScaleByOpacity((VI)((S >> 8) & 0xffu), o);
        const VI b = ScaleByOpacity((VI)((S >> 16) & 0xffu), o);
        const VI a = ScaleByOpacity((VI)(S >> 24), o);
        return (VU)r | ((VU)g << 8) | ((VU)b << 16) | ((VU)a << 24);
    } else {
        return S;
    }
}

// y = x below the bound, else the bound; nearest(y) for y > 0, else 0 (max(y, 0) + 0.5
// truncates to 0 for every y <= 0).
inline VI ClampChannel(VF x, VF bound)
{
    const VF y = x < bound ? x : bound;
    return Trunc(Max(y, Splat(0.0f)) + 0.5f);
}

// 4m (4m + 1) (m − 1) + 7m in double precision, rounded to single.
inline VF SoftLightP(VF m)
{
    VFH half[2];
    std::memcpy(half, &m, sizeof m);
    for (int h = 0; h < 2; ++h) {
        const VDH md = __builtin_convertvector(half[h], VDH);
        const VDH p = 4.0 * md * (4.0 * md + 1.0) * (md - 1.0) + 7.0 * md;
        half[h] = __builtin_convertvector(p, VFH);
    }
    VF r;
    std::memcpy(&r, half, sizeof r);
    return r;
}

template <int M>
inline VF SeparableChannel(VF Sc, VF As, VF Dc, VF Ad)
{
    static_assert(ColorMixMode::IsSeparable(M), "not a separable mode");
    float const k = kK;
    const VF Sa = As * k;
    const VF Da = Ad * k;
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
        const VF m = (255.0f / Ad) * Dc * k;
        const VF low = Dc * (Sa + (2.0f * Sc * k - Sa) * (1.0f - m)) + Sc * (1.0f - Da) + Dc * (1.0f - Sa);
        const VF P = SoftLightP(m);
        const VF cubic = Da * (2.0f * Sc - As) * P + Sc * (1.0f - Da) + Dc;
        const VF root = Da * (2.0f * Sc - As) * (VSqrt(m) - m) + Sc * (1.0f - Da) + Dc;
        return 2.0f * Sc <= As ? low : (4.0f * Dc <= Ad ? cubic : root);
    } else if constexpr (M == ColorMixMode::PIN_LIGHT) {
        const VF first = Sc * (1.0f + Da) - Sa * Ad + Dc * (1.0f - Sa);
        const VF second = Sc * (1.0f + Da) + Dc * (1.0f - Sa);
        const VF third = Sc * (1.0f - Da) + Dc;
        return (2.0f * Sc - As) * Da > Sa * Dc ? first : (Sa * Dc > 2.0f * Sc * Da ? second : third);
    } else {
        const VF zero = Splat(0.0f);
        VF E;
        if constexpr (M == ColorMixMode::COLOR_DODGE) {
            const VF q = (255.0f / Ad) * Dc / (255.0f - (255.0f / As) * Sc);
            const VF differ = Sa * Ad * Min(q, Splat(1.0f));
            const VF equal = Dc != 0.0f ? Sa * Ad : zero;
            E = Sc != As ? differ : equal;
        } else if constexpr (M == ColorMixMode::COLOR_BURN) {
            const VF q = (255.0f - (255.0f / Ad) * Dc) / ((255.0f / As) * Sc);
            const VF nonzero = q < 1.0f ? Sa * Ad * (1.0f - q) : zero;
            const VF atZero = Dc == Ad ? Sa * Ad : zero;
            E = Sc != 0.0f ? nonzero : atZero;
        } else if constexpr (M == ColorMixMode::OVERLAY) {
            const VF multiply = 2.0f * Sc * Dc * k;
            const VF screen = Da * As - 2.0f * (As - Sc) * (Da - Dc * k);
            E = 2.0f * Dc < Ad ? multiply : screen;
        } else if constexpr (M == ColorMixMode::HARD_LIGHT) {
            const VF multiply = 2.0f * Sc * Dc * k;
            const VF screen = Sa * Ad - 2.0f * (Ad - Dc) * (Sa - Sc * k);
            E = 2.0f * Sc < As ? multiply : screen;
        } else if constexpr (M == ColorMixMode::VIVID_LIGHT) {
            const VF dodge = Sa * Sa * Dc / (2.0f * (Sa - Sc * k));
            const VF burn = Sa * (Ad + (Dc - Ad) * Sa / (2.0f * Sc * k));
            const VF whole = Sa * Ad;
            E = ((As == 0.0f) | (Sc == As)) ? whole : (2.0f * Sc > As ? dodge : burn);
        } else if constexpr (M == ColorMixMode::HARD_MIX) {
            E = (255.0f / As) * Sc * k >= 1.0f - (255.0f / Ad) * Dc * k ? Sa * Ad : zero;
        } else {
            static_assert(M < 0, "a separable mode without its vector formula");
        }
        return E + Sc * (1.0f - Da) + Dc * (1.0f - Sa);
    }
}

// The kernels below mix kLanes pixels in place from the source S already scaled by the
// opacity, leaving the lanes of `skip` as they are (a source alpha of 0 before scaling, or
// a pixel without weight).

template <int M>
__attribute__((always_inline)) inline void MixScaledSeparable(std::uint32_t* dst, const VU S, const VI skip)
{
    const VU D = Load(dst);
    const VI sr = (VI)(S & 0xffu);
    const VI sg = (VI)((S >> 8) & 0xffu);
    const VI sb = (VI)((S >> 16) & 0xffu);
    const VI sa = (VI)(S >> 24);
    const VU scaled = S;

    const VI dr = (VI)(D & 0xffu);
    const VI dg = (VI)((D >> 8) & 0xffu);
    const VI db = (VI)((D >> 16) & 0xffu);
    const VI da = (VI)(D >> 24);

    const VF As = ToF(sa);
    const VF Ad = ToF(da);
    const VF Sa = As * kK;
    const VF Ar = Ad * (1.0f - Sa) + As;
    const VI below = Ar < 255.0f;
    const VF bound = below ? Ar : Splat(255.0f);
    const VI alpha = Trunc(below ? Ar + 0.5f : Splat(255.0f));

    const VI r = ClampChannel(SeparableChannel<M>(ToF(sr), As, ToF(dr), Ad), bound);
    const VI g = ClampChannel(SeparableChannel<M>(ToF(sg), As, ToF(dg), Ad), bound);
    const VI b = ClampChannel(SeparableChannel<M>(ToF(sb), As, ToF(db), Ad), bound);

    VU result = (VU)r | ((VU)g << 8) | ((VU)b << 16) | ((VU)alpha << 24);
    result = da == 0 ? scaled : result;
    result = skip ? D : result;
    Store(dst, result);
}

// The HSV modes, lane by lane in the order of MixHsv and the HSV conversions
// (color_mix_pixel.h, color_space.cpp). Two rewrites keep the bytes: a channel's unit value
// (float)(c / 255.0) equals c / 255.0f in single precision for every byte c, and
// roundf(x) of a value limited to 0..255 is t + (x − t >= 0.5) with t = trunc(x), x − t
// being exact there. The hue sector picks among the six sector results by mask.
struct HsvLanes
{
    VF hue, saturation, value;
};

// RgbToHsv of straight colour bytes 0..255.
inline HsvLanes ToHsv(VI red, VI green, VI blue)
{
    const VF r = ToF(red) / 255.0f, g = ToF(green) / 255.0f, b = ToF(blue) / 255.0f;
    const VI maxc = red > green ? (red > blue ? red : blue) : (green > blue ? green : blue);
    const VI minc = red < green ? (red < blue ? red : blue) : (green < blue ? green : blue);
    const VF maxf = ToF(maxc) / 255.0f, minf = ToF(minc) / 255.0f;
    const VF factor = maxc == minc ? Splat(0.0f) : 60.0f / (maxf - minf);
    VF hueRed = (g - b) * factor + 360.0f;
    hueRed = hueRed >= 360.0f ? hueRed - 360.0f : hueRed;
    const VF hueGreen = (b - r) * factor + 120.0f;
    const VF hueBlue = (r - g) * factor + 240.0f;
    HsvLanes hsv;
    hsv.hue = red == maxc ? hueRed : (green == maxc ? hueGreen : hueBlue);
    hsv.saturation = maxc == 0 ? Splat(0.0f) : 1.0f - minf / maxf;
    hsv.value = maxf;
    return hsv;
}

// ToByte(roundf(x)): 0 for x below 0.5 (not a number included), 255 from 254.5 up.
inline VI RoundByte(VF x)
{
    VF y = Max(x, Splat(0.0f));
    y = y < 255.0f ? y : Splat(255.0f);
    const VI t = Trunc(y);
    return t - (y - ToF(t) >= 0.5f);
}

// HsvToRgb; a hue outside the six sectors leaves 0, as the per-pixel code does with its
// zeroed outputs.
inline void FromHsv(VF hue, VF s, VF v, VI& red, VI& green, VI& blue)
{
    const VF hh = hue / 60.0f;
    const VI inside = (hh >= 0.0f) & (hh < 6.0f);
    const VI i = Trunc(inside ? hh : Splat(0.0f));
    const VF f = hh - ToF(i);
    const VI p = RoundByte((1.0f - s) * v * 255.0f);
    const VI q = RoundByte(v * (1.0f - f * s) * 255.0f);
    const VI t = RoundByte(v * (1.0f - (1.0f - f) * s) * 255.0f);
    const VI w = RoundByte(255.0f * v);
    const VI zero = SplatI(0);
    red = ((i == 0) | (i == 5)) ? w : (i == 1 ? q : (i == 4 ? t : p));
    green = ((i == 1) | (i == 2)) ? w : (i == 0 ? t : (i == 3 ? q : p));
    blue = ((i == 3) | (i == 4)) ? w : (i == 2 ? t : (i == 5 ? q : p));
    red = inside ? red : zero;
    green = inside ? green : zero;
    blue = inside ? blue : zero;
}

// Straight(c, factor): the truncated product below 255, else 255.
inline VI Straight(VI c, VF factor)
{
    const VF p = ToF(c) * factor;
    return Trunc(p < 255.0f ? p : Splat(255.0f));
}

template <int M>
__attribute__((always_inline)) inline void MixScaledHsv(std::uint32_t* dst, const VU S, const VI skip)
{
    const VU D = Load(dst);

    const VI sr = (VI)(S & 0xffu), sg = (VI)((S >> 8) & 0xffu), sb = (VI)((S >> 16) & 0xffu);
    const VI sa = (VI)(S >> 24);
    const VI dr = (VI)(D & 0xffu), dg = (VI)((D >> 8) & 0xffu), db = (VI)((D >> 16) & 0xffu);
    const VI da = (VI)(D >> 24);
    const VF Adf = ToF(da);
    const VF toStraightD = 255.0f / Adf;
    const VF toStraightS = 255.0f / ToF(sa);
    const HsvLanes d = ToHsv(Straight(dr, toStraightD), Straight(dg, toStraightD), Straight(db, toStraightD));
    const HsvLanes s = ToHsv(Straight(sr, toStraightS), Straight(sg, toStraightS), Straight(sb, toStraightS));
    VF h = d.hue, sat = d.saturation, val = d.value;
    if constexpr (M == ColorMixMode::HUE) {
        h = s.hue;
    } else if constexpr (M == ColorMixMode::SATURATION) {
        sat = s.saturation;
    } else if constexpr (M == ColorMixMode::COLOR) {
        h = s.hue;
        sat = s.saturation;
    } else {
        static_assert(M == ColorMixMode::LUMINOSITY, "not an HSV mode");
        val = s.value;
    }
    VI mixed[3];
    FromHsv(h, sat, val, mixed[0], mixed[1], mixed[2]);

    const VI K = sa < da ? sa : da;
    const VF Kf = ToF(K);
    const VF coverage = Kf / 255.0f;
    const VI noCoverage = K == 0;
    const VF Z = 1.0f - Kf * kK;
    const VF a = Z * Adf + Kf;
    const VI below = a < 255.0f;
    const VF bound = below ? a : Splat(255.0f);
    const VF X = noCoverage ? 255.0f / Adf : (below ? 255.0f / ToF(Trunc(a + 0.5f)) : Splat(1.0f));
    const VF toAlpha = Adf / 255.0f;
    const VI dc[3] = {dr, dg, db};
    VI out[3];
    for (int i = 0; i < 3; ++i) {
        const VF blended = ToF(Trunc(Min(ToF(mixed[i]) * coverage, Kf)));
        const VF c = noCoverage ? ToF(dc[i]) : ToF(ClampChannel(blended + ToF(dc[i]) * Z, bound));
        const VF p = c * X;
        const VI u = Trunc(p < 255.0f ? p : Splat(255.0f));
        out[i] = Trunc(Min(ToF(u) * toAlpha, Adf));
    }
    VU result = (VU)out[0] | ((VU)out[1] << 8) | ((VU)out[2] << 16) | (D & 0xff000000u);
    result = skip ? D : result;
    Store(dst, result);
}

// Each lane's high 16-bit field in both of its fields.
template <std::size_t... I>
inline VU HighFieldTwiceOf(VU x, std::index_sequence<I...>)
{
    return (VU)__builtin_shufflevector((VH)x, (VH)x, (I | 1)...);
}

inline VU HighFieldTwice(VU x)
{
    return HighFieldTwiceOf(x, std::make_index_sequence<2 * kLanes>());
}

// NORMAL in integer form. For every byte input it gives the bytes of the float formula:
// the colour nearest(Sc + Dc (1 − Sa)) is Sc + round(Dc (255 − As) / 255), since that
// exact value never lies closer than 1/510 to a half while the single-precision steps
// stay within 1.2e-4 of it; the result alpha is the same formula on (As, Ad), and the
// clamp to the bound B is the min with the alpha byte (nearest is monotonic, and the
// float Ar reaches 255 only when the exact one is 255). round(m / 255) for m <= 65025 is
// the high half of (m + 128) × 257. Two channels share a 32-bit lane in 16-bit fields
// (red and blue, green and alpha); no field exceeds 65,153. The exhaustive test proves
// the equality over all 2^32 inputs.
__attribute__((always_inline)) inline void MixScaledNormal(std::uint32_t* dst, const VU S, const VI skip)
{
    const VU D = Load(dst);
    const VU inverse = 255u - (S >> 24);
    const VU inverse2 = inverse | (inverse << 16);
    const VU by257 = SplatU(0x01010101u);
    VU rb = MulHiU16((VU)((VH)(D & 0x00ff00ffu) * (VH)inverse2) + 0x00800080u, by257);
    VU ga = MulHiU16((VU)((VH)((D >> 8) & 0x00ff00ffu) * (VH)inverse2) + 0x00800080u, by257);
    rb += S & 0x00ff00ffu;
    ga += (S >> 8) & 0x00ff00ffu;
    const VS alpha2 = (VS)HighFieldTwice(ga);
    rb = (VU)((VS)rb < alpha2 ? (VS)rb : alpha2);
    ga = (VU)((VS)ga < alpha2 ? (VS)ga : alpha2);
    VU result = rb | (ga << 8);
    result = (D >> 24) == 0 ? S : result;
    result = skip ? D : result;
    Store(dst, result);
}

// ADDITIVE in integer form: the colour formula Dc + Sc is an exact sum of two bytes, so
// below the bound it is its own nearest value, and from the bound up it takes the result
// alpha: each channel is min(Dc + Sc, alpha) with NORMAL's alpha, which never exceeds
// Ad + As nor 255, so the alpha byte comes out of the same minimum, and the sum may be
// limited to 255 first (one saturating add per byte). A transparent destination gives
// the source and a transparent source the destination. The exhaustive test proves it over
// all 2^32 inputs.
typedef unsigned char VB __attribute__((vector_size(sizeof(VU))));

// Byte 2 of each lane (the lane holding nothing above it) in all four of its bytes: one
// byte shuffle where the instruction set has it (16 lanes and 8), shifts otherwise.
template <std::size_t... I>
inline VB EveryByteOfThirdOf(VU x, std::index_sequence<I...>)
{
    return __builtin_shufflevector((VB)x, (VB)x, ((I & ~std::size_t(3)) | 2)...);
}

inline VB EveryByteOfThird(VU x)
{
    if constexpr (kLanes >= 8) {
        return EveryByteOfThirdOf(x, std::make_index_sequence<4 * kLanes>());
    } else {
        const VU low = x >> 16;
        const VU twice = low | (low << 16);
        return (VB)(twice | (twice << 8));
    }
}

// kUnscaled: S is the source as read, so its own alpha tells the pixels to skip and
// `skip` is not needed.
template <bool kUnscaled>
__attribute__((always_inline)) inline void MixScaledAdditive(std::uint32_t* dst, const VU S, const VI skip)
{
    VU D = Load(dst);
    // The destination stays in a register: the compiler would otherwise read it again for
    // each use, and those repeated reads of a line about to be written took half the time.
    __asm__("" : "+v"(D));
    // The inverted alpha bytes, each at the top of its lane. Below 16 lanes the tests of a
    // transparent side compare them as they are (one instruction each); left visible, the
    // compiler turns those tests into two instructions each on the whole pixel.
    VU inverseD = ~D & 0xff000000u;
    VU inverseS = ~S & 0xff000000u;
    if constexpr (kLanes < 16)
        __asm__("" : "+v"(inverseD), "+v"(inverseS));
    // The bound is NORMAL's alpha, 255 - round((255 - As)(255 - Ad) / 255): the product m of
    // the inverted alphas lies in the high 16-bit field, and 255 - round(m / 255) for
    // m <= 65025 is the high half of (65153 - m) x 257 (the exhaustive test covers every m).
    // The low field stays 0.
    const VU product = MulHiU16(inverseD, inverseS);
    const VB bound = EveryByteOfThird(MulHiU16(SplatU(65153u << 16) - product, SplatU(0x01010101u)));
    const VB sum = (VB)AddsU8(D, S);
    VU result = (VU)(sum < bound ? sum : bound);
    result = (VI)(inverseD == 0xff000000u) ? S : result;
    const VI hidden = kUnscaled ? (VI)(inverseS == 0xff000000u) : skip;
    result = hidden ? D : result;
    Store(dst, result);
}

template <int M>
__attribute__((always_inline)) inline void MixScaled(std::uint32_t* dst, const VU S, const VI skip)
{
    if constexpr (M == ColorMixMode::NORMAL)
        MixScaledNormal(dst, S, skip);
    else if constexpr (M == ColorMixMode::ADDITIVE)
        MixScaledAdditive<false>(dst, S, skip);
    else if constexpr (ColorMixMode::IsHsv(M))
        MixScaledHsv<M>(dst, S, skip);
    else
        MixScaledSeparable<M>(dst, S, skip);
}

// Mixes kLanes source pixels onto kLanes destination pixels. kScale: BLEND_SCALE_NONE,
// _FLOAT or _INTEGER.
template <int M, int kScale>
__attribute__((always_inline)) inline void MixAny(std::uint32_t* dst, std::uint32_t const* src, float o,
                                                  unsigned multiplier)
{
    const VU S = Load(src);
    if constexpr (M == ColorMixMode::ADDITIVE && kScale == BLEND_SCALE_NONE) {
        // ADDITIVE's few operations cost less than the test and its branch.
        MixScaledAdditive<true>(dst, S, VI{});
        return;
    }
    const VI skip = (VI)(S <= 0x00ffffffu);
    if constexpr (M != ColorMixMode::ADDITIVE)
        if (AllZero(~skip))
            return;
    MixScaled<M>(dst, ScaledSource<kScale>(S, o, multiplier), skip);
}

// The opacity step of the four bytes of one colour at once, per lane's opacity o >= 0,
// given twice each byte (twice[c] = 2 × byte c): trunc(c × o + 0.5) below opacity 1 (the
// product in single, the sum in double precision), c from 1 on. With p = c × min(o, 1),
// floor(p + 0.5) is (floor(2p) + 1) >> 1, and 2p is exactly the single product
// (2c) × min(o, 1) (a power of two scales without rounding; below the normal range both
// forms give 0). Lanes of `skip` give 0 whatever their opacity.
__attribute__((always_inline)) inline VU ScaleColour(VF const twice[4], VF o, VI skip)
{
    const VF m = skip ? Splat(0.0f) : Min(o, Splat(1.0f));
    const VU r = (VU)Trunc(twice[0] * m) + 1u;
    const VU g = (VU)Trunc(twice[1] * m) + 1u;
    const VU b = (VU)Trunc(twice[2] * m) + 1u;
    const VU a = (VU)Trunc(twice[3] * m) + 1u;
    // Each (t + 1) >> 1 is a byte: shifted into place and cut to its own byte.
    return (r >> 1) | ((g << 7) & 0xff00u) | ((b << 15) & 0xff0000u) | ((a << 23) & 0xff000000u);
}

// NORMAL at a weight per lane, the stamp brushes' most common mix: the colour's channels
// scaled as ScaleColour does go straight into MixScaledNormal's 16-bit fields instead of
// being packed into a word and taken apart again. The lanes of `skip` keep the destination.
__attribute__((always_inline)) inline void MixWeightedNormal(std::uint32_t* dst, VF const twice[4], VF w,
                                                             const VI skip)
{
    const VF m = skip ? Splat(0.0f) : Min(w, Splat(1.0f));
    // Each (t + 1) >> 1 of ScaleColour, two channels at once: t <= 510 fits a 16-bit field,
    // and the rounding average with 0 is (t + 1) >> 1 in each field.
    const VU r = (VU)Trunc(twice[0] * m), g = (VU)Trunc(twice[1] * m);
    const VU b = (VU)Trunc(twice[2] * m), a = (VU)Trunc(twice[3] * m);
    const VU sourceRb = AvgU16(r | (b << 16), VU{});
    const VU sourceGa = AvgU16(g | (a << 16), VU{});

    const VU D = Load(dst);
    const VU inverse2 = 0x00ff00ffu - HighFieldTwice(sourceGa);
    const VU by257 = SplatU(0x01010101u);
    VU rb = MulHiU16((VU)((VH)(D & 0x00ff00ffu) * (VH)inverse2) + 0x00800080u, by257) + sourceRb;
    VU ga = MulHiU16((VU)((VH)((D >> 8) & 0x00ff00ffu) * (VH)inverse2) + 0x00800080u, by257) + sourceGa;
    const VS alpha2 = (VS)HighFieldTwice(ga);
    rb = (VU)((VS)rb < alpha2 ? (VS)rb : alpha2);
    ga = (VU)((VS)ga < alpha2 ? (VS)ga : alpha2);
    VU result = rb | (ga << 8);
    result = (D >> 24) == 0 ? sourceRb | (sourceGa << 8) : result;
    result = skip ? D : result;
    Store(dst, result);
}

// One colour (its channels doubled, TwiceColour) mixed onto kLanes pixels at the weights
// w, except the lanes of `skip`, which keep the destination.
template <int M>
__attribute__((always_inline)) inline void MixWeightedLanes(std::uint32_t* dst, VF const twice[4], VF w,
                                                            const VI skip)
{
    if (AllZero(~skip))
        return;
    if constexpr (M == ColorMixMode::NORMAL)
        MixWeightedNormal(dst, twice, w, skip);
    else
        MixScaled<M>(dst, ScaleColour(twice, w, skip), skip);
}

// Twice each channel byte of a colour word, in every lane.
inline void TwiceColour(std::uint32_t colour, VF twice[4])
{
    for (int c = 0; c < 4; ++c)
        twice[c] = Splat(static_cast<float>(2u * ((colour >> (8 * c)) & 0xffu)));
}

// One colour mixed onto kLanes pixels at the weights of `weights` (blend_row.h).
template <int M>
__attribute__((always_inline)) inline void MixWeighted(std::uint32_t* dst, VF const twice[4],
                                                       float const* weights)
{
    const VF w = Load<VF>(weights);
    MixWeightedLanes<M>(dst, twice, w, ~(w >= 0.0f)); // left alone: negative or not a number
}

template <int M>
void MixWeightedRow(std::uint32_t* d, std::uint32_t colour, float const* weights, std::ptrdiff_t n)
{
    if ((colour >> 24) == 0)
        return; // a transparent colour mixes nothing at any weight
    VF twice[4];
    TwiceColour(colour, twice);
    std::ptrdiff_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        MixWeighted<M>(d + i, twice, weights + i);
    if (i < n) {
        // The tail goes through the same lanes with masked moves, as MixPadded does; what
        // the lanes past it compute (weight 0 over 0) is never stored.
        const std::ptrdiff_t count = n - i;
        float weightsTail[kLanes];
        std::uint32_t destinationTail[kLanes];
        Store(weightsTail, LoadFirst(reinterpret_cast<std::uint32_t const*>(weights + i), count));
        Store(destinationTail, LoadFirst(d + i, count));
        MixWeighted<M>(destinationTail, twice, weightsTail);
        StoreFirst(d + i, Load(destinationTail), count);
    }
}

// NORMAL does so little per pixel that it waits on memory: the hardware prefetcher alone
// does not keep its two read streams far enough ahead. A prefetch never faults, so one
// past the end of the images is harmless; the address is formed as an integer.
constexpr std::ptrdiff_t kPrefetchBytes = 4096;
constexpr int kLinePixels = 64 / sizeof(std::uint32_t);
static_assert(kLinePixels % kLanes == 0, "a cache line holds whole vectors");

inline void PrefetchAhead(std::uint32_t const* p)
{
    __builtin_prefetch(reinterpret_cast<void const*>(reinterpret_cast<std::uintptr_t>(p) + kPrefetchBytes), 0,
                       3);
}

// Fewer than kLanes pixels through the same lanes, padded with transparent sources. Each
// row of a layer has one or two such ends: masked moves where the instruction set has
// them, not three calls to memcpy.
template <int M, int kScale>
void MixPadded(std::uint32_t* d, std::uint32_t const* s, std::ptrdiff_t n, float o, unsigned multiplier)
{
    std::uint32_t sourceTail[kLanes];
    std::uint32_t destinationTail[kLanes];
    Store(sourceTail, LoadFirst(s, n));
    Store(destinationTail, LoadFirst(d, n));
    MixAny<M, kScale>(destinationTail, sourceTail, o, multiplier);
    StoreFirst(d, Load(destinationTail), n);
}

#if VZ_BLEND_LANES == 4
// ADDITIVE on four lanes: its alpha arithmetic and its two tests cost more than its memory
// traffic, so two vectors go at once with their alphas side by side in 16-bit fields,
// where one operation serves eight pixels. The tests become masks: a source transparent
// before scaling (`hidden0`, `hidden1`) keeps the destination, a transparent destination
// takes the source; either is a plain sum with the other side masked to zero under a bound
// of 255. The masks are made on each vector's own alphas, already shifted down for the
// packing (one compare each), rather than spread out of the 16-bit fields (a shuffle each,
// on the ports the packing and the bound's spreading also take); the bound is doubled into
// bytes by one multiplication, not by a pack and an unpack. The same bytes as
// MixScaledAdditive for every input.
template <int kScale>
__attribute__((always_inline)) inline void MixScaledAdditivePair(std::uint32_t* dst, const VU S0, const VU S1,
                                                                 VI hidden0, VI hidden1)
{
    VU D0 = Load(dst);
    VU D1 = Load(dst + kLanes);
    // Kept in registers: the compiler would otherwise read each again for its second use.
    __asm__("" : "+v"(D0), "+v"(D1));
    const VU sa0 = S0 >> 24, sa1 = S1 >> 24;
    const VU da0 = D0 >> 24, da1 = D1 >> 24;
    const VH as = PackLow16(sa0, sa1);
    const VH ad = PackLow16(da0, da1);
    const VH product = as * ad;
    // Unscaled, the source alpha is 0 exactly where the source is hidden; a scaled one may
    // reach 0 on a pixel that is still mixed.
    VH special;
    if constexpr (kScale == BLEND_SCALE_NONE) {
        special = (VH)(product == 0);
        hidden0 = (VI)(sa0 == 0);
        hidden1 = (VI)(sa1 == 0);
    } else {
        special = (VH)PackLow16((VU)hidden0, (VU)hidden1) | (VH)(ad == 0);
    }
    // As + Ad - round(As Ad / 255) is NORMAL's alpha; round(m / 255) is the high half of
    // (m + 128) x 257 for m <= 65025.
    const VH alpha = as + ad - (VH)MulHiU16((VU)(VH)(product + 128), SplatU(0x01010101u));
    // Each alpha in both bytes of its field (it never exceeds 255), all ones where special.
    // A multiplication, on ports the shifts and shuffles here leave free, where the
    // compiler would otherwise shift and add.
    VH twice = SplatH(0x0101);
    __asm__("" : "+v"(twice));
    const VH bound = (VH)(alpha * twice) | special;
    // Each use of a mask is an and-not of its own copy: seeing one mask used twice, the
    // compiler inverts it first, an operation more per vector.
    VU keepS0 = (VU)hidden0, keepS1 = (VU)hidden1;
    __asm__("" : "+v"(keepS0), "+v"(keepS1));
    VU clear0 = (VU)(da0 == 0) & ~(VU)hidden0;
    VU clear1 = (VU)(da1 == 0) & ~(VU)hidden1;
    __asm__("" : "+v"(clear0), "+v"(clear1));
    const VB sum0 = (VB)AddsU8(D0 & ~clear0, S0 & ~keepS0);
    const VB sum1 = (VB)AddsU8(D1 & ~clear1, S1 & ~keepS1);
    const VB bound0 = (VB)SpreadFirst16(bound);
    const VB bound1 = (VB)SpreadSecond16(bound);
    Store(dst, (VU)(sum0 < bound0 ? sum0 : bound0));
    Store(dst + kLanes, (VU)(sum1 < bound1 ? sum1 : bound1));
}

template <int kScale>
__attribute__((always_inline)) inline void MixAdditivePair(std::uint32_t* dst, std::uint32_t const* src,
                                                           float o, unsigned multiplier)
{
    VU S0 = Load(src);
    VU S1 = Load(src + kLanes);
    __asm__("" : "+v"(S0), "+v"(S1));
    VI hidden0{}, hidden1{};
    if constexpr (kScale != BLEND_SCALE_NONE) {
        hidden0 = (VI)(S0 <= 0x00ffffffu);
        hidden1 = (VI)(S1 <= 0x00ffffffu);
    }
    MixScaledAdditivePair<kScale>(dst, ScaledSource<kScale>(S0, o, multiplier),
                                  ScaledSource<kScale>(S1, o, multiplier), hidden0, hidden1);
}

// Fewer than two vectors of pixels, padded with transparent sources.
template <int kScale>
void MixAdditivePadded(std::uint32_t* d, std::uint32_t const* s, std::ptrdiff_t n, float o,
                       unsigned multiplier)
{
    std::uint32_t sourceTail[2 * kLanes] = {};
    std::uint32_t destinationTail[2 * kLanes] = {};
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(std::uint32_t);
    std::memcpy(sourceTail, s, bytes);
    std::memcpy(destinationTail, d, bytes);
    MixAdditivePair<kScale>(destinationTail, sourceTail, o, multiplier);
    std::memcpy(d, destinationTail, bytes);
}

template <int kScale>
void MixAdditiveRow(std::uint32_t* d, std::uint32_t const* s, std::ptrdiff_t n, float o, unsigned multiplier)
{
    constexpr std::ptrdiff_t kPair = 2 * kLanes;
    std::ptrdiff_t i = 0;
    // From the first cache line of the destination on, as MixRow.
    const std::ptrdiff_t head = std::min<std::ptrdiff_t>(
        static_cast<std::ptrdiff_t>((0u - reinterpret_cast<std::uintptr_t>(d)) % 64u) / 4, n);
    for (; i + kPair <= head; i += kPair)
        MixAdditivePair<kScale>(d + i, s + i, o, multiplier);
    if (i < head) {
        MixAdditivePadded<kScale>(d + i, s + i, head - i, o, multiplier);
        i = head;
    }
    const std::ptrdiff_t pairs = i + (n - i) / kPair * kPair;
    for (; i != pairs; i += kPair)
        MixAdditivePair<kScale>(d + i, s + i, o, multiplier);
    if (i < n)
        MixAdditivePadded<kScale>(d + i, s + i, n - i, o, multiplier);
}
#endif

template <int M, int kScale>
void MixRow(std::uint32_t* d, std::uint32_t const* s, std::ptrdiff_t n, float o, unsigned multiplier)
{
#if VZ_BLEND_LANES == 4
    if constexpr (M == ColorMixMode::ADDITIVE) {
        MixAdditiveRow<kScale>(d, s, n, o, multiplier);
        return;
    }
#endif
    std::ptrdiff_t i = 0;
    if constexpr (M == ColorMixMode::NORMAL || M == ColorMixMode::ADDITIVE) {
        // From the first cache line of the destination on: a vector across two lines costs
        // both, and the rows of a layer whose width is no multiple of 16 start anywhere.
        const std::ptrdiff_t head = std::min<std::ptrdiff_t>(
            static_cast<std::ptrdiff_t>((0u - reinterpret_cast<std::uintptr_t>(d)) % 64u) / 4, n);
        for (; i + kLanes <= head; i += kLanes)
            MixAny<M, kScale>(d + i, s + i, o, multiplier);
        if (i < head) {
            MixPadded<M, kScale>(d + i, s + i, head - i, o, multiplier);
            i = head;
        }
        // ADDITIVE goes two lines a step and leaves the reads to the hardware prefetcher:
        // measured, its software prefetch slowed it, and two lines a step sped it up.
        constexpr std::ptrdiff_t kStep = M == ColorMixMode::ADDITIVE ? 2 * kLinePixels : kLinePixels;
        // The end counted first: the loop then tests one register against another.
        const std::ptrdiff_t lines = i + (n - i) / kStep * kStep;
        for (; i != lines; i += kStep) {
            if constexpr (M == ColorMixMode::NORMAL) {
                PrefetchAhead(s + i);
                PrefetchAhead(d + i);
            }
            for (int j = 0; j < kStep; j += kLanes)
                MixAny<M, kScale>(d + i + j, s + i + j, o, multiplier);
        }
    }
    for (; i + kLanes <= n; i += kLanes)
        MixAny<M, kScale>(d + i, s + i, o, multiplier);
    if (i < n)
        MixPadded<M, kScale>(d + i, s + i, n - i, o, multiplier);
}

// The row functions of every mode at each scale, from the enumeration.
using RowFunctions = std::array<BlendRowFunction, 3>;

template <int M>
constexpr RowFunctions RowsOf()
{
    return {{&MixRow<M, BLEND_SCALE_NONE>, &MixRow<M, BLEND_SCALE_FLOAT>, &MixRow<M, BLEND_SCALE_INTEGER>}};
}

template <std::size_t... I>
constexpr std::array<RowFunctions, ColorMixMode::COUNT> BuildRowFunctions(std::index_sequence<I...>)
{
    return {{RowsOf<static_cast<int>(I)>()...}};
}

constexpr std::array<RowFunctions, ColorMixMode::COUNT> kRowFunctions =
    BuildRowFunctions(std::make_index_sequence<ColorMixMode::COUNT>());

inline BlendRowFunction RowFunction(int mode, int scale)
{
    if (!ColorMixMode::IsValid(mode) || scale < BLEND_SCALE_NONE || scale > BLEND_SCALE_INTEGER)
        return nullptr;
    return kRowFunctions[static_cast<std::size_t>(mode)][static_cast<std::size_t>(scale)];
}

template <std::size_t... I>
constexpr std::array<BlendWeightedRowFunction, ColorMixMode::COUNT>
BuildWeightedRowFunctions(std::index_sequence<I...>)
{
    return {{&MixWeightedRow<static_cast<int>(I)>...}};
}

constexpr std::array<BlendWeightedRowFunction, ColorMixMode::COUNT> kWeightedRowFunctions =
    BuildWeightedRowFunctions(std::make_index_sequence<ColorMixMode::COUNT>());

inline BlendWeightedRowFunction WeightedRowFunction(int mode)
{
    return ColorMixMode::IsValid(mode) ? kWeightedRowFunctions[static_cast<std::size_t>(mode)] : nullptr;
}

} // namespace
