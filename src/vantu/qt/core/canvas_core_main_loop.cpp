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

// The stamp brushes and the fill report what they touched through the layer image's box.
bool reports_touches_in_image(BrushId::Enum id)
{
    return id == BrushId::ERASER || id == BrushId::FILL || id == BrushId::SIMPLE;
}

void composite_stamp_touches(CanvasCore& core)
{
    CoreObjects& objects = core.Objects();
    LayerBitmap* layer = objects.layerManager->GetCurrentLayerBitmap();
    if (!layer)
        return;
    Image* image = layer->GetImage();
    BoundingBox<int> const box = image->GetModifiedBox();
    if (!box.IsEmpty()) {
        objects.layerManager->RecompositeCurrentLayerBox(box, nullptr);
        image->ResetModified();
    }
}

void finish_bitmap_action(CanvasCore& core)
{
    CoreObjects& objects = core.Objects();
    if (core.GetPendingStroke().CommitBitmap(*objects.actions, *objects.layerManager))
        core.Painter().GetStatistics()->Add(ProcessStatistics());
}

void complete_bitmap_stroke(CanvasCore& core)
{
    CoreObjects& objects = core.Objects();
    if (!core.GetPendingStroke().GetBitmap())
        return;
    core.GetPendingStroke().AddBitmapBox(objects.layerManager->GetDirtyBox());
    Layer* current = objects.layerManager->GetCurrentLayer();
    if (core.IsCurrentBrushDrawing() || !current || current->GetType() != LayerType::BITMAP)
        return;
    finish_bitmap_action(core);
}

void complete_editable_stroke(CanvasCore& core)
{
    CoreObjects& objects = core.Objects();
    if (!core.GetPendingStroke().GetEditable() || core.IsCurrentBrushDrawing())
        return;
    LayerEditable* layer = dynamic_cast<LayerEditable*>(objects.layerManager->GetCurrentLayer());
    if (!layer || layer->GetType() != LayerType::VECTOR)
        return;
    core.GetPendingStroke().CommitEditable(*objects.actions, layer->mpPath.get());
}

void complete_released_stroke(CanvasCore& core)
{
    ThreadBase::Locker lock(core.GetStrokeRepaintThread());
    if (core.IsStrokeRepaintThreadRunning() || core.IsCurrentBrushDrawing())
        return;
    if (core.GetPendingStroke().GetBitmap()) {
        // What the pass would do next: the stamp brushes' last touches reach the canvas and
        // the step's box.
        composite_stamp_touches(core);
        complete_bitmap_stroke(core);
    }
    complete_editable_stroke(core);
}

void extend_editable_stroke(CanvasCore& core)
{
    CoreObjects& objects = core.Objects();
    EditorPath* path = objects.editor->GetPath();
    if (!path || core.BrushIcon().IsOn() || !objects.layerManager->IsCurrentLayerVisible() ||
        objects.brushManager->mCurrentBrushId != BrushId::VANTU || !core.IsCurrentBrushDrawing())
        return;
    EditorMods::Enum const mode = objects.editor->GetMod();
    if (mode != EditorMods::PAINT && mode != EditorMods::NONE)
        return;

    float const scale = objects.viewport->mScale;
    Coord2d<float> const offset = objects.viewport->mOffset;
    if (path->mPoints.empty()) {
        // The stroke's first frame: what a replay needs to start the same way.
        Strings& strings = objects.brushVantu->mStrings;
        path->SetFirstFrameMouse(strings.mMouse[0], scale, offset);
        path->SetFirstFrameString(strings.mFrames[0], scale, offset);
        path->mStringSeed = strings.mSeed;
        path->mViewportScale = scale;
        ColorAuc const basic = objects.palette->GetBasicColorToDraw();
        path->mPaintParams.Assign(
            objects.brushVantu->mParameters, strings.mParameters, *core.Painter().GetGradient(),
            QColor(basic.r, basic.g, basic.b, basic.a),
            objects.palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue());
        emit core.EditorPathPaintParamsChanged(path);
        core.Painter().SetPaintParamsOldSnap(path->mPaintParams);

        // The positions the pointer passed just before the stroke's first frame.
        int const count = objects.mousePosBuffer->GetCount();
        for (int i = 0; i + 1 < count; ++i) {
            EditorPoint point;
            point.x = (*objects.mousePosBuffer)[i].x;
            point.y = (*objects.mousePosBuffer)[i].y;
            path->mPoints.push_back(point);
        }
    }

    Mouse const& mouse = core.Input().GetMouse();
    EditorPoint point;
    Coord2d<float> const canvas = Viewport::CanvasFromScreen(mouse.pos, scale, offset);
    point.x = canvas.x;
    point.y = canvas.y;
    point.pressure = core.Painter().GetWacomController()->GetPressure();
    point.mbut = mouse.button_pressed;
    point.type = 1;
    path->mPoints.push_back(point);

    objects.editor->DetectSnapPoints();
    // An empty pair fits the box to the path.
    if (BoundingBoxEditor* box = objects.editor->GetStrokeBoxEditor())
        box->SetBox(Coord2d<float>{FLT_MAX, FLT_MAX}, Coord2d<float>{FLT_MIN, FLT_MIN});
}

