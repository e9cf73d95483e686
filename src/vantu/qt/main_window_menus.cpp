// The main window's menu bar: every command's item and shortcuts, and the Help menu's
// update item.
#include "common/qt/identity.h"
#include "vantu/files/artwork_document.h"
#include "vantu/files/plugin_photoshop.h"
#include "vantu/online/dialog_feedback.h"
#include "vantu/online/dialog_publish.h"
#include "vantu/online/dialog_publish_preferences.h"
#include "vantu/online/dialog_update_checker.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/dialogs/dialog_about.h"
#include "vantu/qt/dialogs/dialog_preferences.h"
#include "vantu/qt/file_commands.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"
#include "vantu/qt/main_window_lambda_connector.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/panels/panel_layers.h"

#include <QAction>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

namespace {

// An "&" that marks no key (before a space or at the end, as in "Add & Remove Tool") is shown
// as itself, not as an underlined space.
QString escape_literal_ampersands(QString const& text)
{
    QString out;
    // A doubled & is copied as a pair and i skips its second half, so that it isn't doubled again.
    // For "&Add & Remove Tool" the first & stands before A and stays a key mark, the second stands
    // before a space and becomes &&. The end-of-text test precedes text[i + 1], which would
    // otherwise be read out of range.
    for (int i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != QLatin1Char('&'))
            continue;
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
            out += text[++i];
        else if (i + 1 == text.size() || text[i + 1].isSpace())
            out += QLatin1Char('&');
    }
    return out;
}

} // namespace

// Makes the action, cleans its shortcut list and registers it twice, in the menu and on the
// window. The action belongs to the window, not to the menu. The return value lets createMenu
// connect it or make it checkable.
QAction* MainWindow::AddMenuItem(QMenu* menu, QString const& text, QList<QKeySequence> const& shortcuts)
{
    auto* action = new QAction(escape_literal_ampersands(text), this);
    // A sequence listed twice (a standard key that already holds it) would make the
    // shortcut ambiguous, and an ambiguous shortcut triggers nothing.
    QList<QKeySequence> unique;
    // The first occurrence stays and the order is kept, because Qt shows the first sequence beside
    // the item. For Quit, where the platform's Close keys already hold Ctrl+W, the Ctrl+w added by
    // hand is dropped.
    for (QKeySequence const& sequence : shortcuts)
        if (!unique.contains(sequence))
            unique.append(sequence);
    // A command without keys gets one empty sequence, which no key press matches.
    if (unique.isEmpty())
        unique.append(QKeySequence());
    action->setShortcuts(unique);
    // Application-wide and on the window too: the keys work with the menu bar hidden.
    action->setShortcutContext(Qt::ApplicationShortcut);
    menu->addAction(action);
    addAction(action);
    return action;
}

