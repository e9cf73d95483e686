#pragma once

#include "common/qt/delayed_events.h"
#include "common/qt/qmutex_log.h"
#include "vantu/image/bounding_box.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/layers/editor_controls_hook.h"
#include "vantu/layers/editor_path_paint_params.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/qt/core/core_objects.h"
#include "vantu/qt/core/pending_stroke.h"
#include "vantu/view/cursor_type.h"
#include "vantu/view/mouse.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <boost/function.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ActionBrushStrokeBitmap;
class ActionBrushStrokeEditable;
class ActionManipulateBoundingBox;
class ActionMovePoints;
class ActionVectorStrokeParametersChange;
class DiscardQuestion;
class FrameInterface;
class Image;
class Layer;
class LayerBitmap;
class LayerEditable;
class LayerRows;
class MousePosBuffer;
class MouseRecorder;
class Parameter;
class ParameterInt;
class ProcessingUi;
class QPainter;
class QTabletEvent;
class QTimer;
class QWheelEvent;
class Renderer;
class SetupStepTimer;
class ScalableImage;

// The painting core of the canvas widget, without a window: it owns every core object
// (history, palette, canvases, viewport, layer stack, per-frame images, brushes, editor),
// the deferred-call queues and parked requests, both pointer records, the statistics and
// the pending undo actions, and runs the 25 ms main-loop pass. The canvas widget owns one,
// forwards its input handlers and paint event to it and re-emits its signals.
//
// OpenGL stays behind FrameInterface (frame set-up, textures, drawing, glFinish); the
// discard question of an editable layer behind DiscardQuestion.
//
// Threads: everything runs on the GUI thread except what the stroke-repaint thread does
// through the painter interface. Lock order: "MainLoopMutex", the repaint thread's mutex
// (taken only through ThreadBase::Locker), "ViewportMutex".
//
// Files: canvas_core.cpp (interface, construction), canvas_core_main_loop.cpp (the pass,
// parkers, snapshots, commands), canvas_core_input.cpp (deferred pointer input),
// canvas_core_setup.cpp and canvas_core_new_artwork.cpp (core set-up, new artwork, strings
// reset) and canvas_core_wiring.cpp (the listeners the set-up installs).
class CanvasCore : public QObject, public PainterQtInterface
{
    Q_OBJECT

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

    // The arguments of the latest stroke re-render request, kept for the repaint thread.
    struct RepaintRequest
    {
        bool highQuality = false;
        EditorPath* path = nullptr;
        int layerId = -1;
        bool createAction = true;
        int count = 0; // requests processed so far
    };

    // The renderer is not owned and must outlive the core. Builds what needs no painting
    // core: the mutexes, the queues and parked requests, the statistics, the stand-in
    // stroke-repaint thread and tablet controller. Every core object stays null until
    // SetupPainterCore.
    explicit CanvasCore(Renderer* renderer, QObject* parent = nullptr);
    ~CanvasCore() override;

    CanvasCore(CanvasCore const&) = delete;
    CanvasCore& operator=(CanvasCore const&) = delete;

    // Not owned; null restores the built-in null frame (draws nothing).
    void SetFrameInterface(FrameInterface* frame);
    FrameInterface* GetFrameInterface() const { return mpFrame; }
    // Not owned; without one the question counts as answered Cancel (keep the stroke).
    void SetDiscardQuestion(DiscardQuestion* question) { mpDiscardQuestion = question; }
    // Replaces the stroke-repaint thread (tests install a double). Call before set-up,
    // never while the thread runs.
    void SetStrokeRepaintThread(std::unique_ptr<StrokeRepaintThread> thread);
    // Not owned; without one the processing dialog is skipped and the held buttons are the
    // application's.
    void SetProcessingUi(ProcessingUi* ui) { mpProcessingUi = ui; }

