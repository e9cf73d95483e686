#include "vantu/qt/gl_widget.h"

#include "common/qt/elapsed.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/scoped_guard.h"
#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "vantu/image/image.h"
#include "vantu/input/hand_tracking/leap_motion_controller.h"
#include "vantu/qt/core/core_setup_helpers.h"
#include "vantu/qt/core/draw_geometry.h"
#include "vantu/qt/core/processing_ui.h"
#include "vantu/qt/cursor_manager.h"
#include "vantu/qt/dialogs/dialog_processing.h"
#include "vantu/qt/dialogs/discard_question_dialog.h"
#include "vantu/qt/gl_texture.h"
#include "vantu/qt/renderer_gl.h"
#include "vantu/view/viewport.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <utility>

namespace {

using Clock = std::chrono::system_clock;

// A click into the name field after it gained focus selects its text; GUI thread only.
bool sSelectAllOnRelease = false;

// The widget's own allocations, each announced to the test hook first.
template <typename T, typename... Args>
T* Allocate(Args&&... args)
{
    if (GLWidget::sAllocationHook)
        GLWidget::sAllocationHook();
    return new T(std::forward<Args>(args)...);
}

// The core's re-render drives the processing dialog through this. The dialog belongs to
// its parent window, which may delete it first.
class DialogProcessingUi : public ProcessingUi
{
public:
    explicit DialogProcessingUi(DialogProcessing* dialog)
        : mpDialog(dialog)
    {}

    void Start(QString const& text) override
    {
        if (mpDialog)
            mpDialog->Start(text);
    }
    void Open(QString const& text) override
    {
        if (mpDialog)
            mpDialog->Open(text);
    }
    void SetMaximum(int maximum) override
    {
        if (mpDialog)
            mpDialog->SetMaximum(maximum);
    }
    void IncreaseValue(int step) override
    {
        if (mpDialog)
            mpDialog->IncreaseValue(step);
    }
    void SetOnCancel(std::function<void()> onCancel) override
    {
        if (mpDialog)
            mpDialog->SetOnCancel(std::move(onCancel));
    }
    void close() override
    {
        if (mpDialog)
            mpDialog->close();
    }

private:
    QPointer<DialogProcessing> mpDialog;
};

// A bar's controls side by side in a plain container with 2-pixel margins. The layout is
// made on the canvas first and taken over by the container, which leaves the canvas without
// a layout (so the next bar can be built the same way). Hidden, with the basic cursor.
QWidget* make_bar(GLWidget* canvas, char const* name, std::initializer_list<QWidget*> controls)
{
    QHBoxLayout* layout = Allocate<QHBoxLayout>(canvas);
    layout->setContentsMargins(2, 2, 2, 2);
    for (QWidget* control : controls)
        layout->addWidget(control, 0, Qt::Alignment());
    QWidget* container = Allocate<QWidget>(canvas, Qt::WindowFlags());
    container->setObjectName(QString::fromLatin1(name));
    container->setLayout(layout);
    container->hide();
    CursorManager::GetInstance().SetCursor(CursorType::BASIC, container);
    return container;
}

} // namespace

std::function<void()> GLWidget::sAllocationHook;

