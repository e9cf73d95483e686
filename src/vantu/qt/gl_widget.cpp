#include "vantu/qt/gl_widget.h"

#include "common/qt/elapsed.h"
#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "vantu/image/image.h"
#include "vantu/input/hand_tracking/leap_motion_controller.h"
#include "vantu/qt/core/draw_geometry.h"
#include "vantu/qt/cursor_manager.h"
#include "vantu/qt/gl_texture.h"
#include "vantu/qt/renderer_gl.h"
#include "vantu/view/viewport.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QScreen>

#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::system_clock;

// A click into the name field after it gained focus selects its text; GUI thread only.
bool sSelectAllOnRelease = false;

} // namespace

GLWidget::GLWidget(QWidget* parent)
    : QGLWidget(parent)
    , mpRenderer(new RendererGl)
    , mpTextureViewport(new GlTexture)
    , mpTextureCheckerboard(new GlTexture)
{
    RendererGl* renderer = mpRenderer.get();
    renderer->mGetScreenWidth = [renderer] { return ScreenPixelWidth(renderer); };
    renderer->mGetScreenHeight = [renderer] { return ScreenPixelHeight(renderer); };
    renderer->mGetDevicePixelRatio = [] {
        QScreen const* screen = QGuiApplication::primaryScreen();
        return screen ? static_cast<int>(screen->devicePixelRatio()) : 1;
    };

    mpCore.reset(new CanvasCore(renderer, this));
    mpCore->SetFrameInterface(this);
    CanvasCore* core = mpCore.get();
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

    // Pointer moves without a button draw the dot cursor; keys need the focus.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    CursorManager::GetInstance().SetTargetWidget(this);
}

GLWidget::~GLWidget()
{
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

void GLWidget::BeginFrame(CanvasCore& /*core*/)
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
    glEnable(GL_LINE_SMOOTH);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    mpRenderer->mWidth = width();
    mpRenderer->mHeight = height();
}

void GLWidget::SetFrameRate(CanvasCore& /*core*/, float fps)
{
    mpRenderer->mFrameRate = fps;
}

void GLWidget::CreateTextures(CanvasCore& core, Image* staging)
{
    Image const* view = core.GetViewport()->mpViewportImage;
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
    StatisticsBunch* statistics = core.GetStatistics();
    Viewport* viewport = core.GetViewport();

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

    core.RepaintChangedEditedStroke();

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
    mpCore->GetEvents().mResizeGL.Add([this] { ResizeGL_Process(); });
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
    if (Viewport* viewport = mpCore->GetViewport())
        viewport->OnWindowResized(w, h);
}

void GLWidget::paintEvent(QPaintEvent* event)
{
    if (!mpCore->PaintEvent())
        QGLWidget::paintEvent(event);
}

// No base-class calls below: the base tablet handler ignores the event, and Qt then adds
// mouse events of its own (every press twice); an ignored key goes up to the main window,
// which hands it back.

void GLWidget::mousePressEvent(QMouseEvent* event)
{
    mpCore->ParkMousePress(*event);
}

void GLWidget::mouseMoveEvent(QMouseEvent* event)
{
    mpCore->ParkMouseMove(*event);
}

void GLWidget::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    mpCore->ParkMouseRelease();
}

void GLWidget::tabletEvent(QTabletEvent* event)
{
    mpCore->ParkTabletEvent(*event);
}

void GLWidget::wheelEvent(QWheelEvent* event)
{
    mpCore->WheelEvent(*event);
}

void GLWidget::keyPressEvent(QKeyEvent* event)
{
    mpCore->KeyPressEvent(*event);
}

void GLWidget::keyReleaseEvent(QKeyEvent* event)
{
    mpCore->KeyReleaseEvent(*event);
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
