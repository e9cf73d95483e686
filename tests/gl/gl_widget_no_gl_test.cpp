// The canvas widget on a display without OpenGL: the user is told once, the widget still
// builds completely, and the application's event loop ends as soon as it starts.
#include "common/qt/message_box.h"
#include "support/modal_box.h"
#include "vantu/qt/gl_widget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

TEST(CanvasWidgetWithoutOpenGl, TellsTheUserOnceAndTheApplicationQuits)
{
    QWidget window;
    message_box_parent(&window);
    std::vector<std::pair<QString, QString>> boxes;
    auto driver = vz_test::ArmModal([&boxes](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        boxes.emplace_back(modal->windowTitle(), box ? box->text() : QString());
        if (box)
            box->button(QMessageBox::Ok)->click();
    });

    std::ostringstream out;
    std::streambuf* const previous = std::cout.rdbuf(out.rdbuf());
    std::unique_ptr<GLWidget> canvas(new GLWidget(&window));
    std::cout.rdbuf(previous);

    EXPECT_FALSE(canvas->isValid());
    EXPECT_TRUE(driver->driven);
    EXPECT_FALSE(driver->timedOut);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(QString("Vantu Zezuver 3"), boxes[0].first);
    EXPECT_EQ(QString("We are sorry, but Vantu Zezuver 3 is unable to start, because your system has no "
                      "OpenGL support."),
              boxes[0].second);

    // Construction went on: all ten steps, the bars and the dialog.
    std::istringstream in(out.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(10u, lines.size());
    for (int n = 1; n <= 10; ++n) {
        QRegularExpression const form(
            QString(R"(^\.\./src/vantu/qt/glwidget:GLWidget\(\): Timer t%1 duration: \S+$)").arg(n));
        EXPECT_TRUE(form.match(QString::fromStdString(lines[static_cast<std::size_t>(n - 1)])).hasMatch());
    }
    EXPECT_NE(nullptr, canvas->GetDialogProcessing());
    EXPECT_NE(nullptr, canvas->GetNewBrushControls());

    // The quit asked for before the event loop existed ends it once it runs.
    bool watchdogFired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&watchdogFired] {
        watchdogFired = true;
        QCoreApplication::exit(3);
    });
    watchdog.start(20000);
    EXPECT_EQ(0, QCoreApplication::exec());
    EXPECT_FALSE(watchdogFired);
}
