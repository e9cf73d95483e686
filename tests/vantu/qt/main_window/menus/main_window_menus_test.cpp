// The menu bar: its menus and items, and every item given by its entry and by each of its
// shortcuts (also with the bar hidden), with the effect checked and, where the command is an
// undoable step, undone and redone to the same layers.
#include "commands_support.h"
#include "support/modal_box.h"

#include "common/qt/data_location.h"
#include "common/qt/identity.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/qt/dialogs/dialog_about.h"
#include "vantu/qt/dialogs/dialog_effect_blur.h"
#include "vantu/qt/dialogs/dialog_effect_glow.h"
#include "vantu/qt/dialogs/dialog_preferences.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/panels/panel_layers.h"
#include "vantu/view/viewport.h"

#include <QDockWidget>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

using namespace vz_commands;

namespace {

// Joins the sequences in list order with ", ", in Qt's portable spelling, which doesn't change
// with language or platform. An empty list gives an empty string, so an item without shortcuts
// reads "text|" in Describe.
QString Keys(QList<QKeySequence> const& list)
{
    QStringList out;
    for (QKeySequence const& sequence : list)
        out << sequence.toString(QKeySequence::PortableText);
    return out.join(", ");
}

// Takes the expected shortcuts from the key bindings of the platform the test runs on. A standard
// key can have several sequences or none there, so a fixed string in the expected lists would hold
// on some platforms only.
QString Std(QKeySequence::StandardKey key)
{
    return Keys(QKeySequence::keyBindings(key));
}

// One line per entry: "-" for a separator, else the text, "|", the shortcuts, and "[x]" or
// "[ ]" for a checkable item.
QStringList Describe(QMenu* menu)
{
    QStringList out;
    // The menu's own order is kept, so comparing the joined lines checks the place of an item as
    // well as its text.
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            out << "-";
            continue;
        }
        QString line = action->text() + "|" + Keys(action->shortcuts());
        // The mark follows the shortcuts without a gap. A checked item without shortcuts gives
        // "&Show Layer|[x]", and an unchecked one with a shortcut gives "&Fullscreen|Ctrl+L[ ]".
        if (action->isCheckable())
            line += action->isChecked() ? "[x]" : "[ ]";
        out << line;
    }
    return out;
}

// Standard keys may share a sequence: the item lists it once.
QString Unique(QStringList parts)
{
    QStringList out;
    // Each part may itself be a list made by Keys, so it is split before the comparison. {"+, =",
    // "Ctrl++", "Ctrl+="} gives "+, =, Ctrl++, Ctrl+=", and a second "Ctrl+=" is dropped. The
    // first place of a sequence counts. Skipping empty parts keeps a standard key without bindings
    // from adding an empty entry.
    for (QString const& part : parts)
        for (QString const& sequence : part.split(", ", Qt::SkipEmptyParts))
            if (!out.contains(sequence))
                out << sequence;
    return out.join(", ");
}

} // namespace

