/*
 * Advances a brush by one step and turns its strings' motion into pixels or exported polygons. An
 * update applies the parameters, moves the strings and, while a stroke is being drawn, paints the
 * curves in passes, a pass covering a slice of the curve parameter. A pass clears the shared
 * one-frame image, picks its colour, moves the fade, derives the hit weight, rasterizes and mixes
 * the result through the draw hook. The order matters, since the weight reads the fade intensity
 * that has just been moved, and the image holds one pass at a time.
 */
#include "vantu/brushes/brush_vantu.h"

#include "common/qt/critical_error.h"
#include "common/qt/elapsed.h"
#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "vantu/brushes/painter_interface.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/view/viewport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace {

using Clock = std::chrono::steady_clock;

void record(char const* name, float value)
{
    Singleton<StatisticsBunch>::GetInstance()->Add(name, value);
}

// The one-frame image's intensity for a hit weight (already limited to [0, INT_MAX]).
int weight_to_intensity(float weight)
{
    // Written as a negation so that NaN also ends up as 0.
    if (!(weight > 0.0f))
        return 0;
    // As a float this constant is 2^31, the first value an int cannot hold, so the cast below
    // stays defined.
    if (weight >= 2147483647.0f)
        return INT_MAX;
    return static_cast<int>(weight);
}

// Ramp index of a timed-gradient position: trunc(v) mod length, without converting a
// value int cannot hold.
int ramp_position(float v, int length)
{
    // Negative and NaN positions start the ramp; an empty ramp must not reach the modulo. With
    // length 1000, v = 1030.7 gives 30.
    if (!(v >= 0.0f) || length <= 0)
        return 0;
    if (v < 2147483520.0f)
        return static_cast<int>(v) % length;
    return static_cast<int>(std::fmod(std::trunc(static_cast<double>(v)), static_cast<double>(length)));
}

} // namespace

// The strings move before painting and their history shifts after it, also when nothing is drawn,
// so motion goes on between strokes.
void BrushVantu::Update()
{
    Brush::Update();
    bool const held = mParameterHold != 0;
    if (!held)
        ApplyParameters();
    // Outside vector layers the last value stays, but HitWeight ignores it there.
    if (mpPainter && mpPainter->IsCurrentLayerVector())
        mStrokeScale = mpPainter->GetCurrentStrokeViewScale();
    mStrings.Update(static_cast<int>(mpMouse->pos.x), static_cast<int>(mpMouse->pos.y),
                    static_cast<int>(mpMouse->pos_prev.x), static_cast<int>(mpMouse->pos_prev.y), !held);
    if (IsDrawing()) {
        UpdatePaint();
        if (mDrawStrings)
            DrawStrings();
    }
    mStrings.ShiftHistory();
}

// Returns a copy, so PolygonsPerPoint can alter the settings and ask for a plan without touching
// the brush.
BrushVantu::PlanSettings BrushVantu::CurrentPlanSettings() const
{
    return PlanSettings{mDoFill,      mDoFillPolygons,     mFillPolygonsDetail, mDetail,
                        mHighQuality, mLowQualitySubSteps, mLowQualitySegments};
}

// Chooses how finely a curve is cut: S sub-steps along it and G segments from a particle to its
// predecessor. HitWeight divides by both, so a finer plan deposits less per sample.
void BrushVantu::SubStepPlanFor(PlanSettings const& s, float* subSteps, int* segments)
{
    float S;
    int G;
    if (!s.doFill) {
        S = 100.0f;
        G = 10;
    } else if (s.doFillPolygons) {
        // One more level doubles both S and G, hence four times the quadrilaterals: detail 3 gives
        // p = 4, S = 16, G = 4. The clamp bounds S at 2048 and G at 512.
        int const d = std::min(std::max(s.fillPolygonsDetail, 1), 10);
        float const p = std::ldexp(1.0f, d - 1);
        S = std::max(4.0f * p, 1.0f);
        G = std::max(static_cast<int>(p), 1);
    } else if (!s.highQuality) {
        // A preview needs at least one sub-step and one segment.
        S = static_cast<float>(std::max(s.lowQualitySubSteps, 1));
        G = std::max(s.lowQualitySegments, 1);
    } else {
        S = 100.0f * static_cast<float>(s.detail);
        // Detail 1 gives S = 100 and G = 10; detail 2 gives S = 200 and G = 15.
        G = static_cast<int>(100.0f * static_cast<float>(s.detail) / 20.0f + 5.0f);
    }
    *subSteps = S;
    *segments = G;
}

void BrushVantu::SubStepPlan(float* subSteps, int* segments) const
{
    SubStepPlanFor(CurrentPlanSettings(), subSteps, segments);
}