    // ---- PainterInterface ----
    BrushManager* GetBrushManager() override;
    BrushEraser* GetBrushEraser() override;
    BrushSimple* GetBrushSimple() override;
    BrushVantu* GetBrushVantu() override;
    BrushFill* GetBrushFill() override;
    Palette* GetPalette() override;
    Canvas* GetCanvas() override;
    LayerManager* GetLayerManager() override;
    Viewport* GetViewport() override;
    Mouse* GetMouse() override;
    Mouse* GetMouseGui() override;
    StatisticsBunch* GetStatistics() override;
    ImageOneFrame* GetImageOneFrame() override;
    WacomController* GetWacomController() override;
    bool IsArtworkInitialized() override;
    void ActionBitmapBegin() override;
    void ActionBitmapEnd() override;
    void SetIsSaved(bool saved) override;
    void SetupNewArtwork(int width, int height, boost::function<void()> funAfter, bool keepLayers) override;
    void AddQueuedEvent(boost::function<void()> f, bool runNowIfPossible) override;
    void AddFixedEvent(boost::function<void()> f, bool runNowIfPossible) override;
    void SetIsDrawingBrushIcon(bool drawing) override;
    void PreferencesChanged() override;

    // BrushLayerStack, answered by the layer manager (no current layer without one).
    bool HasCurrentLayer() const override;
    LayerType::Enum GetCurrentLayerType() const override;
    Image* GetCurrentLayerImage() override;
    float GetCurrentStrokeViewScale() const override;

    // ---- PainterQtInterface ----
    Actions* GetActions() override;
    Editor* GetEditor() override;
    LayersModel* GetLayersModel() override;
    QImage* GetQImageSave() override;
    QImage* GetQImageSaveWithSafeBoundary() override;
    void Undo() override;
    void Redo() override;
    // Forward to the main window's callbacks; throw std::bad_function_call while unset.
    void SetGradient(Gradient const& gradient) override;
    Gradient const* GetGradient() const override;
    void SetBasicColor(QColor const& color) override;
    void RepaintEditorVantuStroke(bool highQuality, EditorPath* pPath, int layerId) override;
    StrokeRepaintThread* GetStrokeRepaintThread() override;
    ThreadBase* GetStrokeRepaintThreadBase() override;
    void EnableParametersChanged(bool enable) override;
    void CreateActionAfterRepaint(bool create) override;
    void SetPaintParamsOldSnap(EditorPathPaintParams params) override;
    void OnParametersChanged() override;
    void ClearCurrentLayer() override;
    void StartMovingLayer() override;
    void CancelScalableImage() override;
    void PlaceScalableImage() override;
    ScalableImage* GetScalableImage() override;
    LayerRows* GetLayerRows() override;

    // ---- Placing pictures and input recording (canvas_core_placing.cpp) ----
    // Queued (run at once from inside a pass): a picture from a file, an image with its
    // name (a paste passes "clipboard"), an image without one.
    void ImportPicture(QString const& filename);
    void ImportPicture(QImage const& image, QString const& name);
    void ImportPicture(QImage const& image);
    void PlaceScalableImage_Process();
    void CancelScalableImage_Process();
    // A toggle: starts recording, or ends a recording (or a replay) and writes the file.
    void RecordMouse(QString const& filename);
    void RecordMouse();
    // Replays the file at its recorded canvas size and view; a bad file is refused with a
    // message and changes nothing.
    void ReplayMouse(QString const& filename);
    void ReplayMouse();
    void RecordMouse_Process(QString const& filename);
    void ReplayMouse_Process(QString const& filename);

    // ---- Repaint entry and parkers (GUI thread) ----
    // The widget's paintEvent: tries "MainLoopMutex" without waiting. Taken: counts
    // "count_main_loop_locked" and returns true (nothing to draw). Free: runs a pass timed
    // into "timer_main_loop" and returns true; false when the core does not exist yet, the
    // widget then paints as its base class does.
    bool PaintEvent();
    // The Qt handlers' parking (add-or-run rule of the parked requests). Positions are the
    // event's local position rounded to whole pixels. The release may carry where the button
    // went up: a motion to there that the newest move no longer holds (it came after the
    // release) is still drawn before the stroke ends.
    void ParkMousePress(QMouseEvent const& event);
    void ParkMouseMove(QMouseEvent const& event);
    void ParkMouseMove(int x, int y);
    void ParkMouseRelease();
    void ParkMouseRelease(int x, int y);
    Events& GetEvents() { return mEvents; }
    DelayedEvents& GetQueuedEvents() { return mQueuedEvents; }
    DelayedEvents& GetFixedEvents() { return mFixedEvents; }
    DelayedEvents& GetStrokeRepaintThreadFinishedEvents() { return mStrokeRepaintThreadFinishedEvents; }