// Reads the whole menu bar against a written table, then checks the properties the items share,
// the docks' own items and the opening of each menu. The commands themselves are triggered by the
// MenuCommandsTest cases further down.
TEST_F(MainWindowTest, MenuBarHoldsEveryCommandInOrderWithItsShortcuts)
{
    auto window = Start();
    QMenuBar* bar = window->GetMenuBar();
    vz_test::Screenshot("main_window_menu_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(window->menuBar(), bar);
    QStringList titles;
    for (QAction* action : bar->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&Layer", "F&ilter", "&View", "&Window", "&Help"}));

    // The map sorts by title, so the loop over it doesn't follow the bar. The order of the menus
    // is checked by the titles list above, and the order inside a menu by its lines. Item texts
    // are compared exactly, including the trailing spaces of some View items.
    std::map<QString, QStringList> const menus = {
        {"&File",
         {"&New...|" + Std(QKeySequence::New), "&Open...|" + Std(QKeySequence::Open),
          "&Save|" + Std(QKeySequence::Save), "Save &As...|Ctrl+Shift+S", "-", "&Import...|Ctrl+Shift+O",
          "&Export Layer to SVG...|", "-", "&Publish...|", "&Publish Preferences...|",
          "P&references...|Ctrl+,",
          "&Quit|" + Unique({Std(QKeySequence::Quit), Std(QKeySequence::Close), "Ctrl+W"})}},
        {"&Edit",
         {"&Undo|Ctrl+Z", "&Redo|Ctrl+Shift+Z", "-", "Imag&e Size...|", "-",
          "&Copy|" + Std(QKeySequence::Copy), "&Paste|" + Std(QKeySequence::Paste), "-", "&Paint Tool|1",
          "E&dit Tool|2", "&Group Edit Tool|3", "&Add && Remove Tool|4", "&Curve Transform|5",
          "&Init Curve Transform|6"}},
        {"&Layer",
         {"&New Layer|", "New &Vector Layer|", "&Duplicate Layer|", "&Merge Layers|", "&Delete Layer|", "-",
          "&Show Layer|[x]", "-", "&Transform Layer|Ctrl+T", "&Clear Layer|Del", "-",
          "&Export to Photoshop|Ctrl+F", "-", "&Convert to Bitmap|", "-", "&Hires render...|"}},
        {"F&ilter", {"&Blur|", "&Glow|", "-", "&Tile Layer|[ ]"}},
        {"&View",
         {"Zoom &In|" + Unique({"+, =", Std(QKeySequence::ZoomIn), "Ctrl+="}),
          "Zoom &Out|" + Unique({"-", Std(QKeySequence::ZoomOut)}), "Zoom &100%|0, Ctrl+0", "-",
          // Checked to the view's flag since the hand-over.
          QString("&Show Safe Boundary |Ctrl+B") +
              (Core(*window).Painter().GetViewport()->GetShowSafeBoundary() ? "[x]" : "[ ]"),
          "-", "&Show Cursor |Alt+C[x]", "&Show Brush &Dots  |Alt+D[x]"}},
        // The docks' own items carry no shortcut and are checked while their docks show.
        {"&Window",
         {"Tools|[x]", "Palette|[x]", "Brushes|[x]", "Layers|[x]", "-", "&Stay on top|[ ]",
          "&Fullscreen|Ctrl+L[ ]"}},
        {"&Help",
         {"&Help|" + Std(QKeySequence::HelpContents), "&Send Feedback...|", "Vantu Zezuver &Website|",
          "&About Vantu Zezuver|", "-", "&Show brushes folder...|", "&Online brush library...|"}},
    };
    for (auto const& [title, lines] : menus) {
        QMenu* menu = Menu(*window, title);
        ASSERT_NE(menu, nullptr) << title.toStdString();
        // Both lists are joined into one string, so a failure prints the whole menu and a missing
        // or extra item shows up as a difference too.
        EXPECT_EQ(Describe(menu).join("\n").toStdString(), lines.join("\n").toStdString());
    }
    EXPECT_EQ(window->GetMenuHelp(), Menu(*window, "&Help"));

    // The members the window keeps, and the tool items in menu order.
    EXPECT_EQ(window->GetActionShowLayer(), Item(*window, "&Layer", "&Show Layer"));
    EXPECT_EQ(window->GetActionTileLayer(), Item(*window, "F&ilter", "&Tile Layer"));
    // The trailing space belongs to the item's text, and the lookup has to carry it.
    EXPECT_EQ(window->GetActionSafeBoundary(), Item(*window, "&View", "&Show Safe Boundary "));
    EXPECT_EQ(window->GetActionFullscreen(), Item(*window, "&Window", "&Fullscreen"));
    EXPECT_EQ(window->GetActionUpdate(), nullptr);
    std::vector<QAction*> tools;
    for (char const* text : {"&Paint Tool", "E&dit Tool", "&Group Edit Tool", "&Add && Remove Tool",
                             "&Curve Transform", "&Init Curve Transform"})
        tools.push_back(Item(*window, "&Edit", text));
    // Compares pointers, so the window has to keep these very actions in this order.
    // ToolItemsSetTheEditorModeOnlyOnAVectorLayer relies on it when it picks tools by index.
    EXPECT_EQ(window->GetEditorToolActions(), tools);

    // The dock items are the docks' own toggles; closing a dock by its title bar unchecks it.
    QMenu* windows = Menu(*window, "&Window");
    // The docks' items have to be the first ones in the menu, in the order of GetDocks().
    // QList::value gives a null pointer for an index past the end, so a menu that is too short
    // fails the comparison instead of being read out of range.
    for (std::size_t i = 0; i < window->GetDocks().size(); ++i)
        EXPECT_EQ(windows->actions().value(static_cast<int>(i)), window->GetDocks()[i]->toggleViewAction());
    // Index 2 is "Brushes", the third dock line in the expected Window menu.
    QDockWidget* brushes = window->GetDocks()[2];
    // The object name is the one Qt gives to the close button of its standard dock title bar. A
    // dock with a title bar widget of its own wouldn't have this child.
    auto* close = brushes->findChild<QAbstractButton*>("qt_dockwidget_closebutton");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !brushes->isVisible(); }, WAIT_CAP_MS));
    EXPECT_FALSE(brushes->toggleViewAction()->isChecked());

    // Every item also belongs to the window, application-wide, without icon or tips.
    for (QAction* menuAction : bar->actions())
        for (QAction* action : menuAction->menu()->actions()) {
            if (action->isSeparator())
                continue;
            std::string const name = action->text().toStdString();
            // A shortcut needs its action on a widget that can receive it. Belonging to the window
            // as well as to the menu is what lets the keys work while the bar is hidden, which
            // RunRows goes on to try.
            EXPECT_TRUE(window->actions().contains(action)) << name;
            EXPECT_TRUE(action->icon().isNull()) << name;
            EXPECT_TRUE(action->statusTip().isEmpty()) << name;
            EXPECT_TRUE(action->whatsThis().isEmpty()) << name;
            bool const dockItem =
                std::any_of(window->GetDocks().begin(), window->GetDocks().end(),
                            [&](QDockWidget* dock) { return dock->toggleViewAction() == action; });
            // QDockWidget creates its toggle action itself, and that action keeps Qt's default
            // context, so the dock items are left out of this check.
            if (!dockItem)
                EXPECT_EQ(action->shortcutContext(), Qt::ApplicationShortcut) << name;
        }

    // Opening and closing a menu leaves the canvas's pass timer running.
    CanvasCore& core = Core(*window);
    // The timer must be running beforehand, or the two checks after opening and closing the menu
    // would say nothing.
    ASSERT_TRUE(core.GetTimer()->isActive());
    QMenu* view = Menu(*window, "&View");
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(view->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, WAIT_CAP_MS));
    EXPECT_TRUE(core.GetTimer()->isActive());
    view->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, WAIT_CAP_MS));
    EXPECT_TRUE(core.GetTimer()->isActive());

    // Each menu open, as the user sees it.
    for (QAction* menuAction : bar->actions()) {
        QMenu* menu = menuAction->menu();
        // The window is made active again before each click, since the popup of the pass before
        // may have changed what is active.
        QApplication::setActiveWindow(window.get());
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menuAction).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, WAIT_CAP_MS))
            << menuAction->text().toStdString();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu, 5000));
        Wait(100);
        // The mnemonic sign is taken out for the file name: "F&ilter" becomes
        // "main_window_menu_filter".
        vz_test::Screenshot("main_window_menu_" + menuAction->text().remove('&').toLower());
        menu->hide();
        // The next pass clicks the bar again, so this popup has to be gone first. A press with a
        // popup still open could merely close it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, WAIT_CAP_MS));
    }
}

