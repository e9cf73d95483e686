// Re-rendering every editable layer, layer by layer, and the copy of a layer's pixels that a
// cancelled render puts back.
#include "vantu/qt/core/stroke_rerender.h"

#include "common/qt/scoped_guard.h"
#include "vantu/image/image.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/processing_ui.h"
#include "vantu/qt/core/stroke_repaint_thread.h"

#include <cstring>
#include <new>

// Flags each editable layer whose stroke has points, then starts the chain; with five layers of
// which three qualify, the progress maximum is 3. The dialog is asked for last, when the first
// layer's render has been requested. With nothing marked it is not opened.
void StrokeRerender::RepaintAllEditableLayers()
{
    CoreObjects& objects = mCore.Objects();
    ProcessingUi* ui = mCore.GetProcessingUi();
    if (!objects.layerManager)
        return;
    int marked = 0;
    for (int position = 0; position < objects.layerManager->GetLayerCount(); ++position) {
        LayerEditable* layer = dynamic_cast<LayerEditable*>(objects.layerManager->GetLayerAt(position));
        if (layer && !layer->mpPath->mPoints.empty()) {
            layer->mNeedsRerender = true;
            ++marked;
        }
    }
    if (ui)
        ui->SetMaximum(marked);
    mRepaintingAll = true;
    // Gives this chain its own number. If chain 4 still has a step queued, the new chain is 5 and
    // that step does nothing when it runs.
    ++mRepaintAllChain;
    RepaintAllEditableLayers_Next();
    if (marked > 0)
        ShowProcessing(CanvasCore::tr("Rendering vector layers..."));
}

// Starts at most one layer per call and leaves the next to the finished event. The scan begins at
// position 0 every time and does not clear mNeedsRerender itself, so the flag must be down before
// the next step, or the same layer is rendered again.
void StrokeRerender::RepaintAllEditableLayers_Next()
{
    CoreObjects& objects = mCore.Objects();
    StrokeRepaintThread* thread = mCore.GetStrokeRepaintThread();
    ProcessingUi* ui = mCore.GetProcessingUi();
    // The previous layer's pass may still be winding down; switching the current layer
    // retargets the brush it draws with.
    if (mCore.IsStrokeRepaintThreadRunning())
        thread->Stop();
    for (int position = 0; position < objects.layerManager->GetLayerCount(); ++position) {
        LayerEditable* layer = dynamic_cast<LayerEditable*>(objects.layerManager->GetLayerAt(position));
        if (!layer || !layer->mNeedsRerender)
            continue;
        // Progress moves when a layer starts, not when it is done.
        if (ui)
            ui->IncreaseValue(1);
        {
            // Switching layers is not a user's change of the brush, so parameter notices are off
            // meanwhile. The guard sets them to on at the end of the block, whatever they were
            // before.
            mCore.Painter().EnableParametersChanged(false);
            ScopedGuard enable([this] { mCore.Painter().EnableParametersChanged(true); });
            objects.layerManager->SetCurrentLayer(position);
        }
        // Loads the layer's own stroke style, which must be in the painter before Run, or the
        // stroke would be drawn with the values of another layer.
        layer->mpPath->mPaintParams.CopyToPainter(&mCore.Painter());
        // Must come before Run, while the pixels are still the old ones. There is one copy,
        // replaced at each layer, so a cancel can put back the layer in progress but not those
        // already finished.
        KeepLayerCopy(layer->GetId());
        Run(true, layer->mpPath.get(), layer->GetId(), false);
        // Held by value in the event below, to be compared with the chain number current when it
        // runs.
        unsigned const chain = mRepaintAllChain;
        mFinishedEvents.Add(
            [this, chain] {
                // The flag alone is not enough: after a cancel and a new start it is true again,
                // and only the number tells the old step from the new chain's.
                if (mRepaintingAll && chain == mRepaintAllChain)
                    RepaintAllEditableLayers_Next();
            },
            false);
        return;
    }
    // Reached only when no flagged layer is left. The chain counts as over before the switch
    // below, which leaves the layer at position 0 current, whichever was current at the start.
    mRepaintingAll = false;
    {
        mCore.Painter().EnableParametersChanged(false);
        ScopedGuard enable([this] { mCore.Painter().EnableParametersChanged(true); });
        objects.layerManager->SetCurrentLayer(0);
    }
    CloseProcessing();
}

// Only ends the bookkeeping: it neither stops the thread nor restores pixels. Without a running
// chain it returns early, so that a dialog opened for something else stays open.
void StrokeRerender::CancelRepaintAllEditableLayers()
{
    if (!mRepaintingAll)
        return;
    mRepaintingAll = false;
    ++mRepaintAllChain;
    CloseProcessing();
}

void StrokeRerender::KeepLayerCopy(int layerId)
{
    CoreObjects& objects = mCore.Objects();
    LayerManager* manager = objects.layerManager.get();
    Layer* layer = !manager        ? nullptr
                   : layerId == -1 ? manager->GetCurrentLayer()
                                   : manager->GetLayer(layerId);
    auto* bitmap = dynamic_cast<LayerBitmap*>(layer);
    // Dropped before the checks, so that a call that finds no bitmap layer or no memory cannot
    // leave another layer's pixels to be restored.
    DropLayerCopy();
    if (!bitmap)
        return;
    Image const* image = bitmap->GetImage();
    std::size_t const bytes = static_cast<std::size_t>(image->GetCount()) * sizeof(Image::Pixel);
    // The buffer only grows: after an 8 MB layer, a 4 MB one reuses it and only mLayerCopyBytes
    // shrinks. The old block is freed before the new one is requested, so both are never held
    // together, and the zero capacity makes the next call try again if the allocation fails.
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
    // Set last, since a value other than -1 declares the copy valid. It is the layer's real id
    // even when -1 was asked for, so a later change of the current layer does not misdirect the
    // restore.
    mLayerCopyId = bitmap->GetId();
}

bool StrokeRerender::RestoreLayerCopy()
{
    CoreObjects& objects = mCore.Objects();
    if (mLayerCopyId == -1 || !objects.layerManager)
        return false;
    auto* bitmap = dynamic_cast<LayerBitmap*>(objects.layerManager->GetLayer(mLayerCopyId));
    bool restored = false;
    if (bitmap) {
        Image* image = bitmap->GetImage();
        // A layer whose byte count has changed since the copy, as after a resize, is left alone;
        // the copy is dropped all the same.
        if (static_cast<std::size_t>(image->GetCount()) * sizeof(Image::Pixel) == mLayerCopyBytes) {
            std::memcpy(image->GetPixels(), mLayerCopy.get(), mLayerCopyBytes);
            // The corners are inclusive: an 800 by 600 image gives 0, 0, 799, 599.
            image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
            objects.layerManager->RecompositeLayer(bitmap);
            restored = true;
        }
    }
    DropLayerCopy();
    return restored;
}

bool StrokeRerender::RestoreLayerCopyOfCutPass()
{
    StrokeRepaintThread* thread = mCore.GetStrokeRepaintThread();
    StrokeRepaintThread::FinishedPass const newest = thread->NewestFinishedPass();
    // A false from this test leaves the copy in place, unlike RestoreLayerCopy, which drops it in
    // either case.
    if (mLayerCopyId == -1 || newest.layerId != mLayerCopyId || !newest.cut)
        return false;
    return RestoreLayerCopy();
}

// Only marks the copy as gone; the buffer and its capacity stay for the next KeepLayerCopy.
void StrokeRerender::DropLayerCopy()
{
    mLayerCopyId = -1;
    mLayerCopyBytes = 0;
}