// The end index of the particle loop. Filling needs one extra particle because each is joined to
// its predecessor, and a ribbon skips one more. The lower bound of 1 also keeps the division by
// the count in UpdatePaint valid.
int BrushVantu::DrawnParticleCountFor(int partNum, bool doFill, bool ribbon)
{
    int const n = partNum + (doFill ? 1 : 0) + (ribbon ? 1 : 0);
    return std::min(std::max(n, 1), StringVec::NUM_PARTICLES);
}

int BrushVantu::DrawnParticleCount() const
{
    return DrawnParticleCountFor(mStrings.mPartNum, mDoFill, IsRibbon());
}

// Skips as many particles as DrawnParticleCountFor adds, so unless clamped, mPartNum are drawn: a
// filled ribbon of 50 runs from 2 up to but not including 52.
int BrushVantu::FirstDrawnParticle() const
{
    return (IsRibbon() ? 1 : 0) + (mDoFill ? 1 : 0);
}

// Sets how many sub-steps one pass covers. Colour and fade are fixed within a pass, so whatever
// varies along the curve needs shorter ones: with S = 100, a plain colour takes 100, a timed
// gradient 10 and a per-particle gradient 5.
void BrushVantu::ComputeSubStepIncrement(float subSteps)
{
    int increment;
    if (!mpPalette->mUseGradient)
        increment = static_cast<int>(subSteps);
    else if (mpPalette->mUseGradientTiming)
        increment = static_cast<int>(subSteps / 10.0f);
    else
        increment = static_cast<int>(subSteps / 20.0f);

    // True only while the intensity still has to move, down after a finish request or up before
    // it.
    bool const fading = mFadeFactor > 0.0f && ((mFinishRequested && mFadeIntensity > 0.0f) ||
                                               (!mFinishRequested && mFadeIntensity < 1.0f));
    if (fading) {
        float const limit = mOpacity > 10.0f ? subSteps / 20.0f : subSteps / 10.0f;
        if (static_cast<float>(increment) > limit)
            increment = static_cast<int>(limit);
    }
    // A small S truncates to 0 (4 / 20), and a zero increment would keep the loop in UpdatePaint
    // from ending.
    if (increment <= 0)
        increment = 1;
    mSubStepIncrement = increment;
}

// Spreads the opacity over the sample density. With scale 1, S = 100, G = 10, opacity 1 and no
// fade, kf is 1000, q is 2000 + 3000 = 5000, w is 5e7 and the result 50000.
float BrushVantu::HitWeight(float subSteps, float segments) const
{
    float const k0 = subSteps * segments * mScale;
    double k = static_cast<double>(k0) * (0.5 * static_cast<double>(mScale) + 0.5);
    // A stroke scale of 0 or NaN (from a file) would divide by zero: only a usable one counts.
    if (mpPainter && mpPainter->IsCurrentLayerVector() && std::isfinite(mStrokeScale) && mStrokeScale > 0.0f)
        k = k / static_cast<double>(mStrokeScale);
    float const kf = static_cast<float>(k);

    float const o = 100.0f * mOpacity;
    double const q = static_cast<double>(20.0f * o) + 0.3 * static_cast<double>(o * o);
    float const a = mFadeFactor > 0.0f ? 100.0f * mFadeIntensity : 100.0f;
    float w = static_cast<float>(static_cast<double>(a) * q * 100.0);
    if (mDoFillPolygons)
        w = static_cast<float>(w / 665.6);
    // A zero kf gives infinity, which the limit below caps, or NaN when w is also 0, which becomes
    // 0.
    float const result = w / kf;
    // The intensity is int(weight): keep it inside [0, INT_MAX].
    if (!(result > 0.0f))
        return 0.0f;
    return std::min(result, 2147483647.0f);
}

void BrushVantu::PrepareImageOneFrame()
{
    bool const perParticleColour = mpPalette->mUseGradient && !mpPalette->mUseGradientTiming;
    // Kind 2 gathers weights alone under one colour for the whole image, and is the kind
    // RunRasterizer spreads over several workers. Per-particle colours need kind 1, whose deposits
    // carry their own colour.
    mpImageOneFrame->Clear(!mDoFill || perParticleColour ? 1 : 2);
    mpImageOneFrame->SetAntiAliasing(mDoFillPolygons || mUseAntiAliasing);
    mpImageOneFrame->SetFill(mDoFill);
}