// ---- The harness: one row per command ----

namespace {

// Qt reports an ambiguous shortcut (two items holding one sequence, neither triggered) only
// as a warning.
int gAmbiguous = 0;
// The handler that was installed before RunRows. CountAmbiguous passes messages on to it, and
// RunRows puts it back at the end.
QtMessageHandler gPreviousHandler = nullptr;

// Stands in for the message handler while RunRows works. It counts the warnings about ambiguous
// shortcuts and hands each message on, so the normal output of the test isn't lost.
void CountAmbiguous(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    if (message.contains("Ambiguous shortcut"))
        ++gAmbiguous;
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
}

// A command together with the way to prepare, recognise and clean up one run of it. RunRows goes
// through setup, trigger, effect, undo and redo, then reset, once for each trigger. The last two
// fields have defaults, so a row may end after its effect.
struct Row
{
    // The menu title and the item text are matched as written, with "&" signs and trailing spaces.
    // Both are plain pointers, so the characters must live until RunRows has returned.
    char const* menu;
    char const* text;
    std::function<void()> setup;  // brings the state the command acts on
    // Called repeatedly while waiting, so it should only look at the state. It must be false after
    // setup, or the row would pass without the trigger having done anything.
    std::function<bool()> effect; // polled until true
    // Asks for the round trip of Ctrl+Z and Ctrl+Shift+Z. The command must then change what
    // Layers() returns.
    bool undoable = false;
    std::function<void()> reset = {}; // after each trigger
};

} // namespace

