#pragma once

// Saving and opening a whole document by its file's suffix, without a window: the artwork
// file, a layered PSD file or a flat picture. ArtworkDocument runs them with their messages
// and the saved marks.

#include "vantu/files/colour_profile.h"
#include "vantu/files/decode_progress.h"
#include "vantu/files/png_picture.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ArtworkFile;
class Image;
class PainterQtInterface;
class PsdFile;
struct PsdDocument;

struct DocumentKind
{
    enum Enum
    {
        ARTWORK = 0,
        PSD = 1,
        PICTURE = 2,
    };
};

// The suffix after the file name's last dot, in lower case (empty without one).
QString document_suffix(QString const& path);
DocumentKind::Enum document_kind(QString const& suffix);

// Whether a file of that suffix keeps everything the artwork holds, so that Save may go
// silently back into it: the artwork file always; PSD when every layer is a bitmap layer and
// there is no safe boundary; PNG and TGA for one bitmap layer without a safe boundary.
bool keeps_all_artwork_data(PainterQtInterface* painter, QString const& suffix);

// What an artwork carries from the file it was opened from into every save, beside its layers
// (a PSD file's other resources go with its PsdFile).
struct DocumentCarry
{
    // The colour profile and whether the file was grey.
    ArtworkColour colour;
    // What a PNG file held beside its pixels (the colour and text chunks), written into PNG saves,
    // and the picture's size, which its EXIF and XMP describe.
    std::vector<PngChunk> pngChunks;
    int pngWidth = 0;
    int pngHeight = 0;
};

// What a save did with the artwork's colour profile.
struct SaveOutcome
{
    // Whether the file was written.
    bool written = true;
    // The file carries no profile though the artwork has one: its format or the colour mode
    // the picture is written in cannot take it.
    bool profileLeftOut = false;
};

// Writes the artwork into path, the writer chosen by the suffix, with what it carries (carry):
// the colour profile into the artwork file always, into a PSD or PNG file whose colour mode it
// fits (written grey where the artwork asks for grey and everything written is grey, decided
// here, once); the PNG chunks into PNG files. keepProfile: a save that would leave the profile
// out writes nothing (outcome not written). The previous file is replaced atomically: on any
// failure it stays as it was and no temporary file is left. Throws std::runtime_error (an empty
// message when the image library cannot write the picture format), std::bad_alloc, or the
// writers' own exceptions.
SaveOutcome save_document(PainterQtInterface* painter, ArtworkFile& artwork, PsdFile& psd,
                          QString const& path, DocumentCarry const& carry = {}, bool keepProfile = false);

// The artwork area of image (a canvas-sized image: the canvas or a layer) in the painter's
// save image, straight alpha, converted with rounding so that a reopen or paste gives back
// every pixel. A re-render pass drawing into an editable layer is waited for first, never
// stopped. The reference stays valid until the save image is next written. Throws
// std::bad_alloc.
QImage const& artwork_area_picture(PainterQtInterface* painter, Image const& image);
// The canvas's artwork area (the canvas less its safe boundary) as that picture, with the
// canvas resolution. Throws std::bad_alloc.
QImage flat_picture(PainterQtInterface* painter);
// That picture (flat_picture) encoded by the image library in format (a lower-case suffix;
// quality 99 for JPEG). Throws std::runtime_error("") when the format cannot be written.
QByteArray encode_flat_picture(QImage const& picture, QString const& format);

// The picture encoded in the format of the path's lower-case suffix (PNG without one) at
// the image library's default quality, with the density it holds, and written atomically:
// on any failure the previous file stays whole. Throws std::runtime_error with a short
// cause (the image library's or the file system's), std::bad_alloc.
void write_picture(QImage const& picture, QString const& path);

// A document read and checked, before anything of the current artwork changes.
struct PreparedDocument
{
    DocumentKind::Enum kind = DocumentKind::ARTWORK;
    // The whole canvas, safe-boundary margin included.
    int width = 0;
    int height = 0;
    int safeBoundary = 0;
    // Picture of another kind than PNG: decoded, ARGB32, with its dots per metre.
    QImage picture;
    // PNG picture: its layer's pixels and the chunks a save back into the file writes again.
    std::shared_ptr<PngPicture> png;
    std::shared_ptr<PsdDocument> psd;
    // What of the file the artwork will not hold (SourceLoss bits).
    unsigned lost = 0;
    // The file's colour profile and whether it is grey.
    ArtworkColour colour;
};

// Reads the file and checks everything it holds; the artwork is not touched. False when the
// file is not a readable document of its kind (the artwork file's reason in
// ArtworkFile::GetLastError). Throws std::runtime_error with the cause (a damaged PSD, a
// picture declaring more pixels than can be placed), or std::bad_alloc. Touches no painter
// object once ArtworkFile::TakeStrokeDefaults has run: any thread may read. progress: the
// layers decoded.
bool prepare_document(PainterQtInterface* painter, ArtworkFile& artwork, QString const& path,
                      PreparedDocument* document, DecodeProgress const& progress = {},
                      DecodeStop const* stop = nullptr);

// Puts the prepared document's layers into the freshly set-up artwork; run as the new
// artwork's continuation. False when the loader could not make every layer (what it made
// stays). Exceptions pass through.
bool apply_document(PainterQtInterface* painter, ArtworkFile& artwork, PsdFile& psd, QString const& path,
                    PreparedDocument const& document);

// Tests only: when set, runs at the start of every prepare_document, on its thread.
extern std::function<void()> g_document_read_hook;
// Tests only: when set, replaces the loader's result after it ran.
extern std::function<bool(bool loaded)> g_document_load_result_hook;
// Tests only: when set, runs inside every picture write, the temporary file open.
extern std::function<void()> g_document_write_hook;
