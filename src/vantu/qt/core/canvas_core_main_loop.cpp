#include "vantu/qt/core/canvas_core.h"

#include "common/qt/scoped_guard.h"
#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/mouse_pos_buffer.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/mouse_recorder.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/core/wacom_controller.h"
#include "vantu/qt/view/canvas.h"
#include "vantu/qt/view/renderer.h"
#include "vantu/qt/view/viewport.h"

#include <QMutexLocker>
#include <QTimer>

#include <cfloat>
#include <cstring>

namespace {

using Clock = std::chrono::system_clock;

// Set while a replay runs its passes back to back; GUI thread only.
bool sReplayCatchUp = false;

float SecondsSince(Clock::time_point start)
{
    return static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1e9f;
}

StatisticsBunch& ProcessStatistics()
{
    return *Singleton<StatisticsBunch>::GetInstance();
}

}  // namespace

bool CanvasCore::IsStrokeRepaintThreadRunning() const
{
    return mpStrokeRepaintThread && mpStrokeRepaintThread->IsRunning();
}

bool CanvasCore::IsCurrentBrushDrawing() const
{
    return mpBrushManager && mpBrushManager->mpCurrentBrush && mpBrushManager->mpCurrentBrush->IsDrawing();
}

std::string CanvasCore::Suffix() const
{
    return IsCurrentBrushDrawing() ? "_d" : "";
}

// ---- Repaint entry, timer, parkers ----

bool CanvasCore::PaintEvent()
{
    if (!mMainLoopMutex.tryLock(0))
    {
        // A pass further up this thread's stack runs a nested event loop; the mutex is not
        // recursive, so a pass here would lock against itself.
        ProcessStatistics().Add("count_main_loop_locked", 1.0f);
        return true;
    }
    mMainLoopMutex.unlock();
    if (!mPainterCoreInitialized)
        return false;

    Clock::time_point const start = Clock::now();
    MainLoop();
    mpStatistics->Add("timer_main_loop" + Suffix(), SecondsSince(start));
    return true;
}

void CanvasCore::animate()
{
    emit UpdateRequested();
}

void CanvasCore::StartPeriodicUpdate()
{
    if (mpTimer)
        mpTimer->start(25);
    else
        mStartPeriodicUpdateRequested = true;
}

void CanvasCore::StopPeriodicUpdate()
{
    if (mpTimer)
        mpTimer->stop();
}

void CanvasCore::ParkMousePress(QMouseEvent const& event)
{
    QMouseEvent copy(event);
    mEvents.mMousePress.Add([this, copy] { MousePress_Process(copy); });
}

void CanvasCore::ParkMouseMove(QMouseEvent const& event)
{
    ParkMouseMove(qRound(event.localPos().x()), qRound(event.localPos().y()));
}

void CanvasCore::ParkMouseMove(int x, int y)
{
    mEvents.mMouseMove.Add([this, x, y] { MouseMove_Process(x, y); });
}

void CanvasCore::ParkMouseRelease()
{
    mEvents.mMouseRelease.Add([this] { MouseRelease_Process(); });
}

void CanvasCore::SetCanDraw(bool canDraw)
{
    if (mpBrushManager)
        mpBrushManager->mCanDraw = canDraw;
}

void CanvasCore::OnAboutToQuit()
{
    if (mpStrokeRepaintThread)
        mpStrokeRepaintThread->Stop();
}

void CanvasCore::SwitchRepaintingWholeCanvas()
{
    AddQueuedEvent([this] { SwitchRepaintingWholeCanvas_Process(); }, true);
}

void CanvasCore::SwitchRepaintingWholeCanvas_Process()
{
    mRepaintingWholeCanvas = !mRepaintingWholeCanvas;
}

void CanvasCore::ZoomIn()
{
    mEvents.mZoomIn.Add([this] { mpViewport->ZoomIn(); });
}

