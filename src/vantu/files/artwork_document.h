#pragma once

// The open document of a window: its readers and writers, its file name and its saved marks.
// The saved marks live in the painting core (a new artwork sets them there too); outside the
// core only this class writes them.

#include "vantu/files/document_file.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ArtworkFile;
class PainterQtInterface;
class PluginPhotoshop;
class PsdFile;

// What a document command tells its caller: whether it did what was asked, and the text for
// the user (empty when there is nothing to tell).
struct DocumentResult
{
    bool ok = true;
    QString message;
};

// A save: not done (ok false) with no message when the file would have left out what the artwork
// holds, and the caller asks for another name.
struct SaveResult : DocumentResult
{
    bool needsName = false;
};

struct OpenResult
{
    enum Enum
    {
        // Nothing changed: the file is missing or was refused before the artwork was touched.
        REFUSED = 0,
        OPENED = 1,
        // The new artwork holds what the loader made before it failed.
        LOADER_FAILED = 2,
        // A failure after the artwork had been replaced: the caller makes a fresh one.
        REPLACED = 3,
        // The user stopped the read: nothing changed, and there is nothing to tell.
        CANCELLED = 4,
    };
};

// Opened (ok) with a message: the file opened, and the message says what of it could not be
// kept as it was (shown once, as information).
struct OpenDocumentResult : DocumentResult
{
    OpenResult::Enum outcome = OpenResult::OPENED;
    // The kind of the file read (set once it was read and checked).
    DocumentKind::Enum kind = DocumentKind::ARTWORK;
    // Opened: what of the file the artwork does not hold (SourceLoss bits).
    unsigned lost = 0;
};

// How an open has its file read (read and checked, the artwork untouched): runs read with a
// progress report for the layers decoded, on any thread, and returns once read has ended,
// throwing what it threw.
using DocumentReader = std::function<void(std::function<void(DecodeProgress const&)> const& read)>;

// Every call runs on the canvas main loop's thread, inside a pass or with the core idle: the
// readers and writers wait for the stroke re-render thread themselves.
class ArtworkDocument
{
public:
    explicit ArtworkDocument(PainterQtInterface* painter);
    ~ArtworkDocument();
    ArtworkDocument(ArtworkDocument const&) = delete;
    ArtworkDocument& operator=(ArtworkDocument const&) = delete;

    // Writes the artwork into path, the writer chosen by its suffix, with what it carries from
    // the file it came from (its colour profile, where the file's colour mode takes it); on
    // failure the previous file stays whole, the marks and the name stay as they were, and the
    // message tells why. A file that keeps everything the artwork holds becomes the document's
    // file; one that does not (a flat picture of a layered artwork, a file without the artwork's
    // colour profile) is a copy, and the name stays; only the former leaves the artwork with
    // nothing to lose.
    SaveResult Save(QString const& path);
    // Save back into the document's file (CanSaveInPlace), as Save, unless the write, decided as
    // it runs, would leave out the artwork's colour profile (colour painted on a grey file with a
    // grey profile): then nothing is written, the file counts as the artwork's source from here
    // on (SourceLoss::RESOURCES), and the result needs a name.
    SaveResult SaveInPlace();
    // Checks the file, reads and checks everything in it, and only then sets up the new
    // artwork at the file's size and applies the document. beforePsdRead, when given, runs
    // for an existing PSD file before anything of it is read, while the current artwork is
    // still whole. reader, when given, reads the file (on a worker, say); else it is read on
    // this thread. Opened: the file becomes the document's, saved; when the artwork does not
    // hold everything the file does, the file is only its source, never saved into unasked
    // (GetSourceLoss). A loader failure leaves
    // what it made untitled and unsaved, so that a Save can never overwrite the intact
    // original with it. stop, when requested before the file has been read whole, ends the
    // open as CANCELLED, the artwork untouched.
    OpenDocumentResult Open(QString const& path, std::function<void()> const& beforePsdRead = {},
                            DocumentReader const& reader = {}, DecodeStop const* stop = nullptr);
    // Whether closing loses anything: ok when not (no change since the artwork was opened, or
    // saved into a file that keeps it all); else the message is the question to ask (whether
    // to save first).
    DocumentResult Close() const;

    // Whether Save may go back into the current file without asking for a name: never into a
    // file the artwork holds less than. Whether the write can carry the colour profile is told
    // by SaveInPlace, as it writes.
    bool CanSaveInPlace() const;
    QString const& GetFileName() const { return mFileName; }
    // What the open of the document's file could not keep of it (SourceLoss bits): NONE
    // without a file, and once the artwork was saved into one that keeps it all.
    unsigned GetSourceLoss() const { return mSourceLoss; }
    // The name of a file that holds everything the artwork does.
    void SetFileName(QString const& name);
    // What the artwork carries from its file into every save: its colour profile (and whether
    // the file was grey) and a PNG's chunks.
    DocumentCarry const& GetCarry() const { return mCarry; }
    // The first change after a save: unsaved, and no longer kept whole by the file.
    void MarkChanged();
    // A fresh artwork: untitled, nothing in it to lose, and no file's resources, colour profile
    // or chunks for its saves.
    void MarkNew();
    // Untitled and unsaved: the artwork came from a file the user must not save into.
    void ForgetFile();
    // Runs whenever the window title must follow the document: its name was set (the same
    // one again included), or a saved document got its first change. A save into a copy
    // leaves the title as it was: it still names the document's own file.
    void SetOnTitleChanged(std::function<void()> onTitleChanged);

    // The image editor's exchange lives only in a window: it keeps a presence file and
    // watches its folder. Null until started.
    void StartExchange();
    PluginPhotoshop* GetExchange() const { return mpExchange.get(); }

private:
    // The open's steps; what to tell goes into result.
    OpenResult::Enum OpenDocument(QString const& path, std::function<void()> const& beforePsdRead,
                                  DocumentReader const& reader, DecodeStop const* stop,
                                  OpenDocumentResult* result);
    SaveResult Write(QString const& path, bool inPlace);
    void SetMarks(bool saved, bool keptWhole);
    void SetFile(QString const& name, unsigned lost);
    void TitleChanged();

    PainterQtInterface* mpPainter;
    std::unique_ptr<ArtworkFile> mpArtworkFile;
    std::unique_ptr<PsdFile> mpPsdFile;
    std::unique_ptr<PluginPhotoshop> mpExchange;
    QString mFileName;
    unsigned mSourceLoss = 0;
    DocumentCarry mCarry;
    std::function<void()> mOnTitleChanged;
};
