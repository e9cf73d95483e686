/*
 * Opens and saves documents, choosing the artwork, PSD or plain picture route from the path's
 * suffix. Opening takes two steps: prepare_document reads the file into a PreparedDocument without
 * touching the painter and can be stopped, then apply_document puts the result into the painter's
 * canvas and layers. Between the two the canvas must have been given the prepared size, which the
 * PNG route checks. Saving a picture flattens the artwork area, settles the colour mode and
 * profile, encodes in memory and only then writes the file.
 */
#include "vantu/files/document_file.h"

#include "common/qt/atomic_file.h"
#include "common/qt/scoped_guard.h"
#include "common/qt/thread_base.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/artwork_format.h"
#include "vantu/files/png_picture.h"
#include "vantu/files/png_save.h"
#include "vantu/files/psd_file.h"
#include "vantu/files/source_loss.h"
#include "vantu/layers/layer.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/view/canvas.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QImageWriter>

#include <cstring>
#include <stdexcept>

// Hooks are empty by default, and each is tested before it is called. They are plain globals
// without a lock, so set them while no read or write is running.
std::function<void()> g_document_read_hook;
std::function<bool(bool loaded)> g_document_load_result_hook;
std::function<void()> g_document_write_hook;

namespace {

// The hook receives the real result and its answer replaces it, so it can make a successful load
// report failure.
bool hooked(bool loaded)
{
    return g_document_load_result_hook ? g_document_load_result_hook(loaded) : loaded;
}

// What the artwork's 8 bits a channel do not hold of a picture as the image library read it.
unsigned picture_loss(QImage const& picture)
{
    // These formats store 16 bits a channel, of which the artwork keeps 8.
    switch (picture.format()) {
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64:
        case QImage::Format_RGBA64_Premultiplied:
        case QImage::Format_Grayscale16:
            return SourceLoss::DEPTH;
        default:
            return SourceLoss::NONE;
    }
}

// A PNG picture's colour: the profile of its iCCP chunk (one the format allows, before the
// image data; a damaged one, which readers leave out, is none), and whether it is grey.
ArtworkColour png_colour(PngPicture const& png)
{
    QByteArray profile;
    // The first iCCP chunk before the image data settles it. If that one can't be unpacked the
    // profile stays empty, and no later chunk is tried.
    for (PngChunk const& chunk : png.kept)
        if (std::memcmp(chunk.type.data(), "iCCP", 4) == 0 && !chunk.afterImage) {
            profile = png_iccp_profile(chunk.data, MAX_COLOUR_PROFILE_BYTES);
            break;
        }
    return ArtworkColour::OfFile(profile, png.grey ? ColourMode::GREY : ColourMode::RGB, png.grey);
}

// A picture's file whose reads fail once the open is asked to stop: the image library then
// ends at its next read instead of at the picture's end.
class StoppableFile : public QFile
{
public:
    // The stop is not owned and must outlive the file; with null, reads are never cut short.
    StoppableFile(QString const& path, DecodeStop const* stop)
        : QFile(path)
        , mpStop(stop)
    {}

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // -1 is how a QIODevice reports a read error. prepare_document asks the stop again after
        // decoding, to tell a cancelled read from a broken file.
        if (mpStop && mpStop->Requested())
            return -1;
        return QFile::readData(data, maxSize);
    }

private:
    DecodeStop const* mpStop;
};

} // namespace

QString document_suffix(QString const& path)
{
    // Only the part after the last dot, in lower case: "a.b.PNG" gives "png", and a name without a
    // dot gives an empty suffix.
    return QFileInfo(path).suffix().toLower();
}

DocumentKind::Enum document_kind(QString const& suffix)
{
    // Compares exactly, so the suffix must already be in lower case, as document_suffix returns
    // it. Everything that is neither artwork nor PSD, an empty suffix included, counts as a
    // picture.
    if (suffix == ArtworkFile::GetExtension())
        return DocumentKind::ARTWORK;
    if (suffix == PsdFile::GetExtension())
        return DocumentKind::PSD;
    return DocumentKind::PICTURE;
}

