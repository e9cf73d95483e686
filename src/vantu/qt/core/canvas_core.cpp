#include "vantu/qt/core/canvas_core.h"

#include "common/qt/memory_manager.h"
#include "common/qt/message_box.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

void NullFrame::SetFrameRate(CanvasCore& core, float fps)
{
    if (RendererSoftware* renderer = dynamic_cast<RendererSoftware*>(core.GetRenderer()))
        renderer->mFrameRate = fps;
}

CanvasCore::CanvasCore(Renderer* renderer, QObject* parent)
    : QObject(parent)
    , mpRenderer(renderer)
    , mMainLoopMutex("MainLoopMutex", QMutex::NonRecursive)
    , mPainter(*this, mObjects)
    , mReplay(*this)
    , mInput(*this)
    , mpStrokeRepaintThread(new StrokeRepaintThread(&mPainter, nullptr))
    , mRerender(*this)
    , mBrushIcon(*this)
    , mPlacing(*this)
    , mpFrame(nullptr)
    , mpNullFrame(new NullFrame)
    , mQueuedEvents("")
    , mFixedEvents("")
    , mAfterPassEvents("")
{
    mpFrame = mpNullFrame.get();
    // Here, not in the member list: the controller posts its first settings load to the fixed
    // queue, which must exist by then.
    mPainter.CreateWacomController();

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
    mQueuedEvents.Add(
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
    mQueuedEvents.Add([this] { mObjects.viewport->FitToWindow(); }, true);
}
