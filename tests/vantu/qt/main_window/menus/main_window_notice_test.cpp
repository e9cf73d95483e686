// The update notice in the Help menu and its pop-up after the splash screen, and the
// developer's image dumps.
#include "commands_support.h"
#include "support/modal_box.h"

#include "vantu/image/image_one_frame.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/online/dialog_update_checker.h"
#include "vantu/qt/panels/panel_layers.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QImage>
#include <QTimer>

#include <string>

using namespace vz_commands;

namespace {

// The Help menu's entries after its last fixed item: "-" for a separator, else the text.
QStringList Tail(MainWindow& window)
{
    QStringList out;
    bool after = false;
    for (QAction* action : window.GetMenuHelp()->actions()) {
        // The flag is read before the check below sets it, so the list starts with the entry after
        // the library item. If no entry has exactly that text, the list stays empty.
        if (after)
            out << (action->isSeparator() ? QString("-") : action->text());
        if (action->text() == "&Online brush library...")
            after = true;
    }
    return out;
}

} // namespace

class NoticeTest : public MainWindowTest
{};

// Twelve cases run: splash open or closed, with or without a menu text, and three pairs of
// show_popup and seen. Each sends three notices, then checks the pop-ups closed and the tail of
// the Help menu.
TEST_F(NoticeTest, UpdateNoticeAddsOneItemAndShowsThePopupOnceAfterTheSplash)
{
    struct Case
    {
        bool splashOpen;
        QString menuText;
        char const* showPopup;
        char const* seen;
        // Whether one pop-up is expected over the whole case, be it at the notices or after the
        // splash closes.
        bool popup;
    };
    std::vector<Case> cases;
    for (bool splash : {true, false})
        for (QString text : {QString(), QString("Get version 3.3")}) {
            // Of the three pairs, only show_popup 1 with seen 0 expects a pop-up.
            cases.push_back({splash, text, "1", "0", true});
            cases.push_back({splash, text, "0", "0", false});
            cases.push_back({splash, text, "1", "1", false});
        }
    for (Case const& c : cases) {
        std::string const what = std::string(c.splashOpen ? "splash open" : "splash closed") + ", text '" +
                                 c.menuText.toStdString() + "', show_popup " + c.showPopup + ", seen " +
                                 c.seen;
        // A new window for each case, so that the entries counted in its menu come from this
        // case's three notices.
        auto window = Start();
        CanvasCore& core = Core(*window);
        {
            // The block ends the QSettings object, whose destructor writes out pending changes,
            // before a notice is sent.
            QSettings settings;
            settings.beginGroup("update");
            settings.setValue("add_to_menu", "1");
            settings.setValue("menu_item", c.menuText);
            settings.setValue("show_popup", c.showPopup);
            settings.setValue("seen", c.seen);
        }
        DialogUpdateChecker* checker = window->GetDialogUpdateChecker();
        int popups = 0;
        // This counts closings, not openings: finished comes once reject() has ended the dialog.
        QObject::connect(checker, &QDialog::finished, [&popups] { ++popups; });
        // Whatever pop-up comes is closed unanswered.
        QTimer closer;
        // The timer also fires inside a dialog's own event loop, so a pop-up that blocks the call
        // that opened it still gets closed.
        QObject::connect(&closer, &QTimer::timeout, [checker] {
            if (checker->isVisible())
                checker->reject();
        });
        closer.start(20);
        core.SetSplashScreenVisible(c.splashOpen);
        for (int notice = 0; notice < 3; ++notice)
            emit checker->GotUpdate(DialogUpdateCheckerMode::UPDATE);
        // The popup when one is due, then a moment for one too many.
        int const due = c.popup && !c.splashOpen ? 1 : 0;
        // With due at 0 this holds at once, and the fixed wait after it does the checking. Splash
        // open, show_popup 1 and seen 0 give due 0 here and one pop-up after the splash closes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return popups >= due; }, WAIT_CAP_MS)) << what;
        Wait(200);
        EXPECT_EQ(popups, due) << what;
        if (c.splashOpen) {
            if (c.popup)
                vz_test::Screenshot("main_window_update_help_menu_before_popup");
            window->SplashScreenOnClose();
            EXPECT_TRUE(QTest::qWaitFor([&] { return popups == (c.popup ? 1 : 0); }, WAIT_CAP_MS)) << what;
            Wait(200);
            EXPECT_EQ(popups, c.popup ? 1 : 0) << what;
        }
        if (c.menuText.isEmpty()) {
            // A separator per notice until an item exists.
            EXPECT_EQ(Tail(*window), (QStringList{"-", "-", "-"})) << what;
            EXPECT_EQ(window->GetActionUpdate(), nullptr) << what;
        } else {
            // The first notice accounts for both entries; the two repeats must add neither a
            // separator nor a second item.
            EXPECT_EQ(Tail(*window), (QStringList{"-", c.menuText})) << what;
            QAction* item = window->GetActionUpdate();
            ASSERT_NE(item, nullptr) << what;
            EXPECT_FALSE(window->actions().contains(item)) << what;
            EXPECT_TRUE(item->shortcut().isEmpty()) << what;
            // The catcher has to exist before the trigger to record the opened address. If each of
            // the three notices had connected the item, the count would be 3.
            UrlCatcher urls;
            item->trigger();
            EXPECT_EQ(urls.mOpened.size(), 1) << what << ": one connection";
        }
        // True for one case of the twelve, so the menu is opened and pictured once.
        if (c.popup && c.splashOpen && !c.menuText.isEmpty()) {
            QMenu* help = window->GetMenuHelp();
            QMenuBar* bar = window->GetMenuBar();
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                              bar->actionGeometry(help->menuAction()).center());
            ASSERT_TRUE(QTest::qWaitFor([&] { return help->isVisible(); }, WAIT_CAP_MS)) << what;
            Wait(100);
            vz_test::Screenshot("main_window_update_help_menu");
            help->hide();
        }
    }
}

