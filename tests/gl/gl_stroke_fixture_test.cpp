// The headless brush fixture against the canvas widget shown under the test X server: the
// same pointer samples paint the same generative stroke on the layer.
#include "gl_canvas_support.h"

#include "common/qt/thread_base.h"
#include "support/stroke/core_stroke_fixture.h"
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/viewport.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace gl_test;

namespace {

void SendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, widget.mapToGlobal(at.toPoint()), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

int PaintedPixels(QImage const& image)
{
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
    }
    return painted;
}

} // namespace

// The samples are played as the window gets them: the approach to the stroke's start as a
// pass of its own (the chain follows the pointer from where it rests: the window's corner,
// where the set-up reset it), the view's offset, and the canvas's release order.
TEST(StrokeFixtureAgainstWindow, TheGenerativeStrokeOfTheSameSamplesIsTheWindowsStroke)
{
    CanvasSettings const settings;
    {
        set_processor_count_override(1);
        CaptureWidget widget;
        ASSERT_TRUE(ShowCanvas(widget, 1024, 768));
        CanvasCore& core = widget.GetCore();
        core.StopPeriodicUpdate();
        core.Painter().GetBrushManager()->SetCurrentBrush(BrushId::VANTU);
        Viewport const& view = *core.Painter().GetViewport();
        float const ox = view.mOffset.x;
        float const oy = view.mOffset.y;
        // A stroke over the canvas, in window pixels.
        vz_stroke::Script script =
            vz_stroke::Then(vz_stroke::Line(ox + 150, oy + 150, ox + 500, oy + 330, 600),
                            vz_stroke::Circle(ox + 420, oy + 330, 90, 9, 30));
        for (vz_stroke::Sample& sample : script) {
            sample.x = std::round(sample.x);
            sample.y = std::round(sample.y);
            sample.pressure = 0.0f;
        }
        SendMouse(widget, QEvent::MouseMove, QPointF(script.front().x, script.front().y), Qt::NoButton,
                  Qt::NoButton);
        widget.Pass();
        vz_stroke::PassClock clock(script);
        while (!clock.Done()) {
            vz_stroke::PassInput const in = clock.Next();
            if (in.press)
                SendMouse(widget, QEvent::MouseButtonPress, QPointF(in.pressX, in.pressY), Qt::LeftButton,
                          Qt::LeftButton);
            if (in.move)
                SendMouse(widget, QEvent::MouseMove, QPointF(in.x, in.y), Qt::NoButton, Qt::LeftButton);
            if (in.release)
                SendMouse(widget, QEvent::MouseButtonRelease, QPointF(in.x, in.y), Qt::LeftButton,
                          Qt::NoButton);
            widget.Pass();
        }
        for (int i = 0; i < 2000 && core.Painter().GetBrushManager()->mpCurrentBrush->IsDrawing(); ++i)
            widget.Pass();
        Image const& layer = *core.Painter().GetLayerManager()->GetCurrentLayerBitmap()->GetImage();
        QImage const window = vz_stroke::ImageToQImage(layer);

        vz_stroke::StrokeFixture fx(layer.GetWidth(), layer.GetHeight());
        fx.SetThreadCount(1);
        fx.AddVantuBrush();
        fx.SetViewScale(view.mScale);
        fx.SetViewOffset(ox, oy);
        vz_stroke::PassInput hover;
        hover.move = true;
        hover.x = script.front().x;
        hover.y = script.front().y;
        fx.RunPass(hover);
        fx.Play(script);
        ASSERT_TRUE(fx.RunUntilIdle(2000));
        QImage const headless = fx.LayerToQImage();
        set_processor_count_override(0);

        window.save(ScreenshotPath("stroke_fixture_window.png"));
        headless.save(ScreenshotPath("stroke_fixture_headless.png"));
        EXPECT_GT(PaintedPixels(window), 1000);
        EXPECT_EQ(PaintedPixels(window), PaintedPixels(headless));
        EXPECT_TRUE(window == headless);
    }
}
