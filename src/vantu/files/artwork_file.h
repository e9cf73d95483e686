#pragma once

#include "vantu/files/decode_progress.h"

#include <QByteArray>
#include <QDateTime>
#include <QPixmap>
#include <QString>

#include <memory>

class BoundingBoxEditor;
class EditorPath;
class EditorPathPaintParams;
class PainterQtInterface;
class QDomElement;
class QImage;
struct ArtworkReading;

// The artwork file (".vpa"): a zip archive of "artwork.xml", one "layer%1.png" per layer
// (%1 its display position) and the "canvas.png" preview. Saving replaces the file
// atomically; opening is two steps, because the painting core must be set up at the file's
// size before layers can exist:
// 1. ReadArtworkCanvasInfo reads and checks everything (archive, description, strokes,
//    every layer picture decoded) without touching the artwork, and keeps what it read;
// 2. LoadArtwork, inside the new artwork's continuation, applies what step 1 kept (or reads
//    again when the file changed meanwhile).
// Failures: saving throws std::runtime_error with a fixed English message; reading returns
// false (GetLastError tells why) or throws std::runtime_error for a damaged stroke.
// Step 1 may run on any thread once TakeStrokeDefaults has run on the painter's: it then
// touches no painter object.
class ArtworkFile
{
public:
    explicit ArtworkFile(PainterQtInterface* painter);
    ~ArtworkFile();
    ArtworkFile(ArtworkFile const& other);
    ArtworkFile& operator=(ArtworkFile const& other);

    static QString GetExtension();

    // buffer: an ARGB32 image of the canvas's full size that the writer may overwrite.
    // profile: the artwork's colour profile (ICC), stored as it is; empty for none.
    void SaveArtwork(QString const& path, QImage* buffer, QByteArray const& profile = {});

    // progress: the layer pictures decoded; stop, when requested, ends the read with
    // DecodeCancelled.
    bool ReadArtworkCanvasInfo(QString const& path, int* width, int* height, int* layerCount,
                               int* safeBoundary, DecodeProgress const& progress = {},
                               DecodeStop const* stop = nullptr);
    bool LoadArtwork(QString const& path);
    // Why the last read returned false; empty when it did not.
    QString GetLastError() const { return mLastError; }
    // The colour profile the file read by the last ReadArtworkCanvasInfo holds; empty for none.
    QByteArray GetReadProfile() const;

    static QPixmap LoadArtworkPreview(QString const& path);
    // Reads the last entry of that name to its end (CRC checked); true when the archive
    // was walked without a zip error (the output stays as it was without such an entry).
    static bool OpenArtworkEntry(QString const& path, QString const& name, QByteArray& out);

    // The generative brush's settings now, which every stroke read from here on starts from
    // (the file's own replace them); without them a stroke starts from the brush's settings
    // at its reading. On the painter's thread.
    void TakeStrokeDefaults();
    // The stroke readers; null elements allowed. Throw std::runtime_error on a damaged
    // stroke.
    bool ReadEditorPathElement(EditorPath& path, QDomElement const& element);
    static bool ReadBoundingBoxEditorElement(BoundingBoxEditor& editor, QDomElement const& element);
    static QDomElement RequireChildElement(QDomElement const& parent, QString const& tag);

private:
    PainterQtInterface* mpPainter;
    QString mLastError;
    // What ReadArtworkCanvasInfo read, for the LoadArtwork of the same file.
    std::shared_ptr<ArtworkReading> mpReading;
    std::shared_ptr<EditorPathPaintParams const> mpStrokeDefaults;
};

// Shortest text that reads back as exactly the same float: the six-digit general form
// ("%g") where that is exact, else more digits. Locale-free.
std::string artwork_real_to_string(float value);
// A real as the file stores it; non-finite text, or text that is no number, gives def.
float artwork_string_to_real(QString const& text, float def);
