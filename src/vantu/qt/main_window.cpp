/*
 * Builds the main window: four dock panels around a canvas widget, plus the dialogs, the menu and
 * the command objects that do the work behind them. The constructor sets these up in dependency
 * order and connects their signals, but the panels receive the painter only later, when the canvas
 * reports that its core is initialized. File, size and export requests are forwarded to the
 * command objects, which reach back into the window through the callbacks of a
 * WindowCommandContext. The document keeps the file name, and ShowTitle composes the visible title
 * from it and the canvas size. Closing takes two passes: the first hands the artwork to
 * CloseArtwork, and its callback closes the window for good.
 */
#include "vantu/qt/main_window.h"

#include "common/qt/critical_error.h"
#include "common/qt/data_location.h"
#include "common/qt/dbg.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/settings.h"
#include "vantu/files/artwork_document.h"
#include "vantu/files/plugin_photoshop.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/online/dialog_feedback.h"
#include "vantu/online/dialog_publish.h"
#include "vantu/online/dialog_publish_preferences.h"
#include "vantu/online/dialog_update_checker.h"
#include "vantu/online/remote_data.h"
#include "vantu/qt/artwork_size_commands.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/canvas_keys.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/core_setup_helpers.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/dialogs/dialog_about.h"
#include "vantu/qt/dialogs/dialog_effect_blur.h"
#include "vantu/qt/dialogs/dialog_effect_glow.h"
#include "vantu/qt/dialogs/dialog_preferences.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/file_commands.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window_blocked_close.h"
#include "vantu/qt/panels/brush_presets_view.h"
#include "vantu/qt/panels/panel_brush_presets.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/panels/panel_gradients.h"
#include "vantu/qt/panels/panel_layers.h"
#include "vantu/qt/panels/panel_question.h"
#include "vantu/qt/render_commands.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

#include <iostream>
#include <memory>
#include <utility>

// When set, it answers in place of the question dialog in Ask. It gets the question text only, and
// its return value is passed on as the button chosen.
std::function<int(QString const& question)> MainWindow::sAskHook;

namespace {

char const SOURCE[] = "../src/vantu/qt/main_window";

} // namespace

