#pragma once

// Giving the main window its commands as a person does (a menu entry clicked, a shortcut
// typed) and reading their effects on the layers.
#include "vantu/qt/main_window/main_window_fixture.h"

#include "common/qt/thread_base.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/panels/panel_layers.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QUrl>

#include <vector>

namespace vz_commands {

// The layers as the user sees them: kinds and pixels, top to bottom.
struct LayerStack
{
    std::vector<int> types;
    std::vector<QByteArray> pixels;
    bool operator==(LayerStack const& other) const { return types == other.types && pixels == other.pixels; }
    bool operator!=(LayerStack const& other) const { return !(*this == other); }
};

inline LayerStack Layers(CanvasCore& core)
{
    LayerStack stack;
    LayerManager* layers = core.Painter().GetLayerManager();
    for (int i = 0; layers && i < layers->GetLayerCount(); ++i) {
        Layer* layer = layers->GetLayerAt(i);
        stack.types.push_back(layer->GetType());
        auto* bitmap = dynamic_cast<LayerBitmap*>(layer);
        Image const* image = bitmap ? bitmap->GetImage() : nullptr;
        stack.pixels.push_back(image ? QByteArray(reinterpret_cast<char const*>(image->GetPixels()),
                                                  image->GetCount() * static_cast<int>(sizeof(Image::Pixel)))
                                     : QByteArray());
    }
    return stack;
}

inline QByteArray CurrentPixels(CanvasCore& core)
{
    auto* layer = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetCurrentLayer());
    Image const* image = layer ? layer->GetImage() : nullptr;
    return image ? QByteArray(reinterpret_cast<char const*>(image->GetPixels()),
                              image->GetCount() * static_cast<int>(sizeof(Image::Pixel)))
                 : QByteArray();
}

inline LayerType::Enum CurrentType(CanvasCore& core)
{
    Layer* layer = core.Painter().GetLayerManager()->GetCurrentLayer();
    return layer ? static_cast<LayerType::Enum>(layer->GetType()) : LayerType::BITMAP;
}

// The layer at that position (0 the top) made current, as the layers panel does.
inline void SelectLayer(MainWindow& window, int position)
{
    CanvasCore& core = window.GetGLWidget()->GetCore();
    // A running re-render reads the current layer at its frames.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !core.Painter().GetStrokeRepaintThreadBase()->IsRunning(); },
                                WAIT_CAP_MS));
    core.Painter().AddFixedEvent(
        [&core, position] { core.Painter().GetLayerManager()->SetCurrentLayer(position); }, true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return core.Painter().GetLayerManager()->GetCurrentLayer() ==
                   core.Painter().GetLayerManager()->GetLayerAt(position);
        },
        WAIT_CAP_MS));
}

// A new empty vector layer on top, current.
inline void NewVectorLayer(MainWindow& window)
{
    CanvasCore& core = window.GetGLWidget()->GetCore();
    int const count = core.Painter().GetLayerManager()->GetLayerCount();
    window.GetPanelLayers()->CreateNewEditableLayer();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return core.Painter().GetLayerManager()->GetLayerCount() == count + 1 &&
                   CurrentType(core) == LayerType::VECTOR;
        },
        WAIT_CAP_MS));
}

// The menu of the bar with that title and its item with that text; null when missing.
inline QMenu* Menu(MainWindow& window, QString const& title)
{
    for (QAction* action : window.GetMenuBar()->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

inline QAction* Item(MainWindow& window, QString const& title, QString const& text)
{
    QMenu* menu = Menu(window, title);
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Clicks the menu's title in the bar, waits for its popup and clicks the item in it.
inline bool ClickItem(MainWindow& window, QString const& title, QAction* item)
{
    QMenuBar* bar = window.GetMenuBar();
    QMenu* menu = Menu(window, title);
    if (!menu || !item || !bar->isVisible())
        return false;
    QApplication::setActiveWindow(&window);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menu->menuAction()).center());
    if (!QTest::qWaitFor([&] { return menu->isVisible(); }, WAIT_CAP_MS))
        return false;
    if (!QTest::qWaitForWindowExposed(menu, WAIT_CAP_MS))
        return false;
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
    return true;
}

// Types the sequence into the focused widget of the active main window.
inline void Type(MainWindow& window, QKeySequence const& sequence)
{
    // Shortcuts need the window active for the toolkit, which setActiveWindow makes it; the X
    // server's focus, without a window manager, may never follow, and is not needed.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, WAIT_CAP_MS));
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != &window)
        target = window.GetGLWidget();
    QTest::keySequence(target, sequence);
}

// Catches the addresses handed to the desktop: web pages and local files.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    UrlCatcher()
    {
        for (char const* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~UrlCatcher() override
    {
        for (char const* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> mOpened;

public slots:
    void Open(QUrl const& url) { mOpened << url; }
};

} // namespace vz_commands
