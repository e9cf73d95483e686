#pragma once

#include "common/qt/callbacks.h"
#include "common/qt/delayed_events.h"
#include "common/qt/qmutex_log.h"
#include "vantu/image/bounding_box.h"
#include "vantu/image/color.h"
#include "vantu/image/coord2d.h"

#include <QColor>

#include <functional>
#include <vector>

class Canvas;
class Image;
class QPainter;
class Renderer;

// The view of the canvas on screen and its picture.
//
//   screen position = (canvas position + mOffset) * mScale
//   canvas position = screen position * mInverseScale - mOffset
//
// Update copies what changed on the canvas since the last update into the view picture
// (mpViewportImage, one pixel per window pixel, buffer-sized), scaled to the zoom, over a
// grey background; the drawing code uploads the picture's modified box through
// UploadModified. The zoom steps through twelve fixed levels.
//
// Requests that change the view from outside (SetScale, SetScaleVectorPos, ZoomIn,
// ZoomOut, Center, FitToWindow) are parked, only the newest of each kind, and carried out
// at the start of the next Update. Panning, brush-icon mode and the safe-boundary settings
// act at once.
//
// "ViewportMutex" guards the view picture and the state Update reads: Update holds it for
// its whole run (it also runs on the stroke-repaint thread), and so do the operations
// that change that state. It comes last in the lock order. The public fields are read
// without the lock by the code that runs the brushes and editors.
class Viewport
{
public:
    using UploadFunction = std::function<void(Image const& image, BoundingBox<int> const& box)>;

    // The canvas and the renderer must outlive the viewport. The buffers are sized once
    // from the renderer's screen; the view starts at scale 1, offset (0, 0).
    // Throws std::bad_alloc when the buffers cannot be had.
    Viewport(Canvas* canvas, Renderer* renderer);
    virtual ~Viewport();

    Viewport(Viewport const&) = delete;
    Viewport& operator=(Viewport const&) = delete;

    // One update of the view picture: window size, parked requests, then the copy of the
    // canvas's modified box (or of everything after a view change); resets the canvas
    // image's modified state.
    void Update();

    // For the drawing code: under the lock, when the view picture was modified, calls
    // upload with it and its modified box, then resets that box. Returns whether it ran.
    // When upload throws the box stays for the next call.
    bool UploadModified(UploadFunction const& upload);

    // Parked requests.
    void SetScale(float scale);
    void SetScaleVectorPos(int index);
    // Puts the view at once at the offset and at the scale as given, between the zoom
    // levels too (a recorded view); requests parked before it still run at the next Update.
    void SetView(Coord2d<float> offset, float scale);
    void ZoomIn();
    void ZoomOut();
    void Center();
    void FitToWindow();

    // Wheel notches: adds the steps at once (negative zooms in) and parks a zoom request.
    void ZoomSteps(int steps);
    void Zoom100();
    // The new size itself is read from the renderer by the next update.
    void OnWindowResized(int width, int height);
    // Pans by the pointer's movement, keeping the canvas's left edge left of three
    // quarters of the window and its right edge right of one quarter (likewise in y).
    void Move(int x, int y, int previousX, int previousY);
    void StartMoving();
    // Marks the whole canvas modified, so that the next update recopies it finely.
    void EndMoving();
    // Brush-icon mode shows the (icon) canvas unscaled and centred and ignores zoom
    // requests other than to 1. Leaving it restores the scale and offset kept on entry
    // (the offset in whole pixels).
    void SetBrushIconMode(bool on);
    void SetCanvas(Canvas* canvas);
    void SetShowSafeBoundary(bool show);
    // Group "safe_boundary": "color" (an invalid name keeps #666666), "opacity" (percent,
    // the overlay's alpha is 1 - opacity / 100) and "visible".
    void LoadSettings();

    void AddOnScaleChanged(std::function<void(float)> listener, bool callNow);
    void AddOnShowSafeBoundaryChanged(std::function<void(bool)> listener, bool callNow);
    void AddOnMovingChanged(std::function<void()> listener, bool callNow);

    // The canvas position under a screen position, for a view of that scale and offset
    // (the view's own, or one fixed on a brush or a path). Float throughout: the strokes'
    // bytes depend on this order of operations.
    static Coord2d<float> CanvasFromScreen(Coord2d<float> screen, float scale, Coord2d<float> offset)
    {
        return Coord2d<float>{screen.x / scale - offset.x, screen.y / scale - offset.y};
    }
    Coord2d<float> CanvasFromScreen(Coord2d<float> screen) const
    {
        return CanvasFromScreen(screen, mScale, mOffset);
    }