GLWidget::GLWidget(QWidget* parent)
    : QGLWidget(QGLFormat::defaultFormat(), parent, nullptr, Qt::WindowFlags())
    , mpRenderer(Allocate<RendererGl>())
    , mpTextureViewport(Allocate<GlTexture>())
    , mpTextureCheckerboard(Allocate<GlTexture>())
{
    RendererGl* renderer = mpRenderer.get();
    renderer->mGetScreenWidth = [renderer] { return ScreenPixelWidth(renderer); };
    renderer->mGetScreenHeight = [renderer] { return ScreenPixelHeight(renderer); };
    renderer->mGetDevicePixelRatio = [] {
        QScreen const* screen = QGuiApplication::primaryScreen();
        return screen ? static_cast<int>(screen->devicePixelRatio()) : 1;
    };

    // The core holds the members: both mutexes (their creation lines), the queues and their
    // links, the statistics, the recorder and its file, the repaint thread (connected to the
    // core's slots and the application's quit) and the tablet controller.
    mpCore.reset(Allocate<CanvasCore>(renderer, this));
    CanvasCore* core = mpCore.get();
    core->SetFrameInterface(this);
    // Without it a press on a vector layer that holds a stroke would be dropped unasked.
    mpDiscardQuestion.reset(Allocate<DiscardQuestionDialog>());
    core->SetDiscardQuestion(mpDiscardQuestion.get());
    SetupStepTimer timer("GLWidget");
    timer.Line("1");

    if (!isValid()) {
        show_critical_message(
            tr("We are sorry, but %1 is unable to start, because your system has no OpenGL support.")
                .arg(get_application_title()));
        // quit() before the event loop runs does nothing; posted, it ends the loop at once.
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    }
    timer.Line("2");

    setAutoFillBackground(false);
    // Pointer moves without a button draw the dot cursor; the canvas takes the keyboard on a
    // click, not through Tab.
    setAttribute(Qt::WA_MouseTracking, true);
    setFocusPolicy(Qt::ClickFocus);
    CursorManager::GetInstance().SetTargetWidget(this);
    timer.Line("3");
    timer.Line("4");
    timer.Line("5");

    connect(core, &CanvasCore::UpdateRequested, this, [this] { update(); });
    connect(core, &CanvasCore::PainterCoreInitialized, this, &GLWidget::PainterCoreInitialized);
    connect(core, &CanvasCore::PainterArtworkInitialized, this, &GLWidget::PainterArtworkInitialized);
    connect(core, &CanvasCore::FpsChanged, this, &GLWidget::FpsChanged);
    connect(core, &CanvasCore::MainLoopBegin, this, &GLWidget::MainLoopBegin);
    connect(core, &CanvasCore::MainLoopEnd, this, &GLWidget::MainLoopEnd);
    connect(core, &CanvasCore::ReplayMouseFinished, this, &GLWidget::ReplayMouseFinished);
    connect(core, &CanvasCore::LayerChanged, this, &GLWidget::LayerChanged);
    connect(core, &CanvasCore::SaveNewBrush, this, &GLWidget::SaveNewBrush);
    connect(core, &CanvasCore::DrawingBrushIconModeChanged, this, &GLWidget::DrawingBrushIconModeChanged);
    connect(core, &CanvasCore::MouseClicked, this, &GLWidget::MouseClicked);
    connect(core, &CanvasCore::EditorPathPaintParamsChanged, this, &GLWidget::EditorPathPaintParamsChanged);
    connect(core, &CanvasCore::EventPressFromGlWidgetChanged, this, &GLWidget::EventPressFromGlWidgetChanged);
    connect(core, &CanvasCore::EventReleaseFromGlWidgetChanged, this,
            &GLWidget::EventReleaseFromGlWidgetChanged);
    connect(core, &CanvasCore::ScalableImageStarted, this, &GLWidget::ScalableImageStarted);
    connect(core, &CanvasCore::ScalableImagePlaced, this, &GLWidget::ScalableImagePlaced);
    connect(core, &CanvasCore::ScalableImageCanceled, this, &GLWidget::ScalableImageCanceled);
    timer.Line("6");

    BuildNewBrushBar();
    // The bar belongs to brush-icon mode; the drawing places it in every frame of the mode.
    connect(core, &CanvasCore::DrawingBrushIconModeChanged, mpNewBrushControls, &QWidget::setVisible);
    timer.Line("7");

    BuildPlacingBar();
    timer.Line("8");
    timer.Line("9");

    // Untimed: the dialog belongs to the main window, the message-box parent (without one,
    // to this widget, so that it goes with it).
    QWidget* boxParent = message_box_parent();
    mpDialogProcessing = Allocate<DialogProcessing>(boxParent ? boxParent : this);
    connect(mpDialogProcessing, SIGNAL(Canceled()), core, SLOT(DialogProcessingCanceled()));
    mpProcessingUi.reset(Allocate<DialogProcessingUi>(mpDialogProcessing));
    core->SetProcessingUi(mpProcessingUi.get());
    timer.Restart();
    timer.Line("10");
}