// Adds three things to the window fixture: questions are answered without a dialog, an expected
// modal window is caught and closed, and RunRows drives a table of commands.
class MenuCommandsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The hook is static on MainWindow and replaces the question dialog by a recorded text and
        // a ready answer. mAnswer is read when the question comes, so a test may change it after
        // SetUp, as the Quit test does.
        MainWindow::sAskHook = [this](QString const& question) {
            mQuestions << question;
            return mAnswer;
        };
    }

    // A modal window expected from the next trigger: its class is recorded and it is
    // closed unanswered.
    void ExpectModal()
    {
        // Cleared before arming, so the class name left by an earlier trigger can't satisfy
        // ModalWas for this one.
        mModalClass.clear();
        mModal = vz_test::ArmModal([this](QWidget* modal) {
            mModalClass = modal->metaObject()->className();
            // The class is recorded for whatever modal widget appears, but only a QDialog has
            // reject(), hence the cast.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        });
    }
    // Compares the full class name from Qt's meta-object. It stays false until the armed callback
    // has run, which makes it usable as a polled effect.
    bool ModalWas(char const* className) const { return mModalClass == className; }

    // Runs every row by each shortcut and by its entry, then by the shortcuts again with the
    // menu bar hidden.
    void RunRows(MainWindow& window, std::vector<Row> const& rows)
    {
        CanvasCore& core = Core(window);
        // A test may call RunRows more than once, so the count starts from zero for each table.
        gAmbiguous = 0;
        gPreviousHandler = qInstallMessageHandler(CountAmbiguous);
        for (bool barShown : {true, false}) {
            window.GetMenuBar()->setVisible(barShown);
            for (Row const& row : rows) {
                QAction* action = Item(window, row.menu, row.text);
                ASSERT_NE(action, nullptr) << row.text;
                std::vector<QKeySequence> triggers;
                // Empty sequences are left out because an empty one marks the click on the entry
                // in the triggers list.
                for (QKeySequence const& sequence : action->shortcuts())
                    if (!sequence.isEmpty())
                        triggers.push_back(sequence);
                // With the bar hidden there is no entry to click. "Zoom &100%" with the shortcuts
                // 0 and Ctrl+0 thus runs five times: three triggers with the bar shown and two
                // without. A command without shortcuts, such as "&New Layer", runs once.
                if (barShown)
                    triggers.push_back(QKeySequence()); // the entry
                for (QKeySequence const& trigger : triggers) {
                    std::string const what =
                        std::string(row.text) + " by " +
                        (trigger.isEmpty() ? std::string("its entry") : trigger.toString().toStdString());
                    // Runs again before each trigger, not once per row, because the trigger before
                    // has already changed the state.
                    if (row.setup)
                        row.setup();
                    // What the set-up posted to the canvas loop is done before the layers are read.
                    ASSERT_TRUE(Settle(core)) << what;
                    // Taken after the set-up, so undo is expected to bring back the prepared
                    // layers, not those at the start of the test.
                    LayerStack const before = Layers(core);
                    if (trigger.isEmpty())
                        ASSERT_TRUE(ClickItem(window, row.menu, action)) << what;
                    else
                        Type(window, trigger);
                    EXPECT_TRUE(QTest::qWaitFor(row.effect, WAIT_CAP_MS)) << what;
                    // If the expected window didn't come, the catcher is still waiting. It is
                    // disarmed first, then released, so that it doesn't close a modal window
                    // belonging to a later row.
                    if (mModal)
                        mModal->disarmed = true;
                    mModal.reset();
                    if (row.undoable) {
                        // The command's change may land a pass after what the row waited on.
                        EXPECT_TRUE(QTest::qWaitFor([&] { return Layers(core) != before; }, WAIT_CAP_MS))
                            << what << ": the layers did not change";
                        LayerStack const after = Layers(core);
                        // Undo and redo are given by their own shortcuts, so these two commands
                        // are exercised here as well. The run ends in the redone state, and the
                        // next trigger starts from there: a "&New Layer" row leaves one layer more
                        // than it found.
                        Type(window, QKeySequence("Ctrl+Z"));
                        EXPECT_TRUE(QTest::qWaitFor([&] { return Layers(core) == before; }, WAIT_CAP_MS))
                            << what << " undone";
                        Type(window, QKeySequence("Ctrl+Shift+Z"));
                        EXPECT_TRUE(QTest::qWaitFor([&] { return Layers(core) == after; }, WAIT_CAP_MS))
                            << what << " redone";
                    }
                    if (row.reset)
                        row.reset();
                }
            }
        }
        window.GetMenuBar()->setVisible(true);
        qInstallMessageHandler(gPreviousHandler);
        // Judged after both passes, because an ambiguous sequence triggers neither item and the
        // effect check alone wouldn't tell why.
        EXPECT_EQ(gAmbiguous, 0);
    }

    // Grows over the whole test and isn't emptied by RunRows, so a row compares its size with the
    // size noted in its set-up.
    QStringList mQuestions;
    int mAnswer = DialogQuestion::No;
    // Holds the pending catch between ExpectModal in a row's set-up and the release in RunRows
    // after the effect. It is null for rows that expect no modal window.
    std::shared_ptr<vz_test::ModalResult> mModal;
    QString mModalClass;
};

// Checks the switches by the state of the view or the image and by the mark on the item, as either
// could change without the other.
TEST_F(MenuCommandsTest, ViewAndFilterSwitchesFollowTheirShortcutsAndEntries)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    Viewport* viewport = core.Painter().GetViewport();
    auto scale = [viewport] { return viewport->mScale; };
    // Gives the zoom rows a known start, which lets "greater than 1" and "less than 1" prove the
    // direction. The wait is needed because the scale may change later than the call.
    auto zoomTo100 = [&] {
        core.Zoom100();
        ASSERT_TRUE(QTest::qWaitFor([&] { return scale() == 1.0f; }, WAIT_CAP_MS));
    };
    // Shared by the switch rows. That works because rows run one after another and each set-up
    // writes it anew before its trigger.
    bool flag = false;
    QAction* boundaryItem = window->GetActionSafeBoundary();
    QAction* tileItem = window->GetActionTileLayer();
    QAction* cursorItem = Item(*window, "&View", "&Show Cursor ");
    QAction* dotsItem = Item(*window, "&View", "&Show Brush &Dots  ");
    RunRows(
        *window,
        {
            {"&View", "Zoom &In", zoomTo100, [&] { return scale() > 1.0f; }},
            {"&View", "Zoom &Out", zoomTo100, [&] { return scale() < 1.0f; }},
            {"&View", "Zoom &100%",
             [&] {
                 // Zooms out first, since at a scale of 1 the effect would hold before the
                 // trigger.
                 core.ZoomOut();
                 ASSERT_TRUE(QTest::qWaitFor([&] { return scale() < 1.0f; }, WAIT_CAP_MS));
             },
             [&] { return scale() == 1.0f; }},
            {"&View", "&Show Safe Boundary ", [&] { flag = viewport->GetShowSafeBoundary(); },
             [&] { return viewport->GetShowSafeBoundary() != flag && boundaryItem->isChecked() != flag; }},
            {"&View", "&Show Cursor ", [&] { flag = core.Overlays().cursor; },
             [&] {
                 return core.Overlays().cursor != flag && cursorItem->isChecked() == core.Overlays().cursor;
             }},
            {"&View", "&Show Brush &Dots  ", [&] { flag = core.Overlays().dots; },
             [&] { return core.Overlays().dots != flag && dotsItem->isChecked() == core.Overlays().dots; }},
            {"F&ilter", "&Tile Layer", [&] { flag = core.Painter().GetImageOneFrame()->GetTiling(); },
             [&] {
                 // Tiling is read afresh from the image on each poll, and the item's mark has to
                 // change along with it.
                 return core.Painter().GetImageOneFrame()->GetTiling() != flag &&
                        tileItem->isChecked() != flag;
             }},
        });
    // The preferences change the same flag: the mark follows it.
    bool const shown = viewport->GetShowSafeBoundary();
    // The flag is set directly, not through the item. The mark is read right afterwards without
    // waiting for events, so it has to be updated within this call.
    viewport->SetShowSafeBoundary(!shown);
    EXPECT_EQ(boundaryItem->isChecked(), !shown);
    vz_test::Screenshot("main_window_view_commands");
}

