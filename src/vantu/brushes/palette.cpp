/*
 * Holds the colours and gradient settings that brushes paint with and applies changes to them at
 * one point, Process. The constructor ties each setting to a parameter object; Process updates
 * these targets and then runs queued calls, among them the basic colour changes from
 * SetBasicColorAtSafePoint. SetRampFromBasicColor builds the ramp from one colour, while
 * ApplyNonlinearity reshapes a given ramp, first with the target-colour rule and then along the
 * curve from Nonlinearity. DrawNonlinearity plots that same curve.
 */
#include "vantu/brushes/palette.h"

#include "common/qt/qt_helpers.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>

namespace {

// Red goes into the lowest byte and alpha into the highest, so {1, 2, 3, 255} becomes 0xFF030201;
// unpack is the exact inverse. The casts come before the shifts because an alpha of 128 or more
// shifted by 24 would overflow a signed int.
uint32_t pack(ColorAuc const& c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

ColorAuc unpack(uint32_t v)
{
    return ColorAuc{static_cast<unsigned char>(v & 255), static_cast<unsigned char>((v >> 8) & 255),
                    static_cast<unsigned char>((v >> 16) & 255), static_cast<unsigned char>(v >> 24)};
}

// A QImage pixel (alpha << 24 | red << 16 | green << 8 | blue) as a ramp entry.
ColorAuc from_qrgb(QRgb p)
{
    // Red and blue sit the other way round than in pack, so unpack cannot read QImage pixels.
    return ColorAuc{static_cast<unsigned char>((p >> 16) & 255), static_cast<unsigned char>((p >> 8) & 255),
                    static_cast<unsigned char>(p & 255), static_cast<unsigned char>((p >> 24) & 255)};
}

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

} // namespace

Palette::Palette()
    : mDelayedEvents("")
{
    using namespace PaletteParameterIds;
    mParameters.Insert(USE_GRADIENT, new ParameterBool(&mUseGradient, USE_GRADIENT,
                                                       "PaletteParameterIds::USE_GRADIENT", false));
    mParameters.Insert(USE_GRADIENT_TIMING,
                       new ParameterBool(&mUseGradientTiming, USE_GRADIENT_TIMING,
                                         "PaletteParameterIds::USE_GRADIENT_TIMING", true));
    mParameters.Insert(GRADIENT_SPEED,
                       new ParameterFloat(&mGradientSpeed, GRADIENT_SPEED,
                                          "PaletteParameterIds::GRADIENT_SPEED", 17.0f, 2.0f, 50.0f));
    mParameters.Insert(GRADIENT_EXP_COEFF1,
                       new ParameterFloat(&mGradientExpCoeff1, GRADIENT_EXP_COEFF1,
                                          "PaletteParameterIds::GRADIENT_EXP_COEFF1", 0.75f, -8.0f, 8.0f));
    mParameters.Insert(GRADIENT_EXP_COEFF2,
                       new ParameterFloat(&mGradientExpCoeff2, GRADIENT_EXP_COEFF2,
                                          "PaletteParameterIds::GRADIENT_EXP_COEFF2", 4.1f, -7.0f, 9.0f));
    mParameters.Insert(GRADIENT_NORM_MAX,
                       new ParameterFloat(&mGradientNormMax, GRADIENT_NORM_MAX,
                                          "PaletteParameterIds::GRADIENT_NORM_MAX", 0.34f, 1.0f, 0.0f));
    mParameters.Insert(GRADIENT_TARGET_COLOR,
                       new ParameterEnumTarget<PaletteGradientTargetColor::Enum>(
                           &mGradientTargetColor, GRADIENT_TARGET_COLOR,
                           "PaletteParameterIds::GRADIENT_TARGET_COLOR", PaletteGradientTargetColor::NONE));
    // The ramp has its full length from the start, opaque white, so indexing modulo the length
    // works before anything fills it.
    mRamp.assign(RAMP_LENGTH, ColorAuc{255, 255, 255, 255});
}

Palette::~Palette() = default;

void Palette::Process()
{
    // Parameters come first, so the queued calls already see the new settings.
    for (auto const& entry : mParameters) {
        if (entry.second)
            entry.second->UpdateTargetVar();
    }
    mDelayedEvents.Process();
}

void Palette::SetBasicColorAtSafePoint(unsigned char r, unsigned char g, unsigned char b)
{
    mRequestedBasicColor = ColorAuc{r, g, b, 0};
    // Counted before the call is queued, so its decrement cannot come ahead of this increment.
    ++mBasicColorRequests;
    // Each call captures its own colour, so several requests land one after another. With two
    // pending the count goes 2, 1, 0, and GetBasicColorToDraw reports the newest colour until both
    // have run.
    mDelayedEvents.Add(
        [this, r, g, b] {
            mBasicColor.r = r;
            mBasicColor.g = g;
            mBasicColor.b = b;
            --mBasicColorRequests;
        },
        false);
}

ColorAuc Palette::GetBasicColorToDraw() const
{
    if (mBasicColorRequests.load() <= 0)
        return mBasicColor;
    ColorAuc colour = mRequestedBasicColor;
    // Requests carry no alpha of their own, so it comes from the current basic colour.
    colour.a = mBasicColor.a;
    return colour;
}

QColor Palette::ApplyTargetColor(QColor& color, int mode, float x)
{
    if (mode == 0 || x < 0.0f)
        return color;
    float const b = clamp01(x);
    float const lightness = static_cast<float>(color.lightnessF());
    // Mode 1 caps the lightness at 1 - x and any other mode raises it to at least x. For lightness
    // 0.5 at x = 0.75 that gives 0.25 or 0.75; at x = 0.25 both leave 0.5. The result is made
    // opaque even when the lightness stays.
    float l = mode == 1 ? std::min(1.0f - b, lightness) : std::max(b, lightness);
    l = clamp01(l);
    color = QColor::fromHslF(color.hslHueF(), color.hslSaturationF(), l, 1.0);
    return color;
}

float Palette::Nonlinearity(float t) const
{
    // This is a Catmull-Rom segment from 0 to 1 with a and b as the outer control values. The
    // three coefficients add up to 2, so the halved sum is 1 at t = 1. The defaults 0.75 and 4.1
    // give 0.25, 1.4 and 0.35, and q(0.5) is about 0.26. Other coefficients can push the curve
    // below 0 or above 1.
    float const a = mGradientExpCoeff1;
    float const b = mGradientExpCoeff2;
    float const c1 = 1.0f - a;
    float const c2 = 2.0f * a + 4.0f - b;
    float const c3 = b - a - 3.0f;
    return 0.5f * (c1 * t + c2 * t * t + c3 * t * t * t);
}

void Palette::ApplyNonlinearity(std::vector<ColorAuc>& ramp)
{
    if (ramp.size() < static_cast<std::size_t>(RAMP_LENGTH))
        return;
    // Recolouring uses the position before the stretch, so the curve below moves the recoloured
    // entries along with the rest.
    if (mGradientTargetColor != PaletteGradientTargetColor::NONE) {
        for (int i = 0; i < RAMP_LENGTH; ++i) {
            QColor c = color_from_rgba32(pack(ramp[i]));
            ramp[i] = unpack(color_to_rgba32(ApplyTargetColor(
                c, mGradientTargetColor, static_cast<float>(i) / static_cast<float>(RAMP_LENGTH - 1))));
        }
    }
    QImage strip(RAMP_LENGTH, 1, QImage::Format_ARGB32);
    QLinearGradient gradient(0.0, 0.0, RAMP_LENGTH, 0.0);
    // Every tenth entry becomes a stop, 320 in all, and Qt interpolates between them. With the
    // default curve, entry 1600 (t about 0.5) lands near pixel 830.
    for (int i = 0; i < RAMP_LENGTH / 10; ++i) {
        float const t = static_cast<float>(10 * i) / static_cast<float>(RAMP_LENGTH - 1);
        float r = Nonlinearity(t);
        // Written as a negated comparison so that NaN also becomes 0. setColorAt takes only
        // positions from 0 to 1, and for samples clamped to the same position the last one
        // replaces the others.
        if (!(r > 0.0f))
            r = 0.0f;
        if (r > 1.0f)
            r = 1.0f;
        ColorAuc const& c = ramp[10 * i];
        gradient.setColorAt(r, QColor(c.r, c.g, c.b, c.a));
    }
    {
        QPainter painter(&strip);
        // Source mode overwrites the strip's undefined pixels and keeps the ramp's alpha instead
        // of blending.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(0, 0, RAMP_LENGTH, 1, QBrush(gradient));
    }
    for (int j = 0; j < RAMP_LENGTH; ++j)
        ramp[j] = from_qrgb(strip.pixel(j, 0));
}

void Palette::SetRampFromBasicColor()
{
    const QColor basic(mBasicColor.r, mBasicColor.g, mBasicColor.b, 255);
    float h = static_cast<float>(basic.hslHueF());
    // Brings the hue into 0 to 1 for fromHslF. A grey's -1 becomes 0, which has no visible effect
    // because its saturation is 0.
    if (h > 1.0f)
        h -= 1.0f;
    if (h < 0.0f)
        h += 1.0f; // an achromatic colour reports hue -1
    h = clamp01(h);
    float const s = clamp01(static_cast<float>(basic.hslSaturationF()));
    mRamp.resize(RAMP_LENGTH);
    for (int i = 0; i < RAMP_LENGTH; ++i) {
        // Entry 0 gets 0.1 and entry 3199 gets 1.0; the clamp below only catches rounding.
        float l = static_cast<float>(i) / static_cast<float>(RAMP_LENGTH - 1) * 0.9f + 0.1f;
        l = std::min(1.0f, std::max(0.1f, l));
        const QColor c = QColor::fromHslF(h, s, l);
        mRamp[i] = ColorAuc{static_cast<unsigned char>(std::min(255, std::max(0, c.red()))),
                            static_cast<unsigned char>(std::min(255, std::max(0, c.green()))),
                            static_cast<unsigned char>(std::min(255, std::max(0, c.blue()))), 255};
    }
}

void Palette::DrawNonlinearity(QPainter* painter)
{
    painter->setPen(QPen(QColor(255, 255, 255), 1));
    QPainterPath path;
    path.moveTo(20.0, 120.0);
    for (int i = 0; i < 100; ++i) {
        float const t = static_cast<float>(i) / 99.0f;
        // Screen y grows downward, so the curve value is subtracted and q = 1 lies at y = 20. The
        // value is not clamped here, so a curve that overshoots is drawn outside the square.
        path.lineTo(20.0 + 100.0 * t, 120.0 - 100.0 * Nonlinearity(t));
    }
    painter->drawPath(path);
}
