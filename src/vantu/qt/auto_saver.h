#pragma once

#include "common/qt/singleton.h"

#include <QString>

class ArtworkDocument;
class PainterQtInterface;

// The auto-save copy: one artwork file in the per-user data folder ("AutoSave/AutoSave.vpa"),
// written just before an operation that might bring the program down (resize, PSD open, SVG
// export of a stroke). Finding it at start means the last run ended abnormally, or that
// another instance is running.
//
// Save is synchronous: it returns once the copy is committed, so a crash in the operation
// that follows finds it. It never reports: a failed copy leaves the previous one whole.
// Nothing is removed at destruction; the entry point calls Remove after a clean return of
// the event loop only, so a fatal error keeps the copy for the next start.
//
// GUI thread only.
class AutoSaver : public Singleton<AutoSaver>
{
public:
    AutoSaver() = default;
    ~AutoSaver() = default;
    AutoSaver(AutoSaver const&) = delete;
    AutoSaver& operator=(AutoSaver const&) = delete;

    QString GetFolder() const;
    QString GetFileName() const;
    bool Exists() const;

    // Writes the copy (a busy cursor shows meanwhile); does nothing without a painter.
    void Save();
    // Deletes the copy and what an interrupted write left beside it, then the folder and its
    // empty parents. Failures are ignored.
    void Remove();
    // Deletes only what copies killed before their commit left beside the copy (their
    // temporary files; those of a copy still being written by another instance stay).
    void RemoveLeftovers();

    // The canvas widget's painter interface, not owned: set by the main window's hand-over,
    // cleared by its destructor.
    PainterQtInterface* mpPainter = nullptr;
    // The window's document, whose colour profile the copy carries; null for none. Set and
    // cleared with the painter.
    ArtworkDocument const* mpDocument = nullptr;
};
