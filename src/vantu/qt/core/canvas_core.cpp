#include "vantu/qt/core/canvas_core.h"

#include "common/qt/memory_manager.h"
#include "common/qt/message_box.h"
#include "common/qt/statistics.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_fill.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/mouse_pos_buffer.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/discard_question.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <utility>

void NullFrame::SetFrameRate(CanvasCore& core, float fps)
{
    if (RendererSoftware* renderer = dynamic_cast<RendererSoftware*>(core.GetRenderer()))
        renderer->mFrameRate = fps;
}

CanvasCore::CanvasCore(Renderer* renderer, QObject* parent)
    : QObject(parent)
    , CoreObjectsPainter(mObjects)
    , mpRenderer(renderer)
    , mMainLoopMutex("MainLoopMutex", QMutex::NonRecursive)
    , mpStatistics(new StatisticsBunch)
    , mReplay(*this)
    , mInput(*this)
    , mpStrokeRepaintThread(new StrokeRepaintThread(this, nullptr))
    , mRerender(*this)
    , mBrushIcon(*this)
    , mPlacing(*this)
    , mpFrame(nullptr)
    , mpNullFrame(new NullFrame)
    , mQueuedEvents("")
    , mFixedEvents("")
{
    mpFrame = mpNullFrame.get();
    // Here, not in the member list: the controller posts its first settings load to the fixed
    // queue, which must exist by then.
    mpWacomController.reset(new WacomController(this));

    // A call posted with run-now from inside the fixed queue or any parked request runs at
    // once; the fixed queue itself has no links.
    mQueuedEvents.AddLinked(&mFixedEvents);
    PointerInput::Events& events = mInput.GetEvents();
    for (DelayedEvent* holder :
         {&events.mMouseMove, &events.mMousePress, &events.mMouseRelease, &events.mTabletMove,
          &events.mTabletPress, &events.mTabletRelease, &events.mResizeGL, &events.mUndo, &events.mRedo,
          &events.mZoomIn, &events.mZoomOut, &events.mRepaintEditorVantuStroke})
        mQueuedEvents.AddLinked(holder);

    ConnectStrokeRepaintThread();
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CanvasCore::OnAboutToQuit);
}

CanvasCore::~CanvasCore()
{
    // The thread may use everything below; it goes first.
    if (mpStrokeRepaintThread)
        mpStrokeRepaintThread->Stop();
    mpStrokeRepaintThread.reset();
    mPendingStroke.RevertAll();
    // Its box editor points at the GUI mouse and the viewport.
    mPlacing.Set(nullptr);
    // The memory manager must not keep freeing steps of a history that is gone.
    if (mObjects.actions && MemoryManager::GetInstance().GetHistory() == mObjects.actions.get())
        MemoryManager::GetInstance().SetHistory(nullptr);
}

void CanvasCore::SetFrameInterface(FrameInterface* frame)
{
    mpFrame = frame ? frame : mpNullFrame.get();
}

void CanvasCore::SetStrokeRepaintThread(std::unique_ptr<StrokeRepaintThread> thread)
{
    if (mpStrokeRepaintThread)
        mpStrokeRepaintThread->Stop();
    mpStrokeRepaintThread = std::move(thread);
    ConnectStrokeRepaintThread();
    if (mObjects.layersModel)
        mObjects.layersModel->SetRepaintThread(mpStrokeRepaintThread.get());
}

void CanvasCore::SetGradientCallbacks(std::function<Gradient const*()> get,
                                      std::function<void(Gradient const&)> set,
                                      std::function<void(QColor const&)> setBasicColor)
{
    mGetGradientCallback = std::move(get);
    mSetGradientCallback = std::move(set);
    mSetBasicColorCallback = std::move(setBasicColor);
}

// ---- PainterInterface ----

Mouse* CanvasCore::GetMouse()
{
    return &mInput.GetMouse();
}
Mouse* CanvasCore::GetMouseGui()
{
    return &mInput.GetMouseGui();
}
StatisticsBunch* CanvasCore::GetStatistics()
{
    return mpStatistics.get();
}
WacomController* CanvasCore::GetWacomController()
{
    return mpWacomController.get();
}
bool CanvasCore::IsArtworkInitialized()
{
    return mArtworkInitialized;
}

void CanvasCore::ActionBitmapBegin()
{
    UpdateOldSnapPix();
}