void GLWidget::BuildNewBrushBar()
{
    CanvasCore* core = mpCore.get();
    mpNewBrushButtonSave = Allocate<QPushButton>(QStringLiteral("Save"), this);
    connect(mpNewBrushButtonSave, SIGNAL(clicked()), this, SLOT(NewBrushButtonSave_clicked()));
    mpNewBrushButtonCancel = Allocate<QPushButton>(QStringLiteral("Cancel"), this);
    connect(mpNewBrushButtonCancel, &QPushButton::clicked, core, [core] { core->BrushIcon().Cancel(); });

    mpNewBrushLineEdit = Allocate<QLineEdit>(QStringLiteral("brush name"), this);
    mpNewBrushLineEdit->setGeometry(80, 150, 150, 20);
    mpNewBrushLineEdit->setAutoFillBackground(false);
    QPalette palette = mpNewBrushLineEdit->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(255, 0, 0, 255), Qt::SolidPattern));
    mpNewBrushLineEdit->setPalette(palette);
    mpNewBrushLineEdit->installEventFilter(this);

    // The bar is only as wide as the icon canvas, where the buttons' style widths leave the
    // field too narrow for its own text: the buttons give way down to their captions and the
    // field keeps room for the whole name.
    for (QPushButton* button : {mpNewBrushButtonSave, mpNewBrushButtonCancel}) {
        QFontMetrics const metrics(button->font());
        button->setSizePolicy(QSizePolicy::Preferred, button->sizePolicy().verticalPolicy());
        button->setMinimumWidth(metrics.horizontalAdvance(button->text()) + 2 * metrics.height());
    }
    QFontMetrics const metrics(mpNewBrushLineEdit->font());
    // QLineEdit's size hint is room for 17 'x' plus its frame and margins.
    int const frame =
        mpNewBrushLineEdit->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    mpNewBrushLineEdit->setMinimumWidth(metrics.horizontalAdvance(mpNewBrushLineEdit->text()) + frame +
                                        metrics.horizontalAdvance(QLatin1Char(' ')));

    mpNewBrushControls = make_bar(this, "mpNewBrushControls",
                                  {mpNewBrushLineEdit, mpNewBrushButtonSave, mpNewBrushButtonCancel});
}

void GLWidget::BuildPlacingBar()
{
    CanvasCore* core = mpCore.get();
    mpScalableImageButtonOk = Allocate<QPushButton>(QStringLiteral("Ok"), this);
    connect(mpScalableImageButtonOk, &QPushButton::clicked, core,
            [core] { core->Placing().PlaceScalableImage(); });
    mpScalableImageButtonCancel = Allocate<QPushButton>(QStringLiteral("Cancel"), this);
    connect(mpScalableImageButtonCancel, &QPushButton::clicked, core,
            [core] { core->Placing().CancelScalableImage(); });
    mpScalableImageControls =
        make_bar(this, "mpScalableImageControls", {mpScalableImageButtonOk, mpScalableImageButtonCancel});
}

void GLWidget::NewBrushButtonSave_clicked()
{
    mpCore->NewBrushButtonSave_clicked(mpNewBrushLineEdit->text());
}

GLWidget::~GLWidget()
{
    // The widget's timing report, before anything is released.
    if (StatisticsBunch const* statistics = mpCore->Painter().GetStatistics()) {
        statistics->WriteReport(std::cerr);
        std::cerr << std::endl;
    }
    // The core and its thread go first; the textures need the context for their names.
    mpCore.reset();
    if (isValid()) {
        makeCurrent();
        mpTextureViewport->Delete();
        mpTextureCheckerboard->Delete();
    }
}

// ---- Frames ----

