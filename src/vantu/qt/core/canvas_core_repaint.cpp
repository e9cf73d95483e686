// The canvas's side of the stroke re-render (its signals' slots, re-rendering every editable
// layer) and the commands of the new-brush bar and the strings switch.
#include "vantu/qt/core/canvas_core.h"

#include "common/qt/message_box.h"
#include "common/qt/scoped_guard.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/processing_ui.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <cstring>
#include <new>

namespace {

// Whether the brush renders with polygon fill and whether an SVG writer is attached. The
// worker detaches the writer under the thread's mutex at the end of its pass.
struct FillState
{
    bool fillPolygons = false;
    bool exporting = false;
};

FillState fill_state(BrushVantu const* brush, ThreadBase* thread)
{
    ThreadBase::Locker lock(thread);
    return FillState{brush->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS)->GetValue(),
                     brush->mpPolygonWriter != nullptr};
}

// Fill polygons of one stroke point, counted for the SVG export while a writer is attached.
int polygons_per_point(BrushVantu const* brush, bool exporting)
{
    return brush->PolygonsPerPoint(-1, exporting);
}

} // namespace

void CanvasCore::ConnectStrokeRepaintThread()
{
    StrokeRepaintThread* thread = mpStrokeRepaintThread.get();
    if (!thread)
        return;
    // Emitted on the worker, so the automatic connections queue too: the worker never
    // waits for the GUI thread, which waits for it without limit when stopping it.
    connect(thread, SIGNAL(RepaintStarted()), this, SLOT(StrokeRepaintThreadStarted()));
    connect(thread, SIGNAL(Progress(int, int, int, bool)), this,
            SLOT(StrokeRepaintThreadProgress(int, int, int, bool)), Qt::QueuedConnection);
    connect(thread, SIGNAL(RepaintFinished(bool, bool, bool)), this,
            SLOT(StrokeRepaintThreadFinished(bool, bool, bool)));
}

void CanvasCore::StrokeRepaintThreadStarted()
{
    LayerEditable* layer = mObjects.layerManager
                               ? dynamic_cast<LayerEditable*>(mObjects.layerManager->GetCurrentLayer())
                               : nullptr;
    if (!layer || !mObjects.brushVantu)
        return;
    // The pass itself sets the layer's polygon-fill marker: the layer is the worker's now.
    FillState const state = fill_state(mObjects.brushVantu.get(), mpStrokeRepaintThread.get());
    bool const fillPolygons = state.fillPolygons;
    bool const exporting = state.exporting;
    if (!fillPolygons)
        return;
    // Reached through an event loop inside one of the finished-holder's own calls: the close
    // added below would run at once, before the modal Start, which then never returned.
    // The re-render goes on without the dialog.
    if (mStrokeRepaintThreadFinishedEvents.IsInsidePass())
        return;
    mStrokeRepaintThreadFinishedEvents.Add(
        [this] {
            if (mpProcessingUi)
                mpProcessingUi->close();
        },
        true);
    int const points = static_cast<int>(layer->mpPath->mPoints.size());
    if (mpProcessingUi) {
        mpProcessingUi->SetMaximum((points - 2) * polygons_per_point(mObjects.brushVantu.get(), exporting));
        mpProcessingUi->Start(exporting ? tr("Exporting to SVG...") : tr("Rendering..."));
    }
}

void CanvasCore::StrokeRepaintThreadProgress(int /*i*/, int /*iMax*/, int /*id*/, bool /*quality*/)
{
    if (!mObjects.brushVantu || !mpProcessingUi)
        return;
    FillState const state = fill_state(mObjects.brushVantu.get(), mpStrokeRepaintThread.get());
    bool const fillPolygons = state.fillPolygons;
    bool const exporting = state.exporting;
    if (fillPolygons)
        mpProcessingUi->IncreaseValue(polygons_per_point(mObjects.brushVantu.get(), exporting));
}

