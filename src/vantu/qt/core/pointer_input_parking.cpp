// The pointer's and the pen's way from the Qt handlers to the pass: parking, the order in
// which the pass runs what was parked, and the keys that hold a pan.
#include "vantu/qt/core/pointer_input.h"

#include "common/qt/elapsed.h"
#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/viewport.h"

#include <QTabletEvent>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

using Clock = std::chrono::system_clock;

// Wheel notches not yet turned into zoom steps; GUI thread only.
int sWheelAccumulator = 0;

} // namespace

PointerInput::PointerInput(CanvasCore& core)
    : mCore(core)
{}

// ---- Parking ----

void PointerInput::ParkMousePress(QMouseEvent const& event)
{
    QMouseEvent copy(event);
    mPressParkedAt = ++mPointerParkCount;
    mEvents.mMousePress.Add([this, copy] { MousePress_Process(copy); });
}

void PointerInput::ParkMouseMove(QMouseEvent const& event)
{
    ParkMouseMove(qRound(event.localPos().x()), qRound(event.localPos().y()));
}

void PointerInput::ParkMouseMove(int x, int y)
{
    mMoveParkedAt = ++mPointerParkCount;
    mEvents.mMouseMove.Add([this, x, y] { MouseMove_Process(x, y); });
}

void PointerInput::ParkMouseRelease()
{
    mReleaseParkedAt = ++mPointerParkCount;
    mReleaseHasPosition = false;
    mEvents.mMouseRelease.Add([this] { MouseRelease_Process(); });
}

void PointerInput::ParkMouseRelease(int x, int y)
{
    ParkMouseRelease();
    mReleaseHasPosition = true;
    mReleaseX = x;
    mReleaseY = y;
}

void PointerInput::ParkTabletEvent(QTabletEvent const& event)
{
    DelayedEvent* holder = nullptr;
    switch (event.type()) {
        case QEvent::TabletMove:
            holder = &mEvents.mTabletMove;
            break;
        case QEvent::TabletPress:
            holder = &mEvents.mTabletPress;
            break;
        case QEvent::TabletRelease:
            holder = &mEvents.mTabletRelease;
            break;
        default:
            return;
    }
    // Built anew: a copied QTabletEvent shares its private data and frees it twice.
    std::shared_ptr<QTabletEvent const> const copy = std::make_shared<QTabletEvent const>(
        event.type(), event.posF(), event.globalPosF(), event.deviceType(), event.pointerType(),
        event.pressure(), event.xTilt(), event.yTilt(), event.tangentialPressure(), event.rotation(),
        event.z(), event.modifiers(), event.uniqueId(), event.button(), event.buttons());
    WacomController* tablet = mCore.Painter().GetWacomController();
    holder->Add([tablet, copy] { tablet->TabletEvent(*copy); });

    // The pen is the pointer as well: the event stays accepted, so Qt adds no mouse events.
    if (event.type() == QEvent::TabletMove) {
        ParkMouseMove(qRound(event.posF().x()), qRound(event.posF().y()));
        mTabletMoveParkedAt = mMoveParkedAt;
    } else if (event.type() == QEvent::TabletPress) {
        ParkMousePress(QMouseEvent(QEvent::MouseButtonPress, event.posF(), event.globalPosF(), event.button(),
                                   event.buttons(), event.modifiers()));
        mTabletPressParkedAt = mPressParkedAt;
    } else {
        ParkMouseRelease(qRound(event.posF().x()), qRound(event.posF().y()));
        mTabletReleaseParkedAt = mReleaseParkedAt;
    }
}

void PointerInput::WheelEvent(QWheelEvent const& event)
{
    if (event.modifiers() & ~Qt::KeyboardModifiers(Qt::AltModifier))
        return;
    // With Alt held X11 may turn the notch horizontal: the larger component counts.
    QPoint const delta = event.angleDelta();
    sWheelAccumulator += std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    int const steps = sWheelAccumulator / 120;
    if (steps != 0) {
        mCore.Painter().GetViewport()->ZoomSteps(-steps);
        sWheelAccumulator = 0;
    }
}

// ---- The pass's first part ----

