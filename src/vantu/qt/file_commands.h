#pragma once

// The window's file commands: open, save, save as, close, import, export, the clipboard,
// drops, the file dialogs and the offer of the auto-save copy after a crash.

#include "vantu/qt/window_commands.h"

#include "common/qt/qt_widget_helpers.h"

#include <QString>

#include <functional>
#include <memory>

class Image;
class QByteArray;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QWidget;
class RemoteData;

// What the application object needs of the window: opening an artwork file. An empty name
// asks for the open-file dialog.
class ArtworkOpener
{
public:
    virtual ~ArtworkOpener() = default;
    virtual void OpenArtwork(QString filename) = 0;
};

// What the file commands need beyond the window's common context.
struct FileCommandsLinks
{
    // Fetches what a drop names on the web.
    RemoteData* remoteData;
    // A new artwork of width × height plus the margin on every side.
    std::function<void(int width, int height, int dpi, int safeBoundary)> setupNewArtwork;
    // A downloaded drop that is a brush preset joins the presets: true when it was one.
    std::function<bool(QString const& address, QByteArray const& bytes)> importPreset;
    // The SVG export's file dialog was accepted.
    std::function<void()> svgFileChosen;
};

// Every command that touches the artwork is posted into the canvas main loop (run at once
// when posted from inside a pass), so a close question, a save and an open complete in one
// pass when no dialog intervenes.
class FileCommands : public ArtworkOpener
{
public:
    // Decides at once whether an auto-save copy is on disk, before anything can open, and
    // posts its offer ahead of any open posted later.
    FileCommands(WindowCommandContext context, FileCommandsLinks links);
    ~FileCommands() override;
    FileCommands(FileCommands const&) = delete;
    FileCommands& operator=(FileCommands const&) = delete;

    // Asks to save first when closing would lose anything.
    void OpenArtwork(QString filename = QString()) override;
    // The file named on the command line: opened as OpenArtwork does, and a refusal is also
    // written to the standard error stream.
    void OpenCommandLineFile(QString const& filename);
    // Runs fOnClosed once nothing unsaved is left, or the user chose to lose it; a Cancel, or
    // a save that fails, runs nothing.
    void CloseArtwork(std::function<void()> fOnClosed);
    // Into the current file when it keeps everything, else through the save dialog.
    void SaveFile(std::function<void()> fOnSaved = {});
    void SaveFile(QString filename, std::function<void()> fOnSaved = {});
    void SaveFileAs(std::function<void()> fOnSaved = {});

    // The current bitmap layer's artwork area, as a picture and as PNG.
    void CopyToClipboard();
    // How long an open reads before its processing box shows (ms; 0: at once, negative:
    // never; a second unless a test changes it), and the file size from which it shows at once.
    static int sOpenBoxDelayMs;
    static qint64 sOpenBoxFileBytes;

    // A picture on the clipboard is placed as a new layer.
    void PasteFromClipboard();
    // A drag is taken while no open is pending: from the request of an open to its end, before
    // its box shows as while it is up, nothing is dropped on an artwork the user has not seen.
    void DragEnter(QDragEnterEvent* event);
    void DragMove(QDragMoveEvent* event);
    // Artwork and PSD files open, pictures are placed, web pictures are fetched (a brush
    // preset among them joins the presets); refused while an open is pending.
    void Drop(QDropEvent* event);

    // The file dialogs are made on their first use.
    QFileDialog* GetOpenFileDialog() { return FileDialog(mpOpenFileDialog); }
    QFileDialog* GetSaveAsFileDialog() { return FileDialog(mpSaveAsFileDialog); }
    QFileDialog* GetExportSvgFileDialog() { return FileDialog(mpExportSvgFileDialog); }
    QFileDialog* GetExportCanvasFileDialog() { return FileDialog(mpExportCanvasFileDialog); }
    QFileDialog* GetExportLayerFileDialog() { return FileDialog(mpExportLayerFileDialog); }
    QFileDialog* GetImportFileDialog() { return FileDialog(mpImportFileDialog); }
    // The file names the save dialogs propose for the document's file name.
    void SelectProposedFileNames();

private:
    // The six file dialogs take a good share of the start-up and none is needed before the
    // user asks for one: all six are made together on the first use of any.
    void CreateFileDialogs();
    QFileDialog* FileDialog(QFileDialog* const& dialog)
    {
        if (!dialog)
            CreateFileDialogs();
        return dialog;
    }
    void RestoreFileDialogsDirectory();
    // The folder of path becomes the file dialogs' folder, here and at the next start.
    void StoreFileDialogsDirectory(QString const& path);
    // The first file the dialog chose becomes the folder of the file dialogs; empty when
    // it chose none.
    QString TakeChosenFile(QFileDialog* dialog);
    // The dialog's accepted signal posts body into the canvas loop.
    void PostOnAccepted(QFileDialog* dialog, void (FileCommands::*body)());

    void SaveFileAsDialogAccepted();
    // Posts the save; inPlace: Save back into the document's file, which the write may refuse.
    void PostSave(QString const& filename, std::function<void()> const& fOnSaved, bool inPlace);
    void SaveFile_Process(QString const& filename, std::function<void()> const& fOnSaved, bool inPlace);
    // storeFolder false: the file dialogs keep their folder (the recovery opens a copy in a
    // folder of the program's own, where no user file belongs). toStandardError: a refusal
    // is written there too.
    void OpenArtworkFile(QString const& filename, bool storeFolder, bool toStandardError = false);
    void OpenDialogAccepted();
    // Runs OpenArtwork_Process once the pass is over; the open is pending from now on.
    void PostOpen(QString const& filename, bool storeFolder, bool toStandardError, SharedBusy const& busy);
    // Outside every pass: the file is read on a worker while the window stays drawn, under a
    // box when that takes a while; busy is let go once a pass has drawn what the open left.
    void OpenArtwork_Process(QString const& filename, bool storeFolder, bool toStandardError,
                             SharedBusy const& busy);
    void CloseArtwork_Process(std::function<void()> const& fOnClosed);
    // Offers the auto-save copy a crash left behind; once, and only when the copy was there
    // before the window was built: a copy this run wrote (a PSD opened from the command line)
    // is no sign of a crash.
    void OfferAutoSaveRecovery();

    void ImportChosenFile();
    void ExportCanvasToChosenFile();
    void ExportCurrentLayerToChosenFile();
    // Writes the artwork area of the image (the canvas, or a layer: null for none) to the
    // file; a failure is told and leaves any previous file whole.
    void ExportImage(QString const& filename, Image const* image);

    WindowCommandContext mContext;
    FileCommandsLinks mLinks;
    QFileDialog* mpExportCanvasFileDialog = nullptr;
    QFileDialog* mpExportLayerFileDialog = nullptr;
    QFileDialog* mpOpenFileDialog = nullptr;
    QFileDialog* mpImportFileDialog = nullptr;
    QFileDialog* mpSaveAsFileDialog = nullptr;
    QFileDialog* mpExportSvgFileDialog = nullptr;
    std::function<void()> mfOnSaved;
    bool mAutoSaveRecoveryOffered = false;
    // Whether an auto-save copy was on disk when the window was built, before anything opened.
    bool mAutoSaveFoundAtStart = false;
    // The opens posted or running: while any is, drops are refused.
    int mOpensPending = 0;
};
