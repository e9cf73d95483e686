#include "vantu/files/layer_picture_rows.h"

#include <QIODevice>

#include "vantu/files/artwork_format.h"
#include "vantu/files/png_picture.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace artwork_format {

namespace {

// Everything that changes while the library may jump back: kept in one object whose address
// the library holds, so that nothing of it lives in registers across the jump.
struct Reading
{
    explicit Reading(QIODevice& source)
        : device(&source)
        , bounds(source)
    {}

    QIODevice* device;
    PngChunkBounds bounds;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<unsigned char> row;
    std::vector<QRgb> out;

    ~Reading() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void read_data(png_structp png, png_bytep data, png_size_t length)
{
    auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
    if (!read_device_bytes(*reading->device, data, length) || !reading->bounds.Take(data, length))
        png_error(png, "cut short");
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

// The index of the first byte that is not zero, or bytes when there is none.
std::size_t first_nonzero(unsigned char const* p, std::size_t bytes)
{
    std::size_t i = 0;
    while (i + 64 <= bytes && all_zero(p + i, 64))
        i += 64;
    while (i < bytes && p[i] == 0)
        ++i;
    return i;
}

// The index of the last byte that is not zero; the row holds one.
std::size_t last_nonzero(unsigned char const* p, std::size_t bytes)
{
    std::size_t end = bytes;
    while (end >= 64 && all_zero(p + end - 64, 64))
        end -= 64;
    while (end > 0 && p[end - 1] == 0)
        --end;
    return end - 1;
}

std::uint32_t be32(unsigned char const* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Whether the bytes begin with the signature and a header of 8-bit RGBA rows, not interlaced:
// what this program writes and what most writers write for a picture with alpha.
bool plain_rgba_header(QByteArray const& head)
{
    auto const* p = reinterpret_cast<unsigned char const*>(head.constData());
    return head.size() >= 33 && png_sig_cmp(p, 0, 8) == 0 && be32(p + 8) == 13 &&
           std::memcmp(p + 12, "IHDR", 4) == 0 && p[24] == 8 && p[25] == PNG_COLOR_TYPE_RGB_ALPHA &&
           p[26] == 0 && p[27] == 0 && p[28] == PNG_INTERLACE_NONE;
}

// 8-bit RGBA rows read straight from the chunks, so that a run of transparent rows that the
// writer wrote from its zero pieces costs what its compressed bytes cost: at a block boundary
// of the stream, a piece is recognised by its bytes and stands for its zeros, uninflated. The
// rest is inflated by zlib and unfiltered here, as the PNG library would.
class PlainRows
{
public:
    PlainRows(QIODevice& device, int canvasWidth, int canvasHeight, PictureRows& rows)
        : mDevice(device)
        , mCanvasWidth(canvasWidth)
        , mCanvasHeight(canvasHeight)
        , mRows(rows)
    {}
    ~PlainRows()
    {
        if (mInflating)
            inflateEnd(&mStream);
    }
    PlainRows(PlainRows const&) = delete;
    PlainRows& operator=(PlainRows const&) = delete;

    PictureRowsResult Read(int* dotsPerMetre);

private:
    // Chunks: false when the device ends or a critical chunk's CRC is wrong.
    bool ReadExactly(unsigned char* out, std::size_t bytes);
    bool ChunkHeader(std::uint32_t* length, char type[4]);
    bool SkipChunk(std::uint32_t length);
    // The compressed bytes: at least `want` kept ahead when the stream has them.
    bool Fill(std::size_t want);
    // Rows: n zero bytes of the stream, and one whole filtered row in mRow. False when the
    // receiver stops, or (mBroken) for a filter of no known type.
    bool Zeros(std::size_t n);
    bool FinishRow();
    // A run of pieces at next_in, if any: their zeros handed on, the window set after them.
    bool SkipPieces(bool* damaged);

    QIODevice& mDevice;
    int const mCanvasWidth;
    int const mCanvasHeight;
    PictureRows& mRows;
    int mWidth = 0;
    int mHeight = 0;
    int mCount = 0;
    std::size_t mRowBytes = 0;
    std::vector<unsigned char> mRow;
    std::vector<unsigned char> mPrevious;
    // mPrevious stands for a row of zeros without having been cleared.
    bool mPreviousZero = true;
    std::size_t mFill = 0;
    int mY = 0;
    // The handed-on row: transparent but for the pixels from mOutFrom up to mOutTo.
    std::vector<QRgb> mOut;
    int mOutFrom = 0;
    int mOutTo = 0;
    // The compressed stream: the IDAT chunks' data, their CRCs checked as they end.
    std::vector<unsigned char> mIn;
    std::size_t mInStart = 0;
    std::size_t mInEnd = 0;
    std::uint32_t mChunkLeft = 0;
    uLong mChunkCrc = 0;
    bool mIdatOver = false;
    // The first chunk after the image data.
    std::uint32_t mNextLength = 0;
    char mNextType[4] = {};
    bool mBroken = false;
    z_stream mStream = {};
    bool mInflating = false;
};

constexpr std::size_t IN_BYTES = std::size_t(64) << 10;
// Compressed bytes kept ahead of the inflater: more than the largest zero piece.
constexpr std::size_t IN_AHEAD = std::size_t(4) << 10;

bool PlainRows::ReadExactly(unsigned char* out, std::size_t bytes)
{
    return read_device_bytes(mDevice, out, bytes);
}

bool PlainRows::ChunkHeader(std::uint32_t* length, char type[4])
{
    unsigned char header[8];
    if (!ReadExactly(header, 8))
        return false;
    *length = be32(header);
    std::memcpy(type, header + 4, 4);
    mChunkCrc = crc32(0, header + 4, 4);
    return *length <= 0x7fffffffu;
}

bool PlainRows::SkipChunk(std::uint32_t length)
{
    unsigned char buffer[4096];
    for (std::uint32_t left = length + 4; left > 0;) {
        std::uint32_t const n = std::min<std::uint32_t>(left, sizeof buffer);
        if (!ReadExactly(buffer, n))
            return false;
        left -= n;
    }
    return true;
}

bool PlainRows::Fill(std::size_t want)
{
    std::size_t const have = mInEnd - mInStart;
    if (have >= want || mIdatOver)
        return !mBroken;
    std::memmove(mIn.data(), mIn.data() + mInStart, have);
    mInEnd = have;
    mInStart = 0;
    while (mInEnd < mIn.size() && !mIdatOver) {
        if (mChunkLeft == 0) {
            // The chunk's CRC, then the next chunk: another IDAT goes on with the stream.
            unsigned char crc[4];
            if (!ReadExactly(crc, 4) || be32(crc) != mChunkCrc) {
                mBroken = true;
                return false;
            }
            char type[4];
            std::uint32_t length = 0;
            if (!ChunkHeader(&length, type)) {
                mBroken = true;
                return false;
            }
            if (std::memcmp(type, "IDAT", 4) != 0) {
                mIdatOver = true;
                mNextLength = length;
                std::memcpy(mNextType, type, 4);
                break;
            }
            mChunkLeft = length;
            continue;
        }
        std::size_t const n = std::min<std::size_t>(mChunkLeft, mIn.size() - mInEnd);
        if (!ReadExactly(mIn.data() + mInEnd, n)) {
            mBroken = true;
            return false;
        }
        mChunkCrc = crc32(mChunkCrc, mIn.data() + mInEnd, static_cast<uInt>(n));
        mInEnd += n;
        mChunkLeft -= static_cast<std::uint32_t>(n);
    }
    return !mBroken;
}

bool PlainRows::FinishRow()
{
    unsigned char* row = mRow.data() + 1;
    unsigned char const* up = mPrevious.data() + 1;
    std::size_t const bytes = mRowBytes - 1;
    unsigned char const filter = mRow[0];
    if (filter > 4) {
        mBroken = true;
        return false;
    }
    if (filter >= 2 && mPreviousZero) {
        std::memset(mPrevious.data(), 0, mRowBytes);
        mPreviousZero = false;
    }
    // The bytes that may not be zero once unfiltered. Without a filter, or with Sub, a run of
    // zero bytes stays zero until a byte that is not (and after the last one, once a pixel
    // of zeros is reached): a row that paints a small part of a wide picture costs its part.
    std::size_t from = 0;
    std::size_t to = bytes;
    if (filter <= 1) {
        from = first_nonzero(row, bytes);
        to = from == bytes ? from : last_nonzero(row, bytes) + 1;
    }
    switch (filter) {
        case 1: {
            for (std::size_t i = std::max<std::size_t>(from, 4); i < to; ++i)
                row[i] = static_cast<unsigned char>(row[i] + row[i - 4]);
            // Past the last byte that is not zero, each pixel repeats the one before.
            std::size_t const last = std::max<std::size_t>(to, 4);
            if (to > from && last < bytes && !all_zero(row + last - 4, 4)) {
                for (std::size_t i = last; i < bytes; ++i)
                    row[i] = row[i - 4];
                to = bytes;
            }
            break;
        }
        case 2:
            for (std::size_t i = 0; i < bytes; ++i)
                row[i] = static_cast<unsigned char>(row[i] + up[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < bytes; ++i) {
                int const left = i >= 4 ? row[i - 4] : 0;
                row[i] = static_cast<unsigned char>(row[i] + ((left + up[i]) >> 1));
            }
            break;
        case 4:
            for (std::size_t i = 0; i < bytes; ++i) {
                int const a = i >= 4 ? row[i - 4] : 0;
                int const b = up[i];
                int const c = i >= 4 ? up[i - 4] : 0;
                int const pa = std::abs(b - c);
                int const pb = std::abs(a - c);
                int const pc = std::abs(a + b - 2 * c);
                int const predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                row[i] = static_cast<unsigned char>(row[i] + predictor);
            }
            break;
        default:
            break;
    }
    int const y = mY++;
    mFill = 0;
    std::swap(mRow, mPrevious);
    mPreviousZero = false;
    if (y >= mCanvasHeight)
        return true;
    // The pixels of the handed-on part that may not be transparent.
    int const x0 = static_cast<int>(from / 4);
    int const x1 = std::min(mCount, static_cast<int>((to + 3) / 4));
    unsigned char const* p = mPrevious.data() + 1 + std::size_t(4) * static_cast<std::size_t>(x0);
    if (x0 >= x1 || all_zero(p, std::size_t(4) * static_cast<std::size_t>(x1 - x0)))
        return mRows.EmptyRow(y, mCount);
    // The rest of the handed-on row is kept transparent: only what the last row wrote is cleared.
    QRgb* out = mOut.data();
    std::fill(out + mOutFrom, out + mOutTo, QRgb(0));
    for (int x = x0; x < x1; ++x, p += 4)
        out[x] = qRgba(p[0], p[1], p[2], p[3]);
    mOutFrom = x0;
    mOutTo = x1;
    return mRows.Row(y, out, mCount);
}

bool PlainRows::Zeros(std::size_t n)
{
    while (n > 0 && mY < mHeight) {
        if (mFill == 0 && n >= mRowBytes) {
            // A whole row of zeros: no filter, transparent, and the next row's row above.
            int const y = mY++;
            n -= mRowBytes;
            mPreviousZero = true;
            if (y < mCanvasHeight && !mRows.EmptyRow(y, mCount))
                return false;
            continue;
        }
        std::size_t const take = std::min(n, mRowBytes - mFill);
        std::memset(mRow.data() + mFill, 0, take);
        mFill += take;
        n -= take;
        if (mFill == mRowBytes && !FinishRow())
            return false;
    }
    return true;
}

bool PlainRows::SkipPieces(bool* damaged)
{
    ZeroPieces const& pieces = zero_pieces();
    std::size_t zeros = 0;
    for (bool found = true; found;) {
        found = false;
        if (!Fill(IN_AHEAD)) {
            *damaged = true;
            return false;
        }
        for (int k = ZERO_PIECE_BITS; k >= 0; --k) {
            QByteArray const& piece = pieces[static_cast<std::size_t>(k)];
            auto const size = static_cast<std::size_t>(piece.size());
            if (mInEnd - mInStart >= size &&
                std::memcmp(mIn.data() + mInStart, piece.constData(), size) == 0) {
                mInStart += size;
                zeros += std::size_t(1) << k;
                found = true;
                break;
            }
        }
    }
    if (zeros == 0)
        return true;
    // The window after the pieces: what came before them, then their zeros.
    std::vector<unsigned char> window(std::size_t(1) << 15, 0);
    uInt kept = 0;
    if (zeros < window.size()) {
        std::vector<unsigned char> before(window.size());
        uInt length = 0;
        inflateGetDictionary(&mStream, before.data(), &length);
        kept = std::min<uInt>(length, static_cast<uInt>(window.size() - zeros));
        std::memcpy(window.data(), before.data() + (length - kept), kept);
    }
    uInt const windowBytes = static_cast<uInt>(std::min(window.size(), kept + zeros));
    if (inflateReset(&mStream) != Z_OK ||
        inflateSetDictionary(&mStream, window.data(), windowBytes) != Z_OK) {
        *damaged = true;
        return false;
    }
    return Zeros(zeros);
}

PictureRowsResult PlainRows::Read(int* dotsPerMetre)
{
    unsigned char head[33];
    if (!ReadExactly(head, sizeof head))
        return PictureRowsResult::DAMAGED;
    if (crc32(crc32(0, head + 12, 4), head + 16, 13) != be32(head + 29))
        return PictureRowsResult::DAMAGED;
    std::uint32_t const width = be32(head + 16);
    std::uint32_t const height = be32(head + 20);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return PictureRowsResult::DAMAGED;
    // The chunks before the image data: the resolution kept, unknown critical ones refused.
    std::uint32_t length = 0;
    char type[4];
    for (;;) {
        if (!ChunkHeader(&length, type))
            return PictureRowsResult::DAMAGED;
        if (std::memcmp(type, "IDAT", 4) == 0)
            break;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == 9) {
            unsigned char physical[13];
            if (!ReadExactly(physical, sizeof physical))
                return PictureRowsResult::DAMAGED;
            *dotsPerMetre = physical[8] == PNG_RESOLUTION_METER ? static_cast<int>(be32(physical)) : 0;
            continue;
        }
        bool const critical = (type[0] & 0x20) == 0;
        if ((critical && std::memcmp(type, "PLTE", 4) != 0) || !SkipChunk(length))
            return PictureRowsResult::DAMAGED;
    }
    mWidth = static_cast<int>(width);
    mHeight = static_cast<int>(height);
    mCount = std::min(mWidth, mCanvasWidth);
    mRowBytes = 1 + std::size_t(4) * width;
    // Two rows, the handed-on row, the compressed bytes and the inflater's state and window.
    std::int64_t const working = 2 * static_cast<std::int64_t>(mRowBytes) +
                                 4 * static_cast<std::int64_t>(mCount) + static_cast<std::int64_t>(IN_BYTES) +
                                 (std::int64_t(48) << 10);
    if (!mRows.Header(mWidth, mHeight, working))
        return PictureRowsResult::STOPPED;
    mRow.resize(mRowBytes);
    mPrevious.resize(mRowBytes);
    mOut.assign(static_cast<std::size_t>(std::max(mCount, 1)), 0);
    mIn.resize(IN_BYTES);
    mChunkLeft = length;

    // The stream's header: deflate with a window of at most 32 KB, no preset dictionary.
    if (!Fill(2) || mInEnd - mInStart < 2)
        return PictureRowsResult::DAMAGED;
    unsigned char const cmf = mIn[mInStart];
    unsigned char const flg = mIn[mInStart + 1];
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0)
        return PictureRowsResult::DAMAGED;
    mInStart += 2;
    if (inflateInit2(&mStream, -15) != Z_OK)
        throw std::bad_alloc();
    mInflating = true;

    bool boundary = true;
    bool ended = false;
    while (mY < mHeight) {
        bool damaged = false;
        if (boundary && !ended) {
            if (!SkipPieces(&damaged))
                return damaged || mBroken ? PictureRowsResult::DAMAGED : PictureRowsResult::STOPPED;
            if (mY >= mHeight)
                break;
        }
        if (ended || !Fill(IN_AHEAD))
            return PictureRowsResult::DAMAGED;
        mStream.next_in = mIn.data() + mInStart;
        mStream.avail_in = static_cast<uInt>(mInEnd - mInStart);
        mStream.next_out = mRow.data() + mFill;
        mStream.avail_out = static_cast<uInt>(mRowBytes - mFill);
        int const result = inflate(&mStream, Z_BLOCK);
        std::size_t const used = (mInEnd - mInStart) - mStream.avail_in;
        mInStart += used;
        std::size_t const made = (mRowBytes - mFill) - mStream.avail_out;
        mFill += made;
        if (result == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (result == Z_STREAM_END)
            ended = true;
        else if (result != Z_OK && !(result == Z_BUF_ERROR && (used > 0 || made > 0)))
            return PictureRowsResult::DAMAGED;
        if (result == Z_BUF_ERROR && mIdatOver && mInStart == mInEnd)
            return PictureRowsResult::DAMAGED;
        // At a block's end and on a byte's edge a piece may follow.
        boundary = (mStream.data_type & 128) != 0 && (mStream.data_type & 7) == 0;
        if (mFill == mRowBytes && !FinishRow())
            return mBroken ? PictureRowsResult::DAMAGED : PictureRowsResult::STOPPED;
    }
    // The rest of the image data and the chunks after it are walked to the end chunk.
    while (!mIdatOver) {
        mInStart = mInEnd;
        if (!Fill(IN_BYTES))
            return PictureRowsResult::DAMAGED;
    }
    for (std::uint32_t length = mNextLength;;) {
        bool const end = std::memcmp(mNextType, "IEND", 4) == 0;
        if (!SkipChunk(length))
            return PictureRowsResult::DAMAGED;
        if (end)
            break;
        if (!ChunkHeader(&length, mNextType))
            return PictureRowsResult::DAMAGED;
    }
    return mBroken ? PictureRowsResult::DAMAGED : PictureRowsResult::DONE;
}

} // namespace

PictureRowsResult read_png_rows(QIODevice& device, int canvasWidth, int canvasHeight, PictureRows& rows,
                                int* dotsPerMetre)
{
    *dotsPerMetre = 0;
    if (plain_rgba_header(device.peek(33))) {
        PlainRows plain(device, canvasWidth, canvasHeight, rows);
        return plain.Read(dotsPerMetre);
    }
    unsigned char signature[8];
    if (device.read(reinterpret_cast<char*>(signature), 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return PictureRowsResult::NOT_TAKEN;
    Reading reading(device);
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
