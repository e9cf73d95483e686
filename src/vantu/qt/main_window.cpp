#include "vantu/qt/main_window.h"

#include "common/qt/critical_error.h"
#include "common/qt/data_location.h"
#include "common/qt/dbg.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/settings.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/document_file.h"
#include "vantu/files/plugin_photoshop.h"
#include "vantu/files/psd_file.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/online/dialog_feedback.h"
#include "vantu/online/dialog_publish.h"
#include "vantu/online/dialog_publish_preferences.h"
#include "vantu/online/dialog_update_checker.h"
#include "vantu/online/remote_data.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/core_setup_helpers.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/dialogs/dialog_about.h"
#include "vantu/qt/dialogs/dialog_effect_blur.h"
#include "vantu/qt/dialogs/dialog_effect_glow.h"
#include "vantu/qt/dialogs/dialog_export_svg.h"
#include "vantu/qt/dialogs/dialog_new_artwork.h"
#include "vantu/qt/dialogs/dialog_polygon_filler.h"
#include "vantu/qt/dialogs/dialog_preferences.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/dialogs/dialog_resize_artwork.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/panels/panel_brush_presets.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/panels/panel_gradients.h"
#include "vantu/qt/panels/panel_layers.h"
#include "vantu/qt/panels/panel_question.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>

#include <chrono>
#include <iostream>

std::function<int(QString const& question)> MainWindow::sAskHook;

namespace {

char const SOURCE[] = "../src/vantu/qt/main_window";

QString pictures_folder()
{
    return GetPicturesLocation();
}

} // namespace

