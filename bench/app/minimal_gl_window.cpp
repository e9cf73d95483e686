// The reference of the start-up benchmark: the least a Qt 5 program does to show an OpenGL
// window of the main window's size. Prints "VZ_FIRST_FRAME <CLOCK_MONOTONIC ns>" once its first
// frame has reached the window, then ends at once.
#include <QApplication>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

class MinimalWindow : public QOpenGLWidget, protected QOpenGLFunctions
{
public:
    MinimalWindow()
    {
        // The widget's picture reaches the window after the swap that follows paintGL.
        connect(this, &QOpenGLWidget::frameSwapped, [] {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("VZ_FIRST_FRAME %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            // The teardown is not what is measured.
            _exit(0);
        });
    }

protected:
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override
    {
        glClearColor(0.45f, 0.43f, 0.42f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    MinimalWindow window;
    // The main window's size before any saved geometry.
    window.resize(1270, 690);
    window.show();
    return application.exec();
}
