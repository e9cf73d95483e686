#pragma once

#include "common/qt/message_box.h"
#include "common/qt/qmutex_log.h"
#include "vantu/qt/core/brush_icon_mode.h"
#include "vantu/qt/core/core_objects.h"
#include "vantu/qt/core/core_painter.h"
#include "vantu/qt/core/mouse_replay.h"
#include "vantu/qt/core/pending_stroke.h"
#include "vantu/qt/core/placing.h"
#include "vantu/qt/core/pointer_input.h"
#include "vantu/qt/core/stroke_rerender.h"
#include "vantu/view/cursor_type.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QObject>

#include <boost/function.hpp>

#include <memory>
#include <string>

class DiscardQuestion;
class FrameInterface;
class ProcessingUi;
class QPainter;
class QTimer;
class Renderer;

// The view menu's overlay switches, read by the pass when it draws.
struct OverlaySwitches
{
    bool dots = true;   // the brush's dot cursor
    bool cursor = true; // the shaped cursor
};

// The painting core of the canvas widget, without a window: the core objects, the queues,
// the 25 ms pass and the painter object. Everyone who needs the painter interface (brushes,
// layers, files, panels, the stroke-repaint thread) gets Painter(), a CorePainter member
// that forwards to the core and its parts and owns the statistics. Every other piece of
// state has one owner, reached through its accessor: Input() (parked input, pointer records,
// the press that starts a gesture), GetPendingStroke() (undo steps in progress, pre-stroke
// snapshot), Rerender() (stroke re-renders, layer copy), BrushIcon(), Replay(), Placing()
// and Overlays(). The canvas widget owns one and re-emits its signals; OpenGL stays behind
// FrameInterface.
// Threads: all GUI except what the stroke-repaint thread does through the painter object.
// Lock order: "MainLoopMutex", the thread's mutex (ThreadBase::Locker), "ViewportMutex".
// Files: canvas_core.cpp (construction, slots), canvas_core_main_loop.cpp (the pass,
// completing strokes, undo, clearing), canvas_core_draw.cpp (overlays, cursor), set-up,
// new artwork and listeners in canvas_core_setup/_new_artwork/_wiring.cpp, the painter
// object in core_painter.cpp; a file per part.
class CanvasCore : public QObject
{
    Q_OBJECT

public:
    // The renderer is not owned and must outlive the core. The core objects stay null until
    // SetupPainterCore.
    explicit CanvasCore(Renderer* renderer, QObject* parent = nullptr);
    ~CanvasCore() override;
    CanvasCore(CanvasCore const&) = delete;
    CanvasCore& operator=(CanvasCore const&) = delete;

    // Not owned. No frame: the null frame (draws nothing). No discard question: Cancel (the
    // stroke stays). No processing UI: no dialog, and the held buttons are the application's.
    void SetFrameInterface(FrameInterface* frame);
    FrameInterface* GetFrameInterface() const { return mpFrame; }
    void SetDiscardQuestion(DiscardQuestion* question) { mpDiscardQuestion = question; }
    DiscardQuestion* GetDiscardQuestion() const { return mpDiscardQuestion; }
    void SetProcessingUi(ProcessingUi* ui) { mpProcessingUi = ui; }
    ProcessingUi* GetProcessingUi() const { return mpProcessingUi; }
    // Replaces the stroke-repaint thread (tests install a double); before set-up only.
    void SetStrokeRepaintThread(std::unique_ptr<StrokeRepaintThread> thread);

    CoreObjects& Objects() { return mObjects; }
    PointerInput& Input() { return mInput; }
    PendingStroke& GetPendingStroke() { return mPendingStroke; }
    StrokeRerender& Rerender() { return mRerender; }
    BrushIconMode& BrushIcon() { return mBrushIcon; }
    MouseReplay& Replay() { return mReplay; }
    ::Placing& Placing() { return mPlacing; }

