#include "vantu/qt/core/canvas_core.h"

#include "common/qt/elapsed.h"
#include "common/qt/numeric.h"
#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/draw_geometry.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QImage>
#include <QPainter>
#include <QTabletEvent>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

using Clock = std::chrono::system_clock;

// Wheel notches not yet turned into zoom steps; GUI thread only.
int sWheelAccumulator = 0;

// The brush-icon label, built once and again only when its colour must change.
QPixmap& IconLabel()
{
    static QPixmap label;
    return label;
}
bool sIconLabelWhite = false;

// Straight white: alpha first, so that no channel is divided by 0.
bool IsWhite(Image::Pixel const& c)
{
    return c.a == 255 && c.r * 255 / c.a >= 255 && c.g * 255 / c.a >= 255 && c.b * 255 / c.a >= 255;
}

void FillIcon(Image* image, Image::Pixel colour)
{
    image->Fill(colour);
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
}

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

void CanvasCore::RepaintChangedEditedStroke()
{
    if (!mObjects.editor || !mObjects.editor->GetPath() || mIsDrawingBrushIcon ||
        !mObjects.layerManager->IsCurrentLayerVisible())
        return;
    BoundingBoxEditor* strokeBox = mObjects.editor->GetStrokeBoxEditor();
    BoundingBoxEditor* stringBox = mObjects.editor->GetStringBoxEditor();
    bool const changed = mObjects.editor->IsPathChanged() || (strokeBox && strokeBox->mChanged) ||
                         (stringBox && stringBox->mChanged);
    if (!changed)
        return;
    CreateActionAfterRepaint(false);
    CopyPaintParametersToEditorPath();
    RepaintEditorVantuStroke(false, nullptr, -1);
    CreateActionAfterRepaint(true);
    mObjects.editor->SetPathChanged(false);
    if (strokeBox)
        strokeBox->mChanged = false;
    if (stringBox)
        stringBox->mChanged = false;
}

void CanvasCore::CopyPaintParametersToEditorPath()
{
    if (!mObjects.layerManager)
        return;
    LayerEditable* layer = dynamic_cast<LayerEditable*>(mObjects.layerManager->GetCurrentLayer());
    if (!layer || !layer->mpPath)
        return;
    EditorPath* path = layer->mpPath.get();
    ColorAuc const basic = mObjects.palette->GetBasicColorToDraw();
    path->mPaintParams.CopyValuesFrom(
        mObjects.brushVantu->mParameters, mObjects.brushVantu->mStrings.mParameters, *GetGradient(),
        QColor(basic.r, basic.g, basic.b, basic.a),
        mObjects.palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue());
    emit EditorPathPaintParamsChanged(path);
}

void CanvasCore::DrawOverlays(QPainter& painter)
{
    if (mpScalableImage)
        mpScalableImage->Draw(&painter);
    Clock::time_point const boundaryStart = Clock::now();
    mObjects.viewport->DrawSafeBoundary(&painter);
    mpStatistics->Add("timer_frame_viewport_draw" + Suffix(), seconds_since(boundaryStart));
    if (mpScalableImage && mpScalableImage->GetBoxEditor())
        mpScalableImage->GetBoxEditor()->Draw(&painter);

    if (mpTimer && mpTimer->isActive()) {
        Clock::time_point const cursorStart = Clock::now();
        if (RenderPoints const* cursor = mObjects.brushManager->GenerateCursor()) {
            // One pixel per dot: an antialiased point at integer coordinates straddles four.
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            std::size_t const count = static_cast<std::size_t>(std::max(cursor->mCount, 0));
            for (std::size_t i = 0;
                 i < count && 2 * i + 1 < cursor->mPoints.size() && 4 * i + 3 < cursor->mColors.size(); ++i) {
                unsigned char const* c = &cursor->mColors[4 * i];
                painter.setPen(QPen(QColor(c[0], c[1], c[2], c[3]), 1.0));
                painter.drawPoint(QPoint(to_int_truncated(cursor->mPoints[2 * i]),
                                         to_int_truncated(cursor->mPoints[2 * i + 1])));
            }
            painter.restore();
        }
        Singleton<StatisticsBunch>::GetInstance()->Add("timer_render_cursor", seconds_since(cursorStart));
    }

    if (mpScalableImage)
        PlaceScalableImageControls(painter);
    if (mIsDrawingBrushIcon)
        DrawBrushIconOverlay(painter);
    UpdateCursor();

    if (mObjects.editor->GetPath() && !mIsDrawingBrushIcon &&
        mObjects.layerManager->IsCurrentLayerVisible() && !mObjects.editor->IsCurrentToolDisabled() &&
        mObjects.editor->GetMod() > EditorMods::NONE)
        mObjects.editor->Draw(painter);
}