bool keeps_all_artwork_data(PainterQtInterface* painter, QString const& suffix)
{
    LayerManager* layers = painter->GetLayerManager();
    Canvas* canvas = painter->GetCanvas();
    if (!layers || !canvas)
        return suffix == ArtworkFile::GetExtension();
    // These hold one flat picture with alpha, so nothing is lost only for a single bitmap layer on
    // a canvas without a safe boundary. A second layer would be merged, and a boundary cut off.
    if (suffix == QLatin1String("png") || suffix == QLatin1String("tga")) {
        Layer const* current = layers->GetCurrentLayer();
        return layers->GetLayerCount() == 1 && canvas->mSafeBoundary == 0 && current &&
               current->GetType() == LayerType::BITMAP;
    }
    // PSD keeps separate layers, so any number will do as long as each is a bitmap. A position
    // without a layer counts as a loss.
    if (suffix == PsdFile::GetExtension()) {
        for (int position = 0; position < layers->GetLayerCount(); ++position) {
            Layer const* layer = layers->GetLayerAt(position);
            if (!layer || layer->GetType() != LayerType::BITMAP)
                return false;
        }
        return canvas->mSafeBoundary == 0;
    }
    // Other suffixes, such as jpg, always report a loss, whatever the document holds.
    return suffix == ArtworkFile::GetExtension();
}

// Returns a reference to the painter's own save image, not a new picture. The next call overwrites
// those pixels, so a caller who keeps them needs a copy.
QImage const& artwork_area_picture(PainterQtInterface* painter, Image const& image)
{
    // The wait has to come before the pixels are read, or the thread could still be running during
    // the conversion.
    if (ThreadBase* thread = painter->GetStrokeRepaintThreadBase())
        thread->wait();
    QImage* picture = painter->GetQImageSave();
    if (!picture || picture->isNull())
        throw std::bad_alloc();
    // The save image is the artwork area's size.
    BoundingBox<int> const box = painter->GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
    // The box's corner skips the safe boundary at the left and top; the size of the target picture
    // limits the copy at the right and bottom.
    artwork_format::image_to_argb32(image, picture, box.x0, box.y0);
    return *picture;
}

QImage flat_picture(PainterQtInterface* painter)
{
    Canvas* canvas = painter->GetCanvas();
    // The copy shares its pixels until it is changed. Setting the density below detaches it, so
    // the painter's save image keeps its own.
    QImage picture = artwork_area_picture(painter, *canvas->GetImage());
    // The resolution survives as the artwork file's.
    int const dpm = artwork_format::dots_per_metre(canvas->mResolution);
    picture.setDotsPerMeterX(dpm);
    picture.setDotsPerMeterY(dpm);
    return picture;
}

namespace {

bool format_keeps_alpha(QString const& format)
{
    // Suffixes not listed are taken to keep alpha, so a further format without alpha has to be
    // added here to be composited over white.
    static char const* const opaque[] = {"bmp", "jpg", "jpeg", "pbm", "pgm", "ppm", "wbmp", "xbm"};
    for (char const* name : opaque)
        if (format == QLatin1String(name))
            return false;
    return true;
}

QImage composite_over_white(QImage const& picture)
{
    QImage const source =
        picture.format() == QImage::Format_ARGB32 ? picture : picture.convertToFormat(QImage::Format_ARGB32);
    QImage result(source.size(), QImage::Format_RGB32);
    if (source.isNull() || result.isNull())
        throw std::bad_alloc();
    // A newly made QImage has the default density, so the picture's own is carried over by hand.
    result.setDotsPerMeterX(source.dotsPerMeterX());
    result.setDotsPerMeterY(source.dotsPerMeterY());
    for (int y = 0; y < source.height(); ++y) {
        auto const* in = reinterpret_cast<QRgb const*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            // Black at alpha 128 becomes 0 + 255 - 128 = 127. White stays at a + 255 - a = 255 for
            // every alpha, and alpha 0 gives white whatever colour lies hidden below it.
            int const a = qAlpha(in[x]);
            // The premultiplied colour, rounded as the artwork's own conversion rounds, plus
            // white's share: exact integers, so every pixel stays in 0..255.
            auto over = [a](int c) { return (c * a + 127) / 255 + 255 - a; };
            out[x] = qRgb(over(qRed(in[x])), over(qGreen(in[x])), over(qBlue(in[x])));
        }
    }
    return result;
}

