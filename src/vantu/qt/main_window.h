#pragma once

#include "common/qt/delayed_events.h"
#include "vantu/online/dialog_update_checker.h"

#include "vantu/qt/app/artwork_opener.h"
#include "vantu/qt/window_commands.h"
#include <QKeyEvent>

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class Action;
class ArtworkFile;
class ArtworkSizeCommands;
class CanvasKeys;
class DialogAbout;
class DialogEffectBlur;
class DialogEffectGlow;
class DialogFeedback;
class DialogPreferences;
class DialogPublish;
class DialogPublishPreferences;
class GLWidget;
class Image;
class PanelBrushPresets;
class PanelControls;
class PanelGradients;
class PanelLayers;
class PluginPhotoshop;
class PsdFile;
class QAction;
class QDockWidget;
class QFileDialog;
class QMenu;
class QMenuBar;
class RemoteData;
class RenderCommands;

// The application's one top-level window: the canvas widget in the middle, the dock panels
// around it, the dialogs, the menu bar and the file commands (save, open, close). The
// artwork-size commands, the renders and the canvas keys are command groups it owns.
//
// Built before the painting core exists; PainterCoreInitialized hands the core to the panels
// and dialogs. Every command that touches the artwork is posted into the canvas main loop
// (run at once when posted from inside a pass), so a close question, a save and an open
// complete in one pass when no dialog intervenes.
//
// The layers panel is not part of this window yet: its dock stands in its place ("Layers")
// and every use of its panel pointer checks for null.
class MainWindow : public QMainWindow, public ArtworkOpener
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // The command line's two developer options: "-replay-mouse <file>" and "-disable-debug".
    void ParseArgs(QStringList const& args);

    // Sets the current file name and rebuilds the title and the file dialogs' preselections.
    void UpdateWindowTitle(QString const& filename);
    QString const& GetFileName() const { return mFileName; }
    bool KeepsAllArtworkData(QString const& suffix);

    GLWidget* GetGLWidget() const { return mpGLWidget; }
    PanelControls* GetPanelControls() const { return mpPanelControls; }
    PanelGradients* GetPanelGradients() const { return mpPanelGradients; }
    PanelLayers* GetPanelLayers() const { return mpPanelLayers; }
    std::vector<QDockWidget*> const& GetDocks() const { return mDocks; }
    // The file dialogs are made on their first use (see createFileDialogs).
    QFileDialog* GetOpenFileDialog() { return FileDialog(mpOpenFileDialog); }
    QFileDialog* GetSaveAsFileDialog() { return FileDialog(mpSaveAsFileDialog); }
    QFileDialog* GetExportSvgFileDialog() { return FileDialog(mpExportSvgFileDialog); }
    QFileDialog* GetExportCanvasFileDialog() { return FileDialog(mpExportCanvasFileDialog); }
    QFileDialog* GetExportLayerFileDialog() { return FileDialog(mpExportLayerFileDialog); }
    QFileDialog* GetImportFileDialog() { return FileDialog(mpImportFileDialog); }
    QMenuBar* GetMenuBar() const { return mpMenuBar; }
    QMenu* GetMenuHelp() const { return mpMenuHelp; }
    QAction* GetActionUpdate() const { return mpActionUpdate; }
    QAction* GetActionShowLayer() const { return mpActionShowLayer; }
    QAction* GetActionTileLayer() const { return mpActionTileLayer; }
    QAction* GetActionSafeBoundary() const { return mpActionSafeBoundary; }
    QAction* GetActionFullscreen() const { return mpActionFullscreen; }
    std::vector<QAction*> const& GetEditorToolActions() const { return mEditorToolActions; }
    DialogUpdateChecker* GetDialogUpdateChecker() const { return mpDialogUpdateChecker; }

    RemoteData* GetRemoteData() const { return mpRemoteData; }

    // The command groups; the commands others give the window go to them.
    ArtworkSizeCommands& GetArtworkSizeCommands() const { return *mpArtworkSizeCommands; }
    RenderCommands& GetRenderCommands() const { return *mpRenderCommands; }
    void SetupNewArtwork(int width, int height, int dpi, int safeBoundary);
    void ResizeArtwork(int width, int height, int safeBoundary);
    void ExportToSvg(QString const& filename);

    // Tests only: replaces the close and recovery questions (returns a DialogQuestion::Button,
    // 0 for a box closed without an answer).
    static std::function<int(QString const& question)> sAskHook;

    // Offers the auto-save copy a crash left behind; once, in the first pass after the
    // hand-over, and only when the copy was there before this window was built: a copy this
    // run wrote (a PSD opened from the command line) is no sign of a crash.
    void OfferAutoSaveRecovery();