void CanvasCore::PlaceScalableImageControls(QPainter& painter)
{
    if (!mpScalableImage)
        return;
    QRect const bar = placing_bar_rect(mpScalableImage->GetBoundingBox(), mObjects.viewport->mScale,
                                       mObjects.viewport->mOffset.x, mObjects.viewport->mOffset.y);
    mpFrame->RenderBar(*this, painter, ChildBar::PLACING, bar);
}

void CanvasCore::DrawBrushIconOverlay(QPainter& painter)
{
    Image* icon = mObjects.canvasIcon->GetImage();
    Image::Pixel const c = icon->GetFillColor();
    float const ox = mObjects.viewport->mOffset.x;
    float const oy = mObjects.viewport->mOffset.y;
    int const u = mIconPreviewSize;
    bool const white = IsWhite(c);
    Qt::GlobalColor const ink = white ? Qt::black : Qt::white;

    int const x = to_int_truncated(static_cast<float>(icon->GetWidth() / 2) + ox - static_cast<float>(u / 2));
    int const y = to_int_truncated(oy - static_cast<float>(u) - 10.0f);
    painter.save();
    painter.setPen(QPen(QColor(ink)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(x - 1, y - 1), QPoint(x + u, y + u)));
    painter.restore();

    if (mIconCanvasChanged || !mpIconPreview) {
        mIconCanvasChanged = false;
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
        labelPainter.drawText(label.rect(), Qt::AlignCenter, tr("Draw brush icon here:"));
        sIconLabelWhite = white;
    }
    painter.drawPixmap(to_int_truncated(ox), to_int_truncated(oy), label);

    int const mode =
        mObjects.brushVantu->mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)->GetValue();
    int const m = (c.r + c.g + c.b) / 3;
    BoundingBox<int> const hidden{0, 0, -2, -2};
    if (mode == 2) {
        if (m < 128)
            FillIcon(icon, Image::Pixel{255, 255, 255, 255});
        mBlackSwatch = hidden;
        mWhiteSwatch = DrawSwatch(painter, ox, oy - 30.0f, Qt::white);
    } else if (mode == 1) {
        mBlackSwatch = DrawSwatch(painter, ox, oy - 30.0f, Qt::black);
        if (m >= 128)
            FillIcon(icon, Image::Pixel{0, 0, 0, 255});
        mWhiteSwatch = hidden;
    } else {
        mBlackSwatch = DrawSwatch(painter, ox, oy - 30.0f, Qt::black);
        mWhiteSwatch = DrawSwatch(painter, ox + 30.0f, oy - 30.0f, Qt::white);
    }

    mpFrame->RenderBar(*this, painter, ChildBar::NEW_BRUSH,
                       new_brush_bar_rect(ox, oy, icon->GetWidth(), icon->GetHeight()));
}

CursorType::Enum CanvasCore::UpdateCursor()
{
    BrushManager& brushes = *mObjects.brushManager;
    Layer* layer = mObjects.layerManager->GetCurrentLayer();
    bool const visible = mObjects.layerManager->IsCurrentLayerVisible();
    bool const toolDisabled = mObjects.editor->IsCurrentToolDisabled();

    CursorType::Enum k = mShowCursor ? CursorType::BASIC : CursorType::NONE;
    switch (brushes.mCurrentBrushId) {
        case BrushId::VANTU:
            k = mShowCursor ? CursorType::BRUSH : CursorType::NONE;
            break;
        case BrushId::ERASER:
        case BrushId::SIMPLE:
            brushes.mShowCursor = true;
            k = CursorType::NONE;
            break;
        case BrushId::FILL:
            brushes.mShowCursor = false;
            if (visible && !toolDisabled)
                k = mShowCursor ? CursorType::BUCKET : CursorType::NONE;
            break;
        default:
            break;
    }

    BoundingBoxEditor const* placedBox = mpScalableImage ? mpScalableImage->GetBoxEditor() : nullptr;
    if (!mObjects.editor->GetPath() || mIsDrawingBrushIcon || !visible) {
        if (mpScalableImage) {
            if (placedBox)
                k = placedBox->GetCursorType();
        } else {
            brushes.mShowCursor = mShowDots;
        }
    } else if (mpScalableImage) {
        if (placedBox)
            k = placedBox->GetCursorType();
    } else {
        if (toolDisabled) {
            brushes.mShowCursor = false;
            k = CursorType::BASIC_DISABLED;
        } else if (mObjects.editor->GetMod() > EditorMods::NONE) {
            k = mObjects.editor->GetCursorType();
            brushes.mShowCursor = false;
        } else {
            brushes.mShowCursor = mShowDots && !IsStrokeRepaintThreadRunning();
            k = mShowCursor ? CursorType::BRUSH : CursorType::NONE;
        }
    }

    if (layer && !visible)
        k = layer->GetType() == LayerType::VECTOR ? CursorType::EYE_INVISIBLE_VECTOR
                                                  : CursorType::EYE_INVISIBLE;
    else if (k == CursorType::BASIC && !mShowCursor)
        k = CursorType::NONE;

    if (mObjects.viewport->mMoving || mSpaceKeyPressed) {
        brushes.mShowCursor = false;
        k = CursorType::MOVE;
    }

    if (!mIsDrawingBrushIcon && mpFrame->IsPointerOverCanvas(*this))
        mpFrame->SetCursor(*this, k);
    return k;
}

