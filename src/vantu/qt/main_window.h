#pragma once

#include "common/qt/delayed_events.h"
#include "vantu/online/dialog_update_checker.h"

#include "vantu/qt/app/artwork_opener.h"
#include <QKeyEvent>

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class Action;
class ArtworkFile;
class DialogAbout;
class DialogEffectBlur;
class DialogEffectGlow;
class DialogExportSvg;
class DialogFeedback;
class DialogNewArtwork;
class DialogResizeArtwork;
class DialogPolygonFiller;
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

// The application's one top-level window: the canvas widget in the middle, the dock panels
// around it, the dialogs, the menu bar and the file commands (save, open, close).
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
    // A new artwork of width × height plus the margin on every side; falls back to the
    // default size (or ends the application) when memory runs out.
    void SetupNewArtwork(int width, int height, int dpi, int safeBoundary);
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
    DialogPolygonFiller* GetDialogPolygonFiller() const { return mpDialogPolygonFiller; }
    DialogExportSvg* GetDialogExportSvg() const { return mpDialogExportSvg; }
    DialogUpdateChecker* GetDialogUpdateChecker() const { return mpDialogUpdateChecker; }

    // Posts the SVG export of the current vector layer's stroke into that file.
    void ExportToSvg(QString const& filename);
    RemoteData* GetRemoteData() const { return mpRemoteData; }
    DialogNewArtwork* GetDialogNewArtwork() const { return mpDialogNewArtwork; }
    DialogResizeArtwork* GetDialogResizeArtwork() const { return mpDialogResizeArtwork; }
    // The artwork at width × height with that margin, its layers scaled; on failure back to
    // the previous size, then to the default size, then a critical error.
    void ResizeArtwork(int width, int height, int safeBoundary);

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

    // New artwork, image size, clipboard, import and export (main_window_commands.cpp).
    void CreateNewArtwork();
    void DialogNewArtworkAccepted();
    void ResizeArtwork();
    void DialogResizeArtworkAccepted();
    void CopyToClipboard();
    void PasteFromClipboard();
    void ImportFile();
    void ExportCanvas();
    void ExportCurrentLayer();

    void SaveFileAs(std::function<void()> fOnSaved = {});
    void SaveFile(std::function<void()> fOnSaved = {});
    void SaveFile(QString filename, std::function<void()> fOnSaved = {});

    // View and window commands, and the keys the canvas hands back (main_window_view.cpp).
    void ToggleFullscreen();
    void TurnDotsOnOff();
    void TurnCursorOnOff();
    void OpenHelp();
    void ShowBrushesFolder();
    void StayOnTop();
    void ShowMenuBars();
    void OnLayersCountChanged();
    void GetEventsPressFromGlWidget(QKeyEvent event);
    void GetEventsReleaseFromGlWidget(QKeyEvent event);

    // Layer and effect commands (main_window_layer.cpp).
    void EffectGlow();
    void EffectBlur();
    void ConvertLayerToBitmap();
    void SetTiling();
    void SwitchSafeBoundary();
    void SwitchFillPolygons();

    // HiRes render and SVG export (main_window_render.cpp).
    void HiresRender();
    void DialogPolygonFillerAccepted();
    void ExportToSvg();
    void DialogExportSvgAccepted();
    void ExportSvgFileDialogAccepted();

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
    void DialogNewArtworkAccepted_Process();
    void DialogResizeArtworkAccepted_Process();
    void ImportFile_Process();
    void ExportCanvas_Process();
    void ExportCurrentLayer_Process();
    // The first file the dialog chose becomes the folder of the file dialogs; empty when
    // it chose none.
    QString TakeChosenFile(QFileDialog* dialog);
    // Writes the artwork area of the image (the canvas, or a layer: null for none) to the
    // file; a failure is told and leaves any previous file whole.
    void ExportImage(QString const& filename, Image const* image);
    // One attempt of a resize: false when it failed, after which the artwork holds its
    // layers intact at their last good size; ArtworkSizeRefused when refused before
    // anything changed.
    bool TryResizeArtwork(int width, int height, int safeBoundary, bool autoSave);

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
    // The checks and question the HiRes render and the SVG export share; false: stop.
    bool CheckStrokeForPolygonFill(QString const& refusal, QString const& question, bool autoSave);
    void DialogPolygonFillerAccepted_Process();
    void ExportToSvg_Process(QString filename);
    // Fill-polygon parameters on at the given detail, the editor in PAINT mode.
    void SwitchOnPolygonFill(int detail);
    void StopRenderOnEscape();

    GLWidget* mpGLWidget = nullptr;
    PanelControls* mpPanelControls = nullptr;
    // Null until the layers panel joins the window.
    PanelLayers* mpPanelLayers = nullptr;
    PanelGradients* mpPanelGradients = nullptr;
    PanelBrushPresets* mpPanelBrushPresets = nullptr;
    DialogNewArtwork* mpDialogNewArtwork = nullptr;
    DialogResizeArtwork* mpDialogResizeArtwork = nullptr;
    DialogAbout* mpDialogAbout = nullptr;
    DialogPublish* mpDialogPublish = nullptr;
    DialogPublishPreferences* mpDialogPublishPreferences = nullptr;
    DialogEffectGlow* mpDialogEffectGlow = nullptr;
    DialogEffectBlur* mpDialogEffectBlur = nullptr;
    DialogUpdateChecker* mpDialogUpdateChecker = nullptr;
    DialogFeedback* mpDialogFeedback = nullptr;
    DialogPolygonFiller* mpDialogPolygonFiller = nullptr;
    DialogExportSvg* mpDialogExportSvg = nullptr;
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
};
