// The child of the start-up benchmark: the application, until the canvas has drawn a pass of
// its main loop after the painting core exists. Prints "VZ_FIRST_FRAME <CLOCK_MONOTONIC ns>"
// then, and ends at once. Its reference is vz_minimal_gl_window.
#include "vantu/qt/app/run_application.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"

#include <QEvent>
#include <QTimer>

#include <cstdio>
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

} // namespace

int main(int, char** argv)
{
    int count = 1;
    StartupHooks hooks;
    hooks.mBeforeExec = [](Application&, MainWindow& window) { new FirstFrameProbe(window.GetGLWidget()); };
    return RunApplication(count, argv, hooks);
}