void CanvasCore::StrokeRepaintThreadFinished(bool highQuality, bool doCreateActionAfterRepaint,
                                             bool doRestart)
{
    if (!mObjects.layerManager)
        return;
    StrokeRepaintThread::FinishedPass pass = mpStrokeRepaintThread->TakeFinishedPass();
    // A signal without a record (another emitter) stands for the current layer.
    if (pass.layerId == -1 && mObjects.layerManager->GetCurrentLayer()) {
        pass.layerId = mObjects.layerManager->GetCurrentLayer()->GetId();
        pass.generation = mpStrokeRepaintThread->GetGeneration();
    }
    // A pass of an artwork that has since been replaced records nothing and clears no flag.
    if (pass.generation == mpStrokeRepaintThread->GetGeneration()) {
        // The step belongs to the layer the pass rendered, whichever is current now.
        LayerEditable* layer = dynamic_cast<LayerEditable*>(mObjects.layerManager->GetLayer(pass.layerId));
        Qt::MouseButtons const held =
            mpProcessingUi ? mpProcessingUi->MouseButtons() : QGuiApplication::mouseButtons();
        if (layer && held == Qt::NoButton && doCreateActionAfterRepaint && highQuality && !doRestart) {
            EditorPathPaintParams const old = mPaintParamsOldSnap;
            mObjects.actions->Add(
                new ActionVectorStrokeParametersChange(this, layer->mpPath.get(), old, layer->GetId()));
            SetPaintParamsOldSnap(layer->mpPath->mPaintParams);
        }
        if (layer && !doRestart)
            layer->mNeedsRerender = false;
        if (!doRestart && pass.layerId == mLayerCopyId)
            DropLayerCopy();
    }

    if (mObjects.brushVantu) {
        EnableParametersChanged(false);
        ScopedGuard enable([this] { EnableParametersChanged(true); });
        ThreadBase::Locker lock(mpStrokeRepaintThread.get());
        ParameterBool* fillPolygons =
            mObjects.brushVantu->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS);
        fillPolygons->SetValue(false);
        fillPolygons->ProcessOnChange();
    }
    mStrokeRepaintThreadFinishedEvents.Process();
    if (!pass.error.isEmpty() && pass.generation == mpStrokeRepaintThread->GetGeneration()) {
        // A failed render or export (a full disk) leaves the layer as it was before it and
        // says why; the processing dialog closed above.
        if (pass.layerId == mLayerCopyId)
            RestoreLayerCopy();
        show_critical_message(pass.error);
    }
}

void CanvasCore::RepaintAllEditableLayers()
{
    if (!mObjects.layerManager)
        return;
    int marked = 0;
    for (int position = 0; position < mObjects.layerManager->GetLayerCount(); ++position) {
        LayerEditable* layer = dynamic_cast<LayerEditable*>(mObjects.layerManager->GetLayerAt(position));
        if (layer && !layer->mpPath->mPoints.empty()) {
            layer->mNeedsRerender = true;
            ++marked;
        }
    }
    if (mpProcessingUi)
        mpProcessingUi->SetMaximum(marked);
    mRepaintingAll = true;
    ++mRepaintAllChain;
    RepaintAllEditableLayers_Next();
    if (marked > 0 && mpProcessingUi)
        mpProcessingUi->Start(tr("Rendering vector layers..."));
}

void CanvasCore::RepaintAllEditableLayers_Next()
{
    // The previous layer's pass may still be winding down; switching the current layer
    // retargets the brush it draws with.
    if (IsStrokeRepaintThreadRunning())
        mpStrokeRepaintThread->Stop();
    for (int position = 0; position < mObjects.layerManager->GetLayerCount(); ++position) {
        LayerEditable* layer = dynamic_cast<LayerEditable*>(mObjects.layerManager->GetLayerAt(position));
        if (!layer || !layer->mNeedsRerender)
            continue;
        if (mpProcessingUi)
            mpProcessingUi->IncreaseValue(1);
        {
            EnableParametersChanged(false);
            ScopedGuard enable([this] { EnableParametersChanged(true); });
            mObjects.layerManager->SetCurrentLayer(position);
        }
        layer->mpPath->mPaintParams.CopyToPainter(this);
        KeepLayerCopy(layer->GetId());
        RepaintEditorVantuStroke_Process(true, layer->mpPath.get(), layer->GetId(), false);
        unsigned const chain = mRepaintAllChain;
        mStrokeRepaintThreadFinishedEvents.Add(
            [this, chain] {
                if (mRepaintingAll && chain == mRepaintAllChain)
                    RepaintAllEditableLayers_Next();
            },
            false);
        return;
    }
    mRepaintingAll = false;
    {
        EnableParametersChanged(false);
        ScopedGuard enable([this] { EnableParametersChanged(true); });
        mObjects.layerManager->SetCurrentLayer(0);
    }
    if (mpProcessingUi)
        mpProcessingUi->close();
}