// The set-up steps share one try block, so a failure at any of them leads to the same clean-up and
// leaves as a critical_error. Steps that read a member must stay behind the step that creates it.
MainWindow::MainWindow()
{
    message_box_parent(this);
    // The panels' questions (removing a saved gradient …) come in the question dialog.
    set_panel_question_hook(
        [](QWidget* parent, QString const& title, QString const& text, int buttons, int defaultButton) {
            DialogQuestion question(title, text, buttons, defaultButton, parent);
            // exec() blocks until the dialog is answered, so the result is read only afterwards,
            // while the dialog is still on the stack.
            question.exec();
            return question.mResult;
        });
    try {
        SetupStepTimer timer("MainWindow", SOURCE);
        // Held by a plain pointer and freed in DeleteOwnedObjects. It has to exist before
        // CreateFileCommands, which copies the pointer into the file commands' links.
        mpRemoteData = new RemoteData();
        timer.Line("1");
        // The docks come before the canvas because the connections below need the panel pointers
        // that are set here.
        createDockWindows();
        timer.Line("2");
        resize(1270, 690);
        timer.Line("3");

        mpGLWidget = new GLWidget(this);
        CanvasCore& core = mpGLWidget->GetCore();
        // Before anything can open: the file commands decide whether an auto-save copy is
        // there and offer it ahead of any open posted later (the command line's), since
        // opening a PSD writes a copy of its own over the one found here.
        CreateFileCommands();
        // A close asked for while a long job's box is up is carried out once the job has ended.
        mpBlockedClose = std::make_unique<BlockedCloseFilter>(this);
        // The painter has no gradient panel of its own to ask: it reads and changes the gradient
        // and basic colour through these callbacks. They look the panel up on each call.
        core.Painter().SetGradientCallbacks(
            [this] { return static_cast<Gradient const*>(mpPanelGradients->GetGradient()); },
            [this](Gradient const& gradient) { mpPanelGradients->SetGradient(gradient); },
            [this](QColor const& color) { mpPanelGradients->SetBasicColor(color); });
        // A placed picture becomes a new current layer: the list selects it.
        core.Placing().SetOnPlaced([this] { mpPanelLayers->SelectCurrentLayer(); });
        // The painter is not handed over here. Both slots wait for the canvas to signal that its
        // core, and then its artwork, is ready.
        connect(mpGLWidget, &GLWidget::PainterCoreInitialized, this, &MainWindow::PainterCoreInitialized);
        connect(mpGLWidget, &GLWidget::PainterArtworkInitialized, this,
                &MainWindow::PainterArtworkInitialized);
        connect(mpGLWidget, &GLWidget::DrawingBrushIconModeChanged, mpPanelControls,
                &PanelControls::DrawingBrushIconModeChanged);
        // The signal's value goes straight into setDisabled, so true greys the panels out and
        // false brings them back. The controls panel is in the list too, and since its own slot
        // was connected earlier, that slot runs before the panel is disabled.
        for (QWidget* panel :
             {static_cast<QWidget*>(mpPanelControls), static_cast<QWidget*>(mpPanelGradients),
              static_cast<QWidget*>(mpPanelBrushPresets), static_cast<QWidget*>(mpPanelLayers)})
            if (panel)
                connect(mpGLWidget, &GLWidget::DrawingBrushIconModeChanged, panel, &QWidget::setDisabled);
        connect(mpGLWidget, &GLWidget::FpsChanged, mpPanelControls, &PanelControls::PrintFrameRate);
        connect(mpGLWidget, &GLWidget::LayerChanged, mpPanelLayers, &PanelLayers::LayerChanged);
        connect(mpGLWidget, &GLWidget::MouseClicked, mpPanelLayers, &PanelLayers::SelectCurrentLayer);
        // Placing and cancelling a scalable image end in the same slot, so the controls panel
        // leaves that mode the same way for both.
        connect(mpGLWidget, &GLWidget::ScalableImagePlaced, mpPanelControls,
                &PanelControls::OnScalableImagePlacedOrCanceled);
        connect(mpGLWidget, &GLWidget::ScalableImageCanceled, mpPanelControls,
                &PanelControls::OnScalableImagePlacedOrCanceled);
        connect(mpGLWidget, &GLWidget::ScalableImageStarted, mpPanelControls,
                &PanelControls::OnScalableImageStarted);
        timer.Line("4");
        // The core is the context object of this connection and the next, so Qt drops them when
        // the core is destroyed and the captured reference is not used after that.
        connect(mpPanelControls, &PanelControls::ParametersChanged, &core,
                [&core] { core.Painter().OnParametersChanged(); });
        connect(mpPanelGradients, &PanelGradients::ParametersChanged, &core,
                [&core] { core.Painter().OnParametersChanged(); });
        connect(mpPanelBrushPresets, &PanelBrushPresets::BrushParametersChanged, mpPanelControls,
                &PanelControls::BrushParametersChanged);
        connect(mpPanelBrushPresets, &PanelBrushPresets::ChangeBasicColor, mpPanelGradients,
                qOverload<ColorAuc const&>(&PanelGradients::SetBasicColor));
        connect(mpPanelBrushPresets, &PanelBrushPresets::ChangeGradient, mpPanelGradients,
                [this](Gradient const& gradient) {
                    mpPanelGradients->SetGradient(gradient);
                    mpPanelGradients->SwitchOnGradient();
                });
        connect(mpGLWidget, &GLWidget::SaveNewBrush, mpPanelBrushPresets, &PanelBrushPresets::SaveNewBrush);
        connect(mpPanelLayers, &PanelLayers::LayersCountChanged, this, &MainWindow::OnLayersCountChanged);
        timer.Line("5");
        timer.Line("6");
        // The connection below fetches the exchange object from the document, so the exchange is
        // started first. The document itself was made in CreateFileCommands.
        mpDocument->StartExchange();
        // The layers panel's button does what the menu item does.
        connect(mpPanelLayers, &PanelLayers::ExportLayerToPhotoshop, mpDocument->GetExchange(),
                &PluginPhotoshop::ExportToPhotoshop);
        timer.Restart();
        setCentralWidget(mpGLWidget);
        timer.Line("7");
        UpdateWindowTitle(QString());
        timer.Line("8");
        createDialogs();
        timer.Line("10");
        createMenu();
        // Comes after createDialogs because it takes the render commands by reference, and they
        // are made there.
        mpCanvasKeys = std::make_unique<CanvasKeys>(*mpGLWidget, *this, mpMenuBar, *mpRenderCommands,
                                                    [this] { ToggleFullscreen(); });
        timer.Line("11");
        // The connection to OnGotUpdate was made in createDialogs, so an answer to this check has
        // a receiver.
        mpDialogUpdateChecker->Check();
        timer.Restart();
        mpGLWidget->setFocus(Qt::OtherFocusReason);
        timer.Line("12");
        {
            // Comes after the docks exist, because restoreState finds them by object name. On a
            // first run the stored values are empty byte arrays; both restore calls then change
            // nothing and the 1270 x 690 size from above stays.
            QSettings settings;
            settings.beginGroup("mainwindow");
            restoreGeometry(settings.value("geometry").toByteArray());
            restoreState(settings.value("windowState").toByteArray(), 0);
            // The flag is added to the current state instead of replacing it, so a window can come
            // back both maximized and full screen.
            if (settings.value("maximized").toBool())
                setWindowState(windowState() | Qt::WindowMaximized);
            if (settings.value("fullscreen").toBool()) {
                setWindowState(windowState() | Qt::WindowFullScreen);
                if (mpActionFullscreen)
                    mpActionFullscreen->setChecked(true);
            }
        }
        timer.Line("13");
        // Taken from the restored state, so that a window that starts maximized has its view
        // fitted when it first leaves that state; see DeferredResize.
        mWasMaximized = windowState().testFlag(Qt::WindowMaximized);
        timer.Restart();
        setUnifiedTitleAndToolBarOnMac(true);
        setAcceptDrops(true);
        timer.Line("9");
    } catch (std::exception const& e) {
        // No destructor runs for a window whose construction failed: what it owns goes here.
        DeleteOwnedObjects();
        QString const text =
            tr("Unable to initialize the application.\n\nError: %1").arg(exception_message(e));
        throw critical_error(text.toUtf8().toStdString());
    }
}

