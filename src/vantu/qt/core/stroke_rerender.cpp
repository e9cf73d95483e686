#include "vantu/qt/core/stroke_rerender.h"

#include "common/qt/message_box.h"
#include "common/qt/scoped_guard.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/processing_ui.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <cstring>
#include <new>
#include <utility>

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

StrokeRerender::StrokeRerender(CanvasCore& core)
    : mCore(core)
    , mFinishedEvents("mStrokeRepaintThreadFinishedEvents")
{}

// ---- Requests ----

void StrokeRerender::Park(bool highQuality, EditorPath* pPath, int layerId)
{
    bool const createAction = mCreateActionAfterRepaint;
    mCore.Input().GetEvents().mRepaintEditorVantuStroke.Add(
        [this, highQuality, pPath, layerId, createAction] {
            Run(highQuality, pPath, layerId, createAction);
        });
}

void StrokeRerender::Run(bool highQuality, EditorPath* pPath, int layerId, bool doCreateActionAfterRepaint)
{
    CoreObjects& objects = mCore.Objects();
    if (!pPath && objects.editor)
        pPath = objects.editor->GetPath();
    if (layerId == -1 && objects.layerManager && objects.layerManager->GetCurrentLayer())
        layerId = objects.layerManager->GetCurrentLayer()->GetId();
    mLastRequest.highQuality = highQuality;
    mLastRequest.path = pPath;
    mLastRequest.layerId = layerId;
    mLastRequest.createAction = doCreateActionAfterRepaint;
    ++mLastRequest.count;
    // The quality of each pass is the thread's to decide.
    StrokeRepaintThread* thread = mCore.GetStrokeRepaintThread();
    if (pPath && thread)
        thread->Request(pPath, layerId, doCreateActionAfterRepaint);
}

// ---- The edited stroke ----

void StrokeRerender::CopyPaintParametersToEditorPath()
{
    CoreObjects& objects = mCore.Objects();
    if (!objects.layerManager)
        return;
    LayerEditable* layer = dynamic_cast<LayerEditable*>(objects.layerManager->GetCurrentLayer());
    if (!layer || !layer->mpPath)
        return;
    EditorPath* path = layer->mpPath.get();
    {
        // The worker writes the tablet pressure into these values under the thread's mutex.
        ThreadBase::Locker lock(mCore.GetStrokeRepaintThread());
        ColorAuc const basic = objects.palette->GetBasicColorToDraw();
        path->mPaintParams.CopyValuesFrom(
            objects.brushVantu->mParameters, objects.brushVantu->mStrings.mParameters,
            *mCore.Painter().GetGradient(), QColor(basic.r, basic.g, basic.b, basic.a),
            objects.palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue());
    }
    emit mCore.EditorPathPaintParamsChanged(path);
}

void StrokeRerender::RepaintChangedEditedStroke()
{
    CoreObjects& objects = mCore.Objects();
    if (!objects.editor || !objects.editor->GetPath() || mCore.BrushIcon().IsOn() ||
        !objects.layerManager->IsCurrentLayerVisible())
        return;
    BoundingBoxEditor* strokeBox = objects.editor->GetStrokeBoxEditor();
    BoundingBoxEditor* stringBox = objects.editor->GetStringBoxEditor();
    bool const changed = objects.editor->IsPathChanged() || (strokeBox && strokeBox->mChanged) ||
                         (stringBox && stringBox->mChanged);
    if (!changed)
        return;
    SetCreateActionAfterRepaint(false);
    CopyPaintParametersToEditorPath();
    Park(false, nullptr, -1);
    SetCreateActionAfterRepaint(true);
    objects.editor->SetPathChanged(false);
    if (strokeBox)
        strokeBox->mChanged = false;
    if (stringBox)
        stringBox->mChanged = false;
}

