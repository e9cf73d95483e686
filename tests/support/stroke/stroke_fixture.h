#pragma once

#include "support/stroke/stroke_script.h"
#include "vantu/brushes/brush.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/painter_interface.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/view/canvas.h"
#include "vantu/view/mouse.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

class ActionBrushStrokeBitmap;
class LayerManager;

namespace vz_stroke {

// Stand-in for the painting core's layer stack: one layer (the fixture's image) that is a
// bitmap layer, an editable (VECTOR) layer with a stroke view scale, or absent. With a real
// stack attached (mpStack) the layer questions go to it instead.
class FixturePainter : public BrushPainterQt
{
public:
    enum class Layer
    {
        NONE,
        BITMAP,
        VECTOR,
    };

    FixturePainter(Image* layer, Palette* palette, Gradient* gradient)
        : mpLayer(layer)
        , mpPalette(palette)
        , mpGradient(gradient)
    {}

    bool HasCurrentLayer() const override
    {
        return mpStack ? mpStack->HasCurrentLayer() : mLayer != Layer::NONE;
    }
    LayerType::Enum GetCurrentLayerType() const override
    {
        if (mpStack)
            return mpStack->GetCurrentLayerType();
        return mLayer == Layer::VECTOR ? LayerType::VECTOR : LayerType::BITMAP;
    }
    Image* GetCurrentLayerImage() override
    {
        if (mpStack)
            return mpStack->GetCurrentLayerImage();
        return mLayer == Layer::NONE ? nullptr : mpLayer;
    }
    float GetCurrentStrokeViewScale() const override
    {
        return mpStack ? mpStack->GetCurrentStrokeViewScale() : mStrokeViewScale;
    }
    Palette* GetPalette() override { return mpPalette; }
    Gradient const* GetGradient() const override { return mpGradient; }

    Layer mLayer = Layer::BITMAP;
    float mStrokeViewScale = 1.0f;
    BrushLayerStack* mpStack = nullptr; // not owned

private:
    Image* mpLayer;
    Palette* mpPalette;
    Gradient* mpGradient;
};

// Plays pointer scripts through brushes on one layer, like the canvas's main loop, without
// a window. Each pass: the window's press (BrushManager::StartDrawing), the newest position
// becomes Mouse::pos (pos_prev and moved as the canvas sets them; a pass without a sample
// brings the pointer to rest), the release (FinishDrawing while the brush draws),
// Palette::Process and BrushManager::Update. As in the canvas, a release that comes in a pass
// with the press or a held move waits for the next pass, so that this pass's update paints the
// dot or the last motion first; a script's last pass may therefore leave the release held
// until the next pass runs.
//
// To paint what the canvas paints for the same samples, play them as the canvas gets them:
// the pointer's approach as passes of their own (the generative brush's chain follows the
// pointer in every pass, from where it rests). Positions are rounded to whole pixels as the
// canvas's input does. Pen pressure is carried (GetPressure) but nothing reads it.
//
// The mixing hook given to every brush is the canvas's for a bitmap layer: mix the frame
// onto the layer (ImageOneFrame::DrawOnImage), clip the box, ImageOneFrame::Clear with the
// frame's kind; without a current layer it returns the empty box and touches nothing.
//
// With the real layer stack (UseLayerStack) the brushes paint the stack's current layer and
// the hook is the canvas's one: mix into the current layer, set the stack's dirty box to
// the clipped box, composite the touched pixels into the fixture's canvas. Each pass then
// also does what the main loop does around the brush: reset the dirty box, composite the
// modified box of a stamp brush (eraser, fill, simple brush), apply layer parameters. An
// open bitmap action (SetBitmapAction) grows by every dirty box, as the canvas's does.
class StrokeFixture : public PassRunner
{
public:
    // A transparent layer of the given size, view scale 1, offset (0, 0), all threads, a
    // palette whose basic colour is opaque white (as the core sets it up), the default
    // gradient, the pointer at rest at (0, 0).
    explicit StrokeFixture(int layerWidth = 940, int layerHeight = 740);
    ~StrokeFixture() override;

    StrokeFixture(StrokeFixture const&) = delete;
    StrokeFixture& operator=(StrokeFixture const&) = delete;

