// A new, opened or resized artwork on the existing core.
#include "vantu/qt/core/canvas_core.h"

#include "common/qt/scoped_guard.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/core_setup_helpers.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QCoreApplication>

#include <algorithm>
#include <stdexcept>

void check_canvas_size(int width, int height)
{
    if (width < 1 || height < 1)
        throw std::runtime_error(QCoreApplication::translate("CanvasCore", "Invalid canvas size %1 x %2.")
                                     .arg(width)
                                     .arg(height)
                                     .toStdString());
    // Throws std::bad_alloc above INT_MAX pixels, counted in 64 bits.
    ImagePixelCount(width, height);
}

namespace {

void check_safe_boundary(int boundary, int width, int height)
{
    // The save images and the brushes' drawing box are the canvas less the boundary on
    // every side; a boundary outside [0, min(w, h) / 2) leaves nothing or more than the canvas.
    if (boundary < 0 || 2 * static_cast<long long>(boundary) >= std::min(width, height))
        throw std::runtime_error(
            QCoreApplication::translate("CanvasCore", "Invalid safe boundary %1 for a canvas of %2 x %3.")
                .arg(boundary)
                .arg(width)
                .arg(height)
                .toStdString());
}

// Ends every stroke before the layers change: a stroke still fading would go on painting into
// the new layers without an undo step. The repaint thread, which may drive a brush too, stops first.
void stop_strokes(CoreObjects const& objects, StrokeRepaintThread* thread)
{
    if (thread) {
        thread->Stop();
        // Finishes of passes begun before now arrive later and record nothing.
        thread->NewArtwork();
    }
    objects.brushManager->FinishDrawingImmediately();
    for (auto const& entry : objects.brushManager->mBrushes) {
        if (entry.second && entry.second->IsDrawing())
            entry.second->FinishDrawingImmediately();
    }
}

// Replaces the layers (unless kept) by what funAfter makes, or by the default pair: an opaque
// black layer under a transparent one, which stays current.
void rebuild_layers(CoreObjects const& objects, boost::function<void()> const& funAfter, bool keepLayers)
{
    objects.layersModel->beginResetModel();
    LayersModel* model = objects.layersModel;
    ScopedGuard endReset([model] { model->endResetModel(); });
    if (!keepLayers) {
        // The editor must not keep a path of a layer that is about to be deleted.
        objects.editor->SetPath(nullptr, nullptr, nullptr);
        objects.layerManager->Clear();
    }
    funAfter();
    LayerManager& layers = *objects.layerManager;
    if (layers.GetLayerCount() == 0) {
        layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 255});
        layers.SetCurrentLayer(0);
        layers.RecompositeLayerAt(0);
        layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        // The transparent layer goes on top and stays current.
        layers.MoveLayer(1, 0);
    }
}

} // namespace

void CanvasCore::SetupNewArtwork(int width, int height, boost::function<void()> funAfter, bool keepLayers)
{
    SetupStepTimer timer("SetupNewArtwork");
    check_canvas_size(width, height);

    // After the stop: a pass cut short by it still applies its closing pressure, which
    // needs an initialised artwork.
    stop_strokes(mObjects, mpStrokeRepaintThread.get());
    mArtworkInitialized = false;
    ++mArtworkSetUps;
    timer.Line("2");

    mObjects.actions->Clear();
    timer.Line("4");

    mObjects.actions->EnableRecording(false);
    // A failure leaves the artwork uninitialised but the history recording again.
    bool recordingResumed = false;
    ScopedGuard resumeRecording([this, &recordingResumed] {
        if (!recordingResumed)
            mObjects.actions->EnableRecording(true);
    });
    mPainter.SetIsSaved(true);
    mPainter.SetSavedInArtworkFormat(true);
    // The pending steps refer to layers about to go; nothing else owns them.
    mPendingStroke.RevertAll();
    timer.Line("5");

    mObjects.canvas->Resize(width, height);
    timer.Line("6");

    mObjects.viewport->FitToWindow();
    timer.Line("7");

    mObjects.imageOneFrame->Resize(width, height);
    timer.Line("8");

    mPendingStroke.AllocateSnapshot(width, height);
    timer.Line("9");

    // A stroke re-render may have left a fixed scale.
    for (auto const& entry : mObjects.brushManager->mBrushes) {
        if (entry.second)
            entry.second->ResetScale();
    }
    timer.Line("10");

    {
        // Each layer added becomes current in turn; only the last one's snapshot counts, and
        // it is taken below. A background filled with a colour would otherwise be copied
        // whole, a third canvas's worth of memory written for nothing.
        mSnapshotDeferred = true;
        ScopedGuard takeSnapshots([this] { mSnapshotDeferred = false; });
        rebuild_layers(mObjects, funAfter, keepLayers);
    }
    timer.Line("11");

    check_safe_boundary(mObjects.canvas->mSafeBoundary, mObjects.canvas->GetWidth(),
                        mObjects.canvas->GetHeight());

    mObjects.imageOneFrame->SetBoundingBox(mObjects.canvas->GetBoundingBoxWithoutSafeBoundary());
    UpdateBrushTarget();
    timer.Line("12");

    UpdateOldSnapPix();
    timer.Line("13");

    mPainter.AllocateSaveImages(*mObjects.canvas);
    timer.Line("15");

    {
        // The panels re-bind to the new layers without causing stroke re-renders.
        mPainter.EnableParametersChanged(false);
        ScopedGuard enable([this] { mPainter.EnableParametersChanged(true); });
        emit PainterArtworkInitialized();
    }
    timer.Line("14");

    recordingResumed = true;
    mObjects.actions->EnableRecording(true);
    mArtworkInitialized = true;
}