void undo_redo(CanvasCore& core, bool undo)
{
    CoreObjects& objects = core.Objects();
    // A stroke released in this pass is recorded first, against its own snapshot: the
    // step below would rewrite that snapshot, or switch layers while recording is off.
    complete_released_stroke(core);

    // What the step does through the painter is not a new step.
    objects.actions->EnableRecording(false);
    ScopedGuard resume([&objects] { objects.actions->EnableRecording(true); });

    int const current = objects.actions->GetCurrent();
    int const count = objects.actions->GetCount();
    ActionVector* a = current >= 0 && current < count
                          ? dynamic_cast<ActionVector*>(objects.actions->GetAction(current))
                          : nullptr;
    ActionVector* b = current + 1 >= 0 && current + 1 < count
                          ? dynamic_cast<ActionVector*>(objects.actions->GetAction(current + 1))
                          : nullptr;
    bool strokeEditing = false;
    if (a && b && a->WorksOnLayerWithId() == b->WorksOnLayerWithId() && a->WorksOnLayerWithId() != -1)
        strokeEditing =
            dynamic_cast<LayerEditable*>(objects.layerManager->GetLayer(a->WorksOnLayerWithId())) != nullptr;

    if (!(undo ? objects.actions->CanUndo() : objects.actions->CanRedo()))
        return;
    if (strokeEditing) {
        // The step's own re-render request restarts a running repaint.
        if (!core.IsStrokeRepaintThreadRunning() && core.IsCurrentBrushDrawing())
            return;
    } else {
        {
            // Waits while the thread is inside one of its locked sections.
            ThreadBase::Locker lock(core.GetStrokeRepaintThread());
        }
        if (core.IsStrokeRepaintThreadRunning() || core.IsCurrentBrushDrawing())
            return;
    }

    // The snapshot follows what the step rewrote, whatever layer was current before it.
    PendingStroke& pending = core.GetPendingStroke();
    Action* action = nullptr;
    ActionBrushStrokeBitmap* bitmap = nullptr;
    pending.BeforeHistoryStep();
    {
        ScopedGuard follow([&] {
            pending.AfterHistoryStep(*objects.layerManager, bitmap ? bitmap->GetLayerId() : -1,
                                     bitmap ? bitmap->GetBox() : BoundingBox<int>());
        });
        action = undo ? objects.actions->Undo() : objects.actions->Redo();
        bitmap = dynamic_cast<ActionBrushStrokeBitmap*>(action);
    }
    if (bitmap) {
        objects.layerManager->RecompositeCurrentLayerBox(bitmap->GetBox(), nullptr);
        emit core.LayerChanged(bitmap->GetLayerId());
    } else if (ActionBrushStrokeEditable* editable = dynamic_cast<ActionBrushStrokeEditable*>(action)) {
        // While a pass runs, the step's own re-render request makes the layer current and
        // shows it; touching the layer here would race the pass drawing it.
        if (!core.IsStrokeRepaintThreadRunning()) {
            objects.layerManager->SetCurrentLayer(objects.layerManager->GetLayerPosition(editable->mLayerId));
            objects.layerManager->RecompositeCurrentLayer();
        }
        emit core.LayerChanged(editable->mLayerId);
    }
}