// Throws std::runtime_error with the image library's reason, or an empty one for a format
// it cannot write (the save reports that case in its own words). A format without alpha gets
// the picture composited over white: dropping alpha would keep the hidden colour of every
// soft edge.
QByteArray encode_picture(QImage const& picture, QString const& format, int quality, bool withReason)
{
    // Encoding goes to memory, so a failure throws before any file is opened for writing.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A device has no name to guess the format from: the suffix names it.
    QImageWriter writer(&buffer, format.toLatin1());
    writer.setQuality(quality);
    // canWrite is asked first, so the white composite is not made for a format the library can't
    // write.
    if (!writer.canWrite() ||
        !writer.write(format_keeps_alpha(format) ? picture : composite_over_white(picture)))
        throw std::runtime_error(withReason ? writer.errorString().toStdString() : std::string());
    return bytes;
}

void write_bytes_atomically(QString const& path, QByteArray const& bytes)
{
    write_file_atomically(path, [&bytes](QFileDevice& file) {
        // Runs with the file open and nothing written yet, so a hook that throws acts like a
        // failed write.
        if (g_document_write_hook)
            g_document_write_hook();
        // A short write, as on a full disk, is a failure as well. Throwing is how the callback
        // reports it to write_file_atomically.
        if (file.write(bytes) != bytes.size()) {
            std::string const reason = device_error_text(file);
            throw std::runtime_error(reason.empty() ? "Can not write the file."
                                                    : "Can not write the file: " + reason);
        }
    });
}

} // namespace

QByteArray encode_flat_picture(QImage const& picture, QString const& format)
{
    bool const jpeg = format == QLatin1String("jpg") || format == QLatin1String("jpeg");
    // JPEG is written at quality 99; -1 leaves other formats at the library's default. With false
    // the library's reason is withheld, so the exception text is empty and the caller words the
    // message.
    return encode_picture(picture, format, jpeg ? 99 : -1, false);
}

void write_picture(QImage const& picture, QString const& path)
{
    QString suffix = document_suffix(path);
    // Only the format falls back to PNG; the path is used as given and gets no suffix added.
    if (suffix.isEmpty())
        suffix = QStringLiteral("png");
    write_bytes_atomically(path, encode_picture(picture, suffix, -1, true));
}

