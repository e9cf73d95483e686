#pragma once

#include "common/qt/delayed_events.h"
#include "vantu/layers/editor_controls_hook.h"
#include "vantu/view/mouse.h"

#include <QMouseEvent>

#include <cstdint>

class CanvasCore;
class EditorPath;
class Layer;
class LayerBitmap;
class LayerEditable;
class QTabletEvent;
class QWheelEvent;

// The window's pointer, pen and key input of a canvas core, from the Qt handler that parks
// it to what it starts on the layers: the parked requests, the pointer records, Space held
// and the Control-held switch of the editor mode.
//
// Two pointer records: the GUI one, written here as the parked events run, and the one the
// brushes read, a copy taken once per pass (the repaint thread owns that one while it runs).
// Positions are window pixels; the brushes, strings and editor turn them into canvas pixels
// with Viewport::CanvasFromScreen.
//
// GUI thread only; what touches the brushes or the editor holds the repaint thread's mutex.
class PointerInput
{
public:
    // The parked requests; each keeps only its newest call. Declaration order is fixed.
    struct Events
    {
        DelayedEvent mMouseMove;
        DelayedEvent mMousePress;
        DelayedEvent mMouseRelease;
        DelayedEvent mTabletMove;
        DelayedEvent mTabletPress;
        DelayedEvent mTabletRelease;
        DelayedEvent mResizeGL;
        DelayedEvent mUndo;
        DelayedEvent mRedo;
        DelayedEvent mZoomIn;
        DelayedEvent mZoomOut;
        DelayedEvent mRepaintEditorVantuStroke;
    };

    explicit PointerInput(CanvasCore& core);

    PointerInput(PointerInput const&) = delete;
    PointerInput& operator=(PointerInput const&) = delete;

    Events& GetEvents() { return mEvents; }
    Mouse& GetMouse() { return mMouse; }
    Mouse& GetMouseGui() { return mMouseGui; }

    // ---- Parking (the Qt handlers) ----
    // Add-or-run rule of the parked requests. Positions are the event's local position
    // rounded to whole pixels. The release may carry where the button went up: a motion to
    // there that the newest move no longer holds (it came after the release) is still drawn
    // before the stroke ends.
    void ParkMousePress(QMouseEvent const& event);
    void ParkMouseMove(QMouseEvent const& event);
    void ParkMouseMove(int x, int y);
    void ParkMouseRelease();
    void ParkMouseRelease(int x, int y);
    // Parks the tablet controller's call of the event's kind and the pointer call a mouse
    // event at the same (rounded) position would park.
    void ParkTabletEvent(QTabletEvent const& event);
    // Alt (or no modifier) + wheel: 120 per notch, whole notches zoom.
    void WheelEvent(QWheelEvent const& event);

    // ---- The pass's first part ----
    // The parked requests in their fixed order, then the copy of the GUI record for the
    // brushes (not while the repaint thread runs).
    void ProcessParked();

    // ---- The parked bodies (the pass, or a replayed sample) ----
    void MousePress_Process(QMouseEvent event);
    // The press as the GUI record holds it: a pan, the brush-icon swatches, a stroke start
    // (the discard question of an editable layer's old stroke) and the editor tools.
    void HandleMousePress();
    void MouseMove_Process(int x, int y);
    void MouseRelease_Process();

    // ---- Keys ----
    // Space held over the canvas: a pan starts in the middle of a left drag; released, a pan
    // ends.
    void SetSpaceKeyPressed(bool pressed);
    bool IsSpaceKeyPressed() const { return mSpaceKeyPressed; }
    void StartPan();
    // The main window's key handling: Alt held, and the editor mode to go back to when a
    // Control-held switch of the mode ends (read only while the switch is active).
    bool IsAltPressed() const { return mIsAltPressed; }
    int GetEditorModeBeforeControl() const { return mEditorModeBeforeControl; }
    void SetEditorModeBeforeControl(int mode) { mEditorModeBeforeControl = mode; }
    bool IsEditorModeSwitched() const { return mIsEditorModeSwitched; }
    // False from a discard question the user answered until the next move over the canvas: the
    // dialog took the pointer, and the brush's dots would stay drawn at the press point.
    bool IsPointerTracked() const { return mPointerTracked; }
    // True from a press that asks the discard question until the pass that goes on from its
    // answer; the pointer input parked meanwhile waits for that pass.
    bool IsPressAwaitingAnswer() const { return mPressAwaitsAnswer; }
    void SetEditorModeSwitched(bool switched) { mIsEditorModeSwitched = switched; }

private:
    // The parked press, move and release in the order they arrived. A release waits for the
    // next pass when the button went down or the held pointer moved in this one, so that a
    // brush update paints the dot, the fill or the stroke's last motion before it ends.
    void ProcessParkedPointer();
    // The question is asked after the pass, without the main loop's and the repaint thread's
    // locks, so that the canvas goes on drawing under it; the press goes on from the answer in
    // the next pass.
    void AskDiscardAfterPass(int layerId);
    void ResumePressWithAnswer(int layerId, int answer);
    // False when the answer ends the press here.
    bool ApplyDiscardAnswer(LayerEditable* layer, int answer);
    void AbortStrokeStart();
    void PressEditorTools(LayerBitmap* layer);
    // False when the press ends here (the discard question kept the old stroke).
    bool StartEditableStroke(LayerEditable* editable);
    void StartBitmapStroke(Layer& layer, bool stillDrawing);
    void BeginMovePoints(EditorPath* path, int layerId);

    CanvasCore& mCore;
    // Before the core objects, which point at them.
    Mouse mMouse;
    Mouse mMouseGui;
    Events mEvents;
    // Arrival order of the parked pointer requests, and where the parked release happened.
    std::uint64_t mPointerParkCount = 0;
    std::uint64_t mPressParkedAt = 0;
    std::uint64_t mMoveParkedAt = 0;
    std::uint64_t mReleaseParkedAt = 0;
    bool mReleaseHasPosition = false;
    int mReleaseX = 0;
    int mReleaseY = 0;
    // Arrival of the parked pen press, move and lift, on the same count.
    std::uint64_t mTabletPressParkedAt = 0;
    std::uint64_t mTabletMoveParkedAt = 0;
    std::uint64_t mTabletReleaseParkedAt = 0;
    bool mSpaceKeyPressed = false;
    bool mIsAltPressed = false;
    int mEditorModeBeforeControl = EditorMods::NONE;
    bool mIsEditorModeSwitched = false;
    bool mPointerTracked = true;
    bool mPressAwaitsAnswer = false;
    // The answer the resumed press applies to the layer it was asked for (-1: none).
    int mDiscardLayerId = -1;
    int mDiscardAnswer = -1;
};
