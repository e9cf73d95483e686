/*
 * Converts pixels between an image's premultiplied bytes and straight ARGB32 or RGBA bytes, and
 * supplies small helpers for XML text, resolutions, layer entry names, memory size and
 * ready-deflated runs of zeros. The pixel loops share two 256 by 256 tables, indexed by alpha and
 * then by colour. The tables and the zero pieces are function-local statics: the first caller
 * builds them, concurrent callers wait for it, and afterwards they are only read. Beyond that no
 * state is kept, so the functions need no order of calls.
 */
#include "vantu/files/artwork_format.h"

#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"

#include <QImage>
#include <QRegularExpression>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <unistd.h>
#include <vector>

namespace artwork_format {

namespace {

using Table = std::array<std::array<unsigned char, 256>, 256>;

// [alpha][premultiplied colour] -> straight colour, rounded to nearest.
Table const& unpremultiply_table()
{
    static Table const table = [] {
        Table t{};
        // Adding a / 2 before dividing rounds to nearest: alpha 128, colour 64 gives (16320 + 64)
        // / 128 = 128. A colour above its alpha would pass 255 and is clamped. Alpha 0 holds no
        // colour to recover, so its row is zero and the division is skipped.
        for (int a = 0; a < 256; ++a)
            for (int c = 0; c < 256; ++c)
                t[a][c] = a == 0 ? 0 : static_cast<unsigned char>(std::min(255, (c * 255 + a / 2) / a));
        return t;
    }();
    return table;
}

// [alpha][straight colour] -> premultiplied colour, rounded to nearest.
Table const& premultiply_table()
{
    static Table const table = [] {
        Table t{};
        // The result never exceeds alpha, since colour 255 gives exactly a. It undoes the other
        // table: premultiplied 64 at alpha 128 became 128 there, and (128 * 128 + 127) / 255 is 64
        // again.
        for (int a = 0; a < 256; ++a)
            for (int c = 0; c < 256; ++c)
                t[a][c] = static_cast<unsigned char>((c * a + 127) / 255);
        return t;
    }();
    return table;
}

// Takes whole code points, not UTF-16 units. The gaps between the ranges are the control
// characters other than tab, line feed and carriage return, the surrogates D800 to DFFF, and FFFE
// and FFFF.
bool allowed_in_xml(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

ZeroPieces const& zero_pieces()
{
    static ZeroPieces const pieces = [] {
        ZeroPieces made;
        // One buffer as long as the largest piece, 2^20 bytes; the shorter pieces read a prefix of
        // it.
        std::vector<unsigned char> zeros(std::size_t(1) << ZERO_PIECE_BITS, 0);
        z_stream stream = {};
        // Negative window bits ask zlib for raw deflate, with no header or checksum, which is what
        // lets a piece sit inside another stream.
        if (deflateInit2(&stream, PNG_DEFLATE_LEVEL, Z_DEFLATED, PNG_DEFLATE_WINDOW_BITS,
                         PNG_DEFLATE_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        for (int k = 0; k <= ZERO_PIECE_BITS; ++k) {
            uLong const length = uLong(1) << k;
            QByteArray& out = made[static_cast<std::size_t>(k)];
            // The spare 16 bytes leave room for the flush marker after the data, so that a
            // finished piece still has output space left, as the check below demands.
            out.resize(static_cast<int>(deflateBound(&stream, length) + 16));
            // Each piece must start with empty history. Without the reset it could refer back to
            // bytes of the piece before it, which the stream it is placed in may not hold.
            deflateReset(&stream);
            stream.next_in = zeros.data();
            stream.avail_in = static_cast<uInt>(length);
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            // A full flush ends on a byte boundary without marking a last block, so further blocks
            // may follow the piece.
            int const result = deflate(&stream, Z_FULL_FLUSH);
            // A full output buffer counts as failure, because the flush may then be incomplete.
            // Throwing leaves the static uninitialised, so the next call tries again.
            if (result != Z_OK || stream.avail_in != 0 || stream.avail_out == 0) {
                deflateEnd(&stream);
                throw std::bad_alloc();
            }
            out.resize(static_cast<int>(out.size() - static_cast<int>(stream.avail_out)));
        }
        deflateEnd(&stream);
        return made;
    }();
    return pieces;
}

bool image_size_allowed(std::int64_t width, std::int64_t height)
{
    return memory_budget::image_bytes_fit(width, height);
}

std::int64_t physical_memory_bytes()
{
    long const pages = sysconf(_SC_PHYS_PAGES);
    long const pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it does not know. Half the 64-bit maximum stands in, a figure that can
    // still be doubled without overflow.
    if (pages <= 0 || pageSize <= 0)
        return std::numeric_limits<std::int64_t>::max() / 2;
    return static_cast<std::int64_t>(pages) * pageSize;
}

bool layer_entry_number(QString const& name, int* number)
{
    // The pattern is not anchored, so the first match wins wherever it stands: "old/layer12.png"
    // gives 12.
    static QRegularExpression const pattern(QStringLiteral("layer(\\d+)"));
    QRegularExpressionMatch const match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    // An overflowing number ("layer4294967296.png") is no position; it must not wrap.
    bool ok = false;
    uint const value = match.captured(1).toUInt(&ok, 10);
    // Numbers from 2147483648 to 4294967295 fit the unsigned value but not an int, and are refused
    // here. On every false return *number is left untouched.
    if (!ok || value > static_cast<uint>(std::numeric_limits<int>::max()))
        return false;
    *number = static_cast<int>(value);
    return true;
}

void image_to_argb32(Image const& image, QImage* target)
{
    image_to_argb32(image, target, 0, 0);
}

void image_to_argb32(Image const& image, QImage* target, int x0, int y0)
{
    Table const& table = unpremultiply_table();
    int const stride = image.GetWidth();
    // Clipped to what the image still holds right of x0 and below y0. A corner past the far edge
    // gives a negative size and the loops do not run; x0 and y0 themselves must not be negative.
    int const width = std::min(target->width(), image.GetWidth() - x0);
    int const height = std::min(target->height(), image.GetHeight() - y0);
    auto const* src = reinterpret_cast<unsigned char const*>(image.GetPixels());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(target->scanLine(y));
        // The stride counts pixels of four bytes: in an image 100 wide, (10, 2) starts at byte (2
        // * 100 + 10) * 4 = 840. The size_t cast keeps large images from overflowing an int.
        unsigned char const* s = src + (static_cast<std::size_t>(y + y0) * stride + x0) * 4;
        for (int x = 0; x < width; ++x, s += 4) {
            auto const& t = table[s[3]];
            row[x] = qRgba(t[s[0]], t[s[1]], t[s[2]], s[3]);
        }
    }
}

void argb32_to_image(QImage const& picture, Image* image)
{
    QImage const argb =
        picture.format() == QImage::Format_ARGB32 ? picture : picture.convertToFormat(QImage::Format_ARGB32);
    // The conversion gives a null picture when it can't allocate; a null picture passed in ends
    // here too.
    if (argb.isNull())
        throw std::bad_alloc();
    int const width = std::min(argb.width(), image->GetWidth());
    int const height = std::min(argb.height(), image->GetHeight());
    auto* dst = reinterpret_cast<unsigned char*>(image->GetPixels());
    for (int y = 0; y < height; ++y)
        premultiply_row(reinterpret_cast<QRgb const*>(argb.constScanLine(y)), width,
                        dst + static_cast<std::size_t>(y) * image->GetWidth() * 4);
    // The box's corners are inclusive, hence the - 1.
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
}

void premultiply_row(QRgb const* row, int count, void* out)
{
    Table const& table = premultiply_table();
    auto* d = static_cast<unsigned char*>(out);
    for (int x = 0; x < count; ++x, d += 4) {
        QRgb const p = row[x];
        int const a = qAlpha(p);
        auto const& t = table[a];
        d[0] = t[qRed(p)];
        d[1] = t[qGreen(p)];
        d[2] = t[qBlue(p)];
        d[3] = static_cast<unsigned char>(a);
    }
}

void premultiply_rgba_row(unsigned char* pixels, int count)
{
    Table const& table = premultiply_table();
    for (int x = 0; x < count; ++x, pixels += 4) {
        // Opaque pixels stay as they are: a picture without alpha costs one pass of reads.
        unsigned const a = pixels[3];
        if (a == 255)
            continue;
        // At alpha 0 the row is all zeros, so a fully transparent pixel loses whatever colour it
        // carried.
        auto const& t = table[a];
        pixels[0] = t[pixels[0]];
        pixels[1] = t[pixels[1]];
        pixels[2] = t[pixels[2]];
    }
}

void unpremultiply_row(void const* pixels, int count, unsigned char* out)
{
    Table const& table = unpremultiply_table();
    auto const* s = static_cast<unsigned char const*>(pixels);
    for (int x = 0; x < count; ++x, s += 4, out += 4) {
        auto const& t = table[s[3]];
        out[0] = t[s[0]];
        out[1] = t[s[1]];
        out[2] = t[s[2]];
        out[3] = s[3];
    }
}

QByteArray xml_escape(QString const& text)
{
    QString out;
    out.reserve(text.size());
    // Joins surrogate pairs into one code point. Tested unit by unit, a character above FFFF would
    // be refused as two surrogates.
    QVector<uint> const codes = text.toUcs4();
    for (uint c : codes) {
        switch (c) {
            case '&':
                out += QLatin1String("&amp;");
                break;
            case '<':
                out += QLatin1String("&lt;");
                break;
            case '>':
                out += QLatin1String("&gt;");
                break;
            case '\'':
                out += QLatin1String("&apos;");
                break;
            case '"':
                out += QLatin1String("&quot;");
                break;
            // Attribute values turn literal white space into blanks; references keep it.
            case '\t':
                out += QLatin1String("&#9;");
                break;
            case '\n':
                out += QLatin1String("&#10;");
                break;
            case '\r':
                out += QLatin1String("&#13;");
                break;
            default:
                if (allowed_in_xml(c))
                    out += QString::fromUcs4(&c, 1);
                else
                    out += QChar(0xFFFD);
        }
    }
    return out.toUtf8();
}

int dots_per_metre(float dpi)
{
    // 72 dpi is 2834.65 dots per metre and is stored as 2835.
    return static_cast<int>(std::lround(static_cast<double>(dpi) / 0.0254));
}

bool resolution_from_dots_per_metre(int dpm, float* dpi)
{
    if (dpm <= 0)
        return false;
    // Whole dots per inch, as the artwork is made: a stored 2835 (or the 2834 of older files)
    // comes back as 72.
    double const value = std::round(dpm * 0.0254);
    // The limits apply after rounding: 20 dots per metre is 0.508 dpi, rounds to 1 and passes,
    // while 19 rounds to 0 and fails. *dpi is written only on success.
    if (value < 1.0 || value > 4000.0)
        return false;
    *dpi = static_cast<float>(value);
    return true;
}

} // namespace artwork_format
