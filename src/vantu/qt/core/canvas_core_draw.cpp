/*
 * Paints what lies over the canvas in a frame and picks the mouse cursor that goes with it.
 * DrawOverlays works from bottom to top, so the order of its calls decides what covers what, with
 * the editor's tools on top. On the way it calls UpdateCursor, which derives both the cursor kind
 * and the brush manager's dot flag from the brush, layer, editor and pan state. Both dereference
 * the core objects and so need the set-up done first, while the pan and zoom slots at the end
 * check for it.
 */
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

} // namespace

void CanvasCore::DrawOverlays(QPainter& painter)
{
    ScalableImage* placed = mPlacing.Get();
    if (placed)
        placed->Draw(&painter);
    // The clock starts after the placed picture is painted, so this timer covers the boundary
    // alone.
    Clock::time_point const boundaryStart = Clock::now();
    mObjects.viewport->DrawSafeBoundary(&painter);
    mPainter.GetStatistics()->Add("timer_frame_viewport_draw" + StatisticsSuffix(),
                                  seconds_since(boundaryStart));
    // Painted after the boundary so that the box stays on top of it.
    if (placed && placed->GetBoxEditor())
        placed->GetBoxEditor()->Draw(&painter);

    if (mpTimer && mpTimer->isActive() && mInput.IsPointerTracked()) {
        Clock::time_point const cursorStart = Clock::now();
        if (RenderPoints const* cursor = mObjects.brushManager->GenerateCursor()) {
            // One pixel per dot: an antialiased point at integer coordinates straddles four.
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            // A negative count becomes 0 first; cast directly, it would turn into a huge unsigned
            // number.
            std::size_t const count = static_cast<std::size_t>(std::max(cursor->mCount, 0));
            // A dot takes two coordinates and four colour bytes, and the loop ends at whichever
            // runs out first. With mCount 3 but four coordinates, i = 2 would need index 5, so two
            // dots are drawn.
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

    if (placed)
        mPlacing.DrawControls(painter);
    if (mBrushIcon.IsOn())
        mBrushIcon.DrawOverlay(painter);
    // This frame's dots are already generated, so the dot flag set here can only count for a later
    // GenerateCursor call.
    UpdateCursor();

    if (mObjects.editor->GetPath() && !mBrushIcon.IsOn() && mObjects.layerManager->IsCurrentLayerVisible() &&
        !mObjects.editor->IsCurrentToolDisabled() && mObjects.editor->GetMod() > EditorMods::NONE)
        mObjects.editor->Draw(painter);
}

// Later decisions override earlier ones: the brush, then a placed picture or editor tool, then a
// hidden layer, then a pan. A FILL brush over a hidden vector layer goes from BASIC to
// EYE_INVISIBLE_VECTOR, and with Space held it ends as MOVE.
CursorType::Enum CanvasCore::UpdateCursor()
{
    BrushManager& brushes = *mObjects.brushManager;
    Layer* layer = mObjects.layerManager->GetCurrentLayer();
    bool const visible = mObjects.layerManager->IsCurrentLayerVisible();
    bool const toolDisabled = mObjects.editor->IsCurrentToolDisabled();

    CursorType::Enum k = mOverlays.cursor ? CursorType::BASIC : CursorType::NONE;
    switch (brushes.mCurrentBrushId) {
        case BrushId::VANTU:
            k = mOverlays.cursor ? CursorType::BRUSH : CursorType::NONE;
            break;
        case BrushId::ERASER:
        case BrushId::SIMPLE:
            // The dot flag set in this switch survives only while a picture is being placed;
            // without one, the branches below assign it again.
            brushes.mShowCursor = true;
            k = CursorType::NONE;
            break;
        case BrushId::FILL:
            brushes.mShowCursor = false;
            if (visible && !toolDisabled)
                k = mOverlays.cursor ? CursorType::BUCKET : CursorType::NONE;
            break;
        default:
            break;
    }

    ScalableImage* placed = mPlacing.Get();
    BoundingBoxEditor const* placedBox = placed ? placed->GetBoxEditor() : nullptr;
    // No editor tool applies here, so the brush's kind stands unless a placed picture has a box to
    // ask.
    if (!mObjects.editor->GetPath() || mBrushIcon.IsOn() || !visible) {
        if (placed) {
            if (placedBox)
                k = placedBox->GetCursorType();
        } else {
            brushes.mShowCursor = mOverlays.dots;
        }
    } else if (placed) {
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
            brushes.mShowCursor = mOverlays.dots && !IsStrokeRepaintThreadRunning();
            k = mOverlays.cursor ? CursorType::BRUSH : CursorType::NONE;
        }
    }

    if (layer && !visible)
        k = layer->GetType() == LayerType::VECTOR ? CursorType::EYE_INVISIBLE_VECTOR
                                                  : CursorType::EYE_INVISIBLE;
    else if (k == CursorType::BASIC && !mOverlays.cursor)
        k = CursorType::NONE;

    if (mObjects.viewport->mMoving || mInput.IsSpaceKeyPressed()) {
        brushes.mShowCursor = false;
        k = CursorType::MOVE;
    }

    // The frame's cursor is left alone in icon mode or with the pointer elsewhere, but the kind is
    // still returned and the dot flag is already updated.
    if (!mBrushIcon.IsOn() && mpFrame->IsPointerOverCanvas(*this))
        mpFrame->SetCursor(*this, k);
    return k;
}

// ---- Window input ----

void CanvasCore::StartMovingViewport()
{
    // The viewport is null until the set-up, and a request that comes earlier is dropped.
    if (mObjects.viewport)
        mInput.StartPan();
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
