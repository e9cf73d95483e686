/*
 * Checks Palette, a ramp of 3200 colours with settings that bend and tint it. Settings are changed
 * through mParameters, and the plain members follow only in Process, which then runs the queued
 * calls. The ramp and drawing tests skip that path and set the members directly before calling the
 * method under test. Several give the two curve coefficients the values -1 and 2, which turn the
 * curve into an identity, so that another effect can be seen alone.
 */
#include "vantu/brushes/palette.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

TEST(Palette, Construction)
{
    Palette p;
    ASSERT_EQ(p.mRamp.size(), 3200u);
    EXPECT_EQ(p.mRampLength, 3200);
    // ASSERT stops at the first wrong entry instead of reporting up to 3200 failures.
    for (ColorAuc const& c : p.mRamp)
        ASSERT_EQ(c, (ColorAuc{255, 255, 255, 255}));
    EXPECT_EQ(p.mBasicColor, (ColorAuc{0, 0, 0, 0}));
    EXPECT_FALSE(p.mUseGradient);
    EXPECT_TRUE(p.mUseGradientTiming);
    EXPECT_EQ(p.mGradientSpeed, 17.0f);
    EXPECT_EQ(p.mGradientExpCoeff1, 0.75f);
    EXPECT_EQ(p.mGradientExpCoeff2, 4.1f);
    EXPECT_EQ(p.mGradientNormMax, 0.34f);
    EXPECT_EQ(p.mGradientTargetColor, PaletteGradientTargetColor::NONE);
    EXPECT_EQ(p.mTimeFactor, 2.0f);
    EXPECT_EQ(p.mTime, 0.0f);
    EXPECT_EQ(p.mParameters.Size(), 7u);
    EXPECT_EQ(p.mParameters.Get(PaletteParameterIds::GRADIENT_SPEED)->GetName(),
              "PaletteParameterIds::GRADIENT_SPEED");
}

TEST(Palette, ChangesAndQueuedCallsTakeEffectInProcess)
{
    Palette p;
    p.mParameters.GetFloat(PaletteParameterIds::GRADIENT_SPEED)->SetOutputValue(30.0f);
    p.mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->SetValue(true);
    p.mParameters.GetEnum(PaletteParameterIds::GRADIENT_TARGET_COLOR)->SetValue(2);

    std::vector<int> order;
    p.mDelayedEvents.Add(
        [&] {
            order.push_back(1);
            // Queued from inside the run: waits for the next pass.
            p.mDelayedEvents.Add([&] { order.push_back(3); }, false);
        },
        false);
    p.mDelayedEvents.Add(
        [&] {
            // The parameters are already up to date when the queued calls run.
            EXPECT_EQ(p.mGradientSpeed, 30.0f);
            order.push_back(2);
        },
        false);

    EXPECT_EQ(p.mGradientSpeed, 17.0f);
    EXPECT_FALSE(p.mUseGradient);
    EXPECT_TRUE(order.empty());

    // One pass first brings the members up to date and then runs, in order, the calls queued
    // before it. Call 3 was added during that run and is held back for the second pass; otherwise
    // a call that queues itself again would keep a single pass going forever.
    p.Process();
    EXPECT_EQ(p.mGradientSpeed, 30.0f);
    EXPECT_TRUE(p.mUseGradient);
    EXPECT_EQ(p.mGradientTargetColor, PaletteGradientTargetColor::WHITE);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    p.Process();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Palette, ApplyTargetColor)
{
    // Half-transparent on purpose: a colour that was rewritten comes back with alpha 255, even
    // where its lightness stays at 0.4, while an untouched one keeps its alpha.
    const QColor base = QColor::fromHslF(0.3, 0.8, 0.4, 0.5);
    struct Row
    {
        int mode;
        float x;
        float expectLightness; // < 0: unchanged colour, alpha included
    };
    // Mode 1 limits the lightness to at most 1 - x: at 0.8 it falls from 0.4 to 0.2, at 0.3 the
    // limit of 0.7 changes nothing. Mode 2 raises it to at least x: 0.9 gives 0.9, 0.2 leaves 0.4.
    // Above 1, x acts as 1; a negative x leaves the colour alone.
    const Row rows[] = {
        {0, 0.7f, -1.0f}, {1, -0.01f, -1.0f}, {2, -5.0f, -1.0f}, {1, 1.0f, 0.0f}, {1, 2.0f, 0.0f},
        {1, 0.0f, 0.4f},  {1, 0.8f, 0.2f},    {1, 0.3f, 0.4f},   {2, 1.0f, 1.0f}, {2, 7.0f, 1.0f},
        {2, 0.0f, 0.4f},  {2, 0.9f, 0.9f},    {2, 0.2f, 0.4f},   {5, 0.9f, 0.9f}, // any mode but 0 and 1 acts as WHITE
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " x " << row.x);
        QColor c = base;
        const QColor result = Palette::ApplyTargetColor(c, row.mode, row.x);
        EXPECT_EQ(result, c); // changed in place and returned
        if (row.expectLightness < 0.0f) {
            EXPECT_EQ(c, base);
            EXPECT_EQ(c.alpha(), base.alpha());
        } else {
            EXPECT_NEAR(c.lightnessF(), row.expectLightness, 1e-3);
            EXPECT_EQ(c.alpha(), 255);
            // Black and white carry no hue or saturation, so these are compared only in between.
            if (row.expectLightness > 0.01f && row.expectLightness < 0.99f) {
                EXPECT_NEAR(c.hslHueF(), 0.3, 1e-3);
                EXPECT_NEAR(c.hslSaturationF(), 0.8, 1e-3);
            }
        }
    }
}

