// A picture placed on the canvas widget with its box and bar, the bar's Ok, and the widget's
// tear-down while a stroke re-render runs.
#include "gl_canvas_support.h"

#include "common/qt/statistics.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/viewport.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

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
    core.SetOnScalableImagePlaced([&] { ++callbacks; });
    QObject::connect(&widget, &GLWidget::ScalableImagePlaced, [&] { ++placed; });
    core.GetViewport()->SetView(Coord2d<float>{0.0f, 0.0f}, 1.0f);

    QImage picture(100, 50, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(40, 160, 220));
    core.ImportPicture(picture, QStringLiteral("clipboard"));
    widget.Pass();
    ScalableImage* image = core.GetScalableImage();
    ASSERT_NE(nullptr, image);
    BoundingBox<float> const start = image->GetBoundingBox();
    image->GetBoxEditor()->Move(Coord2d<float>{10.0f - start.x0, 20.0f - start.y0});
    QImage const shot = widget.Capture();
    shot.save(ScreenshotPath(QStringLiteral("placing_picture_box_and_bar.png")));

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
    EXPECT_EQ(nullptr, core.GetScalableImage());
    EXPECT_FALSE(bar->isVisible());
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
    widget->GetCore().GetActions()->AddCallback([&](Action*) { ++added; });
    widget->GetCore().GetStatistics()->Add("timer_main_loop", 0.5f);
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