    // Width and height of the canvas shown.
    Coord2d<int> GetCanvasSize() const;
    int GetSafeBoundary() const;
    Canvas* GetCanvas() const { return mpCanvas; }

    // Paints the safe-boundary overlay in window coordinates: the four margin bands in the
    // overlay colour (or, with the overlay hidden, in opaque background grey) and the
    // outline of the artwork rectangle.
    void DrawSafeBoundary(QPainter* painter) const;

    // Index of the zoom level for a scale: exact levels give their own index, a scale
    // between two levels the larger one; above 4 the first, below 0.1 the last.
    int GetScaleVectorPos(float scale) const;

    Coord2d<int> GetBufferSize() const { return Coord2d<int>{mBufferWidth, mBufferHeight}; }
    // The window size as last seen by Update, never larger than the buffer.
    Coord2d<int> GetWindowSize() const { return Coord2d<int>{mWindowWidth, mWindowHeight}; }
    int GetPreviousZoomIndex() const { return mPreviousZoomIndex; }
    bool IsBrushIconMode() const { return mIconMode; }
    bool GetShowSafeBoundary() const { return mShowSafeBoundary; }
    QColor GetSafeBoundaryColor() const { return mSafeBoundaryColor; }
    ColorAucP GetBackgroundColor() const { return mBackgroundColor; }

    // Owned; buffer-sized. Written by Update only; read by the drawing code through
    // UploadModified and sampled by the brush cursors.
    Image* mpViewportImage = nullptr;
    Coord2d<float> mOffset{0.0f, 0.0f}; // canvas pixels
    bool mMoving = false;
    float mScale = 1.0f;
    float mInverseScale = 1.0f;
    std::vector<float> mZoomLevels; // largest first
    int mZoomIndex = 4;

private:
    // The parked requests, one slot per kind.
    struct Events
    {
        DelayedEvent setScaleVectorPos;
        DelayedEvent setScale;
        DelayedEvent zoomIn;
        DelayedEvent zoomOut;
        DelayedEvent center;
        DelayedEvent fitToWindow;
    };

    void DoSetScale(float scale);
    void DoSetScaleVectorPos(int index);
    void ApplyScaleIndex();
    void AdjustOffset(bool centre);
    void LimitOffset();
    void DoFitToWindow();
    void AddWindowDirtyBox(BoundingBox<int> const& box);
    void RedrawWindow(BoundingBox<int> const& box);
    // Window box where canvas pixels lie at the current scale and offset.
    BoundingBox<int> CanvasWindowBox() const;
    // Each fills box, a non-empty part of the window box area where canvas pixels lie.
    void CopyCanvasOneToOne(BoundingBox<int> const& area, BoundingBox<int> const& box);
    void CopyCanvasMagnified(BoundingBox<int> const& area, BoundingBox<int> const& box);
    void CopyCanvasMinified(BoundingBox<int> const& area, BoundingBox<int> const& box);
    void CopyIconCanvas();

    Image* mpBackgroundImage = nullptr; // owned
    Canvas* mpCanvas;
    Renderer* mpRenderer;
    int mBufferWidth = 0;
    int mBufferHeight = 0;
    int mMaxTextureSize = 0;
    int mWindowWidth = 0;
    int mWindowHeight = 0;
    BoundingBox<int> mDirtyBox;
    bool mFullRedraw = true;
    BoundingBox<int> mWindowDirtyBox;
    bool mIconMode = false;
    int mPreviousZoomIndex = 4;
    int mPendingZoomSteps = 0;
    Callbacks<float> mOnScaleChanged;
    Callbacks<> mOnMovingChanged;
    Callbacks<bool> mOnShowSafeBoundaryChanged;
    bool mShowSafeBoundary = false;
    QColor mSafeBoundaryColor;
    ColorAucP mBackgroundColor{110, 110, 110, 255};
    mutable QMutexLog mMutex;
    Events mEvents;

    // The view kept on entering brush-icon mode.
    bool mIconKept = false;
    float mIconKeptScale = 1.0f;
    Coord2d<int> mIconKeptOffset{0, 0};
};
