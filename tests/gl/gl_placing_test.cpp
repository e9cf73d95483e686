// A picture placed on the canvas widget with its box and bar, the bar's Ok and Cancel, and
// the widget's tear-down while a stroke re-render runs.
#include "gl_canvas_support.h"

#include "common/qt/statistics.h"
#include "vantu/image/image.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

using namespace gl_test;

namespace {

// A re-render that runs until released, doing nothing.
class RunningThread : public StrokeRepaintThread
{
public:
    RunningThread()
        : StrokeRepaintThread(nullptr, nullptr)
    {}
    ~RunningThread() override { Stop(); }

protected:
    void run() override
    {
        for (;;) {
            Locker lock(this);
            if (mStop)
                return;
        }
    }
};

} // namespace

TEST(CanvasPlacing, APlacedPictureShowsItsBoxAndBarAndTheBarsOkPlacesIt)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    // The placing bar the widget built.
    QWidget* bar = widget.findChild<QWidget*>(QStringLiteral("mpScalableImageControls"));
    ASSERT_NE(nullptr, bar);
    ASSERT_TRUE(ShowCanvas(widget, 320, 240));
    CanvasCore& core = widget.GetCore();
    int callbacks = 0;
    int placed = 0;
    core.Placing().SetOnPlaced([&] { ++callbacks; });
    QObject::connect(&widget, &GLWidget::ScalableImagePlaced, [&] { ++placed; });
    // The default artwork hides a 70-pixel margin under the opaque background (what saving
    // crops away), which would cover a picture at the canvas corner: no margin here.
    core.Painter().GetCanvas()->mSafeBoundary = 0;
    core.Painter().GetViewport()->SetView(Coord2d<float>{0.0f, 0.0f}, 1.0f);

    // Four quadrants and a ramp, so that a shifted, flipped or scaled draw shows.
    QImage picture(100, 50, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x < 50 ? 230 : 30, y < 25 ? 200 : 40, 2 * x + y));
    core.Placing().ImportPicture(picture, QStringLiteral("clipboard"));
    widget.Pass();
    // The view set above still holds: no late fit of the start-up replaced it.
    ASSERT_EQ(1.0f, core.Painter().GetViewport()->mScale);
    ScalableImage* image = core.Painter().GetScalableImage();
    ASSERT_NE(nullptr, image);
    BoundingBox<float> const start = image->GetBoundingBox();
    image->GetBoxEditor()->Move(Coord2d<float>{10.0f - start.x0, 20.0f - start.y0});
    QImage const shot = widget.Capture();
    shot.save(ScreenshotPath(QStringLiteral("placing_picture_box_and_bar.png")));

    // On screen the picture fills its box at scale 1, pixel for pixel, except where the box
    // outline and its handles are drawn over it (checked clear of them).
    int compared = 0, differing = 0;
    for (int y = 5; y < picture.height() - 5; ++y) {
        for (int x = 5; x < picture.width() - 5; ++x) {
            if (std::abs(x - 50) <= 5 && std::abs(y - 25) <= 5)
                continue; // the box's centre mark
            ++compared;
            QRgb const want = picture.pixel(x, y);
            QRgb const got = shot.pixel(10 + x, 20 + y);
            if (qRed(want) != qRed(got) || qGreen(want) != qGreen(got) || qBlue(want) != qBlue(got))
                ++differing;
        }
    }
    EXPECT_GT(compared, 3000);
    EXPECT_EQ(0, differing);
    // Outside the box the canvas (its black bottom layer) shows.
    EXPECT_EQ(qRgb(0, 0, 0), shot.pixel(150, 40) | 0xff000000u);

    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(QRect(10, 71, 100, 30), bar->geometry());

    QPushButton* ok = nullptr;
    for (QPushButton* button : bar->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Ok"))
            ok = button;
    ASSERT_NE(nullptr, ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(0, placed);
    widget.Pass();
    EXPECT_EQ(1, placed);
    EXPECT_EQ(1, callbacks);
    EXPECT_EQ(nullptr, core.Painter().GetScalableImage());
    EXPECT_FALSE(bar->isVisible());

    // Ok wrote the picture onto a new current layer, where the frame now shows it.
    auto* layer = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetCurrentLayer());
    ASSERT_NE(nullptr, layer);
    Image const& pixels = *layer->GetImage();
    int wrong = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            QRgb const want = picture.pixel(x, y);
            Image::Pixel const got = pixels.GetPixels()[(20 + y) * pixels.GetWidth() + 10 + x];
            if (got.r != qRed(want) || got.g != qGreen(want) || got.b != qBlue(want) || got.a != 255)
                ++wrong;
        }
    }
    EXPECT_EQ(0, wrong);
    QImage const after = widget.Capture();
    after.save(ScreenshotPath(QStringLiteral("placing_picture_after_ok.png")));
    EXPECT_EQ(picture.pixel(30, 10) | 0xff000000u, after.pixel(40, 30) | 0xff000000u);
    EXPECT_EQ(picture.pixel(80, 40) | 0xff000000u, after.pixel(90, 60) | 0xff000000u);
}