signals:
    void RefreshSplashScreen();

public slots:
    void PainterCoreInitialized();
    void PainterArtworkInitialized();
    void StartPeriodicUpdate();
    void SplashScreenOnClose();
    void OnMenuShow();
    void OnMenuHide();

    void CloseArtwork(std::function<void()> fOnClosed);
    void OpenArtwork(QString filename = QString()) override;
    void OpenDialogAccepted();

    // New artwork and image size (the artwork-size group).
    void CreateNewArtwork();
    void ResizeArtwork();
    // Clipboard, import and export (main_window_commands.cpp).
    void CopyToClipboard();
    void PasteFromClipboard();
    void ImportFile();
    void ExportCanvas();
    void ExportCurrentLayer();

    void SaveFileAs(std::function<void()> fOnSaved = {});
    void SaveFile(std::function<void()> fOnSaved = {});
    void SaveFile(QString filename, std::function<void()> fOnSaved = {});

    // View and window commands (main_window_view.cpp).
    void ToggleFullscreen();
    void TurnDotsOnOff();
    void TurnCursorOnOff();
    void OpenHelp();
    void ShowBrushesFolder();
    void StayOnTop();
    void ShowMenuBars();
    void OnLayersCountChanged();

    // Layer and effect commands (main_window_layer.cpp).
    void EffectGlow();
    void EffectBlur();
    void ConvertLayerToBitmap();
    void SetTiling();
    void SwitchSafeBoundary();
    void SwitchFillPolygons();

    // HiRes render and SVG export (the render group).
    void HiresRender();
    void ExportToSvg();

    // The update checker found a newer version (main_window_menus.cpp).
    void OnGotUpdate(DialogUpdateCheckerMode::Enum mode);

protected slots:
    void SaveFileAsDialogAccepted();