void StrokeRerender::OnParametersChanged()
{
    CoreObjects& objects = mCore.Objects();
    // The re-render's own writes (tablet pressure) are not the user's changes.
    if (!objects.editor || StrokeRepaintThread::IsWorkerWriting())
        return;
    EditorPath* path = objects.editor->GetPath();
    if (!path || mCore.BrushIcon().IsOn() || !objects.layerManager->IsCurrentLayerVisible() ||
        objects.editor->GetMod() == EditorMods::NONE || path->mPoints.empty() ||
        mCore.Painter().GetParametersChangedCounter() != 0)
        return;

    // The worker reads these values under the thread's mutex.
    ThreadBase::Locker lock(mCore.GetStrokeRepaintThread());
    ParameterBool* fillPolygons =
        objects.brushVantu->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS);
    if (fillPolygons->GetValue())
        fillPolygons->SetValue(false);
    // The step's "before" is the stroke as this change finds it, unless a change of the same
    // stroke is already on its way to a step (a slider being dragged).
    if (!mRestylePending || mpRestylePath != path) {
        mPaintParamsOldSnap = path->mPaintParams;
        mRestylePending = true;
        mpRestylePath = path;
    }
    ParameterBool* useGradient = objects.palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT);
    ColorAuc const basic = objects.palette->GetBasicColorToDraw();
    path->mPaintParams.CopyValuesFrom(
        objects.brushVantu->mParameters, objects.brushVantu->mStrings.mParameters,
        *mCore.Painter().GetGradient(), QColor(basic.r, basic.g, basic.b, basic.a), useGradient->GetValue());
    emit mCore.EditorPathPaintParamsChanged(path);
    Park(false, nullptr, -1);
    if (BoundingBoxEditor* box = objects.editor->GetStrokeBoxEditor())
        box->UpdateFromObject();
}

void StrokeRerender::SetPaintParamsOldSnap(EditorPathPaintParams params)
{
    mPaintParamsOldSnap = std::move(params);
    mRestylePending = false;
}

void StrokeRerender::TakePaintParamsOldSnapFromBrushes()
{
    CoreObjects& objects = mCore.Objects();
    Palette* palette = objects.palette.get();
    ColorAuc const basic = palette->GetBasicColorToDraw();
    mPaintParamsOldSnap.CopyValuesFrom(
        objects.brushVantu->mParameters, objects.brushVantu->mStrings.mParameters,
        *mCore.Painter().GetGradient(), QColor(basic.r, basic.g, basic.b, basic.a),
        palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue());
}

// ---- The thread's signals ----

void StrokeRerender::ThreadStarted()
{
    CoreObjects& objects = mCore.Objects();
    StrokeRepaintThread* thread = mCore.GetStrokeRepaintThread();
    ProcessingUi* ui = mCore.GetProcessingUi();
    LayerEditable* layer = objects.layerManager
                               ? dynamic_cast<LayerEditable*>(objects.layerManager->GetCurrentLayer())
                               : nullptr;
    if (!layer || !objects.brushVantu)
        return;
    // The pass itself sets the layer's polygon-fill marker: the layer is the worker's now.
    FillState const state = fill_state(objects.brushVantu.get(), thread);
    bool const fillPolygons = state.fillPolygons;
    bool const exporting = state.exporting;
    if (!fillPolygons)
        return;
    // Reached through an event loop inside one of the finished-holder's own calls: the close
    // added below would run at once, before the dialog opens, which then never closed.
    // The re-render goes on without the dialog.
    if (mFinishedEvents.IsInsidePass())
        return;
    mFinishedEvents.Add([this] { CloseProcessing(); }, true);
    int const points = static_cast<int>(layer->mpPath->mPoints.size());
    if (ui)
        ui->SetMaximum((points - 2) * polygons_per_point(objects.brushVantu.get(), exporting));
    ShowProcessing(exporting ? CanvasCore::tr("Exporting to SVG...") : CanvasCore::tr("Rendering..."));
}

