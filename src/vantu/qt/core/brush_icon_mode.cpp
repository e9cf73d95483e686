/*
 * Swaps the viewport between the artwork and the brush-icon canvas, and paints what surrounds the
 * icon: preview, label, colour swatches and the new-brush bar. Each DrawOverlay records where the
 * swatches lie, and PressSwatch tests later presses against those boxes. Drawing is not free of
 * side effects, as DrawOverlay may also refill the icon when its background does not suit the
 * brush's blending mode.
 */
#include "vantu/qt/core/brush_icon_mode.h"

#include "common/qt/numeric.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/draw_geometry.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QImage>
#include <QPainter>

namespace {

// The brush-icon label, built once and again only when its colour must change.
QPixmap& IconLabel()
{
    // A local static is built at the first call, not at program start, when a QPixmap could not
    // yet be made because it needs the GUI application.
    static QPixmap label;
    return label;
}
// True when the cached label was made for a white icon, so its text is black; it is not the colour
// of the text.
bool sIconLabelWhite = false;

// Straight white: alpha first, so that no channel is divided by 0.
bool IsWhite(Image::Pixel const& c)
{
    return c.a == 255 && c.r * 255 / c.a >= 255 && c.g * 255 / c.a >= 255 && c.b * 255 / c.a >= 255;
}

bool Contains(BoundingBox<int> const& box, int x, int y)
{
    return !box.IsEmpty() && x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
}

// Returns the painted square with inclusive corners, for the hit test: a swatch at x = 30 covers
// 30 to 49. Both use the same truncated position, so they agree.
BoundingBox<int> DrawSwatch(QPainter& painter, float left, float top, Qt::GlobalColor colour)
{
    int const x = to_int_truncated(left);
    int const y = to_int_truncated(top);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(colour));
    painter.drawRoundedRect(QRect(x, y, 20, 20), 2.0, 2.0, Qt::AbsoluteSize);
    painter.restore();
    return BoundingBox<int>{x, y, x + 19, y + 19};
}

} // namespace

BrushIconMode::BrushIconMode(CanvasCore& core)
    : mCore(core)
{}

// The running check is made under the lock, which is held to the end. During a re-render the call
// changes nothing and emits no signal. The icon can be drawn on even when the current layer is
// hidden; on the way back mCanDraw follows that layer's visibility again.
void BrushIconMode::Set(bool on)
{
    ThreadBase::Locker lock(mCore.GetStrokeRepaintThread());
    if (mCore.IsStrokeRepaintThreadRunning())
        return;
    CoreObjects& objects = mCore.Objects();
    mOn = on;
    objects.viewport->SetBrushIconMode(on);
    objects.viewport->SetCanvas(on ? objects.canvasIcon.get() : objects.canvas.get());
    mCore.UpdateBrushTarget();
    // The new-brush bar is the widget's; it follows DrawingBrushIconModeChanged.
    if (objects.layerManager->GetCurrentLayer())
        objects.brushManager->mCanDraw = on ? true : objects.layerManager->IsCurrentLayerVisible();
    // Directly connected slots run with the lock still held.
    emit mCore.DrawingBrushIconModeChanged(on);
}

void BrushIconMode::FillIcon(Image::Pixel colour)
{
    Image* image = mCore.Objects().canvasIcon->GetImage();
    image->Fill(colour);
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
}

bool BrushIconMode::PressSwatch(int x, int y)
{
    if (Contains(mWhiteSwatch, x, y))
        FillIcon({255, 255, 255, 255});
    else if (Contains(mBlackSwatch, x, y))
        FillIcon({0, 0, 0, 255});
    else
        return false;
    return true;
}

// Filling with the icon's own fill colour wipes the drawing but keeps the background. The fit
// comes after the request to leave the mode, as before it the viewport still shows the icon.
void BrushIconMode::Cancel()
{
    FillIcon(mCore.Objects().canvasIcon->GetImage()->GetFillColor());
    mCore.Painter().SetIsDrawingBrushIcon(false);
    mCore.Painter().GetViewport()->FitToWindow();
}

