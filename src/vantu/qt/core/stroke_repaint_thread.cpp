#include "vantu/qt/core/stroke_repaint_thread.h"

#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"

StrokeRepaintThread::StrokeRepaintThread(PainterInterface* painter, QObject* parent)
    : PaintingThread(painter, parent)
{
    mMutex.SetName("StrokeRepaintThreadMutex");
    mName = "StrokeRepaintThread";
}

StrokeRepaintThread::~StrokeRepaintThread()
{
    Stop();
}

void StrokeRepaintThread::run()
{
    // Re-rendering comes with the repaint thread's own class; this one has nothing to do.
}

void StrokeRepaintThread::ClearLayer(int layerId)
{
    LayerManager* manager = mpPainter->GetLayerManager();
    if (LayerBitmap* layer = dynamic_cast<LayerBitmap*>(manager->GetLayer(layerId)))
        layer->GetImage()->Fill({0, 0, 0, 0});
}

void StrokeRepaintThread::InvalidateLayer(int layerId)
{
    LayerManager* manager = mpPainter->GetLayerManager();
    LayerBitmap* layer = dynamic_cast<LayerBitmap*>(manager->GetLayer(layerId));
    if (!layer)
        return;
    Image* image = layer->GetImage();
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
    manager->RecompositeLayer(layer);
    manager->UpdateLayerParameters();
}

void StrokeRepaintThread::MakeLayerCurrent(int layerId)
{
    LayerManager* manager = mpPainter->GetLayerManager();
    int const position = manager->GetLayerPosition(layerId);
    if (position >= 0)
        manager->SetCurrentLayer(position);
}