// The body runs before Qt deletes the child widgets, so the document and the file commands, which
// work on the painter, go while the canvas still exists.
MainWindow::~MainWindow()
{
    DeleteOwnedObjects();
}

// Runs from the destructor, or from the constructor when that fails. It copes with a half-built
// window: deleting a null pointer and resetting an empty unique_ptr do nothing.
void MainWindow::DeleteOwnedObjects()
{
    // The painter goes with the canvas widget; a copy requested after this must not reach it.
    AutoSaver::GetInstance()->mpPainter = nullptr;
    AutoSaver::GetInstance()->mpDocument = nullptr;
    delete mpRemoteData;
    mpRemoteData = nullptr;
    mpBlockedClose.reset();
    // The file commands were given a reference to the document through their context, so they go
    // before it.
    mpFileCommands.reset();
    mpDocument.reset();
}

// Creates the docks in one loop over a table and stores each panel in its member. The constructor
// depends on all four panel pointers being set when this returns.
void MainWindow::createDockWindows()
{
    setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    struct Dock
    {
        char const* label;
        QString title;
        // The key under which saveState and restoreState know the dock. With another name, a saved
        // layout no longer finds it.
        char const* objectName;
        Qt::DockWidgetArea area;
    };
    // The order is tied to the switch below, which picks the panel by index: entry 0, the tools,
    // gets PanelControls, and entry 3, the layers, falls to the default case. Reordering one
    // without the other puts panels under the wrong titles.
    Dock const docks[] = {
        {"1", tr("Tools"), "DockTools", Qt::LeftDockWidgetArea},
        {"2", tr("Palette"), "DockGradients", Qt::RightDockWidgetArea},
        {"3", tr("Brushes"), "DockBrushes", Qt::RightDockWidgetArea},
        {"4", tr("Layers"), "DockLayers", Qt::RightDockWidgetArea},
    };
    SetupStepTimer timer("createDockWindows", SOURCE);
    for (int i = 0; i < 4; ++i) {
        Dock const& d = docks[i];
        auto* dock = new QDockWidget(d.title, this);
        QWidget* panel = nullptr;
        switch (i) {
            case 0:
                panel = mpPanelControls = new PanelControls(dock);
                break;
            case 1:
                panel = mpPanelGradients = new PanelGradients(dock);
                break;
            case 2:
                panel = mpPanelBrushPresets = new PanelBrushPresets(dock);
                break;
            default:
                panel = mpPanelLayers = new PanelLayers(dock);
                break;
        }
        dock->setObjectName(d.objectName);
        dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
        dock->setWidget(panel);
        dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                          QDockWidget::DockWidgetFloatable);
        addDockWidget(d.area, dock);
        mDocks.push_back(dock);
        timer.Line(d.label);
    }
}

