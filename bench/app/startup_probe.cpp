// The child of the start-up benchmark. Prints "VZ_FIRST_FRAME <CLOCK_MONOTONIC ns>" once the
// first frame is drawn, then ends at once.
//   vz_startup_probe subject     the application, until the canvas has drawn a pass of its
//                                main loop after the painting core exists
//   vz_startup_probe reference   a bare application with one OpenGL window of the canvas's size
#include "vantu/qt/app/run_application.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"

#include <QApplication>
#include <QEvent>
#include <QGLWidget>
#include <QTimer>

#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

[[noreturn]] void report_and_exit()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("VZ_FIRST_FRAME %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    // The teardown is not what is measured.
    _exit(0);
}

// Waits for the canvas's first paint after its painting core exists; reports at the next pass.
class FirstFrameProbe : public QObject
{
public:
    explicit FirstFrameProbe(GLWidget* canvas)
        : QObject(canvas)
        , mpCanvas(canvas)
    {
        canvas->installEventFilter(this);
        // The core is usually set up in the start-up's last event pass already.
        canvas->update();
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !mArmed && mpCanvas->GetCore().IsPainterCoreInitialized()) {
            mArmed = true;
            QTimer::singleShot(0, [] { report_and_exit(); });
        }
        return false;
    }

private:
    GLWidget* mpCanvas;
    bool mArmed = false;
};

class ReferenceWindow : public QGLWidget
{
protected:
    void paintGL() override
    {
        glClearColor(0.45f, 0.43f, 0.42f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Reported after the swap that follows this call.
        QTimer::singleShot(0, [] { report_and_exit(); });
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "reference") != 0) {
        int count = 1;
        StartupHooks hooks;
        hooks.mBeforeExec = [](Application&, MainWindow& window) {
            new FirstFrameProbe(window.GetGLWidget());
        };
        return RunApplication(count, argv, hooks);
    }
    QApplication application(argc, argv);
    QGLFormat format = QGLFormat::defaultFormat();
    format.setSampleBuffers(false);
    format.setDepth(false);
    QGLFormat::setDefaultFormat(format);
    ReferenceWindow window;
    window.resize(1270, 690);
    window.show();
    return application.exec();
}
