#include "vantu/qt/core/canvas_core.h"

#include "common/qt/elapsed.h"
#include "common/qt/scoped_guard.h"
#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/mouse_pos_buffer.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/input/mouse_recorder.h"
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
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/canvas.h"
#include "vantu/view/renderer.h"
#include "vantu/view/viewport.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <cfloat>
#include <cstring>

namespace {

using Clock = std::chrono::system_clock;

// Set while a replay runs its passes back to back; GUI thread only.
bool sReplayCatchUp = false;

StatisticsBunch& ProcessStatistics()
{
    return *Singleton<StatisticsBunch>::GetInstance();
}

} // namespace

bool CanvasCore::IsStrokeRepaintThreadRunning() const
{
    return mpStrokeRepaintThread && mpStrokeRepaintThread->IsRunning();
}

bool CanvasCore::IsCurrentBrushDrawing() const
{
    Brush const* brush = mObjects.brushManager ? mObjects.brushManager->mpCurrentBrush : nullptr;
    if (!brush)
        return false;
    if (brush != mObjects.brushVantu.get() || !mpStrokeRepaintThread)
        return brush->IsDrawing();
    // While a re-render runs the generative brush is the worker's, and its drawing is no
    // stroke of the user's. The test under the thread's mutex also orders this read after
    // the last pass's writes.
    ThreadBase::Locker lock(mpStrokeRepaintThread.get());
    return !mpStrokeRepaintThread->IsRunning() && brush->IsDrawing();
}

std::string CanvasCore::Suffix() const
{
    return IsCurrentBrushDrawing() ? "_d" : "";
}

// ---- Repaint entry, timer, parkers ----

