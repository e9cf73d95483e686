#pragma once

#include "common/qt/delayed_events.h"
#include "vantu/online/dialog_update_checker.h"

#include <QKeyEvent>

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class ArtworkDocument;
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
class FileCommands;
class GLWidget;
class PanelBrushPresets;
class PanelControls;
class PanelGradients;
class PanelLayers;
class QAction;
class QDockWidget;
class QFileDialog;
class QMenu;
class QMenuBar;
class RemoteData;

// The application's one top-level window: the canvas widget in the middle, the dock panels
// around it (tools, palette, brushes, layers), the dialogs, the menu bar and the command
// groups; the file commands (FileCommands) run the open document (ArtworkDocument).
//
// Built before the painting core exists; PainterCoreInitialized hands the core to the panels
// and dialogs. Every command that touches the artwork is posted into the canvas main loop
// (run at once when posted from inside a pass), so a close question, a save and an open
// complete in one pass when no dialog intervenes.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // The command line's two developer options: "-replay-mouse <file>" and "-disable-debug".
    void ParseArgs(QStringList const& args);

    // Sets the document's file name and rebuilds the title and the file dialogs' preselections.
    void UpdateWindowTitle(QString const& filename);
    QString const& GetFileName() const;
    // A new artwork of width × height plus the margin on every side; falls back to the
    // default size (or ends the application) when memory runs out.
    void SetupNewArtwork(int width, int height, int dpi, int safeBoundary);

    GLWidget* GetGLWidget() const { return mpGLWidget; }
    PanelControls* GetPanelControls() const { return mpPanelControls; }
    PanelGradients* GetPanelGradients() const { return mpPanelGradients; }
    PanelLayers* GetPanelLayers() const { return mpPanelLayers; }
    std::vector<QDockWidget*> const& GetDocks() const { return mDocks; }
    FileCommands& GetFileCommands() const { return *mpFileCommands; }
    // The file dialogs, made on their first use.
    QFileDialog* GetOpenFileDialog();
    QFileDialog* GetSaveAsFileDialog();
    QFileDialog* GetExportSvgFileDialog();
    QFileDialog* GetExportCanvasFileDialog();
    QFileDialog* GetExportLayerFileDialog();
    QFileDialog* GetImportFileDialog();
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

signals:
    void RefreshSplashScreen();

public slots:
    void PainterCoreInitialized();
    void PainterArtworkInitialized();
    void StartPeriodicUpdate();
    void SplashScreenOnClose();
    void OnMenuShow();
    void OnMenuHide();

    // The file commands (file_commands.cpp).
    void CloseArtwork(std::function<void()> fOnClosed);
    void OpenArtwork(QString filename = QString());
    void SaveFileAs(std::function<void()> fOnSaved = {});
    void SaveFile(std::function<void()> fOnSaved = {});
    void SaveFile(QString filename, std::function<void()> fOnSaved = {});

    // New artwork and image size (main_window_commands.cpp).
    void CreateNewArtwork();
    void DialogNewArtworkAccepted();
    void ResizeArtwork();
    void DialogResizeArtworkAccepted();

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
    // Drops go to the file commands.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createDockWindows();
    // Deletes what the window owns outside its widget tree (the constructor's failure path too).
    void DeleteOwnedObjects();
    void createDialogs();
    // The document and its commands, built as soon as the painting core exists.
    void CreateFileCommands();
    // The title of the document's name, saved mark and size.
    void ShowTitle();
    void createMenu();
    QAction* AddMenuItem(QMenu* menu, QString const& text, QList<QKeySequence> const& shortcuts);

    void OnCurrentLayerChanged(int position);
    void OnShowSafeBoundaryChanged(bool shown);

    // Posts a command's deferred body into the canvas loop (at once inside a pass).
    void PostProcess(void (MainWindow::*process)());
    void DialogNewArtworkAccepted_Process();
    void DialogResizeArtworkAccepted_Process();
    // One attempt of a resize: false when it failed, after which the artwork holds its
    // layers intact at their last good size; ArtworkSizeRefused when refused before
    // anything changed.
    bool TryResizeArtwork(int width, int height, int safeBoundary, bool autoSave);

    int Ask(QString const& title, QString const& question, int buttons);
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
    std::unique_ptr<ArtworkDocument> mpDocument;
    std::unique_ptr<FileCommands> mpFileCommands;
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
    bool mWasMaximized = false;
    QMenuBar* mpMenuBar = nullptr;
    DelayedEvent mUpdatePopupEvent;
};