// Needs the canvas, the document and the file commands, since CommandContext dereferences the
// first two and the render commands ask the file commands for a dialog.
void MainWindow::createDialogs()
{
    SetupStepTimer timer("createDialogs", SOURCE);
    CorePainter* painter = &mpGLWidget->GetCore().Painter();
    mpArtworkSizeCommands = std::make_unique<ArtworkSizeCommands>(CommandContext(), *mpPanelGradients);
    timer.Line("1");
    mpDialogPublish = new DialogPublish(painter, this);
    timer.Line("2");
    mpDialogPublishPreferences = new DialogPublishPreferences(this);
    timer.Line("3");
    mpDialogAbout = new DialogAbout(this);
    timer.Line("4");
    mpDialogUpdateChecker = new DialogUpdateChecker(this);
    connect(mpDialogUpdateChecker, &DialogUpdateChecker::GotUpdate, this, &MainWindow::OnGotUpdate);
    timer.Line("6a");
    mpDialogFeedback = new DialogFeedback(this);
    timer.Line("6b");
    // The render commands and the file commands use each other: this callback fetches the SVG
    // dialog, and the file commands report back when it is accepted. Both sides go through lambdas
    // that read the members when called, so neither has to exist first.
    mpRenderCommands = std::make_unique<RenderCommands>(CommandContext(), *mpPanelControls,
                                                        [this] { return GetExportSvgFileDialog(); });
    timer.Line("6c");
    mpDialogPreferences = new DialogPreferences(this);
    timer.Line("6d");
    mpDialogEffectBlur = new DialogEffectBlur(this);
    mpDialogEffectGlow = new DialogEffectGlow(this);
    timer.Line("6e");
}

// Gives a command group what it may use of the window without knowing MainWindow's members. The
// canvas and the document must exist already, as both are dereferenced here. The callbacks capture
// this, so the holder must not call them once the window is gone.
WindowCommandContext MainWindow::CommandContext()
{
    return WindowCommandContext{
        mpGLWidget->GetCore(),
        *this,
        *mpDocument,
        [this](std::function<void()> onClosed) { CloseArtwork(std::move(onClosed)); },
        [this](QString const& title, QString const& question, int buttons) {
            return Ask(title, question, buttons);
        },
        [this] { ShowTitle(); },
    };
}

void MainWindow::CreateFileCommands()
{
    CanvasCore& core = mpGLWidget->GetCore();
    // The document is made first because CommandContext, called for the file commands below,
    // dereferences it.
    mpDocument = std::make_unique<ArtworkDocument>(&core.Painter());
    mpDocument->SetOnTitleChanged([this] { ShowTitle(); });
    // The links may name objects that do not exist yet, such as the size and render commands from
    // createDialogs: the lambdas read those members only when called. The remote data pointer is
    // copied right now.
    mpFileCommands = std::make_unique<FileCommands>(
        CommandContext(),
        FileCommandsLinks{mpRemoteData,
                          [this](int width, int height, int dpi, int safeBoundary) {
                              SetupNewArtwork(width, height, dpi, safeBoundary);
                          },
                          [this](QString const& address, QByteArray const& bytes) {
                              return mpPanelBrushPresets->GetView()->ImportDownloadedPreset(address, bytes);
                          },
                          [this] { mpRenderCommands->ExportSvgFileDialogAccepted(); }});
}

// ---- Hand-over ----

