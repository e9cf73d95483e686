#pragma once

#include "common/qt/delayed_events.h"
#include "vantu/online/dialog_update_checker.h"

#include "vantu/qt/window_commands.h"
#include <QKeyEvent>

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class ArtworkDocument;
class ArtworkSizeCommands;
class BlockedCloseFilter;
class CanvasKeys;
class DialogAbout;
class DialogEffectBlur;
class DialogEffectGlow;
class DialogFeedback;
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
class RenderCommands;

// The application's one top-level window: the canvas widget in the middle, the dock panels
// around it (tools, palette, brushes, layers), the dialogs, the menu bar and the command
// groups it owns: the file commands (FileCommands, over the open ArtworkDocument), the
// artwork-size commands, the renders and the canvas keys.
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

    // New artwork and image size (the artwork-size group).
    void CreateNewArtwork();
    void ResizeArtwork();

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
    void dragMoveEvent(QDragMoveEvent* event) override;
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

    int Ask(QString const& title, QString const& question, int buttons);
    void DeferredResize();
    void ConfirmClose();
    void StartMouseReplay(QString filename);
    void OpenBrushLibraryPage();
    void ShowUpdatePopup(DialogUpdateCheckerMode::Enum mode);
    // What the command groups reach of the window.
    WindowCommandContext CommandContext();

    GLWidget* mpGLWidget = nullptr;
    PanelControls* mpPanelControls = nullptr;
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
    std::unique_ptr<ArtworkSizeCommands> mpArtworkSizeCommands;
    std::unique_ptr<RenderCommands> mpRenderCommands;
    std::unique_ptr<CanvasKeys> mpCanvasKeys;
    std::unique_ptr<BlockedCloseFilter> mpBlockedClose;
};
