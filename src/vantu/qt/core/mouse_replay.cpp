#include "vantu/qt/core/mouse_replay.h"

#include "common/qt/elapsed.h"
#include "common/qt/message_box.h"
#include "vantu/input/mouse_recorder.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/core_setup_helpers.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QTimer>

#include <stdexcept>
#include <utility>

MouseReplay::MouseReplay(CanvasCore& core)
    : mCore(core)
    , mpRecorder(new MouseRecorder)
{}

MouseReplay::~MouseReplay() = default;

void MouseReplay::RecordMouse(QString const& filename)
{
    mCore.Painter().AddQueuedEvent([this, filename] { RecordMouse_Process(filename); }, true);
}

void MouseReplay::RecordMouse()
{
    RecordMouse(mFileName);
}

void MouseReplay::ReplayMouse(QString const& filename)
{
    mCore.Painter().AddFixedEvent([this, filename] { ReplayMouse_Process(filename); }, true);
}

void MouseReplay::ReplayMouse()
{
    ReplayMouse(mFileName);
}

void MouseReplay::RecordMouse_Process(QString const& filename)
{
    MouseRecorder& recorder = *mpRecorder;
    QTimer* timer = mCore.GetTimer();
    if (recorder.mMode != MouseRecorder::IDLE) {
        bool const wasReplaying = recorder.mMode == MouseRecorder::REPLAYING;
        recorder.mMode = MouseRecorder::IDLE;
        // A replay stopped the timer; ending it here must start it again.
        if (wasReplaying && timer)
            timer->start();
        try {
            recorder.Save(filename.toUtf8().toStdString());
        } catch (std::exception const& e) {
            show_error_message(e, CanvasCore::tr("Unable to write the recording '%1'.").arg(filename));
        }
        return;
    }
    Viewport* viewport = mCore.Painter().GetViewport();
    Canvas* canvas = mCore.Painter().GetCanvas();
    if (!viewport || !canvas)
        return;
    recorder.mViewScale = viewport->mScale;
    recorder.mViewOffsetX = viewport->mOffset.x;
    recorder.mViewOffsetY = viewport->mOffset.y;
    recorder.mCanvasWidth = canvas->GetWidth();
    recorder.mCanvasHeight = canvas->GetHeight();
    recorder.mMode = MouseRecorder::RECORDING;
    recorder.mSamples.clear();
}

void MouseReplay::ReplayMouse_Process(QString const& filename)
{
    Viewport* viewport = mCore.Painter().GetViewport();
    if (!viewport || !mCore.Painter().GetCanvas())
        return;
    // Everything is checked before anything changes: a bad file leaves the artwork, the
    // view, the recorder and the running timer as they are.
    MouseRecorder loaded;
    try {
        loaded.Load(filename.toUtf8().toStdString());
        check_canvas_size(loaded.mCanvasWidth, loaded.mCanvasHeight);
    } catch (std::exception const& e) {
        show_error_message(e, CanvasCore::tr("Unable to replay the recording '%1'.").arg(filename));
        return;
    }

    QTimer* timer = mCore.GetTimer();
    bool const timerWasActive = timer && timer->isActive();
    if (timer)
        timer->stop();
    if (loaded.mCanvasWidth != mCore.Painter().GetCanvas()->GetWidth() ||
        loaded.mCanvasHeight != mCore.Painter().GetCanvas()->GetHeight()) {
        try {
            mCore.SetupNewArtwork(
                loaded.mCanvasWidth, loaded.mCanvasHeight, [] {}, false);
        } catch (std::exception const& e) {
            if (timerWasActive)
                timer->start();
            show_error_message(e, CanvasCore::tr("Unable to replay the recording '%1'.").arg(filename));
            return;
        }
    }
    // The new artwork's fit is carried out first, so that the recorded view stays.
    viewport->Update();
    viewport->SetView(Coord2d<float>{loaded.mViewOffsetX, loaded.mViewOffsetY}, loaded.mViewScale);

    MouseRecorder& recorder = *mpRecorder;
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
    emit mCore.UpdateRequested();
}

bool MouseReplay::IsReplaying() const
{
    return mpRecorder->mMode == MouseRecorder::REPLAYING;
}

void MouseReplay::RecordPass(Mouse const& mouse)
{
    if (mpRecorder->mMode == MouseRecorder::RECORDING)
        mpRecorder->mSamples.push_back(mouse);
}

void MouseReplay::Step()
{
    MouseRecorder& recorder = *mpRecorder;
    if (recorder.mMode != MouseRecorder::REPLAYING)
        return;
    // The repaint thread drives the core record while it runs: no sample is consumed and
    // no press parked until it is done.
    if (mCore.IsStrokeRepaintThreadRunning())
        return;

    if (recorder.mReplayIndex >= static_cast<int>(recorder.mSamples.size())) {
        recorder.mMode = MouseRecorder::IDLE;
        mReplayDuration = seconds_since(mReplayStartTime);
        mReplayFinished = true;
        emit mCore.ReplayMouseFinished();
        // Replay stopped the timer.
        if (QTimer* timer = mCore.GetTimer())
            timer->start();
        return;
    }

    Mouse const sample = recorder.mSamples[static_cast<std::size_t>(recorder.mReplayIndex)];
    ++recorder.mReplayIndex;
    // The sample runs through the input processing as the live events did in the pass that
    // recorded it (press, release, move), so pans, editor drags and strokes start in the
    // same pass and see the same records.
    PointerInput& input = mCore.Input();
    Mouse& gui = input.GetMouseGui();
    int const oldButton = gui.button_pressed;
    if (sample.button_pressed != 0 && oldButton == 0) {
        gui.button_pressed = sample.button_pressed;
        gui.pos_press = sample.pos_press;
        input.HandleMousePress();
    } else if (sample.button_pressed == 0 && oldButton != 0) {
        input.MouseRelease_Process();
    }
    if (sample.moved)
        input.MouseMove_Process(static_cast<int>(sample.pos.x), static_cast<int>(sample.pos.y));
    gui = sample;
    input.GetMouse() = sample;
}