// Builds the whole bar once. The GL widget, the panels, the dialogs, the document, mpFileCommands
// and mDocks are used here directly, so they must exist before this is called; a dock added to
// mDocks later would not get into the Window menu.
void MainWindow::createMenu()
{
    mpMenuBar = new QMenuBar(this);
    QMenu* menus[7];
    // Plain texts: the titles stay English under any translation.
    char const* const titles[] = {"&File", "&Edit", "&Layer", "F&ilter", "&View", "&Window", "&Help"};
    // The position in titles is the index used below: menus[0] is File and menus[6] is Help. A new
    // title in the middle shifts the ones after it, including the one kept as mpMenuHelp.
    for (int i = 0; i < 7; ++i)
        menus[i] = new QMenu(QString::fromLatin1(titles[i]), mpMenuBar);
    mpMenuHelp = menus[6];
    for (QMenu* menu : menus)
        mpMenuBar->addMenu(menu);
    for (QMenu* menu : menus) {
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::OnMenuShow);
        connect(menu, &QMenu::aboutToHide, this, &MainWindow::OnMenuHide);
    }
    // The platform decides these lists; a standard key can have several sequences or none.
    auto keys = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };
    auto text = [](char const* sequence) {
        return QList<QKeySequence>{QKeySequence(QString::fromLatin1(sequence))};
    };
    // setChecked emits toggled but not triggered, so the starting state does not run the command
    // connected to triggered.
    auto checkable = [](QAction* action, bool checked) {
        action->setCheckable(true);
        action->setChecked(checked);
        return action;
    };
    // The lambdas below keep this pointer. core is also the context object of their connections,
    // so Qt drops them when the core is destroyed.
    CanvasCore* core = &mpGLWidget->GetCore();

    QMenu* file = menus[0];
    connect(AddMenuItem(file, tr("&New..."), keys(QKeySequence::New)), &QAction::triggered, this,
            &MainWindow::CreateNewArtwork);
    // Called without a path here, where dropEvent passes the dropped file's.
    connect(AddMenuItem(file, tr("&Open..."), keys(QKeySequence::Open)), &QAction::triggered, this,
            [this] { OpenArtwork(); });
    connect(AddMenuItem(file, tr("&Save"), keys(QKeySequence::Save)), &QAction::triggered, this,
            [this] { SaveFile(); });
    connect(AddMenuItem(file, tr("Save &As..."), text("Ctrl+Shift+s")), &QAction::triggered, this,
            [this] { SaveFileAs(); });
    file->addSeparator();
    // Only shows the dialog; ImportFile_Process later takes the chosen file from the same
    // GetImportFileDialog().
    connect(AddMenuItem(file, tr("&Import..."), text("Ctrl+Shift+O")), &QAction::triggered, this,
            [this] { GetImportFileDialog()->show(); });
    connect(AddMenuItem(file, tr("&Export Layer to SVG..."), {}), &QAction::triggered, this,
            [this] { ExportToSvg(); });
    file->addSeparator();
    connect(AddMenuItem(file, tr("&Publish..."), {}), &QAction::triggered, mpDialogPublish, &QDialog::exec);
    connect(AddMenuItem(file, tr("&Publish Preferences..."), {}), &QAction::triggered,
            mpDialogPublishPreferences, &QDialog::exec);
    connect(AddMenuItem(file, tr("P&references..."), text("Ctrl+,")), &QAction::triggered,
            mpDialogPreferences, &QDialog::exec);
    // Quit closes the window rather than ending the application directly, so it passes through the
    // same close event as the window's own button.
    connect(
        AddMenuItem(file, tr("&Quit"), keys(QKeySequence::Quit) + keys(QKeySequence::Close) + text("Ctrl+w")),
        &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menus[1];
    connect(AddMenuItem(edit, tr("&Undo"), text("Ctrl+z")), &QAction::triggered, core,
            [core] { core->Painter().Undo(); });
    connect(AddMenuItem(edit, tr("&Redo"), text("Ctrl+Shift+z")), &QAction::triggered, core,
            [core] { core->Painter().Redo(); });
    edit->addSeparator();
    // qOverload<>() picks the overload without parameters, which shows the dialog; the one with
    // three ints does the resizing.
    connect(AddMenuItem(edit, tr("Imag&e Size..."), {}), &QAction::triggered, this,
            qOverload<>(&MainWindow::ResizeArtwork));
    edit->addSeparator();
    // Copy and Paste keep the raw pointer, so the object in mpFileCommands must not be replaced
    // while the menu is in use.
    FileCommands* files = mpFileCommands.get();
    connect(AddMenuItem(edit, tr("&Copy"), keys(QKeySequence::Copy)), &QAction::triggered, this,
            [files] { files->CopyToClipboard(); });
    connect(AddMenuItem(edit, tr("&Paste"), keys(QKeySequence::Paste)), &QAction::triggered, this,
            [files] { files->PasteFromClipboard(); });
    edit->addSeparator();
    struct Tool
    {
        char const* text;
        char const* key;
        void (PanelControls::*slot)();
    };
    // QT_TR_NOOP only marks the texts for the translators; the tr(tool.text) in the loop looks
    // them up. The row order is the order in the menu and in mEditorToolActions.
    Tool const tools[] = {
        {QT_TR_NOOP("&Paint Tool"), "1", &PanelControls::on_buttonEditorPaint_clicked},
        {QT_TR_NOOP("E&dit Tool"), "2", &PanelControls::on_buttonEditorEdit_clicked},
        {QT_TR_NOOP("&Group Edit Tool"), "3", &PanelControls::on_buttonEditorSoftSelection_clicked},
        {QT_TR_NOOP("&Add & Remove Tool"), "4", &PanelControls::on_buttonEditorAddRemovePoint_clicked},
        {QT_TR_NOOP("&Curve Transform"), "5", &PanelControls::on_buttonEditorScaleRotate_clicked},
        {QT_TR_NOOP("&Init Curve Transform"), "6", &PanelControls::on_buttonEditorDrawStart_clicked},
    };
    for (Tool const& tool : tools) {
        QAction* action = AddMenuItem(edit, tr(tool.text), text(tool.key));
        connect(action, &QAction::triggered, mpPanelControls, tool.slot);
        // Entries go in by table row, so of those added here the first has key 1 and the last has
        // key 6.
        mEditorToolActions.push_back(action);
    }

    QMenu* layer = menus[2];
    connect(AddMenuItem(layer, tr("&New Layer"), {}), &QAction::triggered, mpPanelLayers,
            &PanelLayers::CreateNewBitmapLayer);
    connect(AddMenuItem(layer, tr("New &Vector Layer"), {}), &QAction::triggered, mpPanelLayers,
            &PanelLayers::CreateNewEditableLayer);
    connect(AddMenuItem(layer, tr("&Duplicate Layer"), {}), &QAction::triggered, mpPanelLayers,
            &PanelLayers::DuplicateLayer);
    connect(AddMenuItem(layer, tr("&Merge Layers"), {}), &QAction::triggered, mpPanelLayers,
            &PanelLayers::CollapseLayer);
    connect(AddMenuItem(layer, tr("&Delete Layer"), {}), &QAction::triggered, mpPanelLayers,
            &PanelLayers::DeleteLayer);
    layer->addSeparator();
    mpActionShowLayer = checkable(AddMenuItem(layer, tr("&Show Layer"), {}), false);
    connect(mpActionShowLayer, &QAction::triggered, mpPanelLayers,
            &PanelLayers::ChangeCurrentLayerVisibility);
    layer->addSeparator();
    connect(AddMenuItem(layer, tr("&Transform Layer"), text("Ctrl+t")), &QAction::triggered, mpPanelControls,
            &PanelControls::SelectTransform);
    connect(AddMenuItem(layer, tr("&Clear Layer"), text("Del")), &QAction::triggered, core,
            [core] { core->Painter().ClearCurrentLayer(); });
    layer->addSeparator();
    // GetExchange() is asked once, here; the connection stays with the object it returns now.
    connect(AddMenuItem(layer, tr("&Export to Photoshop"), text("Ctrl+f")), &QAction::triggered,
            mpDocument->GetExchange(), &PluginPhotoshop::ExportToPhotoshop);
    layer->addSeparator();
    connect(AddMenuItem(layer, tr("&Convert to Bitmap"), {}), &QAction::triggered, this,
            &MainWindow::ConvertLayerToBitmap);
    layer->addSeparator();
    connect(AddMenuItem(layer, tr("&Hires render..."), {}), &QAction::triggered, this,
            &MainWindow::HiresRender);

    QMenu* filter = menus[3];
    connect(AddMenuItem(filter, tr("&Blur"), {}), &QAction::triggered, this, &MainWindow::EffectBlur);
    connect(AddMenuItem(filter, tr("&Glow"), {}), &QAction::triggered, this, &MainWindow::EffectGlow);
    filter->addSeparator();
    // Kept as a member because SetTiling sets its check mark from the frame's flag.
    mpActionTileLayer = checkable(AddMenuItem(filter, tr("&Tile Layer"), {}), false);
    connect(mpActionTileLayer, &QAction::triggered, this, &MainWindow::SetTiling);

    QMenu* view = menus[4];
    // The equals key (the unshifted plus) by its key code, not its text.
    connect(AddMenuItem(view, tr("Zoom &In"),
                        text("+") + QList<QKeySequence>{QKeySequence(Qt::Key_Equal)} +
                            keys(QKeySequence::ZoomIn) +
                            QList<QKeySequence>{QKeySequence(Qt::CTRL + Qt::Key_Equal)}),
            &QAction::triggered, core, [core] { core->ZoomIn(); });
    connect(AddMenuItem(view, tr("Zoom &Out"), text("-") + keys(QKeySequence::ZoomOut)), &QAction::triggered,
            core, [core] { core->ZoomOut(); });
    connect(AddMenuItem(view, tr("Zoom &100%"),
                        text("0") + QList<QKeySequence>{QKeySequence(Qt::CTRL + Qt::Key_0)}),
            &QAction::triggered, core, [core] { core->Zoom100(); });
    view->addSeparator();
    mpActionSafeBoundary = checkable(AddMenuItem(view, tr("&Show Safe Boundary "), text("Ctrl+b")), false);
    connect(mpActionSafeBoundary, &QAction::triggered, this, &MainWindow::SwitchSafeBoundary);
    view->addSeparator();
    connect(checkable(AddMenuItem(view, tr("&Show Cursor "), text("Alt+c")), true), &QAction::triggered, this,
            &MainWindow::TurnCursorOnOff);
    connect(checkable(AddMenuItem(view, tr("&Show Brush &Dots  "), text("Alt+d")), true), &QAction::triggered,
            this, &MainWindow::TurnDotsOnOff);

    QMenu* window = menus[5];
    // The dock's own toggle action is used, so its check mark follows the dock even when it is
    // closed by other means. It is added to the window too, like the items of AddMenuItem.
    for (QDockWidget* dock : mDocks) {
        window->addAction(dock->toggleViewAction());
        addAction(dock->toggleViewAction());
    }
    window->addSeparator();
    connect(checkable(AddMenuItem(window, tr("&Stay on top"), {}), false), &QAction::triggered, this,
            &MainWindow::StayOnTop);
    mpActionFullscreen = checkable(AddMenuItem(window, tr("&Fullscreen"), text("Ctrl+l")), false);
    connect(mpActionFullscreen, &QAction::triggered, this, &MainWindow::ToggleFullscreen);

    QMenu* help = menus[6];
    connect(AddMenuItem(help, tr("&Help"), keys(QKeySequence::HelpContents)), &QAction::triggered, this,
            &MainWindow::OpenHelp);
    connect(AddMenuItem(help, tr("&Send Feedback..."), {}), &QAction::triggered, mpDialogFeedback,
            &QDialog::exec);
    connect(AddMenuItem(help, tr("Vantu Zezuver &Website"), {}), &QAction::triggered, mpDialogAbout,
            &DialogAbout::on_buttonWebsite_clicked);
    connect(AddMenuItem(help, tr("&About Vantu Zezuver"), {}), &QAction::triggered, mpDialogAbout,
            &QDialog::exec);
    help->addSeparator();
    connect(AddMenuItem(help, tr("&Show brushes folder..."), {}), &QAction::triggered, this,
            &MainWindow::ShowBrushesFolder);
    // The helper is a child of the action, so it needs no owner here and goes when the action
    // does.
    new LambdaConnectorHelper(AddMenuItem(help, tr("&Online brush library..."), {}), SIGNAL(triggered()),
                              [this] { OpenBrushLibraryPage(); });

    setMenuBar(mpMenuBar);
}

