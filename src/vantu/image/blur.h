#pragma once

#include "vantu/image/color.h"

class Image;

// The value range of one effect-dialog control: a spin-box value s maps linearly from
// [controlMin, controlMax] to [valueMin, valueMax] and is limited to that interval.
struct ImageEffectsRange
{
    float controlMin;
    float controlMax;
    float valueMin;
    float valueMax;
    float unused; // kept with the range; nothing reads it

    float ToValue(float s) const;
    // The inverse: the control value of an effect value, limited to the control interval
    // (callers truncate it to the spin box's int).
    float ToControl(float v) const;
};

// In-place image effects of the current layer: a box blur and a glow. Both keep their
// work buffers between calls (dialogs apply them repeatedly while previewing) until
// released, and run on one thread at a time. Neither records a modification.
class ImageEffects
{
public:
    static ImageEffects* GetInstance();

    ImageEffectsRange const& GetGlowStrengthRange() const { return mGlowStrengthRange; }
    ImageEffectsRange const& GetRadiusRange() const { return mRadiusRange; }

    // Separable box blur of window 2r + 1, edge pixels repeated, every channel including
    // alpha; each pass truncates. r <= 0 changes nothing, r > 50 acts as 50. A null image
    // releases the work buffers. Throws std::bad_alloc (the buffers are then released).
    static void FastBlur(Image* image, int radius);
    // Adds the twice-blurred image, scaled by gain (negative acts as 0), onto itself,
    // channel by channel, limited to 255. A null image releases the scratch copy and the
    // blur buffers.
    static void Glow(Image* image, float gain, int radius);
    static void ReleaseFastBlurBuffers();
    static void ReleaseGlowBuffers();
    // Adds a stepped ramp of the colour's red, green and blue to every pixel, in memory
    // order; alpha is unchanged.
    static void AddStepGradient(Image* image, ColorAuc const& color);

private:
    ImageEffects() = default;

    ImageEffectsRange mGlowStrengthRange = {0.0f, 100.0f, 0.0f, 1.5f, 1.0f};
    ImageEffectsRange mRadiusRange = {0.0f, 100.0f, 0.0f, 50.0f, 1.0f};
};