// Moves the fade by one pass. The envelope is rebuilt on each call as (1 - cos(phase)) / 2: a step
// of 1 gives 0, 0.23, 0.71, 0.995, 1 and a length of 4. Fading in walks the index up this table,
// fading out walks it back down.
void BrushVantu::FadeStep(float step)
{
    const Clock::time_point start = Clock::now();
    float envelope[MAX_FADE_STEPS];
    if (mFadeFactor > 0.0f) {
        envelope[0] = 0.0f;
        float phase = 0.0f;
        int k = 1;
        for (;; ++k) {
            phase += step;
            // The last entry is 1 also when the step is too small (or not a number) to
            // reach pi within the table.
            if (phase > 3.1415927f || k == MAX_FADE_STEPS - 1) {
                envelope[k] = 1.0f;
                break;
            }
            envelope[k] = static_cast<float>(
                (std::cos(3.14159265358979323846 + static_cast<double>(phase)) + 1.0) * 0.5);
            // Rounding can reach 1 before pi; stopping here keeps mFadeLength the index of the
            // first full entry.
            if (envelope[k] >= 1.0f)
                break;
        }
        mFadeLength = k;
    }
    record("timer_fade_prerender", seconds_since(start));

    // Without a fade, a finish request ends the stroke with this pass.
    if (mFadeFactor <= 0.0f) {
        mIsDrawing = !mFinishRequested;
        return;
    }
    if (mFinishRequested) {
        if (mFadeIntensity > 0.0f) {
            --mFadeIndex;
            // The length follows the current step, so an index kept from a longer table may now
            // lie past the end; that ends the fade too, and keeps the read below inside the filled
            // entries.
            if (mFadeIndex <= 0 || mFadeIndex >= mFadeLength) {
                mFadeIntensity = 0.0f;
                mFadeIndex = 0;
                mIsDrawing = false;
            } else {
                mFadeIntensity = envelope[mFadeIndex];
            }
        }
    } else if (mFadeIntensity < 1.0f) {
        ++mFadeIndex;
        if (mFadeIndex >= 1 && mFadeIndex <= mFadeLength - 1) {
            mFadeIntensity = envelope[mFadeIndex];
        } else {
            mFadeIntensity = 1.0f;
            // Parks the index on the full entry, so a later fade-out starts with the entry just
            // below it.
            mFadeIndex = mFadeLength;
        }
    }
}

