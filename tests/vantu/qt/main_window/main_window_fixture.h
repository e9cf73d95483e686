#pragma once

// The main window test fixture: per-process user folders, a window built, shown and handed
// its painting core, strokes painted through the X server, keys and file names typed.
#include "support/panels/xtest_pointer.h"
#include "support/test_env.h"

#include "common/qt/data_location.h"
#include "common/qt/message_box.h"
#include "vantu/files/document_file.h"
#include "vantu/image/image.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Counts the events of one type an object receives (paints, close requests; the whole
// application's when installed on it).
class EventCounter : public QObject
{
public:
    explicit EventCounter(QEvent::Type type)
        : mType(type)
    {}

    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == mType)
            ++count;
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type mType;
};

// Per-process user folders, and the maker's web site at a closed loopback port.
class UserFolders : public ::testing::Environment
{
public:
    void SetUp() override
    {
        QString const home = vz_test::ScratchDir() + "/home";
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
        qputenv("VZ_WEB_SITE", "http://127.0.0.1:9");
        QDir().mkpath(GetPicturesLocation());
    }
};
::testing::Environment* const gUserFolders = ::testing::AddGlobalTestEnvironment(new UserFolders);

using vz_test::WAIT_CAP_MS;

void Wait(int ms = 150)
{
    QTest::qWait(ms);
}

// Waits until the canvas loop has run what was posted to it so far and shown the boxes that
// asked for: a box comes after the pass that asked for it, once its frame is drawn.
[[maybe_unused]] bool Settle(CanvasCore& core, int ms = 30000)
{
    auto settled = std::make_shared<bool>(false);
    core.Painter().AddFixedEvent([&core, settled] { core.RunAfterPass([settled] { *settled = true; }); },
                                 false);
    return QTest::qWaitFor([settled] { return *settled; }, ms);
}

[[maybe_unused]] QByteArray ReadAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opaque red over the box of the current layer (the part of it on the layer), composited, as a
// stroke of colour leaves it.
[[maybe_unused]] void PaintRedRect(CanvasCore& core, BoundingBox<int> box)
{
    LayerManager* layers = core.Painter().GetLayerManager();
    Image* image = dynamic_cast<LayerBitmap*>(layers->GetCurrentLayer())->GetImage();
    box.Clip(image->GetWidth(), image->GetHeight());
    auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixels());
    unsigned char const opaqueRed[4] = {255, 0, 0, 255};
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x)
            std::memcpy(bytes + 4 * (std::size_t(y) * std::size_t(image->GetWidth()) + std::size_t(x)),
                        opaqueRed, 4);
    image->AddModifiedRect(box);
    layers->RecompositeAll();
}

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings().clear();
        // A copy left by an earlier test would ask its recovery question at every start.
        AutoSaver::GetInstance()->Remove();
        mPreviousSink =
            set_message_sink([this](MessageKind::Enum, QString const& text) { mMessages << text; });
    }

    void TearDown() override
    {
        MainWindow::sAskHook = nullptr;
        g_document_load_result_hook = nullptr;
        set_message_sink(mPreviousSink);
    }

    // Built, shown at the screen's corner and handed its painting core.
    std::unique_ptr<MainWindow> Start()
    {
        auto window = std::make_unique<MainWindow>();
        window->move(0, 0);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->SplashScreenOnClose();
        window->StartPeriodicUpdate();
        CanvasCore& core = window->GetGLWidget()->GetCore();
        EXPECT_TRUE(QTest::qWaitFor([&] { return core.IsPainterCoreInitialized(); }, WAIT_CAP_MS));
        // The first passes ran, and the boxes they asked for are up.
        EXPECT_TRUE(Settle(core));
        return window;
    }

    static CanvasCore& Core(MainWindow& window) { return window.GetGLWidget()->GetCore(); }

    // A left-button stroke across the canvas's middle, as the X server delivers it; more
    // moves make a longer path on the same line.
    static void PaintStroke(MainWindow& window, int dy = 0, int moves = 16)
    {
        GLWidget* canvas = window.GetGLWidget();
        QPoint const centre = canvas->mapToGlobal(canvas->rect().center()) + QPoint(0, dy);
        EventCounter released(QEvent::MouseButtonRelease);
        qApp->installEventFilter(&released);
        vz_test::xtest_move(centre - QPoint(120, 40));
        Wait(60);
        vz_test::xtest_left_button(true);
        for (int i = 1; i <= moves; ++i) {
            vz_test::xtest_move(centre - QPoint(120, 40) + QPoint(240 * i / moves, 80 * i / moves));
            Wait(40);
        }
        vz_test::xtest_left_button(false);
        // The release has come back from the X server: on a loaded machine the events arrive
        // well after the calls that sent them, and a stroke not yet begun has nothing pending.
        EXPECT_TRUE(QTest::qWaitFor([&] { return released.count > 0; }, WAIT_CAP_MS));
        qApp->removeEventFilter(&released);
        // The generative stroke fades out and its undo step is added.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !Core(window).Painter().GetActions() || !Core(window).GetPendingStroke().GetBitmap();
            },
            WAIT_CAP_MS));
        EXPECT_TRUE(Settle(Core(window)));
    }

    // Types into the name field of a file dialog sheet: the whole name, then Enter. Without a
    // window manager the sheet becomes the active window only when the X server gets to it, which
    // on a loaded machine can come after the typing; the field, unfocused meanwhile, is then
    // rewritten by the dialog's own folder listing. So the sheet is made active first, as a
    // person's window manager does.
    static void TypeFileName(QFileDialog* dialog, QString const& name)
    {
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        QApplication::setActiveWindow(dialog);
        edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, WAIT_CAP_MS))
            << "the file dialog never took the keys";
        edit->selectAll();
        QTest::keyClicks(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    static void Key(MainWindow& window, int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        // Without a window manager nothing gives the window back its activation after a box
        // closed, and application shortcuts need an active window.
        QApplication::setActiveWindow(&window);
        QTest::keyClick(window.GetGLWidget(), static_cast<Qt::Key>(key), modifiers);
        Wait();
    }

    QStringList mMessages;
    MessageSink mPreviousSink;
};

// Whether a pixel of the screen shows the colour, give or take 2 a channel.
[[maybe_unused]] bool ShowsColour(QColor const& shown, QColor const& colour)
{
    return std::abs(shown.red() - colour.red()) <= 2 && std::abs(shown.green() - colour.green()) <= 2 &&
           std::abs(shown.blue() - colour.blue()) <= 2;
}

// Where the canvas shows pixels of this colour on the screen (canvas coordinates), empty when
// none: the screen's own picture, boxes and all.
[[maybe_unused]] QRect ShownColourBox(GLWidget* canvas, QColor const& colour)
{
    QPoint const origin = canvas->mapToGlobal(QPoint(0, 0));
    QImage const shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, origin.x(), origin.y(), canvas->width(), canvas->height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    QRect box;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            if (ShowsColour(shot.pixelColor(x, y), colour))
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

[[maybe_unused]] QString Title(int width = 800, int height = 600, QString const& file = QString())
{
    return "Vantu Zezuver 3" + (file.isEmpty() ? QString() : " | " + file) +
           QString(" | %1 x %2 pixels").arg(width).arg(height);
}

} // namespace