void CanvasCore::ActionBitmapEnd()
{
    if (!mObjects.layerManager)
        return;
    LayerBitmap* layer = mObjects.layerManager->GetCurrentLayerBitmap();
    if (!layer)
        return;
    Image* image = layer->GetImage();
    // Owned here until the history takes it; a failure leaves nothing pending.
    std::unique_ptr<ActionBrushStrokeBitmap> action(
        new ActionBrushStrokeBitmap(layer->GetId(), mObjects.layerManager.get(), mPendingStroke.GetSnapshot(),
                                    ActionBrushStrokeBitmap::KIND_STROKE, {}));
    action->AddDirtyBox(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
    action->Finish();
    mObjects.actions->Add(action.release());
    UpdateOldSnapPix();
}

void CanvasCore::SetIsSaved(bool saved)
{
    mIsSaved = saved;
}

void CanvasCore::AddQueuedEvent(boost::function<void()> f, bool runNowIfPossible)
{
    mQueuedEvents.Add(f, runNowIfPossible);
}

void CanvasCore::AddFixedEvent(boost::function<void()> f, bool runNowIfPossible)
{
    mFixedEvents.Add(f, runNowIfPossible);
}

void CanvasCore::SetIsDrawingBrushIcon(bool drawing)
{
    AddFixedEvent([this, drawing] { mBrushIcon.Set(drawing); }, true);
}

void CanvasCore::PreferencesChanged()
{
    if (mObjects.viewport)
        mObjects.viewport->LoadSettings();
    mpFrame->ReloadHandTracking(*this);
    mpWacomController->LoadSettings();
}

// ---- PainterQtInterface ----

QImage* CanvasCore::GetQImageSave()
{
    return mpQImageSave.get();
}

QImage* CanvasCore::GetQImageSaveWithSafeBoundary()
{
    return mpQImageSaveWithSafeBoundary ? mpQImageSaveWithSafeBoundary.get() : mpQImageSave.get();
}

void CanvasCore::Undo()
{
    mInput.GetEvents().mUndo.Add([this] { Undo_Process(); });
}

void CanvasCore::Redo()
{
    mInput.GetEvents().mRedo.Add([this] { Redo_Process(); });
}

void CanvasCore::SetGradient(Gradient const& gradient)
{
    mSetGradientCallback(gradient);
}

Gradient const* CanvasCore::GetGradient() const
{
    return mGetGradientCallback();
}

void CanvasCore::SetBasicColor(QColor const& color)
{
    mSetBasicColorCallback(color);
}

void CanvasCore::RepaintEditorVantuStroke(bool highQuality, EditorPath* pPath, int layerId)
{
    mRerender.Park(highQuality, pPath, layerId);
}

StrokeRepaintThread* CanvasCore::GetStrokeRepaintThread()
{
    return mpStrokeRepaintThread.get();
}

ThreadBase* CanvasCore::GetStrokeRepaintThreadBase()
{
    return mpStrokeRepaintThread.get();
}

void CanvasCore::EnableParametersChanged(bool enable)
{
    mParametersChangedCounter += enable ? 1 : -1;
}

void CanvasCore::CreateActionAfterRepaint(bool create)
{
    mRerender.SetCreateActionAfterRepaint(create);
}

void CanvasCore::SetPaintParamsOldSnap(EditorPathPaintParams params)
{
    mRerender.SetPaintParamsOldSnap(std::move(params));
}

void CanvasCore::OnParametersChanged()
{
    mRerender.OnParametersChanged();
}

void CanvasCore::ClearCurrentLayer()
{
    AddFixedEvent([this] { ClearCurrentLayer_Process(); }, true);
}

void CanvasCore::StartMovingLayer()
{
    mPlacing.StartMovingLayer();
}

void CanvasCore::PlaceScalableImage()
{
    mPlacing.PlaceScalableImage();
}

void CanvasCore::CancelScalableImage()
{
    mPlacing.CancelScalableImage();
}

ScalableImage* CanvasCore::GetScalableImage()
{
    return mPlacing.Get();
}

// ---- The thread's signals and the processing dialog ----

void CanvasCore::ConnectStrokeRepaintThread()
{
    StrokeRepaintThread* thread = mpStrokeRepaintThread.get();
    if (!thread)
        return;
    // Emitted on the worker, so the automatic connections queue too: the worker never
    // waits for the GUI thread, which waits for it without limit when stopping it.
    connect(thread, &StrokeRepaintThread::RepaintStarted, this, [this] { mRerender.ThreadStarted(); });
    connect(
        thread, &StrokeRepaintThread::Progress, this,
        [this](int, int, int, bool) { mRerender.ThreadProgress(); }, Qt::QueuedConnection);
    connect(thread, &StrokeRepaintThread::RepaintFinished, this,
            [this](bool highQuality, bool doCreateActionAfterRepaint, bool doRestart) {
                mRerender.ThreadFinished(highQuality, doCreateActionAfterRepaint, doRestart);
            });
}

void CanvasCore::DialogProcessingCanceled()
{
    // The main window treats it as the user's Esc, which stops a polygon-fill render.
    emit EventPressFromGlWidgetChanged(
        QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), false, 1));
}

void CanvasCore::SwitchDrawStrings()
{
    AddQueuedEvent(
        [this] {
            ThreadBase::Locker lock(mpStrokeRepaintThread.get());
            ParameterBool* drawStrings =
                mObjects.brushVantu->mParameters.GetBool(BrushVantuParameterIds::DRAW_STRINGS);
            drawStrings->SetValue(!drawStrings->GetValue());
            drawStrings->ProcessOnChange();
        },
        true);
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