void MainWindow::PainterCoreInitialized()
{
    // Hands the painter to the panels, dialogs and auto-saver. It uses the dialogs and render
    // commands without checking them, so the signal must not arrive before createDialogs has run.
    // Each panel gets SetPainter first and PainterInitializationFinished second.
    SetupStepTimer timer("PainterCoreInitialized", SOURCE);
    CorePainter* painter = &mpGLWidget->GetCore().Painter();
    // Every action reported here marks the document as changed. The check matters during teardown,
    // when the document is reset while the painter still exists.
    painter->GetActions()->AddCallback([this](Action* /*action*/) {
        if (mpDocument)
            mpDocument->MarkChanged();
    });
    timer.Line("1");
    mpPanelControls->SetPainter(painter);
    mpPanelControls->PainterInitializationFinished();
    timer.Line("2");
    mpPanelLayers->SetPainter(painter);
    mpPanelLayers->PainterInitializationFinished();
    // Emitted on the worker: queued.
    connect(painter->GetStrokeRepaintThread(), &PaintingThread::Progress, mpPanelLayers,
            &PanelLayers::CreateProgressBar, Qt::QueuedConnection);
    timer.Line("3");
    mpPanelGradients->SetPainter(painter);
    mpPanelGradients->PainterInitializationFinished();
    timer.Line("4");
    mpPanelBrushPresets->SetPainter(painter);
    mpPanelBrushPresets->PainterInitializationFinished();
    // The gradient is read from the gradient panel, so that panel is initialized before this one.
    mpPanelBrushPresets->SetGradient(mpPanelGradients->GetGradient());
    // The basic colour counts as used exactly when the gradient is not; the panel asks each time
    // instead of keeping a copy of the state.
    mpPanelBrushPresets->SetIsBasicColorUsed([this] { return !mpPanelGradients->IsGradientUsed(); });
    timer.Line("5");
    mpRenderCommands->PainterCoreInitialized();
    timer.Restart();
    UpdateWindowTitle(QString());
    timer.Line("6");
    painter->GetLayerManager()->AddCurrentLayerCallback(
        [this](int position) { OnCurrentLayerChanged(position); }, true);
    timer.Line("7");
    mpDialogEffectBlur->mpPainter = painter;
    mpDialogEffectGlow->mpPainter = painter;
    mpDialogPreferences->SetPainter(painter);
    // The auto-saver is a singleton that does not own these two pointers. DeleteOwnedObjects sets
    // them back to null before the painter and the document go.
    AutoSaver::GetInstance()->mpPainter = painter;
    AutoSaver::GetInstance()->mpDocument = mpDocument.get();
    painter->GetViewport()->AddOnShowSafeBoundaryChanged(
        [this](bool shown) { OnShowSafeBoundaryChanged(shown); }, true);
}

void MainWindow::PainterArtworkInitialized()
{
    SetupStepTimer timer("PainterArtworkInitialized", SOURCE);
    mpPanelLayers->PainterArtworkInitialized();
    std::cout << "PainterArtworkInitialized()" << std::endl;
    timer.Line("1");
}

void MainWindow::OnCurrentLayerChanged(int position)
{
    LayerManager* layers = mpGLWidget->GetCore().Painter().GetLayerManager();
    Layer* layer = layers ? layers->GetLayerAt(position) : nullptr;
    // The editor tools work on vector layers only. A position without a layer gives null, which
    // disables them as well.
    for (QAction* action : mEditorToolActions)
        action->setEnabled(layer && layer->GetType() == LayerType::VECTOR);
    // The cast yields null for a missing layer or one that is not a bitmap layer, and the menu's
    // tick then stays as it was.
    if (auto* bitmap = dynamic_cast<LayerBitmap*>(layer))
        if (mpActionShowLayer)
            mpActionShowLayer->setChecked(
                bitmap->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue());
}

void MainWindow::OnShowSafeBoundaryChanged(bool shown)
{
    // Called from the viewport, so the tick also follows changes that did not start in the menu.
    if (mpActionSafeBoundary)
        mpActionSafeBoundary->setChecked(shown);
}

void MainWindow::StartPeriodicUpdate()
{
    mpGLWidget->GetCore().StartPeriodicUpdate();
}

void MainWindow::SplashScreenOnClose()
{
    mpGLWidget->GetCore().SetSplashScreenVisible(false);
    mUpdatePopupEvent.Process();
}

// ---- Title ----

void MainWindow::UpdateWindowTitle(QString const& filename)
{
    // Only the name is set here. The document's title callback, ShowTitle, rebuilds the text.
    mpDocument->SetFileName(filename);
}

QString const& MainWindow::GetFileName() const
{
    return mpDocument->GetFileName();
}