// The rows build on one another, since each undoable one ends redone. New, New Vector and
// Duplicate each add a layer, and Merge and Delete each take one away, so the table goes on with
// one layer more than at the start. Keep that in mind when moving rows.
TEST_F(MenuCommandsTest, LayerCommandsAreUndoneToTheSameLayers)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    LayerManager* layers = core.Painter().GetLayerManager();
    auto count = [layers] { return layers->GetLayerCount(); };
    int before = 0;
    // Set-up for the rows judged by the number of layers. The count is noted right before the
    // trigger, so each row expects a difference of one and no fixed total.
    auto remember = [&] { before = count(); };
    PaintStroke(*window);
    QString const exchange = GetDataLocation() + "/Data/Photoshop_plugin";
    PanelControls* controls = window->GetPanelControls();
    RunRows(*window,
            {
                {"&Layer", "&New Layer", remember, [&] { return count() == before + 1; }, true},
                {"&Layer", "New &Vector Layer", remember,
                 [&] { return count() == before + 1 && CurrentType(core) == LayerType::VECTOR; }, true},
                {"&Layer", "&Duplicate Layer", remember, [&] { return count() == before + 1; }, true},
                {"&Layer", "&Merge Layers",
                 [&] {
                     // Layer 0 is selected explicitly, so the merge doesn't depend on what the
                     // rows before left current. Those rows have added three layers, so there is
                     // something to merge with.
                     SelectLayer(*window, 0);
                     remember();
                 },
                 [&] { return count() == before - 1; }, true},
                {"&Layer", "&Delete Layer", remember, [&] { return count() == before - 1; }, true},
                {"&Layer", "&Clear Layer",
                 [&] {
                     SelectLayer(*window, 0);
                     if (CurrentType(core) != LayerType::BITMAP ||
                         core.Painter().GetLayerManager()->GetCurrentLayer() == nullptr)
                         return;
                     auto* layer = dynamic_cast<LayerBitmap*>(layers->GetCurrentLayer());
                     // Clearing an empty layer would change nothing and fail the undoable check.
                     // The Del key and the entry give three runs, each ending with the layer
                     // cleared by the redo, so the second and third need a new stroke.
                     if (layer->GetImage()->IsTransparent())
                         PaintStroke(*window);
                 },
                 [&] {
                     // The cast gives null on a layer that isn't a bitmap, and the effect is then
                     // false.
                     auto* layer = dynamic_cast<LayerBitmap*>(layers->GetCurrentLayer());
                     return layer && layer->GetImage()->IsTransparent();
                 },
                 true},
                {"&Layer", "&Convert to Bitmap", [&] { NewVectorLayer(*window); },
                 [&] { return CurrentType(core) == LayerType::BITMAP; }, true},
                {"&Layer", "&Export to Photoshop",
                 [&] {
                     // The effect is that both files exist, so those of an earlier trigger have to
                     // go first.
                     QFile::remove(exchange + "/vantu2photoshop.png");
                     QFile::remove(exchange + "/vantu2photoshop.dat");
                     // Needs a bitmap layer to be current, because the result of the cast is used
                     // directly.
                     auto* layer = dynamic_cast<LayerBitmap*>(layers->GetCurrentLayer());
                     if (layer->GetImage()->IsTransparent())
                         PaintStroke(*window);
                 },
                 [&] {
                     return QFile::exists(exchange + "/vantu2photoshop.png") &&
                            QFile::exists(exchange + "/vantu2photoshop.dat");
                 }},
                {"&Layer", "&Transform Layer",
                 [&] {
                     // Ends a transformation that is still open and goes back to the brush, so
                     // that tool 4 can only come from the trigger. The panel's slots are called by
                     // name, which the compiler doesn't check: renaming one means changing these
                     // strings too.
                     if (core.Painter().GetScalableImage())
                         core.Painter().CancelScalableImage();
                     QMetaObject::invokeMethod(controls, "on_buttonVantu_pressed");
                     QMetaObject::invokeMethod(controls, "on_buttonBrush_pressed");
                 },
                 [&] { return controls->GetTool() == 4; }, false,
                 [&] {
                     // Transforming is left open by the command, so it is cancelled after each
                     // trigger. The wait makes sure that the scalable image is gone before the
                     // next run starts.
                     core.Painter().CancelScalableImage();
                     ASSERT_TRUE(QTest::qWaitFor([&] { return core.Painter().GetScalableImage() == nullptr; },
                                                 WAIT_CAP_MS));
                     QMetaObject::invokeMethod(controls, "on_buttonBrush_pressed");
                 }},
            });
    vz_test::Screenshot("main_window_layer_commands");
}