void MainWindow::OpenBrushLibraryPage()
{
    QDesktopServices::openUrl(QUrl(get_link_brushes_url()));
}

void MainWindow::OnMenuShow()
{
    // The splash screen never pauses the canvas in this system: an open menu leaves the
    // 25 ms loop running.
}

// The other half of OnMenuShow, needed because createMenu connects both for each menu.
void MainWindow::OnMenuHide() {}

// ---- Update notice ----

void MainWindow::OnGotUpdate(DialogUpdateCheckerMode::Enum mode)
{
    // A notice that comes before createMenu has run is dropped altogether, popup included.
    if (!mpMenuHelp)
        return;
    // A separator per notice until the item exists, as before an item is ever added.
    if (!mpActionUpdate)
        mpMenuHelp->addSeparator();
    // An empty text leaves the menu item as it is, but the popup is still considered below.
    QString const text = mpDialogUpdateChecker->GetMenuItemText(mode);
    if (!text.isEmpty()) {
        if (mpActionUpdate) {
            mpActionUpdate->setText(text);
            // Without the disconnect, a second notice would add a second connection and one click
            // would call OpenUrlUpdate twice.
            mpActionUpdate->disconnect();
        } else {
            mpActionUpdate = new QAction(text, this);
            mpMenuHelp->addAction(mpActionUpdate);
        }
        connect(mpActionUpdate, &QAction::triggered, mpDialogUpdateChecker,
                &DialogUpdateChecker::OpenUrlUpdate);
    }
    if (!mpDialogUpdateChecker->ShouldShowPopup(mode))
        return;
    // With the splash screen up the popup waits in mUpdatePopupEvent. Only one can wait: a notice
    // that comes meanwhile may change the menu item but not the mode of the waiting popup.
    if (!mpGLWidget->GetCore().IsSplashScreenVisible())
        mpDialogUpdateChecker->Exec(mode);
    else if (!mUpdatePopupEvent.IsPending())
        mUpdatePopupEvent.Add([this, mode] { ShowUpdatePopup(mode); });
}

// The delayed end of OnGotUpdate: mode was captured when the event was added.
void MainWindow::ShowUpdatePopup(DialogUpdateCheckerMode::Enum mode)
{
    mpDialogUpdateChecker->Exec(mode);
}
