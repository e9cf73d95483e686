// Placing pictures, moving layers, and recording and replaying the pointer.
#include "vantu/qt/core/canvas_core.h"

#include "common/qt/message_box.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/input/mouse_recorder.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/core_setup_helpers.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QFileInfo>
#include <QTimer>

#include <functional>
#include <stdexcept>

// ---- Placing pictures ----

void CanvasCore::ImportPicture(QString const& filename)
{
    AddQueuedEvent(
        [this, filename] { ImportPicture_Process(PictureSource::FILE, QImage(), filename, nullptr); }, true);
}

void CanvasCore::ImportPicture(QImage const& image, QString const& name)
{
    AddQueuedEvent([this, image, name] { ImportPicture_Process(PictureSource::IMAGE, image, name, nullptr); },
                   true);
}

void CanvasCore::ImportPicture(QImage const& image)
{
    ImportPicture(image, QString());
}

void CanvasCore::DropScalableImage()
{
    if (!mpScalableImage)
        return;
    mpScalableImage->Cancel();
    mpScalableImage.reset();
}

void CanvasCore::ImportPicture_Process(PictureSource source, QImage image, QString name, LayerBitmap* layer)
{
    // A moved layer of the previous placement shows again.
    DropScalableImage();
    try {
        mpScalableImage.reset(new ScalableImage(this));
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
        mObjects.brushManager->mCanDraw = false;
        emit ScalableImageStarted();
    } catch (std::exception const& e) {
        DropScalableImage();
        mObjects.brushManager->mCanDraw = true;
        switch (source) {
            case PictureSource::IMAGE:
                show_error_message(e, tr("Unable to import the image."));
                break;
            case PictureSource::LAYER:
                show_error_message(e, tr("Unable to move the layer."));
                break;
            case PictureSource::FILE:
                if (QFileInfo(name).suffix().toLower() == QLatin1String("psd"))
                    show_information_message(tr("PSD file can not be imported as a single layer.\nPlease use "
                                                "\"File -> Open...\" instead."));
                else
                    show_error_message(
                        e, tr("Unable to import the file '%1'.").arg(QFileInfo(name).absoluteFilePath()));
                break;
        }
    }
}

void CanvasCore::StartMovingLayer()
{
    if (!mObjects.layerManager)
        return;
    // The repaint thread draws the current layer and sets the editor's mode while it runs:
    // as a press does, nothing happens then.
    ThreadBase::Locker lock(mpStrokeRepaintThread.get());
    if (IsStrokeRepaintThreadRunning())
        return;
    Layer* layer = mObjects.layerManager->GetCurrentLayer();
    LayerBitmap* bitmap = dynamic_cast<LayerBitmap*>(layer);
    if (!bitmap)
        return;
    if (layer->GetType() == LayerType::VECTOR) {
        mObjects.editor->SetMod(EditorMods::SCALE_ROTATE);
        return;
    }
    ImportPicture_Process(PictureSource::LAYER, QImage(), QString(), bitmap);
    mObjects.layerManager->RecompositeCurrentLayer();
}

void CanvasCore::PlaceScalableImage()
{
    AddQueuedEvent([this] { PlaceScalableImage_Process(); }, true);
}

void CanvasCore::CancelScalableImage()
{
    AddQueuedEvent([this] { CancelScalableImage_Process(); }, true);
}

void CanvasCore::PlaceScalableImage_Process()
{
    if (mpScalableImage) {
        // An exception leaves the placement, the bar and the disabled brushes: the user
        // can still cancel.
        mpScalableImage->Ok();
        mpScalableImage.reset();
    }
    if (mObjects.brushManager)
        mObjects.brushManager->mCanDraw = true;
    mOnScalableImagePlaced();
    mpFrame->HideBar(*this, ChildBar::PLACING);
    emit ScalableImagePlaced();
}

void CanvasCore::CancelScalableImage_Process()
{
    DropScalableImage();
    mpFrame->HideBar(*this, ChildBar::PLACING);
    if (mObjects.brushManager)
        mObjects.brushManager->mCanDraw = true;
    emit ScalableImageCanceled();
}