    // The painter interface everyone else holds (brushes, layers, files, panels, the thread).
    CorePainter& Painter() { return mPainter; }
    StrokeRepaintThread* GetStrokeRepaintThread() const { return mpStrokeRepaintThread.get(); }
    // False while a new artwork is being set up.
    bool IsArtworkInitialized() const { return mArtworkInitialized; }
    // Counts the artwork set-ups: a frame drawn before the last one shows a canvas that is gone.
    int GetArtworkSetUps() const { return mArtworkSetUps; }
    void SetupNewArtwork(int width, int height, boost::function<void()> funAfter, bool keepLayers);
    OverlaySwitches& Overlays() { return mOverlays; }

    // paintEvent: a pass unless "MainLoopMutex" is taken or passes are held (counted); false
    // before set-up.
    bool PaintEvent();
    // While held, no pass runs and the canvas shows its last frame: a worker reads the layers
    // (a resize scaling them) while a box's loop runs on this thread. Window's thread; nests.
    void HoldPasses(bool hold) { mPassesHeld += hold ? 1 : -1; }
    bool ArePassesHeld() const { return mPassesHeld > 0; }
    // Runs f after the pass now running (or the last one) has put its frame on the screen,
    // outside every pass and paint event and without "MainLoopMutex": passes go on while a
    // box or dialog that f opens is up, so the canvas follows a resize or an expose under
    // it. For work that opens a box or a dialog: a modal loop inside a pass (a paint event)
    // leaves the canvas under it undrawn and paints into the paint event that runs it. Calls
    // added while these run (also by the passes under their boxes) wait for a pass after
    // them, and so do the boxes they ask for: those come once a pass has drawn what the
    // calls changed.
    void RunAfterPass(boost::function<void()> const& f);
    // The box shown after the pass now running (or the last one), as RunAfterPass.
    void ShowAfterPass(HeldMessage const& message);
    // The hold that keeps the boxes of the running pass (null: none); RunAfterPass queues
    // what it holds first, so that the boxes and the work keep the order they were asked in.
    // Returns the hold it replaces (a pass under a box of an after-pass call has one).
    MessageHold* SetPassBoxes(MessageHold* hold)
    {
        MessageHold* const previous = mpPassBoxes;
        mpPassBoxes = hold;
        return previous;
    }
    DelayedEvents& GetQueuedEvents() { return mQueuedEvents; }
    DelayedEvents& GetFixedEvents() { return mFixedEvents; }
    QMutexLog& GetMainLoopMutex() { return mMainLoopMutex; }
    QTimer* GetTimer() const { return mpTimer.get(); }
    Renderer* GetRenderer() const { return mpRenderer; }
    bool IsStrokeRepaintThreadRunning() const;
    bool IsCurrentBrushDrawing() const;
    std::string StatisticsSuffix() const; // "_d" while the current brush draws
    void Undo_Process();
    void Redo_Process();
    void ClearCurrentLayer_Process();
    // Completes a pending stroke (one fading after the release) at once, against its own
    // layer and snapshot, before the current layer changes or a new artwork replaces it.
    void CompletePendingStroke();
    // Draw's overlays: placed picture, safe boundary, dot cursor, brush icon, cursor, editor.
    void DrawOverlays(QPainter& painter);
    // Chooses the cursor kind and the dot-cursor flag; sets it while over the canvas.
    CursorType::Enum UpdateCursor();

