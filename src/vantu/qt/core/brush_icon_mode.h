#pragma once

#include "vantu/image/bounding_box.h"
#include "vantu/image/image.h"

#include <QPixmap>

#include <memory>

class CanvasCore;
class QPainter;

// Brush-icon mode: the brushes paint on the icon canvas, shown unscaled above the new-brush
// bar with two background swatches and a scaled preview. GUI thread.
class BrushIconMode
{
public:
    explicit BrushIconMode(CanvasCore& core);

    BrushIconMode(BrushIconMode const&) = delete;
    BrushIconMode& operator=(BrushIconMode const&) = delete;

    bool IsOn() const { return mOn; }
    // Switches the view, the brushes' target and the brushes' drawing permission; nothing
    // while the repaint thread runs.
    void Set(bool on);
    // The whole icon canvas in one colour, marked modified.
    void FillIcon(Image::Pixel colour);
    // A press on a swatch fills the icon with its colour; false when the press missed both.
    bool PressSwatch(int x, int y);
    // The new-brush bar's Cancel: the icon cleared, the mode left, the view fitted.
    void Cancel();

    // The overlay drawn over the window: the icon's frame and preview, its label, the
    // swatches (laid out here) and the new-brush bar.
    void DrawOverlay(QPainter& painter);
    // Screen rectangles of the two swatches; empty until the overlay lays them out.
    void SetSwatches(BoundingBox<int> const& white, BoundingBox<int> const& black);
    BoundingBox<int> const& GetWhiteSwatch() const { return mWhiteSwatch; }
    BoundingBox<int> const& GetBlackSwatch() const { return mBlackSwatch; }
    // Set by the icon canvas's modified listener, cleared by the overlay.
    bool IsIconCanvasChanged() const { return mIconCanvasChanged; }
    void SetIconCanvasChanged(bool changed) { mIconCanvasChanged = changed; }

private:
    CanvasCore& mCore;
    bool mOn = false;
    BoundingBox<int> mWhiteSwatch{0, 0, -1, -1};
    BoundingBox<int> mBlackSwatch{0, 0, -1, -1};
    bool mIconCanvasChanged = false;
    // The overlay's scaled preview of the icon canvas and its side.
    std::unique_ptr<QPixmap> mpIconPreview;
    int mIconPreviewSize = 60;
};