    // ---- Deferred input bodies (run by the pass) ----
    void MousePress_Process(QMouseEvent event);
    void HandleMousePress();
    void MouseMove_Process(int x, int y);
    void MouseRelease_Process();

    // ---- Commands run by the pass ----
    void Undo_Process();
    void Redo_Process();
    void ClearCurrentLayer_Process();
    void SetIsDrawingBrushIcon_Process(bool icon);
    void RepaintEditorVantuStroke_Process(bool highQuality, EditorPath* pPath, int layerId,
                                          bool doCreateActionAfterRepaint);

    // Completes a stroke that is still pending (a generative stroke fading after the
    // release) at once, against its own layer and the pre-stroke snapshot: the current
    // brush stops drawing, a bitmap step is finished and added, an editable step takes its
    // layer's path and is added. Called before the current layer changes (the layer
    // manager's changing listener) and before a new artwork replaces the layers. Nothing
    // happens without a pending stroke action.
    void CompletePendingStroke();
    // The pre-stroke snapshot for a canvas of that size, all zero (replaces the old one).
    void AllocateOldSnapPix(int width, int height);
    // Deletes the four pending editor and stroke actions that were never handed to the
    // history (the box action included).
    void DeletePendingActions();

    // ---- Core set-up and new artwork ----
    // initializeGL's body: SetupPainterCore() and, when it throws a std::exception, the
    // retry at 100 × 100 with its message. Returns 0, or 1 when the retry failed too and
    // the application must exit with that status.
    int InitializePainterCore();
    // The default size (800 × 600 plus the safe-boundary margin on each side).
    void SetupPainterCore();
    void SetupPainterCore(int canvasWidth, int canvasHeight);
    void SetupPainterCore(int canvasWidth, int canvasHeight, boost::function<void()> funAfter);
    void ReinitStrings();
    void ReinitStrings_Process();

    // ---- Core event wiring (canvas_core_wiring.cpp) ----
    void UpdateBrushTarget();
    void OnIconCanvasChanged(BoundingBox<int> const& box);
    BoundingBox<int> OnMixImageOneFrame(ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode,
                                        bool recomposite);
    void OnLayerParameterChanged(Parameter* parameter);
    // The layer manager's current-layer-changing listener: CompletePendingStroke.
    void OnCurrentLayerChanging(int position);
    void OnCurrentLayerChangedSnapshot(int position);
    void OnCurrentLayerChangedBrushTarget(int position);
    void OnStringCountChanged(ParameterInt* parameter);
    void ReinitStringsIfIdle(Parameter* parameter);

    // ---- Drawing and window input (canvas_core_draw.cpp) ----
    // Draw's deferred re-render of the edited stroke: after a drag of its points or boxes
    // (their changed flags), parks one low-quality re-render with no undo step and clears
    // the flags.
    void RepaintChangedEditedStroke();
    // Draw's overlays on a painter begun on the window: safe boundary, dot cursor, the
    // brush-icon editor, the cursor choice and the vector editor.
    void DrawOverlays(QPainter& painter);
    void PlaceScalableImageControls(QPainter& painter);
    void DrawBrushIconOverlay(QPainter& painter);
    // Chooses the cursor kind and the brush's dot-cursor flag; sets the cursor through the
    // frame while the pointer is over the canvas. Returns the kind chosen.
    CursorType::Enum UpdateCursor();
    // The brush, strings and palette settings into the current editable layer's stroke;
    // nothing without an editable current layer.
    void CopyPaintParametersToEditorPath();
    // Alt (or no modifier) + wheel: 120 per notch, whole notches zoom.
    void WheelEvent(QWheelEvent const& event);
    // Parks the tablet controller's call of the event's kind and the pointer call a mouse
    // event at the same (rounded) position would park.
    void ParkTabletEvent(QTabletEvent const& event);
    void KeyPressEvent(QKeyEvent const& event);
    void KeyReleaseEvent(QKeyEvent const& event);
    // "_d" while the current brush draws, for the frame's own statistics.
    std::string StatisticsSuffix() const { return Suffix(); }

