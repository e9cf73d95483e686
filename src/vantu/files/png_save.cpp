/*
 * Encodes a picture as an 8-bit grey PNG in memory, and works out which of an opened file's chunks
 * go back into a save. The encoder takes red as the grey without looking at green or blue, so
 * picture_grey has to hold before a picture is given to encode_grey_png. A library failure jumps
 * from on_error back into write_rows, and encode_grey_png turns it into an exception.
 * png_save_chunks encodes no pixels: it returns a list of the kind png_with_chunks inserts.
 */
#include "vantu/files/png_save.h"

#include "vantu/files/colour_profile.h"

#include <QImage>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

bool type_is(PngChunk const& chunk, char const* name)
{
    return std::memcmp(chunk.type.data(), name, 4) == 0;
}

// Everything that changes while the library may jump back, in one object whose address it holds.
struct Writing
{
    QByteArray bytes;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};

    // Also runs when encode_grey_png throws; info is still null if its own creation failed.
    ~Writing() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void write_data(png_structp png, png_bytep data, png_size_t length)
{
    auto* writing = static_cast<Writing*>(png_get_io_ptr(png));
    writing->bytes.append(reinterpret_cast<char const*>(data), static_cast<int>(length));
}

// Empty but needed: given a null flush function, the library falls back to its own, which takes
// the io pointer for a C FILE.
void flush_data(png_structp) {}

[[noreturn]] void on_error(png_structp png, png_const_charp message)
{
    auto* writing = static_cast<Writing*>(png_get_error_ptr(png));
    // Copied before the jump, cut to 255 characters, for the exception encode_grey_png throws. The
    // library does not allow an error handler to return.
    std::snprintf(writing->message, sizeof writing->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The rows written, grey with alpha (two bytes a pixel) or grey alone; false when the library
// failed. Nothing with a destructor lives here: a failure jumps back.
bool write_rows(Writing& writing, QImage const& picture, bool alpha, unsigned char* row)
{
    png_structp const png = writing.png;
    png_infop const info = writing.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    auto const width = static_cast<png_uint_32>(picture.width());
    auto const height = static_cast<png_uint_32>(picture.height());
    png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Must come before png_write_info, which writes the chunks that precede the image data. Unless
    // both densities are positive, no pHYs is written.
    if (picture.dotsPerMeterX() > 0 && picture.dotsPerMeterY() > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(picture.dotsPerMeterX()),
                     static_cast<png_uint_32>(picture.dotsPerMeterY()), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        // The cast relies on ARGB32 rows, four bytes a pixel and not premultiplied, which
        // encode_grey_png ensures.
        auto const* in = reinterpret_cast<QRgb const*>(picture.constScanLine(static_cast<int>(y)));
        unsigned char* out = row;
        for (png_uint_32 x = 0; x < width; ++x) {
            *out++ = static_cast<unsigned char>(qRed(in[x]));
            if (alpha)
                *out++ = static_cast<unsigned char>(qAlpha(in[x]));
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

bool picture_grey(QImage const& picture)
{
    // Colour under zero alpha is ignored: red 200, green 0, blue 0 passes at alpha 0 but fails at
    // alpha 1.
    QImage const source =
        picture.format() == QImage::Format_ARGB32 ? picture : picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y) {
        auto const* line = reinterpret_cast<QRgb const*>(source.constScanLine(y));
        for (int x = 0; x < source.width(); ++x)
            if (qAlpha(line[x]) != 0 && (qRed(line[x]) != qGreen(line[x]) || qRed(line[x]) != qBlue(line[x])))
                return false;
    }
    return true;
}

QByteArray encode_grey_png(QImage const& picture)
{
    QImage const source =
        picture.format() == QImage::Format_ARGB32 ? picture : picture.convertToFormat(QImage::Format_ARGB32);
    if (source.isNull())
        throw std::bad_alloc();
    // A single pixel below 255 is enough to give the whole picture an alpha channel.
    bool alpha = false;
    for (int y = 0; y < source.height() && !alpha; ++y) {
        auto const* line = reinterpret_cast<QRgb const*>(source.constScanLine(y));
        for (int x = 0; x < source.width() && !alpha; ++x)
            alpha = qAlpha(line[x]) != 255;
    }
    Writing writing;
    writing.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writing, on_error, on_warning);
    if (!writing.png)
        throw std::bad_alloc();
    writing.info = png_create_info_struct(writing.png);
    if (!writing.info)
        throw std::bad_alloc();
    png_set_write_fn(writing.png, &writing, write_data, flush_data);
    // Owned here because a jump out of write_rows would skip its destructor. A row 3 pixels wide
    // takes 6 bytes with alpha, 3 without.
    std::vector<unsigned char> row(std::size_t(alpha ? 2 : 1) * std::size_t(source.width()));
    if (!write_rows(writing, source, alpha, row.data()))
        throw std::runtime_error(writing.message);
    return writing.bytes;
}

bool png_chunk_describes_size(PngChunk const& chunk)
{
    if (!type_is(chunk, "tEXt") && !type_is(chunk, "zTXt") && !type_is(chunk, "iTXt"))
        return false;
    // A text chunk starts with its keyword, ended by a zero byte; without one, the whole data is
    // compared. The match ignores case but must be complete, so "Raw profile type iptc" is not
    // caught.
    int const end = chunk.data.indexOf('\0');
    QByteArray const keyword = (end < 0 ? chunk.data : chunk.data.left(end)).toLower();
    // XMP as the PNG format places it, and the raw profiles of the image library's writers.
    for (char const* name :
         {"xml:com.adobe.xmp", "raw profile type exif", "raw profile type xmp", "raw profile type app1"})
        if (keyword == name)
            return true;
    return false;
}

std::vector<PngChunk> png_save_chunks(std::vector<PngChunk> const& kept, QByteArray const& profile,
                                      bool sizeChanged)
{
    std::vector<PngChunk> out;
    // The file's profile chunk where it holds the same profile: its name and bytes as they were.
    PngChunk profileChunk;
    std::memcpy(profileChunk.type.data(), "iCCP", 4);
    bool profileFound = false;
    // Where it goes among the others: where the file held it, else first.
    std::size_t profileAt = 0;
    for (PngChunk const& chunk : kept) {
        // No iCCP chunk reaches the general path below, so at most one is written, and none when
        // the profile is empty.
        if (type_is(chunk, "iCCP")) {
            if (!profile.isEmpty() && !profileFound && !chunk.afterImage &&
                png_iccp_profile(chunk.data, MAX_COLOUR_PROFILE_BYTES) == profile) {
                profileChunk = chunk;
                profileFound = true;
                profileAt = out.size();
            }
            continue;
        }
        // PNG advises against sRGB and iCCP together, so the profile displaces it; gAMA and cHRM
        // stay.
        if (type_is(chunk, "sRGB") && !profile.isEmpty())
            continue;
        if (sizeChanged && png_chunk_describes_size(chunk))
            continue;
        out.push_back(chunk);
    }
    if (!profile.isEmpty()) {
        if (!profileFound)
            profileChunk.data = png_iccp_data(profile);
        profileChunk.afterImage = false;
        // With gAMA, a matching iCCP, sRGB and tEXt kept, out holds gAMA and tEXt and profileAt is
        // 1, giving gAMA, iCCP, tEXt. A newly built chunk goes in at 0.
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(profileAt), profileChunk);
    }
    return out;
}
