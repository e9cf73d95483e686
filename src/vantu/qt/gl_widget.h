#pragma once

#include "vantu/layers/editor_path.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/frame_interface.h"

#include <QGLWidget>
#include <QRgb>

#include <functional>
#include <memory>

class DialogProcessing;
class DiscardQuestion;
class GlTexture;
class LeapMotionController;
class ProcessingUi;
class QLineEdit;
class QPushButton;
class RendererGl;
namespace Leap {
struct Frame;
}

// The canvas window: a thin OpenGL shell over the painting core. It owns the core and the
// renderer, draws the core's frames through two textures and a QPainter, forwards its Qt
// handlers to the core (which parks them for the next pass) and re-emits the core's
// signals. The painter interface is the core's (GetCore).
//
// Construction writes ten timing lines to standard output. Without OpenGL it tells the user,
// asks the application to quit once its event loop runs and still builds completely. It
// makes two hidden child bars (naming a new brush in brush-icon mode; confirming a placed
// picture) and the processing dialog, a child of the message-box parent, which the core's
// re-render runs modally. A second stroke on a vector layer asks the single-stroke question
// in its information dialog.
class GLWidget : public QGLWidget, public FrameInterface
{
    Q_OBJECT

public:
    explicit GLWidget(QWidget* parent = nullptr);
    ~GLWidget() override;

    CanvasCore& GetCore() { return *mpCore; }
    RendererGl& GetRenderer() { return *mpRenderer; }
    GlTexture* GetTextureViewport() const { return mpTextureViewport.get(); }
    GlTexture* GetTextureCheckerboard() const { return mpTextureCheckerboard.get(); }

    // ---- FrameInterface ----
    void BeginFrame(CanvasCore& core) override;
    void SetFrameRate(CanvasCore& core, float fps) override;
    void CreateTextures(CanvasCore& core, Image* staging) override;
    void Draw(CanvasCore& core) override;
    void Finish(CanvasCore& core) override;
    bool IsPointerOverCanvas(CanvasCore& core) override;
    void SetCursor(CanvasCore& core, CursorType::Enum type) override;
    void RenderBar(CanvasCore& core, QPainter& painter, ChildBar::Enum bar, QRect const& geometry) override;
    void HideBar(CanvasCore& core, ChildBar::Enum bar) override;
    void ReloadHandTracking(CanvasCore& core) override;

    // Watches the new-brush bar's name field: a click after it gains focus selects all its
    // text. Never consumes an event.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Tests only: called before each of the widget's own allocations (never Qt's), so that a
    // test can make the k-th one throw and see the construction unwind.
    static std::function<void()> sAllocationHook;

    // After the preferences dialog stored its settings: the view, the hand tracking, then the
    // tablet reread theirs.
    void PreferencesChanged() { mpCore->Painter().PreferencesChanged(); }

    // The main window hands on the keys its focused children did not use.
    void HandleKeyPress(QKeyEvent* event) { keyPressEvent(event); }
    void HandleKeyRelease(QKeyEvent* event) { keyReleaseEvent(event); }

    // The hand-tracking client (a Qt child), made with the painting core; null before.
    LeapMotionController* GetLeapMotionController() const { return mpLeapMotionController; }

    // The child bars and their controls, made by the constructor; Qt children, never null
    // after it.
    QWidget* GetNewBrushControls() const { return mpNewBrushControls; }
    QPushButton* GetNewBrushButtonSave() const { return mpNewBrushButtonSave; }
    QPushButton* GetNewBrushButtonCancel() const { return mpNewBrushButtonCancel; }
    QLineEdit* GetNewBrushLineEdit() const { return mpNewBrushLineEdit; }
    QWidget* GetScalableImageControls() const { return mpScalableImageControls; }
    QPushButton* GetScalableImageButtonOk() const { return mpScalableImageButtonOk; }
    QPushButton* GetScalableImageButtonCancel() const { return mpScalableImageButtonCancel; }
    // Not owned: a child of the message-box parent (of this widget when there is none).
    DialogProcessing* GetDialogProcessing() const { return mpDialogProcessing; }

public slots:
    // The new-brush bar's Save (also the main window's Return in brush-icon mode): the core
    // saves under the field's text as it stands.
    void NewBrushButtonSave_clicked();
    void SetSpaceKeyPressed(bool pressed) { mpCore->Input().SetSpaceKeyPressed(pressed); }
    void StartMovingViewport() { mpCore->StartMovingViewport(); }
    void EndMovingViewport() { mpCore->EndMovingViewport(); }
    void Zoom100() { mpCore->Zoom100(); }
    // Every tracking frame arrives here; the canvas paints from the synthesised mouse events.
    void OnLeapFrameReceived(Leap::Frame const& /*frame*/) {}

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

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The parked resize: the widget's current size (not resizeGL's arguments) to the
    // renderer, the GL viewport, the projection and the view.
    void ResizeGL_Process();
    // What the fixed-function drawing relies on, whatever the last QPainter left bound.
    void ResetGlState();
    // Current context, reset state, the window's projection pushed, cleared to black, blending on.
    void ClearFrame();
    // The canvas as the last pass drew it, for paint events that come while a pass waits on
    // a modal dialog.
    void RedrawLastFrame();

    void BuildNewBrushBar();
    void BuildPlacingBar();

    // The renderer outlives the core, which reads it to the end; so do the dialogs'
    // stand-ins the core calls.
    std::unique_ptr<RendererGl> mpRenderer;
    std::unique_ptr<ProcessingUi> mpProcessingUi;
    std::unique_ptr<DiscardQuestion> mpDiscardQuestion;
    std::unique_ptr<CanvasCore> mpCore;
    std::unique_ptr<GlTexture> mpTextureViewport;
    std::unique_ptr<GlTexture> mpTextureCheckerboard;
    // The artwork set-up the textures show (CanvasCore::GetArtworkSetUps at the last draw).
    int mFrameArtworkSetUp = -1;
    // The colour given to the native windows' background, and those windows.
    struct NativeBackground
    {
        QRgb colour = 0;
        WId canvas = 0;
        WId window = 0;
        bool operator!=(NativeBackground const& other) const
        {
            return colour != other.colour || canvas != other.canvas || window != other.window;
        }
    };
    NativeBackground mNativeBackground;
    LeapMotionController* mpLeapMotionController = nullptr;
    DialogProcessing* mpDialogProcessing = nullptr;
    QWidget* mpNewBrushControls = nullptr;
    QPushButton* mpNewBrushButtonSave = nullptr;
    QPushButton* mpNewBrushButtonCancel = nullptr;
    QLineEdit* mpNewBrushLineEdit = nullptr;
    QWidget* mpScalableImageControls = nullptr;
    QPushButton* mpScalableImageButtonOk = nullptr;
    QPushButton* mpScalableImageButtonCancel = nullptr;
};