// ---- Recording and replay ----

void CanvasCore::RecordMouse(QString const& filename)
{
    AddQueuedEvent([this, filename] { RecordMouse_Process(filename); }, true);
}

void CanvasCore::RecordMouse()
{
    RecordMouse(mMouseRecorderFileName);
}

void CanvasCore::ReplayMouse(QString const& filename)
{
    AddFixedEvent([this, filename] { ReplayMouse_Process(filename); }, true);
}

void CanvasCore::ReplayMouse()
{
    ReplayMouse(mMouseRecorderFileName);
}

void CanvasCore::RecordMouse_Process(QString const& filename)
{
    MouseRecorder& recorder = *mpMouseRecorder;
    if (recorder.mMode != MouseRecorder::IDLE) {
        bool const wasReplaying = recorder.mMode == MouseRecorder::REPLAYING;
        recorder.mMode = MouseRecorder::IDLE;
        // A replay stopped the timer; ending it here must start it again.
        if (wasReplaying && mpTimer)
            mpTimer->start();
        try {
            recorder.Save(filename.toUtf8().toStdString());
        } catch (std::exception const& e) {
            show_error_message(e, tr("Unable to write the recording '%1'.").arg(filename));
        }
        return;
    }
    if (!mObjects.viewport || !mObjects.canvas)
        return;
    recorder.mViewScale = mObjects.viewport->mScale;
    recorder.mViewOffsetX = mObjects.viewport->mOffset.x;
    recorder.mViewOffsetY = mObjects.viewport->mOffset.y;
    recorder.mCanvasWidth = mObjects.canvas->GetWidth();
    recorder.mCanvasHeight = mObjects.canvas->GetHeight();
    recorder.mMode = MouseRecorder::RECORDING;
    recorder.mSamples.clear();
}

void CanvasCore::ReplayMouse_Process(QString const& filename)
{
    if (!mObjects.viewport || !mObjects.canvas)
        return;
    // Everything is checked before anything changes: a bad file leaves the artwork, the
    // view, the recorder and the running timer as they are.
    MouseRecorder loaded;
    try {
        loaded.Load(filename.toUtf8().toStdString());
        check_canvas_size(loaded.mCanvasWidth, loaded.mCanvasHeight);
    } catch (std::exception const& e) {
        show_error_message(e, tr("Unable to replay the recording '%1'.").arg(filename));
        return;
    }

    bool const timerWasActive = mpTimer && mpTimer->isActive();
    if (mpTimer)
        mpTimer->stop();
    if (loaded.mCanvasWidth != mObjects.canvas->GetWidth() ||
        loaded.mCanvasHeight != mObjects.canvas->GetHeight()) {
        try {
            SetupNewArtwork(
                loaded.mCanvasWidth, loaded.mCanvasHeight, [] {}, false);
        } catch (std::exception const& e) {
            if (timerWasActive)
                mpTimer->start();
            show_error_message(e, tr("Unable to replay the recording '%1'.").arg(filename));
            return;
        }
    }
    // The new artwork's fit is carried out first, so that the recorded view stays.
    mObjects.viewport->Update();
    mObjects.viewport->SetView(Coord2d<float>{loaded.mViewOffsetX, loaded.mViewOffsetY}, loaded.mViewScale);

    MouseRecorder& recorder = *mpMouseRecorder;
    recorder.mSamples = std::move(loaded.mSamples);
    recorder.mCanvasWidth = loaded.mCanvasWidth;
    recorder.mCanvasHeight = loaded.mCanvasHeight;
    recorder.mViewOffsetX = loaded.mViewOffsetX;
    recorder.mViewOffsetY = loaded.mViewOffsetY;
    recorder.mViewScale = loaded.mViewScale;
    recorder.mReplayIndex = 0;
    recorder.mMode = MouseRecorder::REPLAYING;
    mReplayFinished = false;
    mReplayStartTime = std::chrono::system_clock::now();
    // The timer is stopped: without a repaint asked for here, no pass would run the replay
    // when it starts from inside a pass's queue (as the command line's replay does).
    emit UpdateRequested();
}
