// The listeners the core set-up installs on the core objects: where the brushes paint, how
// the generative brush's per-frame image reaches the layer, the compositing and the undo
// record, and what follows the current layer and the brush parameters.
#include "vantu/qt/core/canvas_core.h"

#include "common/qt/parameter.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/strings.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"

void CanvasCore::InstallCoreListeners()
{
    // The model leaves the thumbnail of the layer being re-rendered alone until the pass ends.
    mObjects.layersModel->SetRepaintThread(mpStrokeRepaintThread.get());
    mObjects.canvasIcon->GetImage()->AddOnModifiedCallback(
        [this](BoundingBox<int> const& /*box*/) { mBrushIcon.SetIconCanvasChanged(true); }, true);
    // The generative brush's frame goes onto the current layer (the icon in brush-icon mode),
    // clipped to the target; on a layer it is composited and joins the pending step's box.
    mObjects.brushVantu->mDrawImageOneFrame = [this](ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode,
                                                     bool recomposite) {
        BoundingBox<int> box;
        LayerBitmap* layer = mObjects.layerManager->GetCurrentLayerBitmap();
        if (!layer)
            return box;

        Image* target = mBrushIcon.IsOn() ? mObjects.canvasIcon->GetImage() : layer->GetImage();
        box = frame->DrawOnImage(target, mode);
        if (box.x0 < 0)
            box.x0 = 0;
        if (box.y0 < 0)
            box.y0 = 0;
        if (box.x1 > target->GetWidth() - 1)
            box.x1 = target->GetWidth() - 1;
        if (box.y1 > target->GetHeight() - 1)
            box.y1 = target->GetHeight() - 1;

        if (!mBrushIcon.IsOn()) {
            mObjects.layerManager->SetDirtyBox(box);
            if (recomposite) {
                // Only the pixels this frame touched, read before the list is emptied below.
                ImageOneFrame_PixelsIndicesIterator const pixels(*frame);
                mObjects.layerManager->RecompositeCurrentLayerBox(box, &pixels);
            }
            mPendingStroke.AddBitmapBox(mObjects.layerManager->GetDirtyBox());
        }

        frame->Clear(frame->GetKind());
        return box;
    };

    // The manager is new and has no current layer: none of these runs now.
    LayerManager& layers = *mObjects.layerManager;
    layers.AddParameterCallback(
        [this](Parameter* parameter) {
            if (!parameter || !mObjects.layerManager || !mObjects.brushManager)
                return;
            if (!mObjects.layerManager->GetCurrentLayerBitmap() ||
                parameter->GetId() != LayerParameterIds::VISIBLE)
                return;
            ParameterBool const* visible = dynamic_cast<ParameterBool const*>(parameter);
            bool const value = visible ? visible->GetValue() : true;
            // While a picture is being placed, its own controls decide.
            if (!mPlacing.Get())
                mObjects.brushManager->mCanDraw = value;
        },
        true);
    // Fires before the switch: a stroke still fading is completed against its own layer.
    layers.AddCurrentLayerChangingCallback([this](int /*position*/) { CompletePendingStroke(); }, true);
    layers.AddCurrentLayerCallback([this](int /*position*/) { UpdateOldSnapPix(); }, true);
    layers.AddCurrentLayerCallback([this](int /*position*/) { UpdateBrushTarget(); }, true);
}

void CanvasCore::InstallStringsListeners()
{
    BrushVantu& brush = *mObjects.brushVantu;
    ParameterInt* partNum = brush.mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM);
    auto stringCount = [this](ParameterInt* parameter) {
        if (!parameter || !mObjects.layerManager)
            return;
        LayerEditable* layer = dynamic_cast<LayerEditable*>(mObjects.layerManager->GetCurrentLayer());
        if (!layer || !layer->mpPath || !layer->mpPath->mpFirstFrameString)
            return;
        layer->mpPath->mpFirstFrameString->count = parameter->GetValue();
    };
    partNum->AddOnChangeCallback(stringCount);
    // At once: an editable layer added by the continuation takes the current count.
    stringCount(partNum);

    auto reinitIfIdle = [this](Parameter* /*parameter*/) {
        // A re-render's own writes (the replayed pen pressure) come from the repaint thread:
        // they are not the user's changes, and the queue the reset would go into is the GUI
        // thread's.
        if (StrokeRepaintThread::IsWorkerWriting())
            return;
        if (!mObjects.brushManager || !mObjects.brushManager->mpCurrentBrush || IsCurrentBrushDrawing())
            return;
        ReinitStrings();
    };
    auto listen = [reinitIfIdle](auto const& parameters) {
        for (auto const& entry : parameters) {
            if (Parameter* parameter = entry.second) {
                parameter->GetOnChangeCallbacks().Add(reinitIfIdle);
                reinitIfIdle(parameter);
            }
        }
    };
    listen(brush.mParameters);
    listen(brush.mStrings.mParameters);
}

void CanvasCore::UpdateBrushTarget()
{
    if (!mObjects.brushManager)
        return;
    if (mBrushIcon.IsOn()) {
        mObjects.brushManager->SetImageOneFrameForAllBrushes(mObjects.imageOneFrameIcon.get());
        mObjects.brushManager->SetImageForAllBrushes(mObjects.canvasIcon->GetImage());
        return;
    }
    mObjects.brushManager->SetImageOneFrameForAllBrushes(mObjects.imageOneFrame.get());
    // Without a current layer the brushes keep the image they had.
    if (LayerBitmap* layer = mObjects.layerManager->GetCurrentLayerBitmap())
        mObjects.brushManager->SetImageForAllBrushes(layer->GetImage());
}