TEST_F(MenuCommandsTest, ShowLayerFollowsTheCurrentLayersVisibility)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    auto visible = [&] {
        // The flag is read from the layer's own parameters, not from the item, so the two can be
        // compared. The current layer has to be a bitmap here.
        auto* layer = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetCurrentLayer());
        return layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue();
    };
    bool before = false;
    QAction* item = window->GetActionShowLayer();
    EXPECT_TRUE(item->isChecked());
    // The panel's selection is the layer the command acts on.
    window->GetPanelLayers()->SelectCurrentLayer();
    // The item has no shortcut, so this row runs once, by its entry.
    RunRows(*window, {{"&Layer", "&Show Layer", [&] { before = visible(); },
                       [&] { return visible() != before && item->isChecked() == visible(); }}});
}

TEST_F(MenuCommandsTest, DialogsOpenFromTheirItemsAndRefusalsChangeNothing)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    // Makes the effect of a dialog row. The name is captured as a pointer, which suits the string
    // literals passed here.
    auto modal = [this](char const* name) { return [this, name] { return ModalWas(name); }; };
    // Arming belongs in the set-up because a modal dialog can hold the triggering call until it is
    // closed, and by then it would be too late to start catching.
    auto arm = [this] { ExpectModal(); };
    auto said = [this](QString const& text) { return [this, text] { return mMessages.contains(text); }; };
    // Messages pile up in the fixture. Without clearing, a refusal shown for an earlier trigger
    // would satisfy the next one.
    auto clear = [this] { mMessages.clear(); };
    RunRows(*window,
            {
                // Without a gallery account the account dialog comes first.
                {"&File", "&Publish...", arm, modal("DialogPublishPreferences")},
                {"&File", "&Publish Preferences...", arm, modal("DialogPublishPreferences")},
                {"&File", "P&references...", arm, modal("DialogPreferences")},
                {"&Help", "&Send Feedback...", arm, modal("DialogFeedback")},
                {"&Help", "&About Vantu Zezuver", arm, modal("DialogAbout")},
                {"F&ilter", "&Blur", arm, modal("DialogEffectBlur")},
                {"F&ilter", "&Glow", arm, modal("DialogEffectGlow")},
                {"&Layer", "&Convert to Bitmap", clear, said("Only vector layers can be rasterized.")},
                {"&Layer", "&Hires render...", clear, said("Hires renderer works only for vector layers.")},
                {"&File", "&Export Layer to SVG...", clear, said("Please select a vector layer first.")},
                {"&File", "&Open...", [&window] { window->GetOpenFileDialog()->hide(); },
                 [&window] { return window->GetOpenFileDialog()->isVisible(); }, false,
                 [&window] { window->GetOpenFileDialog()->reject(); }},
                {"&File", "Save &As...", [&window] { window->GetSaveAsFileDialog()->hide(); },
                 [&window] { return window->GetSaveAsFileDialog()->isVisible(); }, false,
                 [&window] { window->GetSaveAsFileDialog()->reject(); }},
            });

    // On a vector layer the filters refuse and open nothing.
    LayerStack const bitmapOnly = Layers(core);
    NewVectorLayer(*window);
    LayerStack const withVector = Layers(core);
    // Counted after the vector layer was added, so only steps made by the refused commands would
    // change it.
    int const steps = core.Painter().GetActions()->GetCount();
    // The same Hires item now refuses for another reason: the layer is a vector layer as required,
    // but nothing has been drawn on it.
    RunRows(*window, {
                         {"F&ilter", "&Blur", clear, said("Filters can be applied only on bitmap layers.")},
                         {"F&ilter", "&Glow", clear, said("Filters can be applied only on bitmap layers.")},
                         {"&Layer", "&Hires render...", clear, said("The selected layer is empty.")},
                     });
    EXPECT_EQ(Layers(core), withVector);
    EXPECT_EQ(core.Painter().GetActions()->GetCount(), steps);
    EXPECT_TRUE(QApplication::activeModalWidget() == nullptr);
    // Shows that Layers() does tell the two states apart, which gives the equality check above its
    // meaning.
    EXPECT_NE(bitmapOnly, withVector);
}