MainWindow::MainWindow()
{
    message_box_parent(this);
    // The panels' questions (removing a saved gradient …) come in the question dialog.
    set_panel_question_hook(
        [](QWidget* parent, QString const& title, QString const& text, int buttons, int defaultButton) {
            DialogQuestion question(title, text, buttons, defaultButton, parent);
            question.exec();
            return question.mResult;
        });
    try {
        SetupStepTimer timer("MainWindow", SOURCE);
        mpRemoteData = new RemoteData();
        timer.Line("1");
        createDockWindows();
        timer.Line("2");
        resize(1270, 690);
        timer.Line("3");

        mpGLWidget = new GLWidget(this);
        CanvasCore& core = mpGLWidget->GetCore();
        // Decided before anything can open, and offered ahead of any open posted later (the
        // command line's): opening a PSD writes a copy of its own over the one found here.
        mAutoSaveFoundAtStart = AutoSaver::GetInstance()->Exists();
        core.AddFixedEvent([this] { OfferAutoSaveRecovery(); }, true);
        core.SetGradientCallbacks(
            [this] { return static_cast<Gradient const*>(mpPanelGradients->GetGradient()); },
            [this](Gradient const& gradient) { mpPanelGradients->SetGradient(gradient); },
            [this](QColor const& color) { mpPanelGradients->SetBasicColor(color); });
        // A placed picture becomes a new current layer: the list selects it.
        core.Placing().SetOnPlaced([this] { mpPanelLayers->SelectCurrentLayer(); });
        connect(mpGLWidget, &GLWidget::PainterCoreInitialized, this, &MainWindow::PainterCoreInitialized);
        connect(mpGLWidget, &GLWidget::PainterArtworkInitialized, this,
                &MainWindow::PainterArtworkInitialized);
        connect(mpGLWidget, &GLWidget::DrawingBrushIconModeChanged, mpPanelControls,
                &PanelControls::DrawingBrushIconModeChanged);
        for (QWidget* panel :
             {static_cast<QWidget*>(mpPanelControls), static_cast<QWidget*>(mpPanelGradients),
              static_cast<QWidget*>(mpPanelBrushPresets), static_cast<QWidget*>(mpPanelLayers)})
            if (panel)
                connect(mpGLWidget, &GLWidget::DrawingBrushIconModeChanged, panel, &QWidget::setDisabled);
        connect(mpGLWidget, &GLWidget::FpsChanged, mpPanelControls, &PanelControls::PrintFrameRate);
        connect(mpGLWidget, &GLWidget::LayerChanged, mpPanelLayers, &PanelLayers::LayerChanged);
        connect(mpGLWidget, &GLWidget::MouseClicked, mpPanelLayers, &PanelLayers::SelectCurrentLayer);
        connect(mpGLWidget, &GLWidget::ScalableImagePlaced, mpPanelControls,
                &PanelControls::OnScalableImagePlacedOrCanceled);
        connect(mpGLWidget, &GLWidget::ScalableImageCanceled, mpPanelControls,
                &PanelControls::OnScalableImagePlacedOrCanceled);
        connect(mpGLWidget, &GLWidget::ScalableImageStarted, mpPanelControls,
                &PanelControls::OnScalableImageStarted);
        timer.Line("4");
        connect(mpPanelControls, &PanelControls::ParametersChanged, &core,
                [&core] { core.OnParametersChanged(); });
        connect(mpPanelGradients, &PanelGradients::ParametersChanged, &core,
                [&core] { core.OnParametersChanged(); });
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
        mpArtworkFile = new ArtworkFile(&core);
        timer.Line("6");
        mpPsdFile = new PsdFile(&core);
        mpPluginPhotoshop = new PluginPhotoshop(&core);
        // The layers panel's button does what the menu item does.
        connect(mpPanelLayers, &PanelLayers::ExportLayerToPhotoshop, mpPluginPhotoshop,
                &PluginPhotoshop::ExportToPhotoshop);
        timer.Restart();
        setCentralWidget(mpGLWidget);
        timer.Line("7");
        UpdateWindowTitle(QString());
        timer.Line("8");
        createDialogs();
        timer.Line("10");
        createMenu();
        timer.Line("11");
        mpDialogUpdateChecker->Check();
        timer.Restart();
        mpGLWidget->setFocus(Qt::OtherFocusReason);
        timer.Line("12");
        {
            QSettings settings;
            settings.beginGroup("mainwindow");
            restoreGeometry(settings.value("geometry").toByteArray());
            restoreState(settings.value("windowState").toByteArray(), 0);
            if (settings.value("maximized").toBool())
                setWindowState(windowState() | Qt::WindowMaximized);
            if (settings.value("fullscreen").toBool()) {
                setWindowState(windowState() | Qt::WindowFullScreen);
                if (mpActionFullscreen)
                    mpActionFullscreen->setChecked(true);
            }
        }
        timer.Line("13");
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

MainWindow::~MainWindow()
{
    DeleteOwnedObjects();
}

void MainWindow::DeleteOwnedObjects()
{
    // The painter goes with the canvas widget; a copy requested after this must not reach it.
    AutoSaver::GetInstance()->mpPainter = nullptr;
    delete mpRemoteData;
    mpRemoteData = nullptr;
    delete mpPluginPhotoshop;
    mpPluginPhotoshop = nullptr;
    delete mpPsdFile;
    mpPsdFile = nullptr;
    delete mpArtworkFile;
    mpArtworkFile = nullptr;
}

void MainWindow::createDockWindows()
{
    setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    struct Dock
    {
        char const* label;
        QString title;
        char const* objectName;
        Qt::DockWidgetArea area;
    };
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

void MainWindow::createDialogs()
{
    SetupStepTimer timer("createDialogs", SOURCE);
    CanvasCore* painter = &mpGLWidget->GetCore();
    mpDialogNewArtwork = new DialogNewArtwork(this);
    connect(mpDialogNewArtwork, &QDialog::accepted, this, &MainWindow::DialogNewArtworkAccepted);
    mpDialogResizeArtwork = new DialogResizeArtwork(this);
    connect(mpDialogResizeArtwork, &QDialog::accepted, this, &MainWindow::DialogResizeArtworkAccepted);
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
    mpDialogPolygonFiller = new DialogPolygonFiller(this);
    connect(mpDialogPolygonFiller, &QDialog::accepted, this, &MainWindow::DialogPolygonFillerAccepted);
    timer.Line("6c");
    mpDialogPreferences = new DialogPreferences(this);
    timer.Line("6d");
    mpDialogExportSvg = new DialogExportSvg(this);
    connect(mpDialogExportSvg, &QDialog::accepted, this, &MainWindow::DialogExportSvgAccepted);
    timer.Line("6e");
    mpDialogEffectBlur = new DialogEffectBlur(this);
    mpDialogEffectGlow = new DialogEffectGlow(this);
}

void MainWindow::createFileDialogs()
{
    // The lines keep the names they had when the dialogs were made with the others.
    SetupStepTimer timer("createDialogs", SOURCE);
    QString const pictures = pictures_folder();
    timer.Line("7");
    QString const artwork = ArtworkFile::GetExtension();
    QString const psd = "*." + PsdFile::GetExtension() + " ";
    auto make = [&](QString const& caption, QString const& filters, bool sheet, QString const& suffix,
                    QFileDialog::AcceptMode mode, QString const& selected) {
        auto* dialog = new QFileDialog(this, caption, pictures, filters);
        if (sheet) {
            dialog->setWindowModality(Qt::WindowModal);
            dialog->setParent(this, Qt::Sheet);
        }
        if (!suffix.isEmpty())
            dialog->setDefaultSuffix(suffix);
        dialog->setAcceptMode(mode);
        if (!selected.isEmpty())
            dialog->selectFile(selected);
        return dialog;
    };
    QString const images = tr("Image Files (*.png *.jpg *.bmp *.tif);;");
    mpExportCanvasFileDialog = make("Export", images, false, "png", QFileDialog::AcceptSave, QString());
    connect(mpExportCanvasFileDialog, &QFileDialog::accepted, this, &MainWindow::ExportCanvas);
    timer.Line("8");
    mpExportLayerFileDialog =
        make("Export selected layer", images, false, "png", QFileDialog::AcceptSave, QString());
    connect(mpExportLayerFileDialog, &QFileDialog::accepted, this, &MainWindow::ExportCurrentLayer);
    timer.Line("9");
    mpOpenFileDialog = make(
        "Open",
        tr("All supported formats (*.%1 %2*.png *.jpg *.bmp *.tif);;Vantu Zezuver Files (*.%1);;Image Files "
           "(%2*.png *.jpg *.bmp *.tif)")
            .arg(artwork, psd),
        true, artwork, QFileDialog::AcceptOpen, QString());
    connect(mpOpenFileDialog, &QFileDialog::accepted, this, &MainWindow::OpenDialogAccepted);
    timer.Line("10");
    mpImportFileDialog = make("Import", tr("Image Files (*.png *.jpg *.bmp *.tif)"), true, "png",
                              QFileDialog::AcceptOpen, QString());
    connect(mpImportFileDialog, &QFileDialog::accepted, this, &MainWindow::ImportFile);
    timer.Line("11");
    mpSaveAsFileDialog =
        make("Save as",
             tr("Vantu Zezuver Files (*.%1);;%2PNG Image (*.png);;JPEG Image (*.jpg);;BMP Image "
                "(*.bmp);;TIFF Image (*.tif)")
                 .arg(artwork, "Photoshop Image (*.psd);;"),
             true, QString(), QFileDialog::AcceptSave, "VantuArtwork." + artwork);
    connect(mpSaveAsFileDialog, &QFileDialog::accepted, this, &MainWindow::SaveFileAsDialogAccepted);
    timer.Line("12");
    mpExportSvgFileDialog = make("Export Layer to SVG", tr("Scalable Vector Graphics (*.svg)"), true,
                                 QString(), QFileDialog::AcceptSave, "VantuArtwork.svg");
    connect(mpExportSvgFileDialog, &QFileDialog::accepted, this, &MainWindow::ExportSvgFileDialogAccepted);
    timer.Line("12a");
    RestoreFileDialogsDirectory();
    SelectProposedFileNames();
    timer.Line("13");
}

void MainWindow::RestoreFileDialogsDirectory()
{
    QString const folder = QSettings().value("open_save_file_path", pictures_folder()).toString();
    for (QFileDialog* dialog : {mpExportLayerFileDialog, mpExportCanvasFileDialog, mpImportFileDialog,
                                mpOpenFileDialog, mpSaveAsFileDialog, mpExportSvgFileDialog})
        if (dialog)
            dialog->setDirectory(folder);
}

void MainWindow::StoreFileDialogsDirectory(QString const& path)
{
    QSettings().setValue("open_save_file_path", QFileInfo(path).absolutePath());
    RestoreFileDialogsDirectory();
}

// ---- Hand-over ----

void MainWindow::PainterCoreInitialized()
{
    SetupStepTimer timer("PainterCoreInitialized", SOURCE);
    CanvasCore* painter = &mpGLWidget->GetCore();
    painter->GetActions()->AddCallback([this](Action* action) { OnPainterActionAdded(action); });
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
    mpPanelBrushPresets->SetGradient(mpPanelGradients->GetGradient());
    mpPanelBrushPresets->SetIsBasicColorUsed([this] { return !mpPanelGradients->IsGradientUsed(); });
    timer.Line("5");
    mpDialogPolygonFiller->mpPainter = painter;
    mpDialogExportSvg->SetPainter(painter);
    timer.Restart();
    UpdateWindowTitle(QString());
    timer.Line("6");
    painter->GetLayerManager()->AddCurrentLayerCallback(
        [this](int position) { OnCurrentLayerChanged(position); }, true);
    timer.Line("7");
    mpDialogEffectBlur->mpPainter = painter;
    mpDialogEffectGlow->mpPainter = painter;
    mpDialogPreferences->SetPainter(painter);
    AutoSaver::GetInstance()->mpPainter = painter;
    painter->GetViewport()->AddOnShowSafeBoundaryChanged(
        [this](bool shown) { OnShowSafeBoundaryChanged(shown); }, true);
    connect(mpGLWidget, &GLWidget::EventPressFromGlWidgetChanged, this,
            &MainWindow::GetEventsPressFromGlWidget);
    connect(mpGLWidget, &GLWidget::EventReleaseFromGlWidgetChanged, this,
            &MainWindow::GetEventsReleaseFromGlWidget);
}

void MainWindow::PainterArtworkInitialized()
{
    auto const start = std::chrono::system_clock::now();
    mpPanelLayers->PainterArtworkInitialized();
    std::cout << "PainterArtworkInitialized()" << std::endl;
    float const seconds = static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now() - start)
                                                 .count()) /
                          1e9f;
    std::cout << SOURCE << ":PainterArtworkInitialized(): Timer t1 duration: " << static_cast<double>(seconds)
              << std::endl;
}

void MainWindow::OnPainterActionAdded(Action* /*action*/)
{
    CanvasCore& core = mpGLWidget->GetCore();
    bool const wasSaved = core.IsSaved();
    core.SetIsSaved(false);
    core.SetSavedInArtworkFormat(false);
    if (wasSaved)
        UpdateWindowTitle(mFileName);
}

void MainWindow::OnCurrentLayerChanged(int position)
{
    LayerManager* layers = mpGLWidget->GetCore().GetLayerManager();
    Layer* layer = layers ? layers->GetLayerAt(position) : nullptr;
    for (QAction* action : mEditorToolActions)
        action->setEnabled(layer && layer->GetType() == LayerType::VECTOR);
    if (auto* bitmap = dynamic_cast<LayerBitmap*>(layer))
        if (mpActionShowLayer)
            mpActionShowLayer->setChecked(
                bitmap->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue());
}

void MainWindow::OnShowSafeBoundaryChanged(bool shown)
{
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
    mFileName = filename;
    QString title = QString("%1 %2").arg(get_product_name()).arg(get_major_version());
    bool const saved = mpGLWidget ? mpGLWidget->GetCore().IsSaved() : false;
    if (!mFileName.isEmpty()) {
        title += " | " + QFileInfo(mFileName).fileName();
        if (!saved)
            title += "*";
    }
    SelectProposedFileNames();
    if (mpGLWidget && mpGLWidget->GetCore().IsPainterCoreInitialized()) {
        Canvas* canvas = mpGLWidget->GetCore().GetCanvas();
        title += QString(" | %1 x %2 pixels")
                     .arg(canvas->GetWidth() - 2 * canvas->mSafeBoundary)
                     .arg(canvas->GetHeight() - 2 * canvas->mSafeBoundary);
    }
    setWindowTitle(title);
}

void MainWindow::SelectProposedFileNames()
{
    if (mpSaveAsFileDialog) {
        QString const name = mFileName.isEmpty() ? "VantuArtwork." + ArtworkFile::GetExtension()
                                                 : QFileInfo(mFileName).fileName();
        // The filter first: selecting a filter in a save dialog rewrites the name's suffix to
        // the filter's, which would turn Shot.PNG into another file, Shot.png.
        QRegularExpression const match("\\(.*\\*\\." + QFileInfo(name).suffix().toLower() + ".*\\)");
        for (QString const& filter : mpSaveAsFileDialog->nameFilters())
            if (match.match(filter).hasMatch()) {
                mpSaveAsFileDialog->selectNameFilter(filter);
                break;
            }
        mpSaveAsFileDialog->selectFile(name);
    }
    // The artwork's name with the SVG suffix: accepting the proposal must never write over
    // the artwork file itself.
    if (mpExportSvgFileDialog)
        mpExportSvgFileDialog->selectFile(mFileName.isEmpty()
                                              ? QString("VantuArtwork.svg")
                                              : QFileInfo(mFileName).completeBaseName() + ".svg");
}

// ---- Saving ----

bool MainWindow::KeepsAllArtworkData(QString const& suffix)
{
    return keeps_all_artwork_data(&mpGLWidget->GetCore(), suffix);
}

void MainWindow::SaveFile(std::function<void()> fOnSaved)
{
    if (!mFileName.isEmpty() && KeepsAllArtworkData(document_suffix(mFileName))) {
        SaveFile(mFileName, fOnSaved);
        return;
    }
    mfOnSaved = fOnSaved;
    GetSaveAsFileDialog()->show();
}

void MainWindow::SaveFileAs(std::function<void()> fOnSaved)
{
    mfOnSaved = fOnSaved;
    GetSaveAsFileDialog()->show();
}

void MainWindow::SaveFileAsDialogAccepted()
{
    QStringList const files = GetSaveAsFileDialog()->selectedFiles();
    if (files.isEmpty())
        return;
    QString name = files.first();
    if (QFileInfo(name).suffix().isEmpty()) {
        QRegularExpressionMatch const match =
            QRegularExpression("\\(\\*\\.([^\\s\\)]+)").match(mpSaveAsFileDialog->selectedNameFilter());
        if (match.hasMatch())
            name += "." + match.captured(1);
    }
    StoreFileDialogsDirectory(name);
    SaveFile(name, mfOnSaved);
}

void MainWindow::SaveFile(QString filename, std::function<void()> fOnSaved)
{
    if (!mpGLWidget)
        return;
    mpGLWidget->GetCore().AddFixedEvent([this, filename, fOnSaved] { SaveFile_Process(filename, fOnSaved); },
                                        true);
}

void MainWindow::SaveFile_Process(QString filename, std::function<void()> fOnSaved)
{
    CanvasCore& core = mpGLWidget->GetCore();
    QString const message = save_document_reporting(&core, *mpArtworkFile, *mpPsdFile, filename);
    if (!message.isEmpty()) {
        show_critical_message(message);
        return;
    }
    QString const suffix = document_suffix(filename);
    core.SetIsSaved(true);
    if (document_kind(suffix) == DocumentKind::ARTWORK)
        core.SetSavedInArtworkFormat(true);
    if (KeepsAllArtworkData(suffix))
        UpdateWindowTitle(filename);
    if (fOnSaved)
        fOnSaved();
}

// ---- Opening and closing ----

void MainWindow::OpenArtwork(QString filename)
{
    OpenArtworkFile(filename, true);
}

void MainWindow::OpenArtworkFile(QString filename, bool storeFolder)
{
    CloseArtwork([this, filename, storeFolder] {
        if (filename.isEmpty()) {
            GetOpenFileDialog()->selectFile(QString());
            mpOpenFileDialog->show();
        } else if (mpGLWidget) {
            mpGLWidget->GetCore().AddFixedEvent(
                [this, filename, storeFolder] { OpenArtwork_Process(filename, storeFolder); }, true);
        }
    });
}

void MainWindow::OpenDialogAccepted()
{
    QStringList const files = GetOpenFileDialog()->selectedFiles();
    if (files.isEmpty() || !mpGLWidget)
        return;
    QString const filename = files.first();
    mpGLWidget->GetCore().AddFixedEvent([this, filename] { OpenArtwork_Process(filename); }, true);
}

void MainWindow::OpenArtwork_Process(QString filename, bool storeFolder)
{
    if (storeFolder)
        StoreFileDialogsDirectory(filename);
    CanvasCore& core = mpGLWidget->GetCore();
    QString message;
    DocumentKind::Enum kind = DocumentKind::ARTWORK;
    switch (open_document(&core, *mpArtworkFile, *mpPsdFile, filename, &message, &kind,
                          [] { AutoSaver::GetInstance()->Save(); })) {
        case OpenResult::REFUSED:
            // Refused before anything changed: the artwork stays as it was.
            show_critical_message(message);
            return;
        case OpenResult::OPENED:
            core.SetIsSaved(true);
            core.SetSavedInArtworkFormat(kind == DocumentKind::ARTWORK);
            UpdateWindowTitle(filename);
            return;
        case OpenResult::LOADER_FAILED:
            // What was loaded stays, but untitled and unsaved: a Save must not overwrite the
            // intact original with it.
            show_critical_message(message);
            core.SetIsSaved(false);
            core.SetSavedInArtworkFormat(false);
            UpdateWindowTitle(QString());
            return;
        case OpenResult::REPLACED: {
            show_critical_message(message);
            auto const size = get_default_canvas_size();
            SetupNewArtwork(size.first, size.second, 0, 0);
            return;
        }
    }
}

void MainWindow::CloseArtwork(std::function<void()> fOnClosed)
{
    if (!mpGLWidget)
        return;
    mpGLWidget->GetCore().AddFixedEvent([this, fOnClosed] { CloseArtwork_Process(fOnClosed); }, true);
}

void MainWindow::CloseArtwork_Process(std::function<void()> fOnClosed)
{
    CanvasCore& core = mpGLWidget->GetCore();
    LayerManager* layers = core.GetLayerManager();
    bool const oneBitmap = layers && layers->GetLayerCount() == 1 && layers->GetCurrentLayer() &&
                           layers->GetCurrentLayer()->GetType() == LayerType::BITMAP;
    QString question;
    if (!core.IsSaved())
        question = tr("Do you want to save changes?");
    else if (!oneBitmap && !core.IsSavedInArtworkFormat())
        question = tr("Do you want to save changes?\n\nNote: You should save it in .%1 format to keep all "
                      "artwork data.")
                       .arg(ArtworkFile::GetExtension());
    if (question.isEmpty()) {
        if (fOnClosed)
            fOnClosed();
        return;
    }
    int const answer =
        Ask("Vantu Zezuver", question, DialogQuestion::Yes | DialogQuestion::No | DialogQuestion::Cancel);
    if (answer == DialogQuestion::Yes)
        SaveFile(fOnClosed);
    else if (answer == DialogQuestion::No && fOnClosed)
        fOnClosed();
}

int MainWindow::Ask(QString const& title, QString const& question, int buttons)
{
    if (sAskHook)
        return sAskHook(question);
    DialogQuestion dialog(title, question, buttons, DialogQuestion::Yes, this);
    dialog.exec();
    return dialog.mResult;
}

// ---- Crash recovery ----

void MainWindow::OfferAutoSaveRecovery()
{
    if (mAutoSaveRecoveryOffered)
        return;
    mAutoSaveRecoveryOffered = true;
    AutoSaver* saver = AutoSaver::GetInstance();
    if (!mAutoSaveFoundAtStart || !saver->Exists())
        return;
    QString const question = tr("It seems that %1 crashed unexpectedly or another instance is running.\n\n"
                                "Would you like to open the last auto-saved artwork?")
                                 .arg(get_product_name());
    if (Ask(get_product_name(), question, DialogQuestion::Yes | DialogQuestion::No) != DialogQuestion::Yes)
        return;
    // Posted from inside this pass, the whole open runs before the flags below are set. The
    // copy comes back untitled and unsaved, and the file dialogs stay out of its folder, so
    // the user's Save never lands on the copy that the next clean quit removes.
    OpenArtworkFile(saver->GetFileName(), false);
    CanvasCore& core = mpGLWidget->GetCore();
    core.SetIsSaved(false);
    core.SetSavedInArtworkFormat(false);
    UpdateWindowTitle(QString());
}

// ---- Command line ----

void MainWindow::ParseArgs(QStringList const& args)
{
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "-replay-mouse") {
            if (i + 1 >= args.size()) {
                std::cerr << "-replay-mouse needs a recording file after it; ignored." << std::endl;
                break;
            }
            QString const file = args[++i];
            mpGLWidget->GetCore().AddFixedEvent([this, file] { StartMouseReplay(file); }, true);
        } else if (args[i] == "-disable-debug") {
            Dbg::GetInstance()->mDebugEnabled = false;
        }
    }
}

