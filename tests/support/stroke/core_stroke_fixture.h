#pragma once

#include "support/headless_core.h"
#include "support/stroke/stroke_script.h"
#include "vantu/brushes/gradient.h"
#include "vantu/image/coord2d.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/view/renderer_software.h"

#include <QImage>
#include <QString>

#include <memory>

class Actions;
class Image;
class LayerManager;

namespace vz_stroke {

// Plays pointer scripts through the whole painting core, without a window: the core is set
// up for a canvas size on a software renderer (no frame drawn), with the main window's
// gradient callbacks installed. Each pass parks the window's samples as the canvas widget's
// handlers do, in the order a window gets them (press, the newest position as one move, the
// release; the move parker keeps only the newest), hands the newest sample's pen pressure to the tablet controller
// as its last pressure, then runs one main-loop pass through the repaint entry.
//
// Script positions are window pixels; ScreenFromCanvas aims them at canvas pixels.
//
// It also plays the controls panel's part on every current-layer change: the editor edits
// the current editable layer's stroke (Editor::SetPath with its two box editors), or none.
class CoreStrokeFixture : public PassRunner
{
public:
    // The core for a canvasWidth × canvasHeight canvas with a safe boundary of that many
    // pixels (the default artwork: 940 × 740, 70), in a window of the given size on a screen
    // as large, then two idle passes, which run the set-up's queued strings resets and its
    // deferred fit of the view. The first artwork: a transparent layer (current, on top)
    // over an opaque black one.
    explicit CoreStrokeFixture(int canvasWidth = 940, int canvasHeight = 740, int safeBoundary = 70,
                               int windowWidth = 1024, int windowHeight = 768);
    ~CoreStrokeFixture() override;

    CoreStrokeFixture(CoreStrokeFixture const&) = delete;
    CoreStrokeFixture& operator=(CoreStrokeFixture const&) = delete;

    // OpenMP workers of the painting passes; 0 means all processors. Applied before every
    // pass (the setting is process-wide) and restored to all when the fixture goes.
    void SetThreadCount(int threads);
    // Parks a view scale request and runs one idle pass, which carries it out.
    void SetViewScale(float scale);
    // The window position of a canvas position under the current view.
    Coord2d<float> ScreenFromCanvas(float x, float y) const;
    // Parks a move to the window position (rounded) and runs one pass, as a pointer
    // approaching a stroke's start does.
    void HoverTo(float x, float y);

    // Playing.
    int Play(Script const& script);
    // Idle passes while the current brush draws, then while its stroke's undo step is still
    // pending (it is added in the pass after the brush stopped). False when cap passes did
    // not suffice.
    bool RunUntilIdle(int cap, int* passes = nullptr);
    void RunIdle(int passes);
    void RunPass(PassInput const& input) override;
    bool IsDrawing() const override;
    // A stroke's undo step waits to be completed.
    bool IsStrokePending() const;

    // Results. Pictures are straight-alpha ARGB32 (the premultiplied bytes converted).
    QImage LayerToQImage() const;
    QImage CanvasToQImage() const;
    bool WriteLayerPng(QString const& path) const;
    bool WriteCanvasPng(QString const& path) const;
    // Hex digests of size and bytes; equal pictures give equal text.
    QString LayerHash() const;
    QString CanvasHash() const;
    // The undo history.
    Actions& GetHistory();

    CanvasCore& GetCore() { return *mHeadless; }
    LayerManager& GetLayerManager();
    RendererSoftware& GetRenderer() { return mHeadless.mRenderer; }
    Gradient& GetGradient() { return mHeadless.mGradient; }
    int GetPassCount() const { return mPassCount; }
    Image* GetCurrentLayerImage() const;

private:
    void ApplyThreadCount() const;
    void FollowCurrentLayer();

    vz_test::HeadlessCore mHeadless;
    int mThreads = 0;
    int mPassCount = 0;
};

// Parks one pass's input as the canvas widget's handlers do, through the core's event entry
// points with the window positions unrounded: the press, the newest position as one move,
// the release (the parkers keep only the newest; the pass runs them in their order), and
// the newest sample's pen pressure as the tablet controller's last pressure.
void park_pass_input(CanvasCore& core, PassInput const& input);

// The controls panel's part on a current-layer change: the editor edits the current editable
// layer's stroke, with its two box editors, or none.
void edit_current_stroke(CanvasCore& core);

// Digest and picture helpers shared with the tests.
QImage ImageToQImage(Image const& image);

} // namespace vz_stroke