// Paints one update's worth of the stroke. Either a polygon writer or a mixing hook must be set,
// as a pass's output goes to one or the other.
void BrushVantu::UpdatePaint()
{
    const Clock::time_point paintStart = Clock::now();
    if (!mpImageOneFrame || (!mpPolygonWriter && !mDrawImageOneFrame))
        throw critical_error("BrushVantu::UpdatePaint(): the brush has no one-frame image or mixing hook");
    ImageOneFrame* frame = mpImageOneFrame;
    frame->BeginFrame();

    // A finish with nothing faded in yet (a tap inside one pass, a repaint of one or two
    // points) has no fade-out to run: end the stroke without painting.
    if (mFinishRequested && mFadeFactor > 0.0f && mFadeIntensity <= 0.0f) {
        mFadeIntensity = 0.0f;
        mFadeIndex = 0;
        mIsDrawing = false;
        mDirtyBox.Reset();
        return;
    }

    // Taken before the preview forces filling on, so a preview of an unfilled brush keeps its own
    // particle step.
    int const particleStep = mDoFill ? 1 : mStep;
    bool const savedAntiAliasing = mUseAntiAliasing;
    if (!mHighQuality) {
        // A quick preview fills without anti-aliasing; ApplyParameters restores DO_FILL.
        mUseAntiAliasing = false;
        mDoFill = true;
    }

    float S;
    int G;
    // Has to follow the preview override, because the plan, the first particle and the count all
    // depend on mDoFill.
    SubStepPlan(&S, &G);
    // This is 6 / S. As mTime grows by about S per update, the ramp position advances by about 6
    // times the gradient speed whatever the plan.
    mpPalette->mTimeFactor = (1.0f / S) / 5.0f * 30.0f;

    int const first = FirstDrawnParticle();
    int const count = DrawnParticleCount();
    ComputeSubStepIncrement(S);
    int const increment = mSubStepIncrement;
    // Scales with the pass size, so the phase gained per update hardly depends on the number of
    // passes: with factor 1, S = 100 and an increment of 5 it is 0.01 per pass, 0.2 over 20
    // passes.
    float const fadeStep = static_cast<float>(static_cast<double>(static_cast<float>(mFadeFactor / S * 2.0)) *
                                              (increment * 0.1));

    RasterRun run;
    if (!mpPalette->mUseGradient) {
        ColorAuc const& basic = mpPalette->mBasicColor;
        run.colour[0] = basic.r;
        run.colour[1] = basic.g;
        run.colour[2] = basic.b;
        run.colour[3] = basic.a;
        frame->SetColor(basic.r, basic.g, basic.b);
    }
    run.first = first;
    run.count = count;
    run.particleStep = particleStep;
    run.paletteStep = Palette::RAMP_LENGTH / count;
    run.increment = increment;
    run.subSteps = S;
    run.segments = G;
    run.doFill = mDoFill;
    run.doFillPolygons = mDoFillPolygons;
    run.antiAliasing = mUseAntiAliasing;
    run.ribbon = IsRibbon();
    run.perParticleColour = mpPalette->mUseGradient && !mpPalette->mUseGradientTiming;
    mDirtyBox.Reset();

    record("count_mega_iterations", S / static_cast<float>(increment));

    float fillTime = 0.0f;
    float mixTime = 0.0f;
    int sum = 0;
    while (static_cast<float>(sum) < S) {
        const Clock::time_point runStart = Clock::now();
        PrepareImageOneFrame();
        // Read after PrepareImageOneFrame, which has just chosen the kind.
        run.kind = frame->GetKind();
        run.sum = sum;
        if (!mDoFill) {
            // DrawLines samples in thousandths of the curve. With S = 100, sum = 5 and an
            // increment of 5, the range is 50 to 100, end excluded, so the next pass starts at 100
            // without repeating a sample.
            run.lineStart = std::floor(static_cast<float>(sum) / S * 1000.0f);
            run.lineEnd = std::floor(static_cast<float>(sum + increment) / S * 1000.0f);
        }
        // The whole pass takes the ramp colour at the current time, and the clock then advances by
        // the sub-steps covered.
        if (mpPalette->mUseGradient && mpPalette->mUseGradientTiming && !mpPalette->mRamp.empty()) {
            int const length =
                std::min<int>(mpPalette->mRampLength, static_cast<int>(mpPalette->mRamp.size()));
            int const index =
                ramp_position(mpPalette->mGradientSpeed * mpPalette->mTime * mpPalette->mTimeFactor, length);
            ColorAuc const& c = mpPalette->mRamp[static_cast<std::size_t>(index)];
            run.colour[0] = c.r;
            run.colour[1] = c.g;
            run.colour[2] = c.b;
            run.colour[3] = c.a;
            mpPalette->mTime += static_cast<float>(increment);
            frame->SetColor(c.r, c.g, c.b);
        }
        // Must come before HitWeight, which reads the intensity set here.
        FadeStep(fadeStep);
        run.weight = HitWeight(S, static_cast<float>(G));

        frame->BeginFrame();
        RunRasterizer(run);

        // With a writer, the polygons went out during the run: nothing is mixed and the dirty box
        // stays empty.
        if (!mpPolygonWriter) {
            frame->SetIntensity(weight_to_intensity(run.weight));
            float const mega = seconds_since(runStart);
            fillTime += mega;
            record("timer_brush_vantu_mega", mega);
            const Clock::time_point mixStart = Clock::now();
            BoundingBox<int> const box = mDrawImageOneFrame(frame, mBlendingMode, true);
            float const mix = seconds_since(mixStart);
            mixTime += mix;
            record("timer_brush_vantu_draw_image_one_frame", mix);
            mDirtyBox.Union(box);
        }
        frame->BeginFrame();
        sum += increment;
    }
    record("timer_brush_vantu_update_paint_drawI1F", mixTime);
    record("timer_brush_vantu_update_paint_fillI1F", fillTime);

    const Clock::time_point layerStart = Clock::now();
    if (mpImage)
        mpImage->AddModifiedRect(mDirtyBox);
    record("timer_brush_vantu_update_layer", seconds_since(layerStart));

    mUseAntiAliasing = savedAntiAliasing;
    record("timer_brush_vantu_update_paint", seconds_since(paintStart));
}

// Reuses the one-frame image, clearing what it held, so it has to run after the stroke's passes
// are mixed.
void BrushVantu::DrawStrings()
{
    RenderPoints const* points = GenerateCursor();
    ImageOneFrame* frame = mpImageOneFrame;
    if (!frame || !mDrawImageOneFrame)
        return;
    frame->Clear(2);
    frame->SetColor(255, 255, 255);
    frame->SetIntensity(10000000);
    int const frameWidth = frame->GetWidth();
    float const width = static_cast<float>(std::min(mWidth, frameWidth));
    float const height = static_cast<float>(std::min(mHeight, frame->GetHeight()));
    for (int i = 0; i < points->mCount; ++i) {
        Coord2d<float> const canvas = Viewport::CanvasFromScreen(
            Coord2d<float>{points->mPoints[2 * i], points->mPoints[2 * i + 1]}, mScale, mOffset);
        float const x = canvas.x;
        float const y = canvas.y;
        // The strict bounds also reject NaN, and they keep the index inside the image; rows are
        // frameWidth apart even where the brush's own width is smaller.
        if (x > 0.0f && x < width && y > 0.0f && y < height)
            frame->DepositWeight(static_cast<int>(x) + static_cast<int>(y) * frameWidth, 100000);
    }
    mDrawImageOneFrame(frame, ImageOneFrameMixMode::NORMAL, true);
}