bool CanvasCore::PaintEvent()
{
    if (!mMainLoopMutex.tryLock(0)) {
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
    mpStatistics->Add("timer_main_loop" + Suffix(), seconds_since(start));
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
    mPressParkedAt = ++mPointerParkCount;
    mEvents.mMousePress.Add([this, copy] { MousePress_Process(copy); });
}

void CanvasCore::ParkMouseMove(QMouseEvent const& event)
{
    ParkMouseMove(qRound(event.localPos().x()), qRound(event.localPos().y()));
}

void CanvasCore::ParkMouseMove(int x, int y)
{
    mMoveParkedAt = ++mPointerParkCount;
    mEvents.mMouseMove.Add([this, x, y] { MouseMove_Process(x, y); });
}

void CanvasCore::ParkMouseRelease()
{
    mReleaseParkedAt = ++mPointerParkCount;
    mReleaseHasPosition = false;
    mEvents.mMouseRelease.Add([this] { MouseRelease_Process(); });
}

void CanvasCore::ParkMouseRelease(int x, int y)
{
    ParkMouseRelease();
    mReleaseHasPosition = true;
    mReleaseX = x;
    mReleaseY = y;
}

void CanvasCore::SetCanDraw(bool canDraw)
{
    if (mObjects.brushManager)
        mObjects.brushManager->mCanDraw = canDraw;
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
    mEvents.mZoomIn.Add([this] { mObjects.viewport->ZoomIn(); });
}

void CanvasCore::ZoomOut()
{
    mEvents.mZoomOut.Add([this] { mObjects.viewport->ZoomOut(); });
}

// ---- One pass ----

void CanvasCore::MainLoop()
{
    if (!mPainterCoreInitialized)
        return;

    Clock::time_point const passStart = Clock::now();

    // Replay runs the recording back to back: every nested call is a whole pass.
    if (mpMouseRecorder->mMode == MouseRecorder::REPLAYING && !sReplayCatchUp) {
        sReplayCatchUp = true;
        ScopedGuard clearCatchUp([] { sReplayCatchUp = false; });
        while (mpMouseRecorder->mMode == MouseRecorder::REPLAYING) {
            MainLoop();
            if (IsStrokeRepaintThreadRunning())
                QThread::yieldCurrentThread();
        }
    }

    QMutexLocker mainLoopLock(&mMainLoopMutex);

    if (!mFixedEvents.IsEmpty())
        mFixedEvents.Process();

    mpFrame->BeginFrame(*this);

    // An unset frame clock measures 0 ms: the first pass reports an infinite rate.
    qint64 elapsed = 0;
    if (mFrameTimeStarted)
        elapsed = mFrameTime.restart();
    else {
        mFrameTime.start();
        mFrameTimeStarted = true;
    }
    mpFrame->SetFrameRate(*this, 1000.0f / static_cast<float>(elapsed));
    emit FpsChanged(mpRenderer->GetFrameRate());

    ProcessParkedRequests();

    ReplayStep();

    if (!mQueuedEvents.IsEmpty()) {
        Clock::time_point const queueStart = Clock::now();
        mQueuedEvents.Process();
        ProcessStatistics().Add("timer_loop_process_events_queue", seconds_since(queueStart));
    }

    emit MainLoopBegin();
    mpStatistics->Add("timer_main_loop_part1" + Suffix(), seconds_since(passStart));

    int layerToReport = -1;
    {
        Clock::time_point const part2Start = Clock::now();
        ThreadBase::Locker lock(mpStrokeRepaintThread.get());
        // While the thread re-renders, passes only draw.
        if (!IsStrokeRepaintThreadRunning()) {
            layerToReport = RunPass();
        }
        mpStatistics->Add("timer_main_loop_part2" + Suffix(), seconds_since(part2Start));
    }
    DrawPass(layerToReport);
}

void CanvasCore::ProcessParkedRequests()
{
    Clock::time_point const fixedStart = Clock::now();
    mEvents.mResizeGL.Process();
    // The tablet calls write pressure into the brush parameters that a running re-render
    // reads: they wait for the first pass after it.
    bool const tablet = !IsStrokeRepaintThreadRunning();
    if (tablet) {
        mEvents.mTabletPress.Process();
        // A move after the lift is the pen hovering: its pressure 0 waits with the release.
        if (!mEvents.mTabletRelease.IsPending() || mTabletMoveParkedAt < mTabletReleaseParkedAt)
            mEvents.mTabletMove.Process();
    }
    ProcessParkedPointer();
    // The lift restores the unpressed values when the pointer release runs, not while a
    // held release lets this pass paint the last motion or the dot with the pen's pressure.
    if (tablet && !mEvents.mMouseRelease.IsPending())
        mEvents.mTabletRelease.Process();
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
    ProcessStatistics().Add("timer_loop_process_events_fixed", seconds_since(fixedStart));
}

void CanvasCore::DrawPass(int layerToReport)
{
    Clock::time_point const drawStart = Clock::now();
    mpFrame->Draw(*this);
    mpStatistics->Add("timer_main_loop_part3" + Suffix(), seconds_since(drawStart));

    if (mSplashScreenVisible) {
        Clock::time_point const finishStart = Clock::now();
        mpFrame->Finish(*this);
        mpStatistics->Add("timer_glfinish" + Suffix(), seconds_since(finishStart));
    }

    if (layerToReport != -1)
        emit LayerChanged(layerToReport);
    emit MainLoopEnd();
    mpStatistics->Add("timer_main_loop_part3" + Suffix(), seconds_since(drawStart));
}

int CanvasCore::RunPass()
{
    if (mpMouseRecorder->mMode == MouseRecorder::RECORDING)
        mpMouseRecorder->mSamples.push_back(mMouse);
    mObjects.mousePosBuffer->Push(
        Coord2d<float>{mMouse.pos.x / mObjects.viewport->mScale - mObjects.viewport->mOffset.x,
                       mMouse.pos.y / mObjects.viewport->mScale - mObjects.viewport->mOffset.y});

    Clock::time_point const part21Start = Clock::now();
    ExtendEditableStroke();
    mObjects.palette->Process();
    mpStatistics->Add("timer_main_loop_part21" + Suffix(), seconds_since(part21Start));

    Clock::time_point const part22Start = Clock::now();
    mObjects.layerManager->ResetDirtyBox();

    int layerToReport = -1;
    if (Layer* current = mObjects.layerManager->GetCurrentLayer()) {
        if (IsCurrentBrushDrawing())
            layerToReport = current->GetId();
    }

    Clock::time_point const brushStart = Clock::now();
    // With a stroke under edit only the generative brush (which then replays nothing
    // but the live stroke) may advance.
    if (!mObjects.editor->GetPath() || mObjects.brushManager->mCurrentBrushId == BrushId::VANTU)
        mObjects.brushManager->Update();
    ProcessStatistics().Add("timer_brush_manager_update", seconds_since(brushStart));

    BrushId::Enum const brushId = mObjects.brushManager->mCurrentBrushId;
    if (brushId == BrushId::ERASER || brushId == BrushId::FILL || brushId == BrushId::SIMPLE) {
        // The stamp brushes report what they touched through the layer image's box.
        Clock::time_point const compositeStart = Clock::now();
        CompositeStampTouches();
        mpStatistics->Add("timer_layer_manager_update" + Suffix(), seconds_since(compositeStart));
    }
    mpStatistics->Add("timer_main_loop_part22" + Suffix(), seconds_since(part22Start));

    Clock::time_point const part23Start = Clock::now();
    CompleteBitmapStroke();
    mpStatistics->Add("timer_main_loop_part23" + Suffix(), seconds_since(part23Start));

    Clock::time_point const part24Start = Clock::now();
    CompleteEditableStroke();
    mpStatistics->Add("timer_main_loop_part24" + Suffix(), seconds_since(part24Start));

    Clock::time_point const part25Start = Clock::now();
    if (mRepaintingWholeCanvas)
        mObjects.layerManager->RecompositeCurrentLayer();
    mObjects.layerManager->UpdateLayerParameters();
    ProcessStatistics().Add("timer_layer_manager_update", seconds_since(part25Start));

    Clock::time_point const viewportStart = Clock::now();
    mObjects.viewport->Update();
    ProcessStatistics().Add("timer_viewport_update", seconds_since(viewportStart));
    mpStatistics->Add("timer_main_loop_part25" + Suffix(), seconds_since(part25Start));
    return layerToReport;
}

void CanvasCore::CompositeStampTouches()
{
    LayerBitmap* layer = mObjects.layerManager->GetCurrentLayerBitmap();
    if (!layer)
        return;
    Image* image = layer->GetImage();
    BoundingBox<int> const box = image->GetModifiedBox();
    if (!box.IsEmpty()) {
        mObjects.layerManager->RecompositeCurrentLayerBox(box, nullptr);
        image->ResetModified();
    }
}

void CanvasCore::ReplayStep()
{
    MouseRecorder& recorder = *mpMouseRecorder;
    if (recorder.mMode != MouseRecorder::REPLAYING)
        return;
    // The repaint thread drives the core record while it runs: no sample is consumed and
    // no press parked until it is done.
    if (IsStrokeRepaintThreadRunning())
        return;

    if (recorder.mReplayIndex >= static_cast<int>(recorder.mSamples.size())) {
        recorder.mMode = MouseRecorder::IDLE;
        mReplayDuration = seconds_since(mReplayStartTime);
        mReplayFinished = true;
        emit ReplayMouseFinished();
        // Replay stopped the timer.
        if (mpTimer)
            mpTimer->start();
        return;
    }

    Mouse const sample = recorder.mSamples[static_cast<std::size_t>(recorder.mReplayIndex)];
    ++recorder.mReplayIndex;
    // The sample runs through the input processing as the live events did in the pass that
    // recorded it (press, release, move), so pans, editor drags and strokes start in the
    // same pass and see the same records.
    int const oldButton = mMouseGui.button_pressed;
    if (sample.button_pressed != 0 && oldButton == 0) {
        mMouseGui.button_pressed = sample.button_pressed;
        mMouseGui.pos_press = sample.pos_press;
        HandleMousePress();
    } else if (sample.button_pressed == 0 && oldButton != 0) {
        MouseRelease_Process();
    }
    if (sample.moved)
        MouseMove_Process(static_cast<int>(sample.pos.x), static_cast<int>(sample.pos.y));
    mMouseGui = sample;
    mMouse = sample;
}

void CanvasCore::ExtendEditableStroke()
{
    EditorPath* path = mObjects.editor->GetPath();
    if (!path || mIsDrawingBrushIcon || !mObjects.layerManager->IsCurrentLayerVisible() ||
        mObjects.brushManager->mCurrentBrushId != BrushId::VANTU || !IsCurrentBrushDrawing())
        return;
    EditorMods::Enum const mode = mObjects.editor->GetMod();
    if (mode != EditorMods::PAINT && mode != EditorMods::NONE)
        return;

    float const scale = mObjects.viewport->mScale;
    Coord2d<float> const offset = mObjects.viewport->mOffset;
    if (path->mPoints.empty()) {
        // The stroke's first frame: what a replay needs to start the same way.
        Strings& strings = mObjects.brushVantu->mStrings;
        path->SetFirstFrameMouse(strings.mMouse[0], scale, offset);
        path->SetFirstFrameString(strings.mFrames[0], scale, offset);
        path->mStringSeed = strings.mSeed;
        path->mViewportScale = scale;
        ColorAuc const basic = mObjects.palette->GetBasicColorToDraw();
        path->mPaintParams.Assign(
            mObjects.brushVantu->mParameters, strings.mParameters, *GetGradient(),
            QColor(basic.r, basic.g, basic.b, basic.a),
            mObjects.palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue());
        emit EditorPathPaintParamsChanged(path);
        SetPaintParamsOldSnap(path->mPaintParams);

        // The positions the pointer passed just before the stroke's first frame.
        int const count = mObjects.mousePosBuffer->GetCount();
        for (int i = 0; i + 1 < count; ++i) {
            EditorPoint point;
            point.x = (*mObjects.mousePosBuffer)[i].x;
            point.y = (*mObjects.mousePosBuffer)[i].y;
            path->mPoints.push_back(point);
        }
    }

    EditorPoint point;
    point.x = mMouse.pos.x / scale - offset.x;
    point.y = mMouse.pos.y / scale - offset.y;
    point.pressure = mpWacomController->GetPressure();
    point.mbut = mMouse.button_pressed;
    point.type = 1;
    path->mPoints.push_back(point);

    mObjects.editor->DetectSnapPoints();
    // An empty pair fits the box to the path.
    if (BoundingBoxEditor* box = mObjects.editor->GetStrokeBoxEditor())
        box->SetBox(Coord2d<float>{FLT_MAX, FLT_MAX}, Coord2d<float>{FLT_MIN, FLT_MIN});
}

void CanvasCore::CompleteBitmapStroke()
{
    if (!mPendingStroke.GetBitmap())
        return;
    mPendingStroke.AddBitmapBox(mObjects.layerManager->GetDirtyBox());
    Layer* current = mObjects.layerManager->GetCurrentLayer();
    if (IsCurrentBrushDrawing() || !current || current->GetType() != LayerType::BITMAP)
        return;
    FinishBitmapAction();
}

void CanvasCore::FinishBitmapAction()
{
    if (mPendingStroke.CommitBitmap(*mObjects.actions, *mObjects.layerManager))
        mpStatistics->Add(ProcessStatistics());
}

void CanvasCore::CompleteEditableStroke()
{
    if (!mPendingStroke.GetEditable() || IsCurrentBrushDrawing())
        return;
    LayerEditable* layer = dynamic_cast<LayerEditable*>(mObjects.layerManager->GetCurrentLayer());
    if (!layer || layer->GetType() != LayerType::VECTOR)
        return;
    mPendingStroke.CommitEditable(*mObjects.actions, layer->mpPath.get());
}

void CanvasCore::CompletePendingStroke()
{
    ActionBrushStrokeEditable* editable = mPendingStroke.GetEditable();
    if (!mPendingStroke.GetBitmap() && !editable)
        return;
    // Whatever the brush would still paint would land on the next layer.
    if (IsCurrentBrushDrawing())
        mObjects.brushManager->mpCurrentBrush->FinishDrawingImmediately();

    if (mPendingStroke.GetBitmap()) {
        mPendingStroke.AddBitmapBox(mObjects.layerManager->GetDirtyBox());
        FinishBitmapAction();
    }
    if (editable) {
        LayerEditable* layer =
            dynamic_cast<LayerEditable*>(mObjects.layerManager->GetLayer(editable->mLayerId));
        mPendingStroke.CommitEditable(*mObjects.actions, layer ? layer->mpPath.get() : nullptr);
    }
}

void CanvasCore::CompleteReleasedStroke()
{
    ThreadBase::Locker lock(mpStrokeRepaintThread.get());
    if (IsStrokeRepaintThreadRunning() || IsCurrentBrushDrawing())
        return;
    if (mPendingStroke.GetBitmap()) {
        // What the pass would do next: the stamp brushes' last touches reach the canvas and
        // the step's box.
        CompositeStampTouches();
        CompleteBitmapStroke();
    }
    CompleteEditableStroke();
}

// ---- Pre-stroke snapshot ----

void CanvasCore::AllocateOldSnapPix(int width, int height)
{
    mPendingStroke.AllocateSnapshot(width, height);
}

void CanvasCore::UpdateOldSnapPix()
{
    if (mObjects.layerManager)
        mPendingStroke.RefreshSnapshot(*mObjects.layerManager);
}

// ---- Commands run by the pass ----

void CanvasCore::Undo_Process()
{
    UndoRedo(true);
}

void CanvasCore::Redo_Process()
{
    UndoRedo(false);
}

void CanvasCore::UndoRedo(bool undo)
{
    // A stroke released in this pass is recorded first, against its own snapshot: the
    // step below would rewrite that snapshot, or switch layers while recording is off.
    CompleteReleasedStroke();

    // What the step does through the painter is not a new step.
    mObjects.actions->EnableRecording(false);
    ScopedGuard resume([this] { mObjects.actions->EnableRecording(true); });

    int const current = mObjects.actions->GetCurrent();
    int const count = mObjects.actions->GetCount();
    ActionVector* a = current >= 0 && current < count
                          ? dynamic_cast<ActionVector*>(mObjects.actions->GetAction(current))
                          : nullptr;
    ActionVector* b = current + 1 >= 0 && current + 1 < count
                          ? dynamic_cast<ActionVector*>(mObjects.actions->GetAction(current + 1))
                          : nullptr;
    bool strokeEditing = false;
    if (a && b && a->WorksOnLayerWithId() == b->WorksOnLayerWithId() && a->WorksOnLayerWithId() != -1)
        strokeEditing =
            dynamic_cast<LayerEditable*>(mObjects.layerManager->GetLayer(a->WorksOnLayerWithId())) != nullptr;

    if (!(undo ? mObjects.actions->CanUndo() : mObjects.actions->CanRedo()))
        return;
    if (strokeEditing) {
        // The step's own re-render request restarts a running repaint.
        if (!IsStrokeRepaintThreadRunning() && IsCurrentBrushDrawing())
            return;
    } else {
        {
            // Waits while the thread is inside one of its locked sections.
            ThreadBase::Locker lock(mpStrokeRepaintThread.get());
        }
        if (IsStrokeRepaintThreadRunning() || IsCurrentBrushDrawing())
            return;
    }

    Action* action = undo ? mObjects.actions->Undo() : mObjects.actions->Redo();
    if (ActionBrushStrokeBitmap* bitmap = dynamic_cast<ActionBrushStrokeBitmap*>(action)) {
        mObjects.layerManager->RecompositeCurrentLayerBox(bitmap->GetBox(), nullptr);
        emit LayerChanged(bitmap->GetLayerId());
    } else if (ActionBrushStrokeEditable* editable = dynamic_cast<ActionBrushStrokeEditable*>(action)) {
        // While a pass runs, the step's own re-render request makes the layer current and
        // shows it; touching the layer here would race the pass drawing it.
        if (!IsStrokeRepaintThreadRunning()) {
            mObjects.layerManager->SetCurrentLayer(
                mObjects.layerManager->GetLayerPosition(editable->mLayerId));
            mObjects.layerManager->RecompositeCurrentLayer();
        }
        emit LayerChanged(editable->mLayerId);
    }
}

void CanvasCore::ClearCurrentLayer_Process()
{
    // The brush is the re-render's while it runs.
    bool const repainting = IsStrokeRepaintThreadRunning();
    if (!repainting && IsCurrentBrushDrawing())
        return;
    if (mIsDrawingBrushIcon) {
        Image* icon = mObjects.canvasIcon->GetImage();
        icon->Fill(icon->GetFillColor());
        icon->AddModifiedRect(BoundingBox<int>{0, 0, icon->GetWidth() - 1, icon->GetHeight() - 1});
        return;
    }
    Layer* current = mObjects.layerManager->GetCurrentLayer();
    if (LayerEditable* editable = dynamic_cast<LayerEditable*>(current)) {
        ClearEditableLayer(*editable, repainting);
        return;
    }
    // A pass composites the layers while it runs: the clear of a layer it does not draw
    // would race it.
    if (repainting)
        return;
    if (!current) {
        mObjects.layerManager->RecompositeCurrentLayer();
        return;
    }
    LayerBitmap* layer = dynamic_cast<LayerBitmap*>(current);
    if (!layer)
        return;
    layer->Clear();
    Image* image = layer->GetImage();
    std::unique_ptr<ActionBrushStrokeBitmap> action;
    try {
        action.reset(new ActionBrushStrokeBitmap(layer->GetId(), mObjects.layerManager.get(),
                                                 mPendingStroke.GetSnapshot(),
                                                 ActionBrushStrokeBitmap::KIND_CLEAR, {}));
        action->AddDirtyBox(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
        action->Finish();
    } catch (std::exception const&) {
        action.reset();
        mObjects.actions->Clear();
    }
    if (action)
        mObjects.actions->Add(action.release());
    UpdateOldSnapPix();
    mObjects.layerManager->RecompositeCurrentLayer();
}

void CanvasCore::ClearEditableLayer(LayerEditable& layer, bool repainting)
{
    std::unique_ptr<ActionBrushStrokeEditable> action(
        new ActionBrushStrokeEditable(mObjects.editor.get(), layer.GetId(), mObjects.layerManager.get()));
    action->SetPathBefore(layer.mpPath.get());
    if (repainting) {
        // A pass may be drawing this layer: the path empties here, the pixels through the
        // thread, as a pass that clears and draws nothing, which also shows the layer.
        ThreadBase::Locker lock(mpStrokeRepaintThread.get());
        layer.ClearPath();
    } else
        layer.Clear();
    action->SetPathAfter(layer.mpPath.get());
    mObjects.actions->Add(action.release());
    if (repainting)
        mpStrokeRepaintThread->Request(layer.mpPath.get(), layer.GetId(), false);
    else
        mObjects.layerManager->RecompositeCurrentLayer();
    if (mObjects.editor->GetMod() > EditorMods::NONE) {
        mObjects.editor->SetMod(EditorMods::PAINT);
        mObjects.editor->SetEditorButtonsByMod(EditorMods::PAINT);
    }
    if (!repainting)
        mObjects.layerManager->RecompositeCurrentLayer();
}