void PointerInput::ProcessParked()
{
    Clock::time_point const fixedStart = Clock::now();
    mEvents.mResizeGL.Process();
    // The tablet calls write pressure into the brush parameters that a running re-render
    // reads: they wait for the first pass after it.
    bool const tablet = !mCore.IsStrokeRepaintThreadRunning();
    // A move after the lift is the pen hovering: its pressure 0 waits with the release.
    auto const moveDue = [this] {
        return mEvents.mTabletMove.IsPending() &&
               (!mEvents.mTabletRelease.IsPending() || mTabletMoveParkedAt < mTabletReleaseParkedAt);
    };
    // A move after the press belongs to the stroke the press starts below.
    bool const moveAfterPress =
        mEvents.mTabletPress.IsPending() && mTabletMoveParkedAt > mTabletPressParkedAt;
    if (tablet && !moveAfterPress && moveDue())
        mEvents.mTabletMove.Process();
    ProcessParkedPointer();
    if (tablet) {
        // The pen's press applies its pressure once the pointer press has started the stroke, so
        // that this pass's update paints the first stamp (a tap's dot) pressed.
        mEvents.mTabletPress.Process();
        if (moveDue())
            mEvents.mTabletMove.Process();
    }
    // The lift restores the unpressed values when the pointer release runs, not while a
    // held release lets this pass paint the last motion or the dot with the pen's pressure.
    if (tablet && !mEvents.mMouseRelease.IsPending())
        mEvents.mTabletRelease.Process();
    {
        ThreadBase::Locker lock(mCore.GetStrokeRepaintThread());
        if (!mCore.IsStrokeRepaintThreadRunning())
            mMouse = mMouseGui;
    }
    mEvents.mUndo.Process();
    mEvents.mRedo.Process();
    mEvents.mZoomIn.Process();
    mEvents.mZoomOut.Process();
    mEvents.mRepaintEditorVantuStroke.Process();
    Singleton<StatisticsBunch>::GetInstance()->Add("timer_loop_process_events_fixed",
                                                   seconds_since(fixedStart));
}

void PointerInput::ProcessParkedPointer()
{
    // A press waiting for the discard question's answer goes on first: a release or a move
    // parked meanwhile belongs after it.
    if (mPressAwaitsAnswer)
        return;
    enum class Kind
    {
        PRESS,
        MOVE,
        RELEASE
    };
    struct Parked
    {
        std::uint64_t at;
        Kind kind;
    };
    Parked parked[3];
    int count = 0;
    if (mEvents.mMousePress.IsPending())
        parked[count++] = Parked{mPressParkedAt, Kind::PRESS};
    if (mEvents.mMouseMove.IsPending())
        parked[count++] = Parked{mMoveParkedAt, Kind::MOVE};
    if (mEvents.mMouseRelease.IsPending())
        parked[count++] = Parked{mReleaseParkedAt, Kind::RELEASE};
    std::sort(parked, parked + count, [](Parked const& a, Parked const& b) { return a.at < b.at; });

    bool moved = false;
    // The button went down or the held pointer moved in this pass: the brush update of this
    // pass paints that, a release must wait for the next one.
    bool painted = false;
    for (int i = 0; i < count; ++i) {
        switch (parked[i].kind) {
            case Kind::PRESS:
                mEvents.mMousePress.Process();
                painted = painted || mMouseGui.button_pressed != 0;
                break;
            case Kind::MOVE: {
                bool const held = mMouseGui.button_pressed != 0;
                mEvents.mMouseMove.Process();
                moved = true;
                painted = painted || (held && mMouseGui.moved);
                break;
            }
            case Kind::RELEASE:
                // A motion to the release point that a later move replaced is drawn first.
                if (mReleaseHasPosition && mMouseGui.button_pressed != 0 &&
                    (mMouseGui.pos.x != static_cast<float>(mReleaseX) ||
                     mMouseGui.pos.y != static_cast<float>(mReleaseY))) {
                    MouseMove_Process(mReleaseX, mReleaseY);
                    moved = true;
                    painted = true;
                }
                // The release, and whatever came after it, wait for the next pass.
                if (painted)
                    i = count;
                else
                    mEvents.mMouseRelease.Process();
                break;
        }
    }
    if (!moved) {
        mMouseGui.pos_prev = mMouseGui.pos;
        mMouseGui.moved = false;
    }
}

// ---- Keys ----

void PointerInput::SetSpaceKeyPressed(bool pressed)
{
    if (Viewport* viewport = mCore.Painter().GetViewport()) {
        if (pressed && !viewport->mMoving && mMouseGui.button_pressed == 1)
            StartPan();
        else if (!pressed && viewport->mMoving)
            viewport->EndMoving();
    }
    mSpaceKeyPressed = pressed;
}

void PointerInput::StartPan()
{
    CoreObjects& objects = mCore.Objects();
    objects.viewport->StartMoving();
    objects.brushManager->mShowCursor = false;
}