void StrokeRerender::ShowProcessing(QString const& text)
{
    unsigned const show = ++mProcessingShows;
    // Outside every pass (the thread's start arrives from the event loop) the dialog opens at
    // once, and the thread's progress and end run inside its modal loop; inside a pass (which
    // holds the main loop, also through a modal loop it runs) it waits for the pass's end.
    QMutexLog& mainLoop = mCore.GetMainLoopMutex();
    if (mainLoop.tryLock(0)) {
        mainLoop.unlock();
        if (ProcessingUi* ui = mCore.GetProcessingUi())
            ui->Start(text);
        return;
    }
    mCore.RunAfterPass([this, show, text] {
        ProcessingUi* ui = mCore.GetProcessingUi();
        if (ui && show == mProcessingShows)
            ui->Start(text);
    });
}

void StrokeRerender::CloseProcessing()
{
    ++mProcessingShows;
    if (ProcessingUi* ui = mCore.GetProcessingUi())
        ui->close();
}

void StrokeRerender::ThreadProgress()
{
    CoreObjects& objects = mCore.Objects();
    StrokeRepaintThread* thread = mCore.GetStrokeRepaintThread();
    ProcessingUi* ui = mCore.GetProcessingUi();
    if (!objects.brushVantu || !ui)
        return;
    FillState const state = fill_state(objects.brushVantu.get(), thread);
    bool const fillPolygons = state.fillPolygons;
    bool const exporting = state.exporting;
    if (fillPolygons)
        ui->IncreaseValue(polygons_per_point(objects.brushVantu.get(), exporting));
}

void StrokeRerender::ThreadFinished(bool highQuality, bool doCreateActionAfterRepaint, bool doRestart)
{
    CoreObjects& objects = mCore.Objects();
    StrokeRepaintThread* thread = mCore.GetStrokeRepaintThread();
    ProcessingUi* ui = mCore.GetProcessingUi();
    if (!objects.layerManager)
        return;
    StrokeRepaintThread::FinishedPass pass = thread->TakeFinishedPass();
    // A signal without a record (another emitter) stands for the current layer.
    if (pass.layerId == -1 && objects.layerManager->GetCurrentLayer()) {
        pass.layerId = objects.layerManager->GetCurrentLayer()->GetId();
        pass.generation = thread->GetGeneration();
    }
    // A pass of an artwork that has since been replaced records nothing and clears no flag.
    if (pass.generation == thread->GetGeneration()) {
        // The step belongs to the layer the pass rendered, whichever is current now.
        LayerEditable* layer = dynamic_cast<LayerEditable*>(objects.layerManager->GetLayer(pass.layerId));
        Qt::MouseButtons const held = ui ? ui->MouseButtons() : QGuiApplication::mouseButtons();
        if (layer && held == Qt::NoButton && doCreateActionAfterRepaint && highQuality && !doRestart) {
            EditorPathPaintParams const old = mPaintParamsOldSnap;
            objects.actions->Add(new ActionVectorStrokeParametersChange(&mCore.Painter(), layer->mpPath.get(),
                                                                        old, layer->GetId()));
            SetPaintParamsOldSnap(layer->mpPath->mPaintParams);
        }
        if (layer && !doRestart)
            layer->mNeedsRerender = false;
        if (!doRestart && pass.layerId == mLayerCopyId)
            DropLayerCopy();
    }

    if (objects.brushVantu) {
        mCore.Painter().EnableParametersChanged(false);
        ScopedGuard enable([this] { mCore.Painter().EnableParametersChanged(true); });
        ThreadBase::Locker lock(thread);
        ParameterBool* fillPolygons =
            objects.brushVantu->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS);
        fillPolygons->SetValue(false);
        fillPolygons->ProcessOnChange();
    }
    mFinishedEvents.Process();
    if (!pass.error.isEmpty() && pass.generation == thread->GetGeneration()) {
        // A failed render or export (a full disk) leaves the layer as it was before it and
        // says why; the processing dialog closed above.
        if (pass.layerId == mLayerCopyId)
            RestoreLayerCopy();
        show_critical_message(pass.error);
    }
}
