#pragma once

#include "common/qt/parameters.h"
#include "vantu/brushes/brush.h"
#include "vantu/brushes/strings.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/image/polygon_fill.h"

#include <exception>
#include <map>
#include <memory>
#include <vector>

class Palette;
class BrushLayerStack;
class PolygonSink;
struct BrushVantuRasterTarget;

namespace BrushVantuParameterIds {
enum Enum
{
    DO_FILL = 0,
    DO_FILL_POLYGONS = 1,
    FILL_POLYGONS_DETAIL = 2,
    FADE = 3,
    DETAIL = 4,
    OPACITY = 5,
    USE_SPLINES = 6,
    STEP = 7,
    USE_ANTI_ALIASING = 8,
    BLENDING_MODE = 9,
    DRAW_STRINGS = 10,
};
}

// The generative brush. Its particle chains (mStrings) follow the pointer every pass;
// while it draws, the paths the particles travel between two history frames are
// rasterised as lines, filled spans or filled polygons into the one-frame image, which
// the canvas's hook mixes onto the current bitmap layer, in one or more runs per pass
// (fade envelope and timed gradient advance between runs).
//
// The brush keeps one remembered parameter set per follow mode: switching the chains'
// MOUSE_FOLLOW_MODE saves the live values into the old mode's sets and loads the new
// mode's (blending mode and opacity are shared by all modes).
//
// Driven by one thread at a time (the main loop or the stroke-repaint thread); only the
// rasteriser fans out into OpenMP workers.
class BrushVantu : public Brush
{
public:
    using BrushParameters = Parameters<BrushVantuParameterIds::Enum>;
    using StringsParameters = Parameters<StringsParameterIds::Enum>;

    // Placement of sample positions: positions at or beyond this many pixels from the
    // origin (and non-finite ones) are never drawn, so that the fixed-point conversions
    // below cannot overflow.
    static constexpr float MAX_COORDINATE = 65536.0f;
    // Longest fade envelope built, in steps.
    static constexpr int MAX_FADE_STEPS = 1000;

    // Everything one rasteriser run reads; prepared by UpdatePaint, read-only for the workers.
    struct RasterRun
    {
        unsigned char colour[4] = {0, 0, 0, 0}; // the run's colour (red, green, blue, alpha)
        int kind = 2;                           // accumulation kind of the one-frame image
        int first = 0;                          // first drawn particle
        int count = 0;                          // drawn particle count (particles first .. count - 1)
        int particleStep = 1;                   // 1 with DO_FILL, else STEP
        int paletteStep = 32;                   // 3200 / count: spacing of per-particle ramp colours
        int sum = 0;                            // sub-steps of the frame drawn before this run
        int increment = 1;                      // sub-steps this run covers
        float subSteps = 100.0f;                // S
        int segments = 10;                      // G
        float lineStart = 0.0f;                 // lines: sample range of the segment, in 1/1000
        float lineEnd = 1000.0f;
        float weight = 0.0f; // the run's hit weight
        bool doFill = true;
        bool doFillPolygons = false;
        bool antiAliasing = true;
        bool ribbon = false;            // follow mode RIBBON (per-particle colour order)
        bool perParticleColour = false; // gradient without timing
    };

    BrushVantu(Mouse const* mouse, Viewport* viewport, Palette* palette, BrushLayerStack* painter);
    ~BrushVantu() override;

    void StartDrawing() override;
    // Requests the fade-out; the brush draws on until it has faded (or at once stops
    // painting when there is nothing to fade out).
    void FinishDrawing() override;
    void Update() override;
    void Draw() override;
    // The chain as single pixels (frame 1, screen pixels), black over light view pixels,
    // white elsewhere.
    RenderPoints* GenerateCursor() override;
    void IncreaseBrushSize() override;
    void DecreaseBrushSize() override;
    // Fill with polygons on, at the detail clamped into its parameter's range; each of the
    // three parameters tells its listeners. Thread idle or its mutex held.
    void SwitchOnPolygonFill(int detail);
    // Renders one frame of the stroke in runs of sub-steps.
    virtual void UpdatePaint();

    // Parameters and follow modes.
    void ApplyParameters();
    void SaveParametersSnapshot();
    // The live values back to the snapshot's, exactly.
    void RestoreParametersSnapshot();
    void CreateFollowModeParameters(StringsMouseFollowMode::Enum mode);
    void OnMouseFollowModeChanged(ParameterEnum* parameter);
    // The follow mode whose sets are loaded.
    StringsMouseFollowMode::Enum GetRememberedFollowMode() const { return mRememberedFollowMode; }

    // Fill polygons per particle path and frame, times the drawn particles, at a
    // FILL_POLYGONS_DETAIL value (negative: the parameter's value). Reads the settings
    // without changing any member, so the GUI thread may ask while a repaint paints.
    int PolygonsPerPoint(int detail) const;
    // The names other callers use; all count the same.
    int PolygonsPerPoint(int detail, bool /*forSvg*/) const { return PolygonsPerPoint(detail); }
    int PolygonsPerPointCurrent(int detail = -1) const { return PolygonsPerPoint(detail); }
    int PolygonsPerPointForFill(int detail) const { return PolygonsPerPoint(detail); }
    int PolygonsPerPointForSvg(int detail) const { return PolygonsPerPoint(detail); }