    // ---- State for tests and the widget ----
    bool IsPainterCoreInitialized() const { return mPainterCoreInitialized; }
    bool IsSaved() const override { return mIsSaved; }
    // Whether everything the artwork holds is kept in the file it was saved to or opened
    // from; the document's close question reads it.
    bool IsSavedInArtworkFormat() const override { return mIsArtworkFormat; }
    void SetSavedInArtworkFormat(bool kept) override { mIsArtworkFormat = kept; }
    QMutexLog& GetMainLoopMutex() { return mMainLoopMutex; }
    QTimer* GetTimer() const { return mpTimer.get(); }
    unsigned char* GetOldSnapPix() const { return mPendingStroke.GetSnapshot(); }
    PendingStroke& GetPendingStroke() { return mPendingStroke; }
    MousePosBuffer* GetMousePosBuffer() const { return mObjects.mousePosBuffer.get(); }
    MouseRecorder* GetMouseRecorder() const { return mpMouseRecorder.get(); }
    Canvas* GetCanvasIcon() const { return mObjects.canvasIcon.get(); }
    ImageOneFrame* GetImageOneFrameIcon() const { return mObjects.imageOneFrameIcon.get(); }
    Image* GetImageStaging() const { return mObjects.imageStaging.get(); }
    Renderer* GetRenderer() const { return mpRenderer; }
    ActionBrushStrokeBitmap* GetPendingBitmapAction() const { return mPendingStroke.GetBitmap(); }
    ActionBrushStrokeEditable* GetPendingEditableAction() const { return mPendingStroke.GetEditable(); }
    ActionMovePoints* GetPendingMovePointsAction() const { return mPendingStroke.GetMovePoints(); }
    ActionManipulateBoundingBox* GetPendingBoxAction() const { return mPendingStroke.GetBox(); }
    RepaintRequest const& GetLastRepaintRequest() const { return mLastRepaintRequest; }

    // The pixels of a layer (-1: the current one) before a re-render that the user can
    // cancel; a completed pass of that layer drops them, RestoreLayerCopy puts them back
    // (then drops them) and reports whether there were any. Thread idle or mutex held.
    void KeepLayerCopy(int layerId);
    bool RestoreLayerCopy();
    // After a stop: puts the copy back only when the copy's pass was cut short. A pass that
    // ended before the stop keeps what it rendered; its end, still on its way to the canvas,
    // drops the copy.
    bool RestoreLayerCopyOfCutPass();
    void DropLayerCopy();
    bool HasLayerCopy() const { return mLayerCopyId != -1; }
    // The re-render of every editable layer after a resize, layer by layer.
    bool IsRepaintingAllEditableLayers() const { return mRepaintingAll; }
    // Ends that chain after its running pass was stopped: no further layer starts, the
    // layers not yet rendered keep their pending flag, the dialog closes.
    void CancelRepaintAllEditableLayers();
    int GetParametersChangedCounter() const { return mParametersChangedCounter.load(); }
    bool IsCreateActionAfterRepaint() const { return mCreateActionAfterRepaint; }
    bool IsDrawingBrushIcon() const { return mIsDrawingBrushIcon; }
    bool IsRepaintingWholeCanvas() const { return mRepaintingWholeCanvas; }
    bool IsReplayFinished() const { return mReplayFinished; }
    float GetReplayDuration() const { return mReplayDuration; }
    EditorPathPaintParams const& GetPaintParamsOldSnap() const { return mPaintParamsOldSnap; }