// ---- Window input ----

void CanvasCore::WheelEvent(QWheelEvent const& event)
{
    if (event.modifiers() & ~Qt::KeyboardModifiers(Qt::AltModifier))
        return;
    // With Alt held X11 may turn the notch horizontal: the larger component counts.
    QPoint const delta = event.angleDelta();
    sWheelAccumulator += std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    int const steps = sWheelAccumulator / 120;
    if (steps != 0) {
        mObjects.viewport->ZoomSteps(-steps);
        sWheelAccumulator = 0;
    }
}

void CanvasCore::ParkTabletEvent(QTabletEvent const& event)
{
    DelayedEvent* holder = nullptr;
    switch (event.type()) {
        case QEvent::TabletMove:
            holder = &mEvents.mTabletMove;
            break;
        case QEvent::TabletPress:
            holder = &mEvents.mTabletPress;
            break;
        case QEvent::TabletRelease:
            holder = &mEvents.mTabletRelease;
            break;
        default:
            return;
    }
    // Built anew: a copied QTabletEvent shares its private data and frees it twice.
    std::shared_ptr<QTabletEvent const> const copy = std::make_shared<QTabletEvent const>(
        event.type(), event.posF(), event.globalPosF(), event.deviceType(), event.pointerType(),
        event.pressure(), event.xTilt(), event.yTilt(), event.tangentialPressure(), event.rotation(),
        event.z(), event.modifiers(), event.uniqueId(), event.button(), event.buttons());
    holder->Add([this, copy] { mpWacomController->TabletEvent(*copy); });

    // The pen is the pointer as well: the event stays accepted, so Qt adds no mouse events.
    if (event.type() == QEvent::TabletMove) {
        ParkMouseMove(qRound(event.posF().x()), qRound(event.posF().y()));
        mTabletMoveParkedAt = mMoveParkedAt;
    } else if (event.type() == QEvent::TabletPress) {
        ParkMousePress(QMouseEvent(QEvent::MouseButtonPress, event.posF(), event.globalPosF(), event.button(),
                                   event.buttons(), event.modifiers()));
    } else {
        ParkMouseRelease(qRound(event.posF().x()), qRound(event.posF().y()));
        mTabletReleaseParkedAt = mReleaseParkedAt;
    }
}

void CanvasCore::KeyPressEvent(QKeyEvent const& event)
{
    emit EventPressFromGlWidgetChanged(event);
}

void CanvasCore::KeyReleaseEvent(QKeyEvent const& event)
{
    emit EventReleaseFromGlWidgetChanged(event);
}

void CanvasCore::SetSpaceKeyPressed(bool pressed)
{
    if (mObjects.viewport) {
        if (pressed && !mObjects.viewport->mMoving && mMouseGui.button_pressed == 1)
            StartMovingViewport();
        else if (!pressed && mObjects.viewport->mMoving)
            mObjects.viewport->EndMoving();
    }
    mSpaceKeyPressed = pressed;
}

void CanvasCore::StartMovingViewport()
{
    if (mObjects.viewport)
        StartPan();
}

void CanvasCore::EndMovingViewport()
{
    if (mObjects.viewport)
        mObjects.viewport->EndMoving();
}

void CanvasCore::Zoom100()
{
    if (mObjects.viewport)
        mObjects.viewport->Zoom100();
}