private slots:
    // Developer aids, reached only by name: internal images into the working directory.
    void DebugSaveCurrentLayer();
    void DebugSaveCanvas();
    void DebugSaveViewport();
    void DebugSaveImageOneFrame();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Drops (main_window_drops.cpp).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createDockWindows();
    // Deletes what the window owns outside its widget tree (the constructor's failure path too).
    void DeleteOwnedObjects();
    void createDialogs();
    // The six file dialogs take a good share of the start-up and none is needed before the
    // user asks for one: all six are made together on the first use of any.
    void createFileDialogs();
    QFileDialog* FileDialog(QFileDialog* const& dialog)
    {
        if (!dialog)
            createFileDialogs();
        return dialog;
    }
    // The file names the save dialogs propose for the current file name.
    void SelectProposedFileNames();
    void createMenu();
    void RestoreFileDialogsDirectory();
    // The folder of path becomes the file dialogs' folder, here and at the next start.
    void StoreFileDialogsDirectory(QString const& path);
    QAction* AddMenuItem(QMenu* menu, QString const& text, QList<QKeySequence> const& shortcuts);

    void OnPainterActionAdded(Action* action);
    void OnCurrentLayerChanged(int position);
    void OnShowSafeBoundaryChanged(bool shown);

    // Posts a command's deferred body into the canvas loop (at once inside a pass).
    void PostProcess(void (MainWindow::*process)());
    void ImportFile_Process();
    void ExportCanvas_Process();
    void ExportCurrentLayer_Process();
    // The first file the dialog chose becomes the folder of the file dialogs; empty when
    // it chose none.
    QString TakeChosenFile(QFileDialog* dialog);
    // Writes the artwork area of the image (the canvas, or a layer: null for none) to the
    // file; a failure is told and leaves any previous file whole.
    void ExportImage(QString const& filename, Image const* image);

    void SaveFile_Process(QString filename, std::function<void()> fOnSaved);
    // storeFolder false: the file dialogs keep their folder (the recovery opens a copy in a
    // folder of the program's own, where no user file belongs).
    void OpenArtworkFile(QString filename, bool storeFolder);
    void OpenArtwork_Process(QString filename, bool storeFolder = true);
    int Ask(QString const& title, QString const& question, int buttons);
    void CloseArtwork_Process(std::function<void()> fOnClosed);
    void DeferredResize();
    void ConfirmClose();
    void StartMouseReplay(QString filename);
    void OpenBrushLibraryPage();
    void ShowUpdatePopup(DialogUpdateCheckerMode::Enum mode);
    // What the command groups reach of the window.
    WindowCommandContext CommandContext();

    GLWidget* mpGLWidget = nullptr;
    PanelControls* mpPanelControls = nullptr;
    // Null until the layers panel joins the window.
    PanelLayers* mpPanelLayers = nullptr;
    PanelGradients* mpPanelGradients = nullptr;
    PanelBrushPresets* mpPanelBrushPresets = nullptr;
    DialogAbout* mpDialogAbout = nullptr;
    DialogPublish* mpDialogPublish = nullptr;
    DialogPublishPreferences* mpDialogPublishPreferences = nullptr;
    DialogEffectGlow* mpDialogEffectGlow = nullptr;
    DialogEffectBlur* mpDialogEffectBlur = nullptr;
    DialogUpdateChecker* mpDialogUpdateChecker = nullptr;
    DialogFeedback* mpDialogFeedback = nullptr;
    DialogPreferences* mpDialogPreferences = nullptr;
    QFileDialog* mpExportCanvasFileDialog = nullptr;
    QFileDialog* mpExportLayerFileDialog = nullptr;
    QFileDialog* mpOpenFileDialog = nullptr;
    QFileDialog* mpImportFileDialog = nullptr;
    QFileDialog* mpSaveAsFileDialog = nullptr;
    QFileDialog* mpExportSvgFileDialog = nullptr;
    std::function<void()> mfOnSaved;
    ArtworkFile* mpArtworkFile = nullptr;
    PsdFile* mpPsdFile = nullptr;
    PluginPhotoshop* mpPluginPhotoshop = nullptr;
    QString mFileName;
    RemoteData* mpRemoteData = nullptr;
    QMenu* mpMenuHelp = nullptr;
    QAction* mpActionTileLayer = nullptr;
    QAction* mpActionShowLayer = nullptr;
    QAction* mpActionFullscreen = nullptr;
    QAction* mpActionUpdate = nullptr;
    QAction* mpActionSafeBoundary = nullptr;
    std::vector<QAction*> mEditorToolActions;
    std::vector<QDockWidget*> mDocks;
    bool mCloseConfirmed = false;
    bool mAutoSaveRecoveryOffered = false;
    // Whether an auto-save copy was on disk when the window was built, before anything opened.
    bool mAutoSaveFoundAtStart = false;
    bool mWasMaximized = false;
    QMenuBar* mpMenuBar = nullptr;
    DelayedEvent mUpdatePopupEvent;
    std::unique_ptr<ArtworkSizeCommands> mpArtworkSizeCommands;
    std::unique_ptr<RenderCommands> mpRenderCommands;
    std::unique_ptr<CanvasKeys> mpCanvasKeys;
};