void clear_editable_layer(CanvasCore& core, LayerEditable& layer, bool repainting)
{
    CoreObjects& objects = core.Objects();
    std::unique_ptr<ActionBrushStrokeEditable> action(
        new ActionBrushStrokeEditable(objects.editor.get(), layer.GetId(), objects.layerManager.get()));
    action->SetPathBefore(layer.mpPath.get());
    if (repainting) {
        // A pass may be drawing this layer: the path empties here, the pixels through the
        // thread, as a pass that clears and draws nothing, which also shows the layer.
        ThreadBase::Locker lock(core.GetStrokeRepaintThread());
        layer.ClearPath();
    } else
        layer.Clear();
    action->SetPathAfter(layer.mpPath.get());
    objects.actions->Add(action.release());
    if (repainting)
        core.GetStrokeRepaintThread()->Request(layer.mpPath.get(), layer.GetId(), false);
    else
        objects.layerManager->RecompositeCurrentLayer();
    if (objects.editor->GetMod() > EditorMods::NONE) {
        objects.editor->SetMod(EditorMods::PAINT);
        objects.editor->SetEditorButtonsByMod(EditorMods::PAINT);
    }
    if (!repainting)
        objects.layerManager->RecompositeCurrentLayer();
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

std::string CanvasCore::StatisticsSuffix() const
{
    return IsCurrentBrushDrawing() ? "_d" : "";
}

// ---- Repaint entry, timer, parkers ----

bool CanvasCore::PaintEvent()
{
    if (mPassesHeld > 0 || !mMainLoopMutex.tryLock(0)) {
        // A pass further up this thread's stack runs a nested event loop; the mutex is not
        // recursive, so a pass here would lock against itself. Held, the layers are being
        // read by a worker.
        ProcessStatistics().Add("count_main_loop_locked", 1.0f);
        return true;
    }
    mMainLoopMutex.unlock();
    if (!mPainterCoreInitialized)
        return false;

    Clock::time_point const start = Clock::now();
    MainLoop();
    mPainter.GetStatistics()->Add("timer_main_loop" + StatisticsSuffix(), seconds_since(start));
    return true;
}

void CanvasCore::animate()
{
    // Held, the frame stays as the last pass left it: drawn again only where the window
    // system asks (an expose, a resize), not forty times a second beside the worker.
    if (mPassesHeld > 0)
        return;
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
    mPainter.AddQueuedEvent([this] { mRepaintingWholeCanvas = !mRepaintingWholeCanvas; }, true);
}

void CanvasCore::ZoomIn()
{
    mInput.GetEvents().mZoomIn.Add([this] { mObjects.viewport->ZoomIn(); });
}

void CanvasCore::ZoomOut()
{
    mInput.GetEvents().mZoomOut.Add([this] { mObjects.viewport->ZoomOut(); });
}

// ---- One pass ----

void CanvasCore::MainLoop()
{
    if (!mPainterCoreInitialized)
        return;

    Clock::time_point const passStart = Clock::now();

    // Replay runs the recording back to back: every nested call is a whole pass.
    if (mReplay.IsReplaying() && !sReplayCatchUp) {
        sReplayCatchUp = true;
        ScopedGuard clearCatchUp([] { sReplayCatchUp = false; });
        while (mReplay.IsReplaying()) {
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

    mInput.ProcessParked();

    mReplay.Step();

    if (!mQueuedEvents.IsEmpty()) {
        Clock::time_point const queueStart = Clock::now();
        mQueuedEvents.Process();
        ProcessStatistics().Add("timer_loop_process_events_queue", seconds_since(queueStart));
    }

    emit MainLoopBegin();
    mPainter.GetStatistics()->Add("timer_main_loop_part1" + StatisticsSuffix(), seconds_since(passStart));

    int layerToReport = -1;
    {
        Clock::time_point const part2Start = Clock::now();
        ThreadBase::Locker lock(mpStrokeRepaintThread.get());
        // While the thread re-renders, passes only draw.
        if (!IsStrokeRepaintThreadRunning()) {
            layerToReport = RunPass();
        }
        mPainter.GetStatistics()->Add("timer_main_loop_part2" + StatisticsSuffix(),
                                      seconds_since(part2Start));
    }
    DrawPass(layerToReport);
    if (!mAfterPassEvents.IsEmpty())
        ScheduleAfterPass();
}

void CanvasCore::RunAfterPass(boost::function<void()> const& f)
{
    if (mpPassBoxes) {
        for (HeldMessage const& message : mpPassBoxes->Take())
            mAfterPassEvents.Add([message] { show_message_now(message); }, false);
    }
    mAfterPassEvents.Add(f, false);
    // Inside a pass the pass's end schedules the run; inside the run, the next pass's end.
    if (!mAfterPassRunning && mMainLoopMutex.tryLock(0)) {
        mMainLoopMutex.unlock();
        ScheduleAfterPass();
    }
}

void CanvasCore::ShowAfterPass(HeldMessage const& message)
{
    RunAfterPass([message] { show_message_now(message); });
}

void CanvasCore::ScheduleAfterPass()
{
    if (mAfterPassScheduled)
        return;
    mAfterPassScheduled = true;
    // From the event loop: after the paint event that ran the pass has shown its frame.
    unsigned const run = mAfterPassRuns;
    QMetaObject::invokeMethod(
        this,
        [this, run] {
            // Asked for by a pass under the boxes of a run that has ended since: what that
            // run asked for waits for a pass after it.
            if (run == mAfterPassRuns)
                ProcessAfterPass();
        },
        Qt::QueuedConnection);
}

void CanvasCore::ProcessAfterPass()
{
    mAfterPassScheduled = false;
    // A modal loop inside a pass delivered this: that pass's end schedules the run again. A
    // box of a call that runs now delivered it: that run asks for a pass when it ends.
    if (mAfterPassRunning || !mMainLoopMutex.tryLock(0))
        return;
    mMainLoopMutex.unlock();
    {
        // Without the main loop: the boxes and dialogs these open run their modal loops,
        // and the canvas must go on drawing under them (a resize, an expose).
        mAfterPassRunning = true;
        MessageHold hold;
        // What the calls say waits for a pass that draws what they changed.
        MessageHold* const passBoxes = mpPassBoxes;
        mpPassBoxes = &hold;
        ScopedGuard afterNextPass([this, &hold, passBoxes] {
            mpPassBoxes = passBoxes;
            for (HeldMessage const& message : hold.Take())
                mAfterPassEvents.Add([message] { show_message_now(message); }, false);
            mAfterPassRunning = false;
            ++mAfterPassRuns;
            mAfterPassScheduled = false;
        });
        mAfterPassEvents.Process();
    }
    if (!mAfterPassEvents.IsEmpty())
        emit UpdateRequested();
}

void CanvasCore::DrawPass(int layerToReport)
{
    Clock::time_point const drawStart = Clock::now();
    mpFrame->Draw(*this);
    mPainter.GetStatistics()->Add("timer_main_loop_part3" + StatisticsSuffix(), seconds_since(drawStart));

    if (mSplashScreenVisible) {
        Clock::time_point const finishStart = Clock::now();
        mpFrame->Finish(*this);
        mPainter.GetStatistics()->Add("timer_glfinish" + StatisticsSuffix(), seconds_since(finishStart));
    }

    if (layerToReport != -1)
        emit LayerChanged(layerToReport);
    emit MainLoopEnd();
    mPainter.GetStatistics()->Add("timer_main_loop_part3" + StatisticsSuffix(), seconds_since(drawStart));
}

int CanvasCore::RunPass()
{
    Mouse const& mouse = mInput.GetMouse();
    mReplay.RecordPass(mouse);
    mObjects.mousePosBuffer->Push(mObjects.viewport->CanvasFromScreen(mouse.pos));

    Clock::time_point const part21Start = Clock::now();
    extend_editable_stroke(*this);
    mObjects.palette->Process();
    mPainter.GetStatistics()->Add("timer_main_loop_part21" + StatisticsSuffix(), seconds_since(part21Start));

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

    if (reports_touches_in_image(mObjects.brushManager->mCurrentBrushId)) {
        Clock::time_point const compositeStart = Clock::now();
        composite_stamp_touches(*this);
        mPainter.GetStatistics()->Add("timer_layer_manager_update" + StatisticsSuffix(),
                                      seconds_since(compositeStart));
    }
    mPainter.GetStatistics()->Add("timer_main_loop_part22" + StatisticsSuffix(), seconds_since(part22Start));

    Clock::time_point const part23Start = Clock::now();
    complete_bitmap_stroke(*this);
    mPainter.GetStatistics()->Add("timer_main_loop_part23" + StatisticsSuffix(), seconds_since(part23Start));

    Clock::time_point const part24Start = Clock::now();
    complete_editable_stroke(*this);
    mPainter.GetStatistics()->Add("timer_main_loop_part24" + StatisticsSuffix(), seconds_since(part24Start));

    Clock::time_point const part25Start = Clock::now();
    if (mRepaintingWholeCanvas)
        mObjects.layerManager->RecompositeCurrentLayer();
    mObjects.layerManager->UpdateLayerParameters();
    ProcessStatistics().Add("timer_layer_manager_update", seconds_since(part25Start));

    Clock::time_point const viewportStart = Clock::now();
    mObjects.viewport->Update();
    ProcessStatistics().Add("timer_viewport_update", seconds_since(viewportStart));
    mPainter.GetStatistics()->Add("timer_main_loop_part25" + StatisticsSuffix(), seconds_since(part25Start));
    return layerToReport;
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
        // A release earlier in this pass painted the stroke's last segment: it belongs to the step.
        if (reports_touches_in_image(mObjects.brushManager->mCurrentBrushId))
            composite_stamp_touches(*this);
        mPendingStroke.AddBitmapBox(mObjects.layerManager->GetDirtyBox());
        finish_bitmap_action(*this);
    }
    if (editable) {
        LayerEditable* layer =
            dynamic_cast<LayerEditable*>(mObjects.layerManager->GetLayer(editable->mLayerId));
        mPendingStroke.CommitEditable(*mObjects.actions, layer ? layer->mpPath.get() : nullptr);
    }
}

// ---- Pre-stroke snapshot ----

void CanvasCore::UpdateOldSnapPix()
{
    if (mObjects.layerManager && !mSnapshotDeferred)
        mPendingStroke.RefreshSnapshot(*mObjects.layerManager);
}

// ---- Commands run by the pass ----

void CanvasCore::Undo_Process()
{
    undo_redo(*this, true);
}

void CanvasCore::Redo_Process()
{
    undo_redo(*this, false);
}

void CanvasCore::ClearCurrentLayer_Process()
{
    // The brush is the re-render's while it runs.
    bool const repainting = IsStrokeRepaintThreadRunning();
    if (!repainting && IsCurrentBrushDrawing())
        return;
    if (mBrushIcon.IsOn()) {
        mBrushIcon.FillIcon(mObjects.canvasIcon->GetImage()->GetFillColor());
        return;
    }
    Layer* current = mObjects.layerManager->GetCurrentLayer();
    if (LayerEditable* editable = dynamic_cast<LayerEditable*>(current)) {
        clear_editable_layer(*this, *editable, repainting);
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