// Chooses the writer by suffix and reports in the outcome whether the profile was left out and
// whether a file was written. Being refused because of keepProfile is a normal return, while
// failures to encode or write are thrown.
SaveOutcome save_document(PainterQtInterface* painter, ArtworkFile& artwork, PsdFile& psd,
                          QString const& path, DocumentCarry const& carry, bool keepProfile)
{
    QString const suffix = document_suffix(path);
    ArtworkColour const& colour = carry.colour;
    SaveOutcome outcome;
    // Whether the file written in that colour leaves the profile out; with keepProfile such a
    // file is not written.
    auto leavesOut = [&](WrittenColour const& written) {
        // Leaving out counts only when the artwork has a profile. With a grey profile, an RGB file
        // and keepProfile set, profileLeftOut is true and written false, and the caller must skip
        // the write.
        outcome.profileLeftOut = !colour.profile.isEmpty() && written.profile.isEmpty();
        outcome.written = !(keepProfile && outcome.profileLeftOut);
        return !outcome.written;
    };
    switch (document_kind(suffix)) {
        case DocumentKind::ARTWORK:
            // The artwork file takes the profile whatever mode it describes, so the leavesOut
            // check is not needed.
            artwork.SaveArtwork(path, painter->GetQImageSaveWithSafeBoundary(), colour.profile);
            return outcome;
        case DocumentKind::PSD: {
            WrittenColour const written = written_colour(colour, psd.ExportMode(colour));
            if (!leavesOut(written))
                psd.Export(path, written);
            return outcome;
        }
        case DocumentKind::PICTURE: {
            QImage const picture = flat_picture(painter);
            if (suffix != QLatin1String("png")) {
                // A default WrittenColour has no profile, as these formats are written without
                // one. Any profile the artwork has is therefore left out.
                if (!leavesOut(WrittenColour()))
                    write_bytes_atomically(path, encode_flat_picture(picture, suffix));
                return outcome;
            }
            // Both are needed: the artwork asks for grey and the pixels are grey now. One coloured
            // stroke on a picture opened as grey makes the file RGB, and a grey profile is then
            // left out.
            bool const grey = colour.WantsGrey() && picture_grey(picture);
            WrittenColour const written = written_colour(colour, grey ? ColourMode::GREY : ColourMode::RGB);
            if (leavesOut(written))
                return outcome;
            QByteArray bytes = grey ? encode_grey_png(picture) : encode_flat_picture(picture, suffix);
            // Compared with the size of the PNG the chunks were carried from, so that
            // png_save_chunks knows whether the picture still has that size.
            bool const sizeChanged = picture.width() != carry.pngWidth || picture.height() != carry.pngHeight;
            std::vector<PngChunk> const chunks =
                png_save_chunks(carry.pngChunks, written.profile, sizeChanged);
            // With nothing to add, the encoded bytes are written as they are.
            if (!chunks.empty())
                bytes = png_with_chunks(bytes, chunks);
            write_bytes_atomically(path, bytes);
            return outcome;
        }
    }
    return outcome;
}

// Fills the document step by step, so after false or an exception it may be half filled and must
// not be applied. False means the file could not be read; a stop ends in DecodeCancelled.
bool prepare_document(PainterQtInterface* /*painter*/, ArtworkFile& artwork, QString const& path,
                      PreparedDocument* document, DecodeProgress const& progress, DecodeStop const* stop)
{
    // The hook comes before the first look at the stop, so a stop requested inside it takes effect
    // at once.
    if (g_document_read_hook)
        g_document_read_hook();
    throw_if_stopped(stop);
    document->kind = document_kind(document_suffix(path));
    switch (document->kind) {
        case DocumentKind::ARTWORK: {
            int count = 0;
            if (!artwork.ReadArtworkCanvasInfo(path, &document->width, &document->height, &count,
                                               &document->safeBoundary, progress, stop))
                return false;
            // The profile is available only after the read above. The artwork file has no colour
            // mode to fall back on, so a profile whose header names neither grey nor RGB stays at
            // NONE, and saves to other kinds leave it out.
            document->colour = ArtworkColour::OfFile(artwork.GetReadProfile(), ColourMode::NONE, false);
            return true;
        }
        case DocumentKind::PSD:
            document->psd = PsdFile::Read(path, progress, stop);
            // A null result is a failed read; apply_document dereferences the pointer without a
            // test.
            if (!document->psd)
                return false;
            document->width = document->psd->width;
            document->height = document->psd->height;
            document->safeBoundary = 0;
            document->lost = document->psd->lost;
            document->colour = document->psd->colour;
            return true;
        case DocumentKind::PICTURE: {
            StoppableFile file(path, stop);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            document->safeBoundary = 0;
            // The open file decides here, not its suffix, so a PNG under another picture suffix is
            // also read this way and keeps its chunks.
            if (is_png(file)) {
                // Decoded once, straight into the pixels the layer takes over.
                document->png = std::make_shared<PngPicture>(read_png_picture(file, stop));
                document->width = document->png->image->GetWidth();
                document->height = document->png->image->GetHeight();
                document->lost = document->png->lost;
                document->colour = png_colour(*document->png);
                return true;
            }
            QImage picture = ScalableImage::ReadPicture(&file);
            // Must come before the null test: a stopped file fails its reads, and the null picture
            // that follows would be reported as unreadable instead of cancelled.
            throw_if_stopped(stop);
            if (picture.isNull())
                return false;
            // Taken before the conversion below, which replaces the format this is judged by.
            document->lost = picture_loss(picture);
            // Indexed, grey and 1-bit pictures are copied as ARGB32; the conversion keeps the
            // dots per metre.
            if (picture.format() != QImage::Format_ARGB32) {
                picture = picture.convertToFormat(QImage::Format_ARGB32);
                if (picture.isNull())
                    throw std::bad_alloc();
            }
            document->width = picture.width();
            document->height = picture.height();
            document->picture = picture;
            return true;
        }
    }
    return false;
}