    // Frame update pieces.
    void SubStepPlan(float* subSteps, int* segments) const;
    void ComputeSubStepIncrement(float subSteps);
    int DrawnParticleCount() const;
    int FirstDrawnParticle() const;
    float HitWeight(float subSteps, float segments) const;
    void PrepareImageOneFrame();
    void FadeStep(float step);
    void DrawStrings();

    // Rasteriser: runs RasterizeCurves on all workers (kind 2) or one (other kinds).
    void RunRasterizer(RasterRun const& run);
    // The body every worker runs.
    void RasterizeCurves(RasterRun const& run);

    // Raster primitives of the rasteriser, exposed so that their exact deposits can be
    // checked. Positions out of the frame are skipped, or folded into the drawing area
    // when the frame tiles and the area is not empty.
    // A 2 × 2 splat of a sample at (x32, y32) in 1/32 pixel.
    static void DepositSplat(ImageOneFrame* frame, int kind, unsigned char const* rgb, int x32, int y32);
    // G samples of a span from (x, y) stepping (dx, dy), in 1/16384 pixel: weight 1 per
    // pixel, or 2 × 2 splats with anti-aliasing. Unchecked (checked false) needs every
    // sample's pixels inside the frame.
    static void DepositSpan(ImageOneFrame* frame, int kind, unsigned char const* rgb, bool antiAliasing,
                            int x, int y, int dx, int dy, int segments, bool checked);

    // Members after the base, as the rest of the core reads them.
    Strings mStrings;
    Palette* mpPalette;
    BrushLayerStack* mpPainter; // the layer stack's seam; may be null (no current layer)
    bool mDoFill = true;
    bool mDoFillPolygons = false;
    int mFillPolygonsDetail = 1;
    float mFade = 1.0f;
    float mFadeFactor = 0.0f;
    float mFadeIntensity = 0.0f;
    int mFadeIndex = 0;
    int mFadeLength = 0;
    int mDetail = 1;
    float mOpacity = 0.3f;
    bool mUseSplines = true;
    int mStep = 1;
    bool mUseAntiAliasing = true;
    ImageOneFrameMixMode::Enum mBlendingMode = ImageOneFrameMixMode::NORMAL;
    int mSubStepIncrement = 0;
    bool mFinishRequested = false;
    bool mDrawStrings = false;
    bool mHighQuality = true;
    float mStrokeScale = 1.0f;
    PolygonSink* mpPolygonWriter = nullptr; // set for an SVG export; the re-render deletes it
    int mLowQualitySubSteps = 40;
    int mLowQualitySegments = 2;
    // Non-zero: Update neither applies the parameters nor reads the strings' ones; the
    // caller did both under its lock.
    int mParameterHold = 0;

    BrushParameters mParameters;
    BrushParameters mParametersSnapshot;
    StringsParameters mStringsParametersSnapshot;
    std::map<StringsMouseFollowMode::Enum, std::unique_ptr<BrushParameters>> mFollowModeParameters;
    std::map<StringsMouseFollowMode::Enum, std::unique_ptr<StringsParameters>> mFollowModeStringsParameters;

private:
    // What the sub-step plan and the particle count depend on.
    struct PlanSettings
    {
        bool doFill;
        bool doFillPolygons;
        int fillPolygonsDetail;
        int detail;
        bool highQuality;
        int lowQualitySubSteps;
        int lowQualitySegments;
    };
    static void SubStepPlanFor(PlanSettings const& settings, float* subSteps, int* segments);
    static int DrawnParticleCountFor(int partNum, bool doFill, bool ribbon);
    PlanSettings CurrentPlanSettings() const;
    bool IsRibbon() const { return mStrings.mMouseFollowMode == StringsMouseFollowMode::RIBBON; }

    // One particle's share of a run: x, y its control points, px, py its predecessor's.
    void DrawLines(BrushVantuRasterTarget const& target, RasterRun const& run, unsigned char const* rgb,
                   float const* x, float const* y) const;
    void DrawSpans(BrushVantuRasterTarget const& target, RasterRun const& run, unsigned char const* rgb,
                   float const* x, float const* y, float const* px, float const* py) const;
    void DrawPolygons(BrushVantuRasterTarget const& target, RasterRun const& run, unsigned char const* rgb,
                      float const* x, float const* y, float const* px, float const* py,
                      PolygonTilePtr* tile) const;

    StringsMouseFollowMode::Enum mRememberedFollowMode = StringsMouseFollowMode::VANTU;
    bool mFollowModeKnown = false;
    // One polygon tile per rasteriser worker, made when polygons are first drawn.
    std::vector<PolygonTilePtr> mPolygonTiles;
    // The first exception of a polygon writer inside the workers, rethrown after them.
    mutable std::exception_ptr mRasterError;
};
