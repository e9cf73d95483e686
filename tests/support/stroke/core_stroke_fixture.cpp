/*
 * Drives the painting core pass by pass and reads back what it painted. RunPass parks the input in
 * the core and calls PaintEvent, which consumes it; the playing helpers shared with StrokeFixture
 * come back to RunPass through the PassRunner interface. A callback on the layer manager keeps the
 * editor on the current layer's stroke. The result methods read the core's images directly, so a
 * stroke should be run to its end before its picture or hash is compared.
 */
#include "support/stroke/core_stroke_fixture.h"

#include "common/qt/thread_base.h"
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <cmath>

namespace vz_stroke {

QImage ImageToQImage(Image const& image)
{
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return QImage();
    QImage out(image.GetWidth(), image.GetHeight(), QImage::Format_ARGB32);
    // A failed allocation also gives a null image, which callers test with isNull.
    if (out.isNull())
        return out;
    image_to_qimage(image, &out, BoundingBox<int>());
    return out;
}

void edit_current_stroke(CanvasCore& core)
{
    Editor* editor = core.Painter().GetEditor();
    // The cast gives null both for no current layer and for one that is not editable; either way
    // the editor is detached below. The editor only gets raw pointers and the layer keeps
    // ownership, so this must run again whenever the current layer changes.
    LayerEditable* layer = dynamic_cast<LayerEditable*>(core.Painter().GetLayerManager()->GetCurrentLayer());
    if (layer && layer->GetType() == LayerType::VECTOR)
        editor->SetPath(layer->mpPath.get(), layer->mpStrokeBoxEditor.get(), layer->mpStringBoxEditor.get());
    else
        editor->SetPath(nullptr, nullptr, nullptr);
}

void park_pass_input(CanvasCore& core, PassInput const& input)
{
    // The press has its own position, so a pass can press at one point and move on to another.
    if (input.press) {
        QPointF const at(input.pressX, input.pressY);
        core.Input().ParkMousePress(QMouseEvent(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton,
                                                Qt::LeftButton, Qt::NoModifier));
    }
    if (input.move) {
        QPointF const at(input.x, input.y);
        // Qt reports no single button for a move; the left button appears only in the set of held
        // buttons, here also for a hover.
        core.Input().ParkMouseMove(
            QMouseEvent(QEvent::MouseMove, at, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier));
        core.Painter().GetWacomController()->ApplyPressure(input.pressure);
    }
    // This comes after the move so that 0 is the last pressure applied: a pass with a move at 0.7
    // and a release applies 0.7, then 0.
    if (input.release) {
        core.Input().ParkMouseRelease();
        // A lifted pen applies pressure 0, which gives the linked parameters back their values.
        core.Painter().GetWacomController()->ApplyPressure(0.0f);
    }
}

CoreStrokeFixture::CoreStrokeFixture(int canvasWidth, int canvasHeight, int safeBoundary, int windowWidth,
                                     int windowHeight)
    : mHeadless(windowWidth, windowHeight)
{
    // No splash screen: no frame waits for the drawing to finish.
    mHeadless->SetSplashScreenVisible(false);

    CanvasCore* core = mHeadless.mpCore.get();
    mHeadless.SetUp(
        canvasWidth, canvasHeight,
        [core, safeBoundary] { core->Painter().GetCanvas()->mSafeBoundary = safeBoundary; }, 0);
    // The callback holds this fixture's address, one reason why the fixture cannot be copied.
    GetLayerManager().AddCurrentLayerCallback([this](int) { FollowCurrentLayer(); }, true);
    RunIdle(2);
}

CoreStrokeFixture::~CoreStrokeFixture()
{
    // The core goes while the renderer and gradient kept beside it in mHeadless still exist. The
    // thread count is reset after that, so that later tests in the process do not inherit it.
    mHeadless.mpCore.reset();
    set_processor_count_override(0);
}

void CoreStrokeFixture::SetThreadCount(int threads)
{
    mThreads = threads;
    ApplyThreadCount();
}

void CoreStrokeFixture::ApplyThreadCount() const
{
    // Another fixture may have set its own count since the last pass, so RunPass repeats this
    // call.
    set_processor_count_override(mThreads);
}

void CoreStrokeFixture::FollowCurrentLayer()
{
    edit_current_stroke(*mHeadless);
}

void CoreStrokeFixture::SetViewScale(float scale)
{
    mHeadless->Painter().GetViewport()->SetScale(scale);
    RunIdle(1);
}

Coord2d<float> CoreStrokeFixture::ScreenFromCanvas(float x, float y) const
{
    Viewport const* viewport = mHeadless->Painter().GetViewport();
    // The offset is in canvas pixels and is added before scaling: with offset 10 and scale 2,
    // canvas x 5 lands at (5 + 10) * 2 = 30.
    return Coord2d<float>{(x + viewport->mOffset.x) * viewport->mScale,
                          (y + viewport->mOffset.y) * viewport->mScale};
}

void CoreStrokeFixture::HoverTo(float x, float y)
{
    // No button changes here, but a move also applies the pressure that PassInput holds by
    // default.
    PassInput input;
    input.move = true;
    input.x = x;
    input.y = y;
    RunPass(input);
}

void CoreStrokeFixture::RunPass(PassInput const& input)
{
    ApplyThreadCount();
    ++mPassCount;
    CanvasCore& core = *mHeadless;

    // Input has to be parked before PaintEvent, or it would wait for the following pass.
    park_pass_input(core, input);
    core.PaintEvent();
    // The window's event loop asks the discard question after the press's pass.
    if (core.Input().IsPressAwaitingAnswer())
        QCoreApplication::processEvents();
}

bool CoreStrokeFixture::IsDrawing() const
{
    BrushManager* manager = mHeadless->Painter().GetBrushManager();
    return manager && manager->mpCurrentBrush && manager->mpCurrentBrush->IsDrawing();
}

bool CoreStrokeFixture::IsStrokePending() const
{
    // A pending stroke is held as either a bitmap or an editable step, so both are asked.
    return mHeadless->GetPendingStroke().GetBitmap() || mHeadless->GetPendingStroke().GetEditable();
}

int CoreStrokeFixture::Play(Script const& script)
{
    // The namespace is needed: the member of the same name hides the free function.
    return vz_stroke::Play(script, *this);
}

bool CoreStrokeFixture::RunUntilIdle(int cap, int* passes)
{
    int n = 0;
    // Its result is not used, because the state is checked again at the end. Its pass count
    // carries on in n, so cap limits both loops together: with cap 100 and 60 passes used here, at
    // most 40 follow.
    vz_stroke::RunUntilIdle(*this, cap, &n);
    // A press waiting for the discard question's answer may start a stroke yet.
    while ((IsDrawing() || IsStrokePending() || mHeadless->Input().IsPressAwaitingAnswer()) && n < cap) {
        RunPass(PassInput());
        ++n;
    }
    if (passes)
        *passes = n;
    return !IsDrawing() && !IsStrokePending();
}

void CoreStrokeFixture::RunIdle(int passes)
{
    vz_stroke::RunIdle(*this, passes);
}

LayerManager& CoreStrokeFixture::GetLayerManager()
{
    return *mHeadless->Painter().GetLayerManager();
}

Image* CoreStrokeFixture::GetCurrentLayerImage() const
{
    // Without a bitmap layer this gives null, which LayerToQImage turns into a null image,
    // LayerHash into a null string and WriteLayerPng into false.
    LayerBitmap* layer = mHeadless->Painter().GetLayerManager()->GetCurrentLayerBitmap();
    return layer ? layer->GetImage() : nullptr;
}

QImage CoreStrokeFixture::LayerToQImage() const
{
    Image const* image = GetCurrentLayerImage();
    return image ? ImageToQImage(*image) : QImage();
}

QImage CoreStrokeFixture::CanvasToQImage() const
{
    return ImageToQImage(*mHeadless->Painter().GetCanvas()->GetImage());
}

bool CoreStrokeFixture::WriteLayerPng(QString const& path) const
{
    QImage const image = LayerToQImage();
    return !image.isNull() && image.save(path, "PNG");
}

bool CoreStrokeFixture::WriteCanvasPng(QString const& path) const
{
    QImage const image = CanvasToQImage();
    return !image.isNull() && image.save(path, "PNG");
}

QString CoreStrokeFixture::LayerHash() const
{
    Image const* image = GetCurrentLayerImage();
    // StrokeFixture uses the same digest, so hashes from the two fixtures can be compared.
    return image ? StrokeFixture::ImageHash(*image) : QString();
}

QString CoreStrokeFixture::CanvasHash() const
{
    return StrokeFixture::ImageHash(*mHeadless->Painter().GetCanvas()->GetImage());
}

Actions& CoreStrokeFixture::GetHistory()
{
    return *mHeadless->Painter().GetActions();
}

} // namespace vz_stroke