TEST_F(MenuCommandsTest, HelpItemsOpenTheirAddressesOnceEach)
{
    auto window = Start();
    UrlCatcher urls;
    QUrl expected;
    // Builds a row's set-up. The address is captured by value because the parameter is gone once
    // expect returns, while urls and expected are shared by reference with openedOnce.
    auto expect = [&](QUrl url) {
        return [&, url] {
            urls.mOpened.clear();
            expected = url;
        };
    };
    // Compares the whole list, so a second address or a wrong one fails as much as none.
    auto openedOnce = [&] { return urls.mOpened == QList<QUrl>{expected}; };
    RunRows(
        *window,
        {
            {"&Help", "&Help",
             expect(QUrl::fromLocalFile(GetDataLocation() + "/Documents/" + get_manual_file_name())),
             openedOnce},
            {"&Help", "Vantu Zezuver &Website", expect(QUrl(get_product_page_url())), openedOnce},
            {"&Help", "&Show brushes folder...", expect(QUrl::fromLocalFile(GetDataLocation())), openedOnce},
            {"&Help", "&Online brush library...", expect(QUrl(get_link_brushes_url())), openedOnce},
        });
    // Nothing more arrives later.
    Wait(300);
    // Each set-up empties the list, so this covers the last trigger: an address opened twice with
    // a delay would make it two.
    EXPECT_EQ(urls.mOpened.size(), 1);
}

TEST_F(MenuCommandsTest, QuitAsksAboutUnsavedWorkAndCancelKeepsTheWindow)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    // With Cancel the window has to survive each run, which lets one window serve all the triggers
    // of Quit.
    mAnswer = DialogQuestion::Cancel;
    int asked = 0;
    RunRows(*window, {{"&File", "&Quit",
                       [&] {
                           // The work is marked unsaved before each trigger, since the question
                           // depends on it. The effect wants exactly one more question than noted
                           // here, for instance 1 after 0 and 2 after 1.
                           core.Painter().SetIsSaved(false);
                           asked = mQuestions.size();
                       },
                       [&] { return mQuestions.size() == asked + 1 && window->isVisible(); }}});
    // A late close would come after the effect was already met, so the window is looked at once
    // more after a pause.
    Wait(300);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MenuCommandsTest, DockItemsShowAndHideTheirDocks)
{
    auto window = Start();
    std::vector<Row> rows;
    bool shown = false;
    for (QDockWidget* dock : window->GetDocks()) {
        QString const title = dock->windowTitle();
        // The text is left null and filled in below, once the strings it points to exist.
        rows.push_back({"&Window", nullptr, [&shown, dock] { shown = dock->isVisible(); },
                        [&shown, dock] {
                            return dock->isVisible() != shown &&
                                   dock->toggleViewAction()->isChecked() != shown;
                        }});
    }
    // Owns the characters behind Row::text, so it has to outlive RunRows. A pointer into a
    // temporary from toUtf8() would dangle.
    std::vector<QByteArray> texts;
    for (QDockWidget* dock : window->GetDocks())
        texts.push_back(dock->windowTitle().toUtf8());
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].text = texts[i].constData();
    RunRows(*window, rows);
}

// The six tool items follow the current layer: enabled on a vector layer, where "1" to "6"
// set the editor's mode, and disabled on a bitmap layer, where the keys do nothing.
TEST_F(MenuCommandsTest, ToolItemsSetTheEditorModeOnlyOnAVectorLayer)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    NewVectorLayer(*window);
    PaintStroke(*window);
    Editor* editor = core.Painter().GetEditor();
    ASSERT_NE(editor->GetPath(), nullptr);
    // The path has to hold points from the stroke before the tool modes are tried.
    ASSERT_FALSE(editor->GetPath()->mPoints.empty());
    for (QAction* action : window->GetEditorToolActions())
        EXPECT_TRUE(action->isEnabled());
    // Matches texts below index by index, and both follow the menu: index 0 is "1" and PAINT,
    // index 5 is "6" and DRAW_START.
    EditorMods::Enum const modes[] = {EditorMods::PAINT,          EditorMods::EDIT,
                                      EditorMods::SOFT_SELECTION, EditorMods::ADD_REMOVE_POINT,
                                      EditorMods::SCALE_ROTATE,   EditorMods::DRAW_START};
    char const* texts[] = {"&Paint Tool",         "E&dit Tool",       "&Group Edit Tool",
                           "&Add && Remove Tool", "&Curve Transform", "&Init Curve Transform"};
    std::vector<Row> rows;
    for (int i = 0; i < 6; ++i) {
        // Starts each run from a different tool, so the mode isn't already the expected one. The
        // Paint row begins from Edit, and the others begin from Paint.
        QAction* otherItem = window->GetEditorToolActions()[i == 0 ? 1 : 0];
        rows.push_back({"&Edit", texts[i], [otherItem] { otherItem->trigger(); },
                        [editor, mode = modes[i]] { return editor->GetMod() == mode; }});
    }
    RunRows(*window, rows);
    vz_test::Screenshot("main_window_tool_items");

    // Leaves the editor in EDIT, so that the key "4" below would show as a change to
    // ADD_REMOVE_POINT if it got through.
    window->GetEditorToolActions()[1]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->GetMod() == EditorMods::EDIT; }, WAIT_CAP_MS));
    SelectLayer(*window, 1);
    for (QAction* action : window->GetEditorToolActions())
        EXPECT_FALSE(action->isEnabled());
    EditorMods::Enum const before = editor->GetMod();
    Type(*window, QKeySequence("4"));
    // That nothing happens can't be polled for, so the test allows a fixed time before it
    // compares.
    Wait(200);
    EXPECT_EQ(editor->GetMod(), before);
}

