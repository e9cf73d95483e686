// The listeners the core set-up installs on the core objects: where the brushes paint, how
// the generative brush's per-frame image reaches the layer, the compositing and the undo
// record, and what follows the current layer and the brush parameters.
#include "vantu/qt/core/canvas_core.h"

#include "common/qt/parameter.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/strings.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

void CanvasCore::UpdateBrushTarget()
{
    if (!mpBrushManager)
        return;
    if (mIsDrawingBrushIcon) {
        mpBrushManager->SetImageOneFrameForAllBrushes(mpImageOneFrameIcon.get());
        mpBrushManager->SetImageForAllBrushes(mpCanvasIcon->GetImage());
        return;
    }
    mpBrushManager->SetImageOneFrameForAllBrushes(mpImageOneFrame.get());
    // Without a current layer the brushes keep the image they had.
    if (LayerBitmap* layer = mpLayerManager->GetCurrentLayerBitmap())
        mpBrushManager->SetImageForAllBrushes(layer->GetImage());
}

void CanvasCore::OnIconCanvasChanged(BoundingBox<int> const& /*box*/)
{
    mIconCanvasChanged = true;
}

BoundingBox<int> CanvasCore::OnMixImageOneFrame(ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode,
                                                bool recomposite)
{
    BoundingBox<int> box;
    LayerBitmap* layer = mpLayerManager->GetCurrentLayerBitmap();
    if (!layer)
        return box;

    Image* target = mIsDrawingBrushIcon ? mpCanvasIcon->GetImage() : layer->GetImage();
    box = frame->DrawOnImage(target, mode);
    if (box.x0 < 0)
        box.x0 = 0;
    if (box.y0 < 0)
        box.y0 = 0;
    if (box.x1 > target->GetWidth() - 1)
        box.x1 = target->GetWidth() - 1;
    if (box.y1 > target->GetHeight() - 1)
        box.y1 = target->GetHeight() - 1;

    if (!mIsDrawingBrushIcon) {
        mpLayerManager->SetDirtyBox(box);
        if (recomposite) {
            // Only the pixels this frame touched, read before the list is emptied below.
            ImageOneFrame_PixelsIndicesIterator const pixels(*frame);
            mpLayerManager->RecompositeCurrentLayerBox(box, &pixels);
        }
        if (mpActionBrushStrokeBitmap)
            mpActionBrushStrokeBitmap->AddDirtyBox(mpLayerManager->GetDirtyBox());
    }

    frame->Clear(frame->GetKind());
    return box;
}

void CanvasCore::OnLayerParameterChanged(Parameter* parameter)
{
    if (!parameter || !mpLayerManager || !mpBrushManager)
        return;
    if (!mpLayerManager->GetCurrentLayerBitmap() || parameter->GetId() != LayerParameterIds::VISIBLE)
        return;
    ParameterBool const* visible = dynamic_cast<ParameterBool const*>(parameter);
    bool const value = visible ? visible->GetValue() : true;
    // While a picture is being placed, its own controls decide.
    if (!mpScalableImage)
        mpBrushManager->mCanDraw = value;
}

void CanvasCore::OnCurrentLayerChanging(int /*position*/)
{
    CompletePendingStroke();
}

void CanvasCore::OnCurrentLayerChangedSnapshot(int /*position*/)
{
    UpdateOldSnapPix();
}

void CanvasCore::OnCurrentLayerChangedBrushTarget(int /*position*/)
{
    UpdateBrushTarget();
}

void CanvasCore::OnStringCountChanged(ParameterInt* parameter)
{
    if (!parameter || !mpLayerManager)
        return;
    LayerEditable* layer = dynamic_cast<LayerEditable*>(mpLayerManager->GetCurrentLayer());
    if (!layer || !layer->mpPath || !layer->mpPath->mpFirstFrameString)
        return;
    layer->mpPath->mpFirstFrameString->count = parameter->GetValue();
}

void CanvasCore::ReinitStringsIfIdle(Parameter* /*parameter*/)
{
    if (!mpBrushManager || !mpBrushManager->mpCurrentBrush || mpBrushManager->mpCurrentBrush->IsDrawing())
        return;
    ReinitStrings();
}