void MainWindow::StartMouseReplay(QString filename)
{
    connect(mpGLWidget, &GLWidget::ReplayMouseFinished, this, &QWidget::close);
    mpGLWidget->GetCore().Replay().ReplayMouse(filename);
}

// ---- Events ----

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Polish)
        emit RefreshSplashScreen();
    return QMainWindow::event(event);
}

bool MainWindow::eventFilter(QObject* /*watched*/, QEvent* /*event*/)
{
    return false;
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    mpGLWidget->HandleKeyPress(event);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    mpGLWidget->HandleKeyRelease(event);
}

void MainWindow::resizeEvent(QResizeEvent* /*event*/)
{
    if (mpGLWidget)
        mpGLWidget->GetCore().AddQueuedEvent([this] { DeferredResize(); }, true);
}

void MainWindow::DeferredResize()
{
    Qt::WindowStates const state = windowState();
    bool const large = state.testFlag(Qt::WindowMaximized) || state.testFlag(Qt::WindowFullScreen);
    if (!large) {
        QSettings settings;
        settings.beginGroup("mainwindow");
        settings.setValue("geometry", saveGeometry());
    }
    Viewport* viewport = mpGLWidget->GetCore().GetViewport();
    if (!viewport)
        return;
    if (mWasMaximized && !state.testFlag(Qt::WindowMaximized)) {
        viewport->FitToWindow();
        mWasMaximized = false;
    }
    if (large) {
        mWasMaximized = true;
        if (viewport->mScale < 1.0f)
            viewport->FitToWindow();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!mCloseConfirmed) {
        CloseArtwork([this] { ConfirmClose(); });
        event->ignore();
        return;
    }
    event->accept();
    QSettings settings;
    settings.beginGroup("mainwindow");
    settings.setValue("windowState", saveState(0));
    settings.setValue("maximized", windowState().testFlag(Qt::WindowMaximized));
    settings.setValue("fullscreen", windowState().testFlag(Qt::WindowFullScreen));
    QMainWindow::closeEvent(event);
}

void MainWindow::ConfirmClose()
{
    mCloseConfirmed = true;
    close();
}

void MainWindow::showEvent(QShowEvent* /*event*/) {}