namespace {

// The canvas as the screen shows it.
QImage CanvasOnScreen(MainWindow& window)
{
    GLWidget* canvas = window.GetGLWidget();
    // The picture is cut from the whole desktop at the canvas's global position, so anything lying
    // over the canvas is in it too. That is why the test moves the pointer away first.
    QPoint const corner = canvas->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, corner.x(), corner.y(), canvas->width(), canvas->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Pixels of two pictures of one size that differ by more than a little in any channel.
int Differing(QImage const& a, QImage const& b)
{
    // Pictures of different sizes count as wholly different, which also keeps the loop from
    // reading b out of range.
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            QRgb const p = a.pixel(x, y);
            QRgb const q = b.pixel(x, y);
            // A channel may differ by up to 24 without counting: 100 against 124 is equal enough,
            // 100 against 125 isn't. A pixel counts once, however many channels differ.
            if (std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
                std::abs(qBlue(p) - qBlue(q)) > 24)
                ++count;
        }
    return count;
}

} // namespace

// Stay on top and full screen are window states only: switched twice each, the window is
// back with its flags and shown, on the same painting core, with the same layers on screen.
TEST_F(MenuCommandsTest, StayOnTopAndFullscreenTwiceBringTheWindowBack)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    int built = 0;
    // Connected after the start, so it counts further initialisations of the painting core. The
    // test expects none, as a rebuilt core would mean that the switch did more than change the
    // window.
    QObject::connect(&core, &CanvasCore::PainterCoreInitialized, [&built] { ++built; });
    // The pointer away from the canvas: no brush cursor in the pictures.
    auto pointerAway = [&] {
        // Near the top right corner of the screen: on one 1920 pixels wide starting at 0, right()
        // is 1919 and x becomes 1917. The pause lets the canvas redraw without the cursor.
        vz_test::xtest_move(QPoint(QGuiApplication::primaryScreen()->geometry().right() - 2, 2));
        Wait(300);
    };
    pointerAway();
    QImage const blank = CanvasOnScreen(*window);
    PaintStroke(*window);
    pointerAway();
    QImage painted;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            painted = CanvasOnScreen(*window);
            return Differing(blank, painted) > 200;
        },
        WAIT_CAP_MS))
        << "the stroke shows on screen";
    // The wait above ends as soon as 200 pixels are passed, perhaps in the middle of the drawing.
    // The reference picture is therefore taken again after a pause.
    Wait(300);
    painted = CanvasOnScreen(*window);
    // The size of the stroke in pixels, used at the end as the measure for how much may differ.
    int const stroke = Differing(blank, painted);
    LayerStack const layers = Layers(core);
    Qt::WindowFlags const flags = window->windowFlags();
    QRect const geometry = window->geometry();

    QAction* onTop = Item(*window, "&Window", "&Stay on top");
    QAction* fullScreen = window->GetActionFullscreen();
    struct Switch
    {
        QAction* item;
        // True when the window state and the item's mark are both on. It is false as soon as one
        // of them is off, so the checks after the inner loop look at the flags and the mark
        // separately.
        std::function<bool()> on;
    };
    std::vector<Switch> const switches = {
        {onTop,
         [&] { return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && onTop->isChecked(); }},
        {fullScreen, [&] { return window->isFullScreen() && fullScreen->isChecked(); }},
    };
    for (Switch const& s : switches) {
        std::string const what = s.item->text().toStdString();
        for (bool expectOn : {true, false}) {
            ASSERT_TRUE(ClickItem(*window, "&Window", s.item)) << what;
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return s.on() == expectOn && window->isVisible(); }, WAIT_CAP_MS))
                << what << (expectOn ? " on" : " off");
            // Changing window flags can make Qt hide and re-create the native window, so the test
            // waits until it is really on screen before going on.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000)) << what;
            Wait(300);
            if (expectOn)
                vz_test::Screenshot(
                    QString("main_window_%1").arg(s.item == onTop ? "stay_on_top" : "full_screen"));
        }
        EXPECT_EQ(window->windowFlags(), flags) << what;
        EXPECT_FALSE(s.item->isChecked()) << what;
    }
    // The window manager restores the geometry in its own time, hence the polling.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->geometry() == geometry; }, WAIT_CAP_MS));
    Wait(500);
    EXPECT_EQ(built, 0);
    EXPECT_EQ(Layers(core), layers);
    pointerAway();
    int differing = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            differing = Differing(painted, CanvasOnScreen(*window));
            // A tenth of the stroke is allowed for small drawing differences. With a stroke of
            // 3000 pixels, fewer than 300 may differ, while a lost stroke would differ by about
            // 3000.
            return differing < stroke / 10;
        },
        WAIT_CAP_MS))
        << "the canvas shows what it showed: " << differing << " of " << stroke << " pixels differ";
    vz_test::Screenshot("main_window_window_states_after");
}