void CanvasCore::ZoomOut()
{
    mEvents.mZoomOut.Add([this] { mpViewport->ZoomOut(); });
}

// ---- One pass ----

void CanvasCore::MainLoop()
{
    if (!mPainterCoreInitialized)
        return;

    Clock::time_point const passStart = Clock::now();

    // Replay runs the recording back to back: every nested call is a whole pass.
    if (mpMouseRecorder->mState == MouseRecorder::REPLAYING && !sReplayCatchUp)
    {
        sReplayCatchUp = true;
        ScopedGuard clearCatchUp([] { sReplayCatchUp = false; });
        while (mpMouseRecorder->mState == MouseRecorder::REPLAYING)
            MainLoop();
    }

    QMutexLocker mainLoopLock(&mMainLoopMutex);

    if (!mFixedEvents.IsEmpty())
        mFixedEvents.Process();

    mpFrame->BeginFrame(*this);

    // An unset frame clock measures 0 ms: the first pass reports an infinite rate.
    qint64 elapsed = 0;
    if (mFrameTimeStarted)
        elapsed = mFrameTime.restart();
    else
    {
        mFrameTime.start();
        mFrameTimeStarted = true;
    }
    mpFrame->SetFrameRate(*this, 1000.0f / static_cast<float>(elapsed));
    emit FpsChanged(mpRenderer->GetFrameRate());

    Clock::time_point const fixedStart = Clock::now();
    mEvents.mResizeGL.Process();
    mEvents.mTabletPress.Process();
    mEvents.mTabletRelease.Process();
    mEvents.mTabletMove.Process();
    mEvents.mMousePress.Process();
    mEvents.mMouseRelease.Process();
    if (mEvents.mMouseMove.IsPending())
        mEvents.mMouseMove.Process();
    else
    {
        mMouseGui.pos_prev = mMouseGui.pos;
        mMouseGui.moved = false;
    }
    {
        ThreadBase::Locker lock(mpStrokeRepaintThread.get());
        if (!IsStrokeRepaintThreadRunning())
            mMouse = mMouseGui;
    }
    mEvents.mUndo.Process();
    mEvents.mRedo.Process();
    mEvents.mZoomIn.Process();
    mEvents.mZoomOut.Process();
    mEvents.mRepaintEditorVantuStroke.Process();
    ProcessStatistics().Add("timer_loop_process_events_fixed", SecondsSince(fixedStart));

    ReplayStep();

    if (!mQueuedEvents.IsEmpty())
    {
        Clock::time_point const queueStart = Clock::now();
        mQueuedEvents.Process();
        ProcessStatistics().Add("timer_loop_process_events_queue", SecondsSince(queueStart));
    }

    emit MainLoopBegin();
    mpStatistics->Add("timer_main_loop_part1" + Suffix(), SecondsSince(passStart));

    int layerToReport = -1;
    {
        Clock::time_point const part2Start = Clock::now();
        ThreadBase::Locker lock(mpStrokeRepaintThread.get());
        // While the thread re-renders, passes only draw.
        if (!IsStrokeRepaintThreadRunning())
        {
            layerToReport = RunPass();
        }
        mpStatistics->Add("timer_main_loop_part2" + Suffix(), SecondsSince(part2Start));
    }

    Clock::time_point const drawStart = Clock::now();
    mpFrame->Draw(*this);
    mpStatistics->Add("timer_main_loop_part3" + Suffix(), SecondsSince(drawStart));

    if (mSplashScreenVisible)
    {
        Clock::time_point const finishStart = Clock::now();
        mpFrame->Finish(*this);
        mpStatistics->Add("timer_glfinish" + Suffix(), SecondsSince(finishStart));
    }

    if (layerToReport != -1)
        emit LayerChanged(layerToReport);
    emit MainLoopEnd();
    mpStatistics->Add("timer_main_loop_part3" + Suffix(), SecondsSince(drawStart));
}