// Expects a document for which prepare_document returned true, and a canvas already set to its
// size. A false return does not undo what was changed so far.
bool apply_document(PainterQtInterface* painter, ArtworkFile& artwork, PsdFile& psd, QString const& path,
                    PreparedDocument const& document)
{
    painter->GetCanvas()->mSafeBoundary = document.safeBoundary;
    painter->EnableParametersChanged(false);
    // The guard switches the notifications back on at every way out, exceptions included.
    ScopedGuard const enable([painter] { painter->EnableParametersChanged(true); });
    switch (document.kind) {
        case DocumentKind::ARTWORK:
            return hooked(artwork.LoadArtwork(path));
        case DocumentKind::PSD:
            return hooked(psd.Apply(*document.psd));
        case DocumentKind::PICTURE: {
            LayerManager* layers = painter->GetLayerManager();
            // The layer starts fully transparent, and the picture's pixels then take its place.
            LayerBitmap* layer = layers->AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
            if (!hooked(layer != nullptr))
                return false;
            Image* image = layer->GetImage();
            int dotsPerMetre = 0;
            if (document.png) {
                // The canvas has the picture's size: the decoded pixels become the layer's, and
                // its own untouched buffer goes with the prepared document.
                Image& decoded = *document.png->image;
                // Swapping exchanges whole buffers and does not scale or clip, so both images must
                // have the same size. The other branch clips instead.
                if (decoded.GetWidth() != image->GetWidth() || decoded.GetHeight() != image->GetHeight())
                    throw std::logic_error("The picture and its canvas differ in size.");
                image->SwapPixels(decoded);
                // Marked by hand after the swap; in the other branch argb32_to_image does this
                // itself.
                image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
                // Without one in the file, the image library's default density, as for
                // every other picture.
                dotsPerMetre = document.png->dotsPerMetre > 0
                                   ? document.png->dotsPerMetre
                                   : QImage(1, 1, QImage::Format_ARGB32).dotsPerMeterX();
            } else {
                artwork_format::argb32_to_image(document.picture, image);
                dotsPerMetre = document.picture.dotsPerMeterX();
            }
            layers->SetCurrentLayer(0);
            // Comes after the pixels are in place, so that the composite is made from the picture
            // and not from the empty layer.
            layers->RecompositeLayerAt(0);
            float dpi = 0.0f;
            // 3780 dots per metre is 96.01 and sets 96 dpi. A density outside the accepted range
            // leaves the canvas's resolution as it was.
            if (artwork_format::resolution_from_dots_per_metre(dotsPerMetre, &dpi))
                painter->GetCanvas()->mResolution = dpi;
            return true;
        }
    }
    return false;
}