    // Set-up.
    // New layer and one-frame image of that size (transparent), re-targets every brush.
    void SetLayerSize(int width, int height);
    // View scale (screen pixels per canvas pixel) with its inverse, and offset (canvas px).
    void SetViewScale(float scale);
    void SetViewOffset(float x, float y);
    // OpenMP workers of the painting passes; 0 means all processors. Applied before every
    // pass (the setting is process-wide) and restored to all when the fixture goes.
    void SetThreadCount(int threads);
    // Registers a brush (the fixture owns it): gives it the layer, the one-frame image and
    // the mixing hook. The first brush added becomes current.
    template <class B>
    B* AddBrush(BrushId::Enum id, std::unique_ptr<B> brush)
    {
        B* raw = brush.get();
        AddBrushImpl(id, std::move(brush));
        return raw;
    }
    // The generative brush on this fixture's pointer, viewport, palette and painter.
    BrushVantu* AddVantuBrush()
    {
        return AddBrush(BrushId::VANTU,
                        std::make_unique<BrushVantu>(&mMouse, &mViewport, &mPalette, &mPainter));
    }
    void SetCurrentBrush(BrushId::Enum id);
    // Puts the pointer at rest at (x, y) (rounded) without running a pass.
    void PlaceMouse(float x, float y);
    // Switches to a real, empty layer stack over the fixture's canvas (made once; the
    // fixture owns it). Add layers of the canvas size to it before painting.
    LayerManager& UseLayerStack();
    LayerManager* GetLayerManager() { return mpLayerManager.get(); }
    // The open bitmap-stroke action (not owned; null for none) of the real stack.
    void SetBitmapAction(ActionBrushStrokeBitmap* action) { mpBitmapAction = action; }

    // Playing.
    int Play(Script const& script);
    bool RunUntilIdle(int cap, int* passes = nullptr);
    void RunIdle(int passes);
    void RunPass(PassInput const& input) override;
    bool IsDrawing() const override;

    // Results.
    // The layer as a straight-alpha ARGB32 picture (the premultiplied bytes converted).
    QImage LayerToQImage() const;
    bool WriteLayerPng(QString const& path) const;
    // Hex digest of the layer's size and bytes; equal pictures give equal text.
    QString LayerHash() const;
    static QString ImageHash(Image const& image);
    // Every cell of the one-frame image is 0 (true between passes).
    bool OneFrameIsClear() const;
    // Passes run so far, and the pressure of the latest sample.
    int GetPassCount() const { return mPassCount; }
    float GetPressure() const { return mPressure; }

    // The objects a brush is built with.
    Mouse& GetMouse() { return mMouse; }
    Viewport& GetViewport() { return mViewport; }
    Canvas& GetCanvas() { return mCanvas; }
    Palette& GetPalette() { return mPalette; }
    Gradient& GetGradient() { return mGradient; }
    Image& GetLayer() { return *mpLayer; }
    ImageOneFrame& GetImageOneFrame() { return *mpImageOneFrame; }
    BrushManager& GetBrushManager() { return mBrushManager; }
    FixturePainter& GetPainter() { return mPainter; }
    Brush* GetCurrentBrush() { return mBrushManager.mpCurrentBrush; }

    // The mixing hook the fixture gives its brushes (usable for brushes built elsewhere).
    BoundingBox<int> MixImageOneFrame(ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode,
                                      bool recomposite);

private:
    void AddBrushImpl(BrushId::Enum id, std::unique_ptr<Brush> brush);
    void ApplyThreadCount() const;
    // Points the brushes at the stack's current layer.
    void UpdateBrushTarget();
    // The window's release: FinishDrawing while the brush draws.
    void Release();

    Mouse mMouse;
    Palette mPalette;
    Gradient mGradient;
    std::unique_ptr<Image> mpLayer;
    Canvas mCanvas;
    RendererSoftware mRenderer;
    Viewport mViewport;
    std::unique_ptr<ImageOneFrame> mpImageOneFrame;
    FixturePainter mPainter;
    BrushManager mBrushManager;
    std::unique_ptr<LayerManager> mpLayerManager;
    ActionBrushStrokeBitmap* mpBitmapAction = nullptr;
    int mThreads = 0;
    int mPassCount = 0;
    float mPressure = 0.0f;
    // A release that came with a press or a held move waits for the next pass.
    bool mReleaseWaiting = false;
    // Last: the brushes point at everything above and go first.
    std::vector<std::unique_ptr<Brush>> mBrushes;
};

} // namespace vz_stroke
