#include "vantu/files/layer_picture_rows.h"

#include <QIODevice>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

namespace artwork_format {

namespace {

// Everything that changes while the library may jump back: kept in one object whose address
// the library holds, so that nothing of it lives in registers across the jump.
struct Reading
{
    QIODevice* device = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<unsigned char> row;
    std::vector<QRgb> out;

    ~Reading() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void read_data(png_structp png, png_bytep data, png_size_t length)
{
    auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
    png_size_t done = 0;
    while (done < length) {
        qint64 const n =
            reading->device->read(reinterpret_cast<char*>(data) + done, static_cast<qint64>(length - done));
        if (n <= 0)
            png_error(png, "cut short");
        done += static_cast<png_size_t>(n);
    }
}

[[noreturn]] void on_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// 16 bits to 8, rounded to nearest as the image library converts them.
inline int from16(unsigned char const* p)
{
    unsigned const v = (static_cast<unsigned>(p[0]) << 8) | p[1];
    return static_cast<int>((v - (v >> 8) + 0x80) >> 8);
}

// True when the first `bytes` bytes are zero.
bool all_zero(unsigned char const* p, std::size_t bytes)
{
    std::size_t i = 0;
    // Eight words at a time, or-ed together: the compiler makes vector code of it.
    for (; i + 64 <= bytes; i += 64) {
        std::uint64_t w[8];
        std::memcpy(w, p + i, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0)
            return false;
    }
    for (; i < bytes; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

} // namespace

PictureRowsResult read_png_rows(QIODevice& device, int canvasWidth, int canvasHeight, PictureRows& rows,
                                int* dotsPerMetre)
{
    *dotsPerMetre = 0;
    unsigned char signature[8];
    if (device.read(reinterpret_cast<char*>(signature), 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return PictureRowsResult::NOT_TAKEN;
    Reading reading;
    reading.device = &device;
    reading.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!reading.png)
        throw std::bad_alloc();
    reading.info = png_create_info_struct(reading.png);
    if (!reading.info)
        throw std::bad_alloc();
    // Nothing with a destructor is made below this point: a failure jumps back here.
    if (setjmp(png_jmpbuf(reading.png)))
        return PictureRowsResult::DAMAGED;
    png_structp const png = reading.png;
    png_infop const info = reading.info;
    png_set_read_fn(png, &reading, read_data);
    png_set_sig_bytes(png, 8);
#ifdef PNG_IGNORE_ADLER32
    // The archive's CRC covers every byte of the entry already; the stream's own checksum
    // would be a second pass over every inflated byte.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE)
        return PictureRowsResult::NOT_TAKEN;
    *dotsPerMetre = static_cast<int>(png_get_x_pixels_per_meter(png, info));

    // Whatever it holds, rows of 8 or 16 bits a channel in red, green, blue, alpha order.
    bool const transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (transparentColour)
        png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !transparentColour)
        png_set_filler(png, depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    int const outDepth = png_get_bit_depth(png, info);
    if (png_get_channels(png, info) != 4 || (outDepth != 8 && outDepth != 16))
        return PictureRowsResult::NOT_TAKEN;
    std::size_t const rowBytes = png_get_rowbytes(png, info);
    int const count = static_cast<int>(std::min<png_uint_32>(width, static_cast<png_uint_32>(canvasWidth)));
    // The library holds the row being inflated and the one before it.
    std::int64_t const working =
        3 * static_cast<std::int64_t>(rowBytes) + 4 * static_cast<std::int64_t>(count);
    if (!rows.Header(static_cast<int>(width), static_cast<int>(height), working))
        return PictureRowsResult::STOPPED;
    reading.row.resize(rowBytes);
    reading.out.resize(static_cast<std::size_t>(std::max(count, 1)));

    int const stride = outDepth / 2;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, reading.row.data(), nullptr);
        if (y >= static_cast<png_uint_32>(canvasHeight))
            continue;
        unsigned char const* p = reading.row.data();
        if (all_zero(p, static_cast<std::size_t>(count) * static_cast<std::size_t>(stride))) {
            if (!rows.EmptyRow(static_cast<int>(y), count))
                return PictureRowsResult::STOPPED;
            continue;
        }
        QRgb* out = reading.out.data();
        if (outDepth == 8) {
            for (int x = 0; x < count; ++x, p += stride)
                out[x] = qRgba(p[0], p[1], p[2], p[3]);
        } else {
            for (int x = 0; x < count; ++x, p += stride)
                out[x] = qRgba(from16(p), from16(p + 2), from16(p + 4), from16(p + 6));
        }
        if (!rows.Row(static_cast<int>(y), out, count))
            return PictureRowsResult::STOPPED;
    }
    png_read_end(png, nullptr);
    return PictureRowsResult::DONE;
}

} // namespace artwork_format