// Joins up to three parts. For a product "P" of major version 2, an unsaved file "/art/a.psd" and
// a canvas of 1100 x 900 with a safe boundary of 50, the title is "P 2 | a.psd* | 1000 x 800
// pixels".
void MainWindow::ShowTitle()
{
    QString const& fileName = mpDocument->GetFileName();
    QString title = QString("%1 %2").arg(get_product_name()).arg(get_major_version());
    bool const saved = mpGLWidget ? mpGLWidget->GetCore().Painter().IsSaved() : false;
    if (!fileName.isEmpty()) {
        title += " | " + QFileInfo(fileName).fileName();
        // The star needs a file name to stand behind, so an unsaved artwork without a name shows
        // none.
        if (!saved)
            title += "*";
    }
    // Used without a check, so no title may be shown before CreateFileCommands has made the file
    // commands.
    mpFileCommands->SelectProposedFileNames();
    if (mpGLWidget && mpGLWidget->GetCore().IsPainterCoreInitialized()) {
        // The canvas includes the safe boundary on both sides, so it is taken off twice per
        // dimension. Until the painter core is initialized the size is left out.
        Canvas* canvas = mpGLWidget->GetCore().Painter().GetCanvas();
        title += QString(" | %1 x %2 pixels")
                     .arg(canvas->GetWidth() - 2 * canvas->mSafeBoundary)
                     .arg(canvas->GetHeight() - 2 * canvas->mSafeBoundary);
    }
    setWindowTitle(title);
}

// ---- File commands ----

void MainWindow::OpenArtwork(QString filename)
{
    mpFileCommands->OpenArtwork(filename);
}

// Used by closeEvent, and by the command groups through their context. Whatever must follow the
// closing belongs in the callback, not after this call.
void MainWindow::CloseArtwork(std::function<void()> fOnClosed)
{
    mpFileCommands->CloseArtwork(fOnClosed);
}

void MainWindow::SaveFile(std::function<void()> fOnSaved)
{
    mpFileCommands->SaveFile(fOnSaved);
}

void MainWindow::SaveFile(QString filename, std::function<void()> fOnSaved)
{
    mpFileCommands->SaveFile(filename, fOnSaved);
}

void MainWindow::SaveFileAs(std::function<void()> fOnSaved)
{
    mpFileCommands->SaveFileAs(fOnSaved);
}

QFileDialog* MainWindow::GetOpenFileDialog()
{
    return mpFileCommands->GetOpenFileDialog();
}

QFileDialog* MainWindow::GetSaveAsFileDialog()
{
    return mpFileCommands->GetSaveAsFileDialog();
}

// The render commands also come here, through the callback they were given in createDialogs.
QFileDialog* MainWindow::GetExportSvgFileDialog()
{
    return mpFileCommands->GetExportSvgFileDialog();
}

QFileDialog* MainWindow::GetExportCanvasFileDialog()
{
    return mpFileCommands->GetExportCanvasFileDialog();
}

QFileDialog* MainWindow::GetExportLayerFileDialog()
{
    return mpFileCommands->GetExportLayerFileDialog();
}

QFileDialog* MainWindow::GetImportFileDialog()
{
    return mpFileCommands->GetImportFileDialog();
}

int MainWindow::Ask(QString const& title, QString const& question, int buttons)
{
    // The hook replaces the dialog completely: title and buttons are dropped, and its answer is
    // not checked against the buttons offered.
    if (sAskHook)
        return sAskHook(question);
    DialogQuestion dialog(title, question, buttons, DialogQuestion::Yes, this);
    dialog.exec();
    return dialog.mResult;
}

// ---- Command line ----

void MainWindow::ParseArgs(QStringList const& args)
{
    // Arguments it does not know are skipped without a message. With "-replay-mouse", "a.rec",
    // "-disable-debug", the first takes the second as its file and moves i to 1, so the loop goes
    // on at the third.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "-replay-mouse") {
            if (i + 1 >= args.size()) {
                std::cerr << "-replay-mouse needs a recording file after it; ignored." << std::endl;
                break;
            }
            QString const file = args[++i];
            // The file name is captured by value, because the event can run after this loop has
            // ended.
            mpGLWidget->GetCore().Painter().AddFixedEvent([this, file] { StartMouseReplay(file); }, true);
        } else if (args[i] == "-disable-debug") {
            Dbg::GetInstance()->mDebugEnabled = false;
        }
    }
}

void MainWindow::StartMouseReplay(QString filename)
{
    // Connected before the replay starts, so that its end cannot be missed. The window then closes
    // the usual way, through closeEvent and CloseArtwork.
    connect(mpGLWidget, &GLWidget::ReplayMouseFinished, this, &QWidget::close);
    mpGLWidget->GetCore().Replay().ReplayMouse(filename);
}

// ---- Events ----

bool MainWindow::event(QEvent* event)
{
    // Qt sends Polish when a widget is about to be shown for the first time. The event still goes
    // on to the base class, which needs it.
    if (event->type() == QEvent::Polish)
        emit RefreshSplashScreen();
    return QMainWindow::event(event);
}

