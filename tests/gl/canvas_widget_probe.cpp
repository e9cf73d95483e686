// Builds the canvas widget inside a stand-in main window, as the application does, and
// exits: its standard output and error are the construction logs. With "--show" the window
// is shown until the painting core exists, so that the core set-up's lines follow.
#include "common/qt/message_box.h"
#include "support/test_env.h"
#include "vantu/brushes/gradient.h"
#include "vantu/qt/gl_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <cstring>

int main(int argc, char** argv)
{
    vz_test::PrepareTestEnvironment();
    QApplication app(argc, argv);
    bool const show = argc > 1 && std::strcmp(argv[1], "--show") == 0;

    QWidget window;
    message_box_parent(&window);
    auto* canvas = new GLWidget(&window);
    if (!show)
        return 0;
    // As the main window does right after making the canvas.
    Gradient gradient(QColor(0, 0, 0, 0));
    canvas->GetCore().Painter().SetGradientCallbacks([&gradient] { return &gradient; },
                                                     [&gradient](Gradient const& g) { gradient = g; },
                                                     [](QColor const&) {});

    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas);
    window.resize(640, 480);
    window.show();
    QElapsedTimer guard;
    guard.start();
    while (!canvas->GetCore().IsPainterCoreInitialized() && guard.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return canvas->GetCore().IsPainterCoreInitialized() ? 0 : 2;
}