void BrushIconMode::SetSwatches(BoundingBox<int> const& white, BoundingBox<int> const& black)
{
    mWhiteSwatch = white;
    mBlackSwatch = black;
}

void BrushIconMode::DrawOverlay(QPainter& painter)
{
    CoreObjects& objects = mCore.Objects();
    Image* icon = objects.canvasIcon->GetImage();
    Image::Pixel const c = icon->GetFillColor();
    float const ox = objects.viewport->mOffset.x;
    float const oy = objects.viewport->mOffset.y;
    int const u = mIconPreviewSize;
    bool const white = IsWhite(c);
    Qt::GlobalColor const ink = white ? Qt::black : Qt::white;

    // Centred over the icon with a gap of 10 pixels: for an icon 100 wide, u = 40 and an offset of
    // (200, 150), x is 50 + 200 - 20 = 230 and y is 150 - 40 - 10 = 100.
    int const x = to_int_truncated(static_cast<float>(icon->GetWidth() / 2) + ox - static_cast<float>(u / 2));
    int const y = to_int_truncated(oy - static_cast<float>(u) - 10.0f);
    painter.save();
    painter.setPen(QPen(QColor(ink)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(x - 1, y - 1), QPoint(x + u, y + u)));
    painter.restore();

    if (mIconCanvasChanged || !mpIconPreview) {
        mIconCanvasChanged = false;
        // The QImage borrows the icon's pixels without copying them; the pixmap is finished before
        // this block ends, so nothing keeps pointing at them.
        QImage const image(reinterpret_cast<uchar const*>(icon->GetPixels()), icon->GetWidth(),
                           icon->GetHeight(), icon->GetWidth() * 4, QImage::Format_RGBA8888_Premultiplied);
        mpIconPreview.reset(new QPixmap(
            QPixmap::fromImage(image.scaled(u, u, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
    }
    painter.drawPixmap(x, y, *mpIconPreview);

    QPixmap& label = IconLabel();
    if (label.isNull() || sIconLabelWhite != white || label.width() != icon->GetWidth()) {
        label = QPixmap(icon->GetWidth(), 20);
        label.fill(Qt::transparent);
        QPainter labelPainter(&label);
        labelPainter.setPen(QColor(ink));
        labelPainter.drawText(label.rect(), Qt::AlignCenter, CanvasCore::tr("Draw brush icon here:"));
        sIconLabelWhite = white;
    }
    painter.drawPixmap(to_int_truncated(ox), to_int_truncated(oy), label);

    int const mode =
        objects.brushVantu->mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)->GetValue();
    // The plain mean of the channels decides dark or light: {200, 100, 50} gives 116, so mode 2
    // refills the icon with white while mode 1 leaves it. A refill erases what was drawn.
    int const m = (c.r + c.g + c.b) / 3;
    // The end lies before the start, so no press can hit a hidden swatch.
    BoundingBox<int> const hidden{0, 0, -2, -2};
    if (mode == 2) {
        if (m < 128)
            FillIcon(Image::Pixel{255, 255, 255, 255});
        mBlackSwatch = hidden;
        mWhiteSwatch = DrawSwatch(painter, ox, oy - 30.0f, Qt::white);
    } else if (mode == 1) {
        mBlackSwatch = DrawSwatch(painter, ox, oy - 30.0f, Qt::black);
        if (m >= 128)
            FillIcon(Image::Pixel{0, 0, 0, 255});
        mWhiteSwatch = hidden;
    } else {
        mBlackSwatch = DrawSwatch(painter, ox, oy - 30.0f, Qt::black);
        mWhiteSwatch = DrawSwatch(painter, ox + 30.0f, oy - 30.0f, Qt::white);
    }

    mCore.GetFrameInterface()->RenderBar(mCore, painter, ChildBar::NEW_BRUSH,
                                         new_brush_bar_rect(ox, oy, icon->GetWidth(), icon->GetHeight()));
}