    // initializeGL's: set-up, retried at 100 × 100 on failure; 1 when that failed too.
    int InitializePainterCore();
    // No size: 800 × 600 plus the safe-boundary margin on each side.
    void SetupPainterCore();
    void SetupPainterCore(int canvasWidth, int canvasHeight);
    void SetupPainterCore(int canvasWidth, int canvasHeight, boost::function<void()> funAfter);
    void ReinitStrings();
    void ReinitStrings_Process();
    // The brushes paint on the icon canvas in brush-icon mode, else on the current layer.
    void UpdateBrushTarget();
    bool IsPainterCoreInitialized() const { return mPainterCoreInitialized; }
    bool IsRepaintingWholeCanvas() const { return mRepaintingWholeCanvas; }
    // The main window clears it: no frame then waits for the drawing to finish.
    bool IsSplashScreenVisible() const { return mSplashScreenVisible; }
    void SetSplashScreenVisible(bool visible) { mSplashScreenVisible = visible; }

public slots:
    void MainLoop();
    void animate(); // the timer's: asks for a repaint (UpdateRequested)
    void StartPeriodicUpdate();
    void StopPeriodicUpdate();
    void UpdateOldSnapPix();
    void SetCanDraw(bool canDraw);
    void OnAboutToQuit();
    void SwitchRepaintingWholeCanvas();
    void ZoomIn();
    void ZoomOut();
    void Zoom100();
    void StartMovingViewport();
    void EndMovingViewport();
    void DialogProcessingCanceled();
    void SwitchDrawStrings();
    // The new-brush bar's Save with the name the widget read from its line edit.
    void NewBrushButtonSave_clicked(QString const& name);

signals:
    void PainterCoreInitialized();
    void PainterArtworkInitialized();
    void FpsChanged(float fps);
    void MainLoopBegin();
    void MainLoopEnd();
    void ReplayMouseFinished();
    void LayerChanged(int layerId);
    void SaveNewBrush(QString name);
    void DrawingBrushIconModeChanged(bool icon);
    void MouseClicked();
    void EditorPathPaintParamsChanged(EditorPath* pPath);
    void EventPressFromGlWidgetChanged(QKeyEvent event);
    void EventReleaseFromGlWidgetChanged(QKeyEvent event);
    void ScalableImageStarted();
    void ScalableImagePlaced();
    void ScalableImageCanceled();
    void UpdateRequested(); // the widget's update()

private:
    // A pass's simulation (thread idle, its mutex held); the layer the brush drew on, or -1.
    int RunPass();
    void DrawPass(int layerToReport);
    void ScheduleAfterPass();
    void ProcessAfterPass();
    void ConnectStrokeRepaintThread();
    void InstallCoreListeners();
    void InstallStringsListeners();
    void StartTimerAndFit();

    Renderer* mpRenderer;     // not owned
    QMutexLog mMainLoopMutex; // before the repaint thread's (their creation lines)
    // Before everything it is handed to, so that it outlives them.
    CorePainter mPainter;
    MouseReplay mReplay;
    // Before the core objects, which point at its pointer records.
    PointerInput mInput;
    CoreObjects mObjects; // null until the set-up
    PendingStroke mPendingStroke;
    std::unique_ptr<QTimer> mpTimer;
    std::unique_ptr<StrokeRepaintThread> mpStrokeRepaintThread;
    StrokeRerender mRerender;
    BrushIconMode mBrushIcon;
    ::Placing mPlacing;
    bool mPainterCoreInitialized = false;
    bool mArtworkInitialized = false;
    // While a new artwork's layers are built: UpdateOldSnapPix waits for the last of them.
    bool mSnapshotDeferred = false;
    bool mStartPeriodicUpdateRequested = false;
    bool mRepaintingWholeCanvas = false;
    // A strings reset waits in the queue for the first pass after a re-render.
    bool mStringsResetWaiting = false;
    OverlaySwitches mOverlays;
    bool mSplashScreenVisible = true;
    FrameInterface* mpFrame;
    std::unique_ptr<FrameInterface> mpNullFrame;
    DiscardQuestion* mpDiscardQuestion = nullptr;
    ProcessingUi* mpProcessingUi = nullptr;
    int mPassesHeld = 0;
    int mArtworkSetUps = 0;
    QElapsedTimer mFrameTime;
    bool mFrameTimeStarted = false;
    DelayedEvents mQueuedEvents;
    DelayedEvents mFixedEvents;
    DelayedEvents mAfterPassEvents;
    bool mAfterPassScheduled = false;
    bool mAfterPassRunning = false;
    unsigned mAfterPassRuns = 0;
    MessageHold* mpPassBoxes = nullptr;
};