    // Installed by the main window: the gradients panel's current gradient, its
    // SetGradient and SetBasicColor.
    void SetGradientCallbacks(std::function<Gradient const*()> get, std::function<void(Gradient const&)> set,
                              std::function<void(QColor const&)> setBasicColor);
    // The main window clears it: no frame then waits for the drawing to finish.
    bool IsSplashScreenVisible() const { return mSplashScreenVisible; }
    void SetSplashScreenVisible(bool visible) { mSplashScreenVisible = visible; }
    // Screen rectangles of brush-icon mode's two background swatches (laid out by the
    // drawing); empty until then.
    void SetIconSwatches(BoundingBox<int> const& white, BoundingBox<int> const& black);
    BoundingBox<int> const& GetWhiteSwatch() const { return mWhiteSwatch; }
    BoundingBox<int> const& GetBlackSwatch() const { return mBlackSwatch; }
    bool IsSpaceKeyPressed() const { return mSpaceKeyPressed; }
    // The main window's key handling: Alt held, and the editor mode to go back to when a
    // Control-held switch of the mode ends (read only while the switch is active).
    bool IsAltPressed() const { return mIsAltPressed; }
    void SetAltPressed(bool pressed) { mIsAltPressed = pressed; }
    int GetEditorModeBeforeControl() const { return mEditorModeBeforeControl; }
    void SetEditorModeBeforeControl(int mode) { mEditorModeBeforeControl = mode; }
    bool IsEditorModeSwitched() const { return mIsEditorModeSwitched; }
    void SetEditorModeSwitched(bool switched) { mIsEditorModeSwitched = switched; }
    bool IsReplayStarted() const { return mReplayStarted; }
    // The recording and replay file used when no file name is given.
    QString const& GetMouseRecorderFileName() const { return mMouseRecorderFileName; }
    // Run after a placed picture is committed; installed by the main window.
    void SetOnScalableImagePlaced(std::function<void()> f) { mOnScalableImagePlaced = std::move(f); }
    std::function<void()> const& GetOnScalableImagePlaced() const { return mOnScalableImagePlaced; }
    // Set by the icon canvas's modified listener, cleared by the brush-icon overlay.
    bool IsIconCanvasChanged() const { return mIconCanvasChanged; }
    void SetIconCanvasChanged(bool changed) { mIconCanvasChanged = changed; }

public slots:
    // One pass (nothing before the core exists).
    void MainLoop();
    // The timer's slot: asks for a repaint (UpdateRequested).
    void animate();
    void StartPeriodicUpdate();
    void StopPeriodicUpdate();
    void UpdateOldSnapPix();
    void SetCanDraw(bool canDraw);
    void OnAboutToQuit();
    void ShowDotsSet(bool show) { mShowDots = show; }
    bool ShowDotsGet() const { return mShowDots; }
    void ShowCursorSet(bool show) { mShowCursor = show; }
    bool ShowCursorGet() const { return mShowCursor; }
    void SwitchRepaintingWholeCanvas();
    void SwitchRepaintingWholeCanvas_Process();
    void ZoomIn();
    void ZoomOut();
    void ScalableImageButtonOk_clicked();
    void ScalableImageButtonCancel_clicked();
    // Space held over the canvas: a pan starts in the middle of a left drag; released, a
    // pan ends.
    void SetSpaceKeyPressed(bool pressed);
    void StartMovingViewport();
    void EndMovingViewport();
    void Zoom100();

