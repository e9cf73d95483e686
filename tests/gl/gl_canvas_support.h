#pragma once

// Helpers of the canvas GL tests: a canvas widget that keeps its frames in the back buffer
// until the test has read them, and byte-exact read-backs.

#include "common/qt/message_box.h"
#include "common/qt/settings.h"
#include "support/test_env.h"
#include "vantu/brushes/gradient.h"
#include "vantu/qt/gl_widget.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace gl_test {

// Where the screenshots go: the build folder's "screenshots".
inline QString ScreenshotPath(QString const& name)
{
    QDir().mkpath(QStringLiteral(VZ_SCREENSHOT_DIR));
    return QStringLiteral(VZ_SCREENSHOT_DIR) + "/" + name;
}

// The rows of the bound read framebuffer, top row first, RGBA bytes.
inline std::vector<unsigned char> ReadRgba(int width, int height)
{
    std::vector<unsigned char> bottomUp(static_cast<std::size_t>(width) * height * 4u);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<unsigned char> rows(bottomUp.size());
    std::size_t const stride = static_cast<std::size_t>(width) * 4u;
    for (int y = 0; y < height; ++y)
        std::copy_n(bottomUp.data() + static_cast<std::size_t>(height - 1 - y) * stride, stride,
                    rows.data() + static_cast<std::size_t>(y) * stride);
    return rows;
}

inline QImage ToQImage(std::vector<unsigned char> const& rgba, int width, int height)
{
    return QImage(rgba.data(), width, height, width * 4, QImage::Format_RGBA8888).copy();
}

// A canvas widget without automatic buffer swaps: a pass draws into the back buffer, which
// the test reads before it swaps.
class CaptureWidget : public GLWidget
{
public:
    // With the main window's gradient callbacks and no splash screen, as the fixture's core.
    CaptureWidget()
        : mGradient(QColor(0, 0, 0, 0))
    {
        setAutoBufferSwap(false);
        CanvasCore& core = GetCore();
        core.Painter().SetGradientCallbacks([this] { return &mGradient; },
                                            [this](Gradient const& gradient) { mGradient = gradient; },
                                            [](QColor const&) {});
        core.SetSplashScreenVisible(false);
    }

    // Exposes the resize handler to tests.
    void CallResizeGL(int width, int height) { resizeGL(width, height); }

    // One pass through the paint path, as a repaint of Qt's would run it.
    void Pass()
    {
        QPaintEvent event(rect());
        QCoreApplication::sendEvent(this, &event);
    }

    // The back buffer, top row first.
    std::vector<unsigned char> ReadBack()
    {
        makeCurrent();
        glReadBuffer(GL_BACK);
        glFinish();
        return ReadRgba(width(), height());
    }

    // Warm-up (the first back buffer is stale and cropped), one pass, read back, swap.
    QImage Capture()
    {
        Pass();
        swapBuffers();
        Pass();
        std::vector<unsigned char> const rgba = ReadBack();
        swapBuffers();
        return ToQImage(rgba, width(), height());
    }

    Gradient mGradient;
};

// Shows the widget and waits until its core exists and has run its start-up passes.
inline bool ShowCanvas(GLWidget& widget, int width, int height)
{
    // Passes are counted once the core exists: a paint before that runs none.
    int passes = 0;
    QMetaObject::Connection const counter =
        QObject::connect(&widget, &GLWidget::MainLoopEnd, [&passes] { ++passes; });
    struct Disconnect
    {
        QMetaObject::Connection const& connection;
        ~Disconnect() { QObject::disconnect(connection); }
    } const disconnect{counter};
    widget.resize(width, height);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        return false;
    // A loaded machine can take seconds to build the first core.
    if (!QTest::qWaitFor([&] { return widget.GetCore().IsPainterCoreInitialized(); }, vz_test::WAIT_CAP_MS))
        return false;
    // The core fits the view to the window once more in its second pass, and a parked resize
    // re-centres it. How many passes Qt's own paints ran depends on the machine: make it two,
    // or a view the test sets next would be replaced.
    QCoreApplication::processEvents();
    for (int attempt = 0; passes < 2 && attempt < 10; ++attempt) {
        QPaintEvent event(widget.rect());
        QCoreApplication::sendEvent(&widget, &event);
    }
    return passes >= 2;
}

// The safe-boundary overlay off; message boxes fail the test instead of waiting for a click.
struct CanvasSettings
{
    CanvasSettings()
    {
        Settings settings;
        settings.setValue("safe_boundary/visible", "0");
        mPrevious = set_message_sink([](MessageKind::Enum, QString const& text) {
            ADD_FAILURE() << "message box: " << text.toStdString();
        });
    }
    ~CanvasSettings() { set_message_sink(mPrevious); }

    MessageSink mPrevious;
};

} // namespace gl_test