bool MainWindow::eventFilter(QObject* /*watched*/, QEvent* /*event*/)
{
    // False lets each event go on to the object it was meant for.
    return false;
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    mpCanvasKeys->KeyPress(event);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    mpCanvasKeys->KeyRelease(event);
}

void MainWindow::resizeEvent(QResizeEvent* /*event*/)
{
    // The work is queued as a painter event instead of being done inside the resize handler. A
    // resize that comes before the canvas exists is dropped.
    if (mpGLWidget)
        mpGLWidget->GetCore().Painter().AddQueuedEvent([this] { DeferredResize(); }, true);
}

void MainWindow::DeferredResize()
{
    Qt::WindowStates const state = windowState();
    bool const large = state.testFlag(Qt::WindowMaximized) || state.testFlag(Qt::WindowFullScreen);
    // Only the geometry of a normal window is stored. Storing a maximized or full-screen one would
    // lose the size to go back to; those two states are saved as flags in closeEvent.
    if (!large) {
        QSettings settings;
        settings.beginGroup("mainwindow");
        settings.setValue("geometry", saveGeometry());
    }
    Viewport* viewport = mpGLWidget->GetCore().Painter().GetViewport();
    // Without a viewport there is nothing to fit, but the geometry has been saved by then.
    if (!viewport)
        return;
    // The window has just left the maximized state, so the view is fitted to the smaller area
    // once. Clearing the flag keeps later resizes of the normal window from changing the user's
    // zoom.
    if (mWasMaximized && !state.testFlag(Qt::WindowMaximized)) {
        viewport->FitToWindow();
        mWasMaximized = false;
    }
    if (large) {
        // Also set for full screen, so leaving full screen fits the view just as leaving the
        // maximized state does.
        mWasMaximized = true;
        // A view shown below full size is fitted to the larger window; at a scale of 1 or more it
        // keeps its zoom.
        if (viewport->mScale < 1.0f)
            viewport->FitToWindow();
    }
}

// Runs twice for one closing. The first pass refuses the event and starts CloseArtwork; if that
// calls ConfirmClose, a second close() arrives with the flag set and is accepted. If the callback
// is not called, the window stays open.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!mCloseConfirmed) {
        CloseArtwork([this] { ConfirmClose(); });
        // Right even when the callback has already run inside CloseArtwork: the nested close() had
        // an event of its own.
        event->ignore();
        return;
    }
    event->accept();
    QSettings settings;
    settings.beginGroup("mainwindow");
    // The version, 0, must equal the one given to restoreState in the constructor, or the saved
    // layout is rejected there. Raise both together when the docks change incompatibly.
    settings.setValue("windowState", saveState(0));
    settings.setValue("maximized", windowState().testFlag(Qt::WindowMaximized));
    settings.setValue("fullscreen", windowState().testFlag(Qt::WindowFullScreen));
    QMainWindow::closeEvent(event);
}

void MainWindow::ConfirmClose()
{
    // Set before close(), which runs closeEvent at once; the other way round the artwork would be
    // asked about again.
    mCloseConfirmed = true;
    close();
}

void MainWindow::showEvent(QShowEvent* /*event*/) {}

// ---- Command groups ----

void MainWindow::CreateNewArtwork()
{
    mpArtworkSizeCommands->CreateNewArtwork();
}

// The file commands also call this through their links, so it works only once createDialogs has
// made the size commands.
void MainWindow::SetupNewArtwork(int width, int height, int dpi, int safeBoundary)
{
    mpArtworkSizeCommands->SetupNewArtwork(width, height, dpi, safeBoundary);
}

void MainWindow::ResizeArtwork()
{
    mpArtworkSizeCommands->ResizeArtwork();
}

void MainWindow::ResizeArtwork(int width, int height, int safeBoundary)
{
    mpArtworkSizeCommands->ResizeArtwork(width, height, safeBoundary);
}

void MainWindow::HiresRender()
{
    mpRenderCommands->HiresRender();
}

void MainWindow::ExportToSvg()
{
    mpRenderCommands->ExportToSvg();
}

void MainWindow::ExportToSvg(QString const& filename)
{
    mpRenderCommands->ExportToSvg(filename);
}

// Drag events reach the window because the constructor turned setAcceptDrops on. This handler and
// the next two leave accepting or refusing to the file commands.
void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    mpFileCommands->DragEnter(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    mpFileCommands->DragMove(event);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    mpFileCommands->Drop(event);
}
