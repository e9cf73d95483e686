// Placing pictures and moving layers.
#include "vantu/qt/core/placing.h"

#include "common/qt/message_box.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/draw_geometry.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QFileInfo>
#include <QPainter>

#include <functional>
#include <stdexcept>

// Lets the user position a picture from a file, an in-memory image or an existing bitmap layer
// before it is committed to the artwork. Import, place and cancel requests are queued on the
// painter, and the matching process methods do the work later; moving a layer starts at once
// instead. One ScalableImage is held at a time, and a successful start turns brush drawing off
// through mCanDraw. Placing or cancelling gives drawing back, hides the placing bar and emits the
// signal that ends the placement.
Placing::Placing(CanvasCore& core)
    : mCore(core)
{}

Placing::~Placing() = default;

// Takes ownership. An image already held is destroyed without Cancel(), and mCanDraw, the bar and
// the signals stay untouched.
void Placing::Set(std::unique_ptr<ScalableImage> image)
{
    mpScalableImage = std::move(image);
}

void Placing::ImportPicture(QString const& filename)
{
    // The lambda keeps its own copy of the name, because the caller's reference may be gone when
    // the queue runs it.
    mCore.Painter().AddQueuedEvent(
        [this, filename] { ImportPicture_Process(PictureSource::FILE, QImage(), filename, nullptr); }, true);
}

void Placing::ImportPicture(QImage const& image, QString const& name)
{
    mCore.Painter().AddQueuedEvent(
        [this, image, name] { ImportPicture_Process(PictureSource::IMAGE, image, name, nullptr); }, true);
}

void Placing::ImportPicture(QImage const& image)
{
    ImportPicture(image, QString());
}

// Does nothing when no image is held, so the import and cancel paths call it unconditionally.
void Placing::DropScalableImage()
{
    if (!mpScalableImage)
        return;
    mpScalableImage->Cancel();
    mpScalableImage.reset();
}

// The name is the path for FILE and goes along with the picture for IMAGE; layer is read only for
// LAYER. Standard exceptions end here as a message and don't reach the caller.
void Placing::ImportPicture_Process(PictureSource source, QImage image, QString name, LayerBitmap* layer)
{
    CoreObjects& objects = mCore.Objects();
    // A moved layer of the previous placement shows again.
    DropScalableImage();
    try {
        // Stored in the member before starting, so that if the start throws, the handler can still
        // cancel the half-started image.
        mpScalableImage.reset(new ScalableImage(&mCore.Painter()));
        switch (source) {
            case PictureSource::IMAGE:
                mpScalableImage->StartWithImage(image, name);
                break;
            case PictureSource::LAYER:
                mpScalableImage->StartWithLayer(layer);
                break;
            case PictureSource::FILE:
                mpScalableImage->StartWithFile(name);
                break;
        }
        objects.brushManager->mCanDraw = false;
        emit mCore.ScalableImageStarted();
    } catch (std::exception const& e) {
        DropScalableImage();
        objects.brushManager->mCanDraw = true;
        switch (source) {
            case PictureSource::IMAGE:
                show_error_message(e, CanvasCore::tr("Unable to import the image."));
                break;
            case PictureSource::LAYER:
                show_error_message(e, CanvasCore::tr("Unable to move the layer."));
                break;
            case PictureSource::FILE:
                // Checked only after the import has failed; the lower-casing makes "Art.PSD" match
                // too.
                if (QFileInfo(name).suffix().toLower() == QLatin1String("psd"))
                    show_information_message(
                        CanvasCore::tr("PSD file can not be imported as a single layer.\nPlease use "
                                       "\"File -> Open...\" instead."));
                else
                    show_error_message(e, CanvasCore::tr("Unable to import the file '%1'.")
                                              .arg(QFileInfo(name).absoluteFilePath()));
                break;
        }
    }
}

void Placing::StartMovingLayer()
{
    CoreObjects& objects = mCore.Objects();
    if (!objects.layerManager)
        return;
    // The repaint thread draws the current layer and sets the editor's mode while it runs:
    // as a press does, nothing happens then.
    ThreadBase::Locker lock(mCore.GetStrokeRepaintThread());
    if (mCore.IsStrokeRepaintThreadRunning())
        return;
    Layer* layer = objects.layerManager->GetCurrentLayer();
    LayerBitmap* bitmap = dynamic_cast<LayerBitmap*>(layer);
    // The cast also yields null when there is no current layer, so this covers both cases.
    if (!bitmap)
        return;
    // A vector layer passes the bitmap cast too, so it must be diverted here, before a placement
    // starts.
    if (layer->GetType() == LayerType::VECTOR) {
        objects.editor->SetMod(EditorMods::SCALE_ROTATE);
        return;
    }
    ImportPicture_Process(PictureSource::LAYER, QImage(), QString(), bitmap);
    // Also reached after a failed start, since the call above handles the exception itself.
    objects.layerManager->RecompositeCurrentLayer();
}

void Placing::PlaceScalableImage()
{
    mCore.Painter().AddQueuedEvent([this] { PlaceScalableImage_Process(); }, true);
}

void Placing::CancelScalableImage()
{
    mCore.Painter().AddQueuedEvent([this] { CancelScalableImage_Process(); }, true);
}

void Placing::PlaceScalableImage_Process()
{
    CoreObjects& objects = mCore.Objects();
    if (mpScalableImage) {
        // An exception leaves the placement, the bar and the disabled brushes: the user
        // can still cancel.
        mpScalableImage->Ok();
        // A plain reset, because DropScalableImage would call Cancel() on a picture just accepted
        // by Ok().
        mpScalableImage.reset();
    }
    if (objects.brushManager)
        objects.brushManager->mCanDraw = true;
    mOnPlaced();
    mCore.GetFrameInterface()->HideBar(mCore, ChildBar::PLACING);
    emit mCore.ScalableImagePlaced();
}

// With no image held, this still hides the bar, enables drawing and emits the signal.
void Placing::CancelScalableImage_Process()
{
    CoreObjects& objects = mCore.Objects();
    DropScalableImage();
    mCore.GetFrameInterface()->HideBar(mCore, ChildBar::PLACING);
    if (objects.brushManager)
        objects.brushManager->mCanDraw = true;
    emit mCore.ScalableImageCanceled();
}

void Placing::DrawControls(QPainter& painter)
{
    if (!mpScalableImage)
        return;
    Viewport const* viewport = mCore.Painter().GetViewport();
    // Recomputed on every draw from the image's box and the view's scale and offset, so the bar
    // follows zooming and panning.
    QRect const bar = placing_bar_rect(mpScalableImage->GetBoundingBox(), viewport->mScale,
                                       viewport->mOffset.x, viewport->mOffset.y);
    mCore.GetFrameInterface()->RenderBar(mCore, painter, ChildBar::PLACING, bar);
}
