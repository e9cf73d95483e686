#pragma once

#include "common/qt/delayed_events.h"
#include "common/qt/parameters.h"
#include "vantu/image/color.h"

#include <QColor>

#include <atomic>
#include <vector>

class QPainter;

namespace PaletteParameterIds {
enum Enum : int
{
    USE_GRADIENT = 0,
    USE_GRADIENT_TIMING = 1,
    GRADIENT_SPEED = 2,
    GRADIENT_EXP_COEFF1 = 3,
    GRADIENT_EXP_COEFF2 = 4,
    GRADIENT_NORM_MAX = 5,
    GRADIENT_TARGET_COLOR = 6,
};
}

// Target-colour rule along a gradient: NONE leaves colours, BLACK darkens towards the
// end, WHITE (and any other value) lightens towards the end.
namespace PaletteGradientTargetColor {
enum Enum : int
{
    NONE = 0,
    BLACK = 1,
    WHITE = 2,
};
}

// The brushes' colour source: a basic colour, a ramp of 3200 straight colours that the
// palette panel fills from the current gradient, and the gradient settings. Parameter
// changes and queued calls take effect only in Process, the palette's safe point.
// Process is not re-entrant: the painting core calls it under one mutex on both threads.
class Palette
{
public:
    static constexpr int RAMP_LENGTH = 3200;

    Palette();
    virtual ~Palette();

    Palette(Palette const&) = delete;
    Palette& operator=(Palette const&) = delete;

    // Updates the parameter targets, then runs the calls queued before this pass in order.
    void Process();

    // Target-colour rule at position x (0..1) along a gradient; changes colour in place
    // and returns it. Mode 0 or x < 0: unchanged. Otherwise opaque.
    static QColor ApplyTargetColor(QColor& color, int mode, float x);
    // The target-colour rule and the nonlinearity curve applied to a ramp of 3200 colours.
    void ApplyNonlinearity(std::vector<ColorAuc>& ramp);
    // The ramp from the basic colour's hue and saturation, lightness 0.1 up to white.
    void SetRampFromBasicColor();
    // Preview of the nonlinearity curve in a 100 × 100 square, lower left at (20, 120).
    void DrawNonlinearity(QPainter* painter);
    // The nonlinearity curve q(t) for the current coefficients; q(0) = 0, q(1) = 1.
    float Nonlinearity(float t) const;

    // Ramp of straight colours; users index it modulo mRampLength.
    std::vector<ColorAuc> mRamp;
    int mRampLength = RAMP_LENGTH;
    // Straight colour painted when the gradient is off.
    ColorAuc mBasicColor{0, 0, 0, 0};

    // Red, green and blue of the basic colour from the next safe point on (its alpha stays):
    // the brushes read the colour while they render.
    void SetBasicColorAtSafePoint(unsigned char r, unsigned char g, unsigned char b);
    // The basic colour the brushes paint with once the changes queued so far have landed:
    // what a stroke stores as its colour.
    ColorAuc GetBasicColorToDraw() const;

    bool mUseGradient = false;
    bool mUseGradientTiming = true;
    float mGradientSpeed = 17.0f;
    float mGradientExpCoeff1 = 0.75f;
    float mGradientExpCoeff2 = 4.1f;
    float mGradientNormMax = 0.34f;
    PaletteGradientTargetColor::Enum mGradientTargetColor = PaletteGradientTargetColor::NONE;

    // State of the timed walk along the ramp (set and advanced by the generative brush).
    float mTimeFactor = 2.0f;
    float mTime = 0.0f;

    // Calls to run at the palette's safe point (DelayedEvents::Add).
    DelayedEvents mDelayedEvents;
    Parameters<PaletteParameterIds::Enum> mParameters;

private:
    // The newest colour handed to SetBasicColorAtSafePoint, and how many of those calls
    // have not reached mBasicColor yet.
    ColorAuc mRequestedBasicColor{0, 0, 0, 0};
    std::atomic<int> mBasicColorRequests{0};
};