    // ---- Stroke re-render and commands (canvas_core_repaint.cpp) ----
    void StrokeRepaintThreadStarted();
    void StrokeRepaintThreadProgress(int i, int iMax, int id, bool quality);
    void StrokeRepaintThreadFinished(bool highQuality, bool doCreateActionAfterRepaint, bool doRestart);
    void RepaintAllEditableLayers();
    void RepaintAllEditableLayers_Next();
    void DialogProcessingCanceled();
    void SwitchDrawStrings();
    void SwitchDrawStrings_Process();
    // The new-brush bar's Save with the name the widget read from its line edit.
    void NewBrushButtonSave_clicked(QString const& name);
    void NewBrushButtonCancel_clicked();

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
    // animate(): the widget connects it to its update().
    void UpdateRequested();

private:
    // Pass pieces (canvas_core_main_loop.cpp).
    // The simulation part of a pass (the repaint thread's mutex held, the thread idle);
    // returns the id of the layer the brush drew on, or -1.
    int RunPass();
    void ReplayStep();
    // The stamp brushes report what they touched through the layer image's modified box:
    // it is composited and the box reset (the layer manager's dirty box is then that box).
    void CompositeStampTouches();
    void ExtendEditableStroke();
    void CompleteBitmapStroke();
    void CompleteEditableStroke();
    // Completes a stroke whose brush has stopped (released earlier in this pass) as the
    // rest of the pass would; nothing while the brush draws or the thread re-renders.
    void CompleteReleasedStroke();
    // Finishes the pending bitmap step and hands it to the history (a failure empties the
    // history), then refreshes the snapshot from the current layer.
    void FinishBitmapAction();
    void UndoRedo(bool undo);
    // The pass's parked requests in their fixed order (MainLoop's first part).
    void ProcessParkedRequests();
    // The parked press, move and release in the order they arrived. A release waits for the
    // next pass when the button went down or the held pointer moved in this one, so that a
    // brush update paints the dot, the fill or the stroke's last motion before it ends.
    void ProcessParkedPointer();
    // Drawing, glFinish while the splash shows, and the pass's closing signals.
    void DrawPass(int layerToReport);
    // While the thread runs, the path empties here and the pixels through a request.
    void ClearEditableLayer(LayerEditable& layer, bool repainting);
    bool IsStrokeRepaintThreadRunning() const;
    bool IsCurrentBrushDrawing() const;
    // "_d" while the current brush draws.
    std::string Suffix() const;
    // Press pieces (canvas_core_input.cpp).
    void StartPan();
    bool AskDiscard(LayerEditable* layer);
    void AbortStrokeStart();
    void PressEditorTools(LayerBitmap* layer);
    // False when the press ends here (the discard question kept the old stroke).
    bool StartEditableStroke(LayerEditable* editable);
    void StartBitmapStroke(Layer& layer, bool stillDrawing);
    // The thread's three signals to the three slots (canvas_core_repaint.cpp).
    void ConnectStrokeRepaintThread();
    // Set-up pieces (canvas_core_setup.cpp, canvas_core_wiring.cpp).
    void InstallCoreListeners();
    void InstallStringsListeners();
    void AddFirstLayers(boost::function<void()> const& funAfter, SetupStepTimer& timer);
    void StartTimerAndFit();
    // The save image (the canvas less the safe boundary) and, with a boundary, the whole canvas.
    void AllocateSaveImages();
    void BeginMovePoints(EditorPath* path, int layerId);
    // Placing pieces (canvas_core_placing.cpp).
    enum class PictureSource
    {
        FILE,
        IMAGE,
        LAYER
    };
    void ImportPicture_Process(PictureSource source, QImage image, QString name, LayerBitmap* layer);
    void DropScalableImage();

    // Tests reach the state behind the getters through it.
    friend struct CanvasCoreTestAccess;