TEST(Palette, IdentityNonlinearityReproducesTheRamp)
{
    Palette p;
    p.mGradientExpCoeff1 = -1.0f;
    p.mGradientExpCoeff2 = 2.0f;
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f})
        EXPECT_NEAR(p.Nonlinearity(t), t, 1e-6f);

    // A smooth two-colour ramp: interpolating between every tenth entry gives it back.
    std::vector<ColorAuc> ramp(3200);
    for (int i = 0; i < 3200; ++i) {
        float const f = static_cast<float>(i) / 3199.0f;
        // Red rises by 250 / 3199, about 0.08 a step and less than one level over ten entries, so
        // interpolation and the cut to whole numbers fit in the 2 levels allowed below.
        ramp[i] =
            ColorAuc{static_cast<unsigned char>(250 * f), static_cast<unsigned char>(40 + 150 * (1 - f)),
                     static_cast<unsigned char>(90), 255};
    }
    std::vector<ColorAuc> out = ramp;
    p.ApplyNonlinearity(out);
    int worst = 0;
    for (int i = 0; i < 3200; ++i) {
        worst = std::max(worst, std::abs(int(out[i].r) - int(ramp[i].r)));
        worst = std::max(worst, std::abs(int(out[i].g) - int(ramp[i].g)));
        worst = std::max(worst, std::abs(int(out[i].b) - int(ramp[i].b)));
        ASSERT_EQ(out[i].a, 255);
    }
    EXPECT_LE(worst, 2);

    // The default curve starts slowly and ends fast: the early colours are squeezed towards
    // the start, so the middle shows a colour from further along the ramp.
    Palette d;
    std::vector<ColorAuc> bent = ramp;
    d.ApplyNonlinearity(bent);
    // Red grows with the index, so more red means a colour from further along: entry 1600 starts
    // at 125 and has to exceed 145. The first entry stays where it was.
    EXPECT_GT(bent[1600].r, ramp[1600].r + 20);
    EXPECT_EQ(bent[0].r, ramp[0].r);
}

TEST(Palette, TargetColorInApplyNonlinearity)
{
    Palette p;
    p.mGradientExpCoeff1 = -1.0f;
    p.mGradientExpCoeff2 = 2.0f;
    p.mGradientTargetColor = PaletteGradientTargetColor::WHITE;
    // With one colour throughout and an identity curve, bending has nothing to move, so any
    // difference comes from the target colour: full at the last entry, none at the first.
    std::vector<ColorAuc> ramp(3200, ColorAuc{200, 30, 30, 255});
    p.ApplyNonlinearity(ramp);
    EXPECT_GE(ramp[3199].r, 250);
    EXPECT_GE(ramp[3199].g, 250);
    EXPECT_EQ(ramp[0].r, 200);
    EXPECT_EQ(ramp[0].g, 30);
}

TEST(Palette, RampFromBasicColor)
{
    Palette p;
    p.mBasicColor = ColorAuc{30, 90, 200, 255};
    const QColor basic(30, 90, 200);
    p.SetRampFromBasicColor();
    auto lightness = [&](int i) { return QColor(p.mRamp[i].r, p.mRamp[i].g, p.mRamp[i].b).lightnessF(); };
    EXPECT_NEAR(lightness(0), 0.1, 0.005);
    EXPECT_EQ(p.mRamp[3199], (ColorAuc{255, 255, 255, 255}));
    // Compares neighbouring entries at samples 97 apart. One level of an 8-bit channel is about
    // 0.004 of lightness, so the 0.005 forgives rounding but not a real drop.
    for (int i = 1; i < 3200; i += 97)
        EXPECT_GE(lightness(i), lightness(i - 1) - 0.005) << i;
    const QColor mid(p.mRamp[1600].r, p.mRamp[1600].g, p.mRamp[1600].b);
    EXPECT_NEAR(mid.hslHueF(), basic.hslHueF(), 0.01);
    EXPECT_NEAR(mid.hslSaturationF(), basic.hslSaturationF(), 0.02);

    // A grey has no hue: the ramp is grey from dark to white.
    p.mBasicColor = ColorAuc{128, 128, 128, 0};
    p.SetRampFromBasicColor();
    EXPECT_EQ(p.mRamp[1000].r, p.mRamp[1000].g);
    EXPECT_EQ(p.mRamp[1000].g, p.mRamp[1000].b);
    // The alpha of 0 in the basic colour is not passed on; the ramp is opaque.
    EXPECT_EQ(p.mRamp[1000].a, 255);
}

TEST(Palette, DrawNonlinearity)
{
    Palette p;
    p.mGradientExpCoeff1 = -1.0f;
    p.mGradientExpCoeff2 = 2.0f;
    QImage image(140, 140, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        p.DrawNonlinearity(&painter);
    }
    // The identity runs diagonally from (20, 120) to (120, 20).
    auto near = [&](int x, int y) {
        // Takes the brightest of the 3 × 3 pixels around the point, so a line drawn a pixel off
        // still counts. The point must lie at least one pixel inside the image.
        int best = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                best = std::max(best, qRed(image.pixel(x + dx, y + dy)));
        return best;
    };
    // Image y grows downwards, so input 0.1 lies at x = 20 + 10 = 30 and y = 120 - 10 = 110. The
    // two black points show that the area under the curve is not filled and that nothing is
    // painted at (10, 10), outside the plot.
    EXPECT_GT(near(70, 70), 100);
    EXPECT_GT(near(30, 110), 100);
    EXPECT_EQ(qRed(image.pixel(70, 100)), 0);
    EXPECT_EQ(qRed(image.pixel(10, 10)), 0);
}

} // namespace