void GLWidget::ResetGlState()
{
    // The QPainter's paint engine leaves its program, buffers, attribute arrays and
    // texture unit behind; the fixed-function drawing needs none of them.
    if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
        QOpenGLFunctions* f = context->functions();
        f->glUseProgram(0);
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
        f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        GLint attributes = 0;
        glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
        for (GLint i = 0; i < attributes; ++i)
            f->glDisableVertexAttribArray(static_cast<GLuint>(i));
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    // GL_MODULATE multiplies the texels by the current colour.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

void GLWidget::ClearFrame()
{
    makeCurrent();
    ResetGlState();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    SetupOrthoProjection(mpRenderer.get(), true, static_cast<float>(width()), static_cast<float>(height()),
                         1.0f, 0.0f);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void GLWidget::BeginFrame(CanvasCore& /*core*/)
{
    ClearFrame();
    glEnable(GL_LINE_SMOOTH);
    mpRenderer->mWidth = width();
    mpRenderer->mHeight = height();
}

void GLWidget::SetFrameRate(CanvasCore& /*core*/, float fps)
{
    mpRenderer->mFrameRate = fps;
}

void GLWidget::CreateTextures(CanvasCore& core, Image* staging)
{
    Image const* view = core.Painter().GetViewport()->mpViewportImage;
    int const w = view->GetWidth();
    int const h = view->GetHeight();
    mpTextureViewport->Create(w, h, GL_RGBA);
    mpTextureViewport->SetPixels(staging->GetPixels(), staging->GetWidth(), staging->GetHeight());

    mpTextureCheckerboard->Create(w + 20, h + 20, GL_RGBA);
    mpTextureCheckerboard->SetPixels(staging->GetPixels(), staging->GetWidth(), staging->GetHeight());
    Image checkerboard(w + 20, h + 20);
    checkerboard.FillCheckerboard(10, Image::Pixel{102, 102, 102, 255}, Image::Pixel{153, 153, 153, 255});
    mpTextureCheckerboard->UploadRegion(checkerboard.GetPixels(), BoundingBox<int>{0, 0, w + 19, h + 19},
                                        GL_RGBA);
}

void GLWidget::Draw(CanvasCore& core)
{
    Clock::time_point const glStart = Clock::now();
    std::string const suffix = core.StatisticsSuffix();
    StatisticsBunch* statistics = core.Painter().GetStatistics();
    Viewport* viewport = core.Painter().GetViewport();

    // Through the viewport: the worker's updates mark regions under the same lock.
    bool const uploaded = viewport->UploadModified([this](Image const& image, BoundingBox<int> const& box) {
        mpTextureViewport->UploadRegion(image.GetPixels(), box, GL_RGBA);
    });
    if (uploaded)
        statistics->Add("timer_texture_update" + suffix, seconds_since(glStart));

    Clock::time_point const textureStart = Clock::now();
    QPoint const origin = checkerboard_origin(viewport->mOffset.x, viewport->mOffset.y, viewport->mScale);
    mpTextureCheckerboard->DrawAt(static_cast<float>(origin.x()), static_cast<float>(origin.y()));
    mpTextureViewport->DrawAt(0.0f, 0.0f);
    Singleton<StatisticsBunch>::GetInstance()->Add("timer_texture_draw", seconds_since(textureStart));

    core.Rerender().RepaintChangedEditedStroke();

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    statistics->Add("timer_draw_gl" + suffix, seconds_since(glStart));

    Clock::time_point const painterStart = Clock::now();
    {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        core.DrawOverlays(painter);
    }
    statistics->Add("timer_draw_qpainter" + suffix, seconds_since(painterStart));
}

void GLWidget::Finish(CanvasCore& /*core*/)
{
    glFinish();
}

bool GLWidget::IsPointerOverCanvas(CanvasCore& /*core*/)
{
    return QApplication::widgetAt(QCursor::pos()) == this;
}

void GLWidget::SetCursor(CanvasCore& /*core*/, CursorType::Enum type)
{
    CursorManager::GetInstance().SetCursor(type);
}

void GLWidget::RenderBar(CanvasCore& /*core*/, QPainter& painter, ChildBar::Enum bar, QRect const& geometry)
{
    QWidget* controls = bar == ChildBar::PLACING ? mpScalableImageControls : mpNewBrushControls;
    if (!controls)
        return;
    controls->setGeometry(geometry);
    controls->show();
    controls->render(&painter, geometry.topLeft(), QRegion(),
                     QWidget::RenderFlags(QWidget::DrawWindowBackground | QWidget::DrawChildren));
}

void GLWidget::HideBar(CanvasCore& /*core*/, ChildBar::Enum bar)
{
    if (QWidget* controls = bar == ChildBar::PLACING ? mpScalableImageControls : mpNewBrushControls)
        controls->hide();
}

void GLWidget::ReloadHandTracking(CanvasCore& /*core*/)
{
    if (mpLeapMotionController)
        mpLeapMotionController->LoadSettings();
}

// ---- Qt handlers: nothing runs here, the core parks it for the next pass ----

void GLWidget::initializeGL()
{
    mpRenderer->mWidth = width();
    mpRenderer->mHeight = height();
    SetupOrthoProjection(mpRenderer.get(), true, static_cast<float>(width()), static_cast<float>(height()),
                         1.0f, 0.0f);
    if (mpCore->InitializePainterCore() == 1)
        std::exit(1);
    if (!mpLeapMotionController && mpCore->IsPainterCoreInitialized()) {
        mpLeapMotionController = new LeapMotionController(this);
        connect(mpLeapMotionController, &LeapMotionController::FrameReceived, this,
                &GLWidget::OnLeapFrameReceived, Qt::DirectConnection);
    }
}

void GLWidget::resizeGL(int /*width*/, int /*height*/)
{
    mpCore->Input().GetEvents().mResizeGL.Add([this] { ResizeGL_Process(); });
}

void GLWidget::ResizeGL_Process()
{
    makeCurrent();
    int const w = width();
    int const h = height();
    mpRenderer->mWidth = w;
    mpRenderer->mHeight = h;
    glViewport(0, 0, w, h);
    SetupOrthoProjection(mpRenderer.get(), true, static_cast<float>(w), static_cast<float>(h), 1.0f, 0.0f);
    if (Viewport* viewport = mpCore->Painter().GetViewport())
        viewport->OnWindowResized(w, h);
}

void GLWidget::paintEvent(QPaintEvent* event)
{
    // A pass further up the stack runs a modal dialog's loop (or passes are held while a
    // worker reads the layers): no pass may run, but what a closed menu or box uncovered must
    // not stay on the screen.
    QMutexLog& mainLoop = mpCore->GetMainLoopMutex();
    bool const passRunning = !mainLoop.tryLock(0);
    if (!passRunning)
        mainLoop.unlock();
    if (passRunning || mpCore->ArePassesHeld()) {
        mpCore->PaintEvent();
        RedrawLastFrame();
        return;
    }
    // The pass's boxes come after it, out of this paint event, over the frame it drew.
    bool ran = false;
    {
        MessageHold hold;
        CanvasCore* core = mpCore.get();
        MessageHold* const outer = core->SetPassBoxes(&hold);
        ScopedGuard afterPass([core, &hold, outer] {
            core->SetPassBoxes(outer);
            for (HeldMessage const& message : hold.Take())
                core->ShowAfterPass(message);
        });
        ran = core->PaintEvent();
    }
    if (!ran)
        QGLWidget::paintEvent(event);
}

void GLWidget::RedrawLastFrame()
{
    if (!isValid() || !mpCore->IsPainterCoreInitialized() || !mpTextureViewport->IsCreated() ||
        !mpTextureCheckerboard->IsCreated())
        return;
    Viewport* viewport = mpCore->Painter().GetViewport();
    if (!viewport)
        return;
    // Resized since that pass (whose parked resize comes with the next pass): the frame is
    // drawn at its place in the widget as it is now, not stretched over it.
    mpRenderer->mWidth = width();
    mpRenderer->mHeight = height();
    // The textures as the last pass left them and the safe boundary over them: nothing is
    // uploaded, and the matrices of the interrupted pass come back as they were.
    ClearFrame();
    glViewport(0, 0, width(), height());
    // Only the part the last pass drew is shown (the view's buffer holds more than the window,
    // never drawn there); where the widget grew since, the view's plain background.
    ColorAucP const background = viewport->GetBackgroundColor();
    glClearColor(background.r / 255.0f, background.g / 255.0f, background.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    Coord2d<int> const drawn = viewport->GetWindowSize();
    int const frameWidth = std::min(drawn.x, mpTextureViewport->GetWidth());
    int const frameHeight = std::min(drawn.y, mpTextureViewport->GetHeight());
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, height() - frameHeight, std::max(0, frameWidth), std::max(0, frameHeight));
    QPoint const origin = checkerboard_origin(viewport->mOffset.x, viewport->mOffset.y, viewport->mScale);
    mpTextureCheckerboard->DrawAt(static_cast<float>(origin.x()), static_cast<float>(origin.y()));
    mpTextureViewport->DrawAt(0.0f, 0.0f);
    glDisable(GL_SCISSOR_TEST);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // Its end shows the frame, as at the end of a pass.
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    viewport->DrawSafeBoundary(&painter);
}

// No base-class calls below: the base tablet handler ignores the event, and Qt then adds
// mouse events of its own (every press twice); an ignored key goes up to the main window,
// which hands it back.

void GLWidget::mousePressEvent(QMouseEvent* event)
{
    mpCore->Input().ParkMousePress(*event);
}

void GLWidget::mouseMoveEvent(QMouseEvent* event)
{
    mpCore->Input().ParkMouseMove(*event);
}

void GLWidget::mouseReleaseEvent(QMouseEvent* event)
{
    mpCore->Input().ParkMouseRelease(qRound(event->localPos().x()), qRound(event->localPos().y()));
}

void GLWidget::tabletEvent(QTabletEvent* event)
{
    mpCore->Input().ParkTabletEvent(*event);
}

void GLWidget::wheelEvent(QWheelEvent* event)
{
    mpCore->Input().WheelEvent(*event);
}

void GLWidget::keyPressEvent(QKeyEvent* event)
{
    emit mpCore->EventPressFromGlWidgetChanged(*event);
}

void GLWidget::keyReleaseEvent(QKeyEvent* event)
{
    emit mpCore->EventReleaseFromGlWidgetChanged(*event);
}

void GLWidget::leaveEvent(QEvent* /*event*/)
{
    CursorManager::GetInstance().SetCursor(CursorType::BASIC);
}

bool GLWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (QLineEdit* field = qobject_cast<QLineEdit*>(watched)) {
        if (event->type() == QEvent::FocusIn) {
            sSelectAllOnRelease = true;
        } else if (event->type() == QEvent::MouseButtonRelease && sSelectAllOnRelease) {
            sSelectAllOnRelease = false;
            field->selectAll();
        }
    }
    return QGLWidget::eventFilter(watched, event);
}