    Renderer* mpRenderer; // not owned
    // Before the repaint thread: its creation line comes before the thread's mutex's.
    QMutexLog mMainLoopMutex;
    std::unique_ptr<StatisticsBunch> mpStatistics;
    std::unique_ptr<WacomController> mpWacomController;
    std::unique_ptr<MouseRecorder> mpMouseRecorder;
    // Before the core objects, which point at them.
    Mouse mMouse;
    Mouse mMouseGui;
    // Arrival order of the parked pointer requests, and where the parked release happened.
    std::uint64_t mPointerParkCount = 0;
    std::uint64_t mPressParkedAt = 0;
    std::uint64_t mMoveParkedAt = 0;
    std::uint64_t mReleaseParkedAt = 0;
    bool mReleaseHasPosition = false;
    int mReleaseX = 0;
    int mReleaseY = 0;
    // Arrival of the parked pen move and lift, on the same count.
    std::uint64_t mTabletMoveParkedAt = 0;
    std::uint64_t mTabletReleaseParkedAt = 0;
    // Null until the set-up builds them.
    CoreObjects mObjects;
    PendingStroke mPendingStroke;
    std::unique_ptr<QTimer> mpTimer;
    // The stroke's values before the change the next parameters step records. Taken from
    // the stroke at the first change after a step, an undo or redo, or a new stroke
    // (mRestylePending then set) and kept while the same stroke's change goes on.
    EditorPathPaintParams mPaintParamsOldSnap;
    bool mRestylePending = false;
    EditorPath const* mpRestylePath = nullptr;
    std::unique_ptr<QImage> mpQImageSave;
    std::unique_ptr<QImage> mpQImageSaveWithSafeBoundary;
    std::unique_ptr<StrokeRepaintThread> mpStrokeRepaintThread;
    // The picture being placed, or null.
    std::unique_ptr<ScalableImage> mpScalableImage;

    std::function<Gradient const*()> mGetGradientCallback;
    std::function<void(Gradient const&)> mSetGradientCallback;
    std::function<void(QColor const&)> mSetBasicColorCallback;

    bool mPainterCoreInitialized = false;
    bool mArtworkInitialized = false;
    bool mIsSaved = false;
    bool mIsArtworkFormat = true;
    bool mStartPeriodicUpdateRequested = false;
    bool mIsDrawingBrushIcon = false;
    bool mRepaintingWholeCanvas = false;
    // A strings reset waits in the queue for the first pass after a re-render.
    bool mStringsResetWaiting = false;
    bool mCreateActionAfterRepaint = true;
    std::atomic<int> mParametersChangedCounter{0};
    // Overlay switches read by the drawing.
    bool mShowDots = true;
    bool mShowCursor = true;
    bool mSplashScreenVisible = true;
    BoundingBox<int> mWhiteSwatch{0, 0, -1, -1};
    BoundingBox<int> mBlackSwatch{0, 0, -1, -1};
    bool mSpaceKeyPressed = false;
    bool mIconCanvasChanged = false;
    // The brush-icon overlay's scaled preview of the icon canvas and its side.
    std::unique_ptr<QPixmap> mpIconPreview;
    int mIconPreviewSize = 60;

    std::chrono::system_clock::time_point mReplayStartTime{};
    float mReplayDuration = 0.0f;
    bool mReplayStarted = false;
    bool mReplayFinished = false;
    QString mMouseRecorderFileName = QStringLiteral("mouse_recorder.dat");
    std::function<void()> mOnScalableImagePlaced;
    bool mIsAltPressed = false;
    int mEditorModeBeforeControl = EditorMods::NONE;
    bool mIsEditorModeSwitched = false;

    FrameInterface* mpFrame;
    std::unique_ptr<FrameInterface> mpNullFrame;
    DiscardQuestion* mpDiscardQuestion = nullptr;
    ProcessingUi* mpProcessingUi = nullptr;

    QElapsedTimer mFrameTime;
    bool mFrameTimeStarted = false;
    DelayedEvents mQueuedEvents;
    DelayedEvents mFixedEvents;
    DelayedEvents mStrokeRepaintThreadFinishedEvents;
    Events mEvents;
    RepaintRequest mLastRepaintRequest;
    // One layer's bytes, kept for reuse: a copy is one memcpy.
    std::unique_ptr<unsigned char[]> mLayerCopy;
    std::size_t mLayerCopyBytes = 0;
    std::size_t mLayerCopyCapacity = 0;
    int mLayerCopyId = -1;
    bool mRepaintingAll = false;
    // Raised by every chain start and cancel: a step queued by an older chain is dropped.
    unsigned mRepaintAllChain = 0;
};