// Each button of the placing bar ends the placing its own way at the next pass: Ok puts the
// picture on a new layer, Cancel drops it; either way the bar goes.
TEST(CanvasPlacing, TheBarsButtonsEachEndThePlacingTheirWay)
{
    struct Row
    {
        char const* name;
        QPushButton* (GLWidget::*button)() const;
        int placed;
        int canceled;
        int newLayers;
    };
    Row const rows[] = {
        {"Ok", &GLWidget::GetScalableImageButtonOk, 1, 0, 1},
        {"Cancel", &GLWidget::GetScalableImageButtonCancel, 0, 1, 0},
    };
    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 320, 240));
    CanvasCore& core = widget.GetCore();
    int placed = 0;
    int canceled = 0;
    // The application's: Ok calls it.
    core.Placing().SetOnPlaced([] {});
    QObject::connect(&widget, &GLWidget::ScalableImagePlaced, [&] { ++placed; });
    QObject::connect(&widget, &GLWidget::ScalableImageCanceled, [&] { ++canceled; });
    QImage picture(40, 30, QImage::Format_ARGB32_Premultiplied);
    picture.fill(qRgb(200, 100, 50));
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        placed = 0;
        canceled = 0;
        core.Placing().ImportPicture(picture, QStringLiteral("clipboard"));
        widget.Pass();
        ASSERT_NE(nullptr, core.Painter().GetScalableImage());
        int const layers = core.Painter().GetLayerManager()->GetLayerCount();
        QPushButton* button = (widget.*row.button)();
        ASSERT_NE(nullptr, button);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        widget.Pass();
        EXPECT_EQ(row.placed, placed);
        EXPECT_EQ(row.canceled, canceled);
        EXPECT_EQ(nullptr, core.Painter().GetScalableImage());
        EXPECT_EQ(layers + row.newLayers, core.Painter().GetLayerManager()->GetLayerCount());
        EXPECT_FALSE(widget.GetScalableImageControls()->isVisible());
    }
}

TEST(CanvasPlacing, DestroyingTheWidgetDuringAReRenderReportsAndRecordsNothing)
{
    CanvasSettings const settings;
    auto* widget = new CaptureWidget;
    auto* thread = new RunningThread;
    widget->GetCore().SetStrokeRepaintThread(std::unique_ptr<StrokeRepaintThread>(thread));
    ASSERT_TRUE(ShowCanvas(*widget, 320, 240));
    widget->Pass();
    int added = 0;
    widget->GetCore().Painter().GetActions()->AddCallback([&](Action*) { ++added; });
    widget->GetCore().Painter().GetStatistics()->Add("timer_main_loop", 0.5f);
    thread->Start();
    ASSERT_TRUE(thread->IsRunning());

    std::ostringstream report;
    std::streambuf* const previous = std::cerr.rdbuf(report.rdbuf());
    delete widget;
    std::cerr.rdbuf(previous);
    EXPECT_EQ(0, added);
    std::string const text = report.str();
    EXPECT_EQ(0u, text.find("Vantu Zezuver Statistics:\n")) << text;
    EXPECT_NE(std::string::npos, text.find("timer_main_loop               : avg: ")) << text;
    // The report ends with its sums and an empty line.
    EXPECT_NE(std::string::npos, text.find("\nSUM")) << text;
    EXPECT_EQ("\n\n", text.substr(text.size() - 2));
}