// The pop-up after the splash, as the user sees it.
TEST_F(NoticeTest, UpdatePopupShowsAfterTheSplash)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    {
        // show_popup and seen are not written here, so the pop-up depends on what the settings
        // already give for them.
        QSettings settings;
        settings.beginGroup("update");
        settings.setValue("menu_item", "Get version 3.3");
        settings.setValue("html", "<b>Version 3.3</b> is out.");
    }
    core.SetSplashScreenVisible(true);
    DialogUpdateChecker* checker = window->GetDialogUpdateChecker();
    emit checker->GotUpdate(DialogUpdateCheckerMode::UPDATE);
    EXPECT_FALSE(checker->isVisible());
    bool shown = false;
    // Queued before the splash closes, because SplashScreenOnClose() is expected to stay in the
    // pop-up's event loop. The timer fires in that loop, and reject() lets the call return.
    QTimer::singleShot(0, [&] {
        shown = QTest::qWaitFor([&] { return checker->isVisible(); }, WAIT_CAP_MS);
        Wait(200);
        vz_test::Screenshot("main_window_update_popup");
        checker->reject();
    });
    window->SplashScreenOnClose();
    // There is no wait here: shown stays false if the call returned without running an event loop.
    EXPECT_TRUE(shown);
}

TEST_F(NoticeTest, DebugSavesWriteTheInternalImagesIntoTheWorkingFolder)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    window->GetPanelLayers()->CreateNewEditableLayer();
    // The stroke must not start until the new vector layer is current, or it would be painted on
    // another layer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentType(core) == LayerType::VECTOR; }, WAIT_CAP_MS));
    PaintStroke(*window);
    QString const folder = vz_test::ScratchDir() + "/dumps";
    QDir().mkpath(folder);
    QString const previous = QDir::currentPath();
    // The slots are given no path, so the process must already be working in this folder when they
    // write.
    ASSERT_TRUE(QDir::setCurrent(folder));
    // Calls a slot by its name; false means it could not be invoked. On the window's own thread
    // the call is direct, so the file can be read as soon as it returns.
    auto invoke = [&](char const* slot) { return QMetaObject::invokeMethod(window.get(), slot); };

    ASSERT_TRUE(invoke("DebugSaveCanvas"));
    Canvas* canvas = core.Painter().GetCanvas();
    // A missing or unreadable file loads as a null image of size 0 by 0, so the size check catches
    // that too.
    EXPECT_EQ(QImage(folder + "/canvas.png").size(), QSize(canvas->GetWidth(), canvas->GetHeight()));
    // A second call overwrites.
    {
        // These bytes do not decode as an image, so a matching size after the next call proves a
        // fresh write. The block closes the file first.
        QFile spoiled(folder + "/canvas.png");
        ASSERT_TRUE(spoiled.open(QIODevice::WriteOnly | QIODevice::Truncate));
        spoiled.write("spoiled");
    }
    ASSERT_TRUE(invoke("DebugSaveCanvas"));
    EXPECT_EQ(QImage(folder + "/canvas.png").size(), QSize(canvas->GetWidth(), canvas->GetHeight()));

    // The vector layer's rendered pixels.
    ASSERT_TRUE(invoke("DebugSaveCurrentLayer"));
    auto* layer = dynamic_cast<LayerEditable*>(core.Painter().GetLayerManager()->GetCurrentLayer());
    ASSERT_NE(layer, nullptr);
    QImage const expected = qimage_from_image(*layer->GetImage(), BoundingBox<int>{});
    QImage const saved(folder + "/layer.png");
    ASSERT_FALSE(saved.isNull());
    // QImage compares unequal when the formats differ, and a loaded PNG may come in another format
    // than the rendered image, so both are converted first.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
    // Guards the comparison above against passing on two blank images.
    EXPECT_FALSE(layer->GetImage()->IsTransparent());

    ASSERT_TRUE(invoke("DebugSaveViewport"));
    Image const* view = core.Painter().GetViewport()->mpViewportImage;
    EXPECT_EQ(QImage(folder + "/viewport.png").size(), QSize(view->GetWidth(), view->GetHeight()));

    ASSERT_TRUE(invoke("DebugSaveImageOneFrame"));
    // The dump is text, a line for each pixel row with values parted by single spaces. Trimming
    // drops the final newline, which would otherwise count as an extra row: "1 2\n3 4\n" gives 2
    // rows of 2 values.
    QList<QByteArray> const rows = ReadAll(folder + "/image_one_frame.dat").trimmed().split('\n');
    EXPECT_EQ(rows.size(), core.Painter().GetImageOneFrame()->GetHeight());
    EXPECT_EQ(rows.value(0).trimmed().split(' ').size(), core.Painter().GetImageOneFrame()->GetWidth());
    QDir::setCurrent(previous);
}