void CanvasCore::CancelRepaintAllEditableLayers()
{
    if (!mRepaintingAll)
        return;
    mRepaintingAll = false;
    ++mRepaintAllChain;
    if (mpProcessingUi)
        mpProcessingUi->close();
}

void CanvasCore::KeepLayerCopy(int layerId)
{
    LayerManager* manager = mObjects.layerManager.get();
    Layer* layer = !manager        ? nullptr
                   : layerId == -1 ? manager->GetCurrentLayer()
                                   : manager->GetLayer(layerId);
    auto* bitmap = dynamic_cast<LayerBitmap*>(layer);
    DropLayerCopy();
    if (!bitmap)
        return;
    Image const* image = bitmap->GetImage();
    std::size_t const bytes = static_cast<std::size_t>(image->GetCount()) * sizeof(Image::Pixel);
    if (bytes > mLayerCopyCapacity) {
        mLayerCopy.reset();
        mLayerCopyCapacity = 0;
        // Without memory for the copy the render still runs; only its cancel cannot undo it.
        mLayerCopy.reset(new (std::nothrow) unsigned char[bytes]);
        if (!mLayerCopy)
            return;
        mLayerCopyCapacity = bytes;
    }
    std::memcpy(mLayerCopy.get(), image->GetPixels(), bytes);
    mLayerCopyBytes = bytes;
    mLayerCopyId = bitmap->GetId();
}

bool CanvasCore::RestoreLayerCopy()
{
    if (mLayerCopyId == -1 || !mObjects.layerManager)
        return false;
    auto* bitmap = dynamic_cast<LayerBitmap*>(mObjects.layerManager->GetLayer(mLayerCopyId));
    bool restored = false;
    if (bitmap) {
        Image* image = bitmap->GetImage();
        if (static_cast<std::size_t>(image->GetCount()) * sizeof(Image::Pixel) == mLayerCopyBytes) {
            std::memcpy(image->GetPixels(), mLayerCopy.get(), mLayerCopyBytes);
            image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
            mObjects.layerManager->RecompositeLayer(bitmap);
            restored = true;
        }
    }
    DropLayerCopy();
    return restored;
}

bool CanvasCore::RestoreLayerCopyOfCutPass()
{
    StrokeRepaintThread::FinishedPass const newest = mpStrokeRepaintThread->NewestFinishedPass();
    if (mLayerCopyId == -1 || newest.layerId != mLayerCopyId || !newest.cut)
        return false;
    return RestoreLayerCopy();
}

void CanvasCore::DropLayerCopy()
{
    mLayerCopyId = -1;
    mLayerCopyBytes = 0;
}

void CanvasCore::DialogProcessingCanceled()
{
    // The main window treats it as the user's Esc, which stops a polygon-fill render.
    emit EventPressFromGlWidgetChanged(
        QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), false, 1));
}

void CanvasCore::SwitchDrawStrings()
{
    AddQueuedEvent([this] { SwitchDrawStrings_Process(); }, true);
}

void CanvasCore::SwitchDrawStrings_Process()
{
    ThreadBase::Locker lock(mpStrokeRepaintThread.get());
    ParameterBool* drawStrings =
        mObjects.brushVantu->mParameters.GetBool(BrushVantuParameterIds::DRAW_STRINGS);
    drawStrings->SetValue(!drawStrings->GetValue());
    drawStrings->ProcessOnChange();
}

void CanvasCore::NewBrushButtonSave_clicked(QString const& name)
{
    if (name.isEmpty()) {
        show_warning_message(tr("Please fill out the brush name."));
        return;
    }
    // The presets panel stores the preset and leaves brush-icon mode.
    emit SaveNewBrush(name);
    AddQueuedEvent([this] { mObjects.viewport->FitToWindow(); }, true);
}

void CanvasCore::NewBrushButtonCancel_clicked()
{
    Image* icon = mObjects.canvasIcon->GetImage();
    icon->Fill(icon->GetFillColor());
    icon->AddModifiedRect(BoundingBox<int>{0, 0, icon->GetWidth() - 1, icon->GetHeight() - 1});
    SetIsDrawingBrushIcon(false);
    mObjects.viewport->FitToWindow();
}
