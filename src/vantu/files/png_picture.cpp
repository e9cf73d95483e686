#include "vantu/files/png_picture.h"

#include "vantu/files/artwork_format.h"
#include "vantu/files/source_loss.h"
#include "vantu/image/image.h"
#include "vantu/layers/scalable_image.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

QString tr(char const* text)
{
    return QCoreApplication::translate("PngPicture", text);
}

std::uint32_t be32(unsigned char const* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool type_is(char const* type, char const* name)
{
    return std::memcmp(type, name, 4) == 0;
}

bool is_colour_chunk(char const* type)
{
    return type_is(type, "iCCP") || type_is(type, "sRGB") || type_is(type, "gAMA") || type_is(type, "cHRM");
}

enum class ChunkRole
{
    // The pixels: what the layer holds and the save writes anew.
    PIXELS,
    // Written back as the file holds it.
    KEPT,
    // Written anew from the artwork (the resolution), or no longer true after a save (the time
    // of the last change).
    RENEWED,
    // Anything else: the save would drop it.
    LOST,
};

ChunkRole role_of(char const* type)
{
    for (char const* name : {"IHDR", "PLTE", "IDAT", "IEND", "tRNS"})
        if (type_is(type, name))
            return ChunkRole::PIXELS;
    if (is_colour_chunk(type) || type_is(type, "tEXt") || type_is(type, "zTXt") || type_is(type, "iTXt"))
        return ChunkRole::KEPT;
    if (type_is(type, "pHYs") || type_is(type, "tIME"))
        return ChunkRole::RENEWED;
    return ChunkRole::LOST;
}

// The chunks as the library reads them: every byte it takes passes here, so that the chunks a
// save writes again are copied as the file holds them, whatever the library makes of them, and
// every chunk the save would drop is seen.
class ChunkWalk
{
public:
    void Take(unsigned char const* data, std::size_t n)
    {
        while (n > 0) {
            if (mState == State::DATA) {
                std::size_t const take = std::min<std::size_t>(n, mLeft);
                if (mCollecting) {
                    mChunk.data.append(reinterpret_cast<char const*>(data), static_cast<int>(take));
                    mCrc = crc32(mCrc, data, static_cast<uInt>(take));
                }
                data += take;
                n -= take;
                mLeft -= static_cast<std::uint32_t>(take);
                if (mLeft == 0) {
                    mState = State::CRC;
                    mGot = 0;
                }
                continue;
            }
            std::size_t const want = mState == State::HEADER ? 8 : 4;
            std::size_t const take = std::min(n, want - mGot);
            std::memcpy(mBytes + mGot, data, take);
            mGot += take;
            data += take;
            n -= take;
            if (mGot == want) {
                if (mState == State::HEADER)
                    Header();
                else
                    End();
            }
        }
    }

    unsigned lost = SourceLoss::NONE;
    std::vector<PngChunk> kept;

private:
    enum class State
    {
        HEADER,
        DATA,
        CRC,
    };

    void Header()
    {
        mLeft = be32(mBytes);
        char const* type = reinterpret_cast<char const*>(mBytes + 4);
        if (type_is(type, "IDAT"))
            mAfterImage = true;
        mCollecting = false;
        switch (role_of(type)) {
            case ChunkRole::KEPT:
                // Only what the file holds is kept: the data is appended as it comes.
                if (mKeptBytes + mLeft > PNG_KEPT_CHUNK_BYTES) {
                    lost |= SourceLoss::PICTURE_INFO;
                    break;
                }
                mCollecting = true;
                mChunk = PngChunk();
                std::memcpy(mChunk.type.data(), type, 4);
                mChunk.afterImage = mAfterImage && !type_is(type, "IDAT");
                mCrc = crc32(0, mBytes + 4, 4);
                break;
            case ChunkRole::LOST:
                lost |= SourceLoss::PICTURE_INFO;
                break;
            case ChunkRole::PIXELS:
            case ChunkRole::RENEWED:
                break;
        }
        mState = mLeft == 0 ? State::CRC : State::DATA;
        mGot = 0;
    }

    void End()
    {
        // A chunk whose checksum is wrong is left out by the library, and so here.
        if (mCollecting && be32(mBytes) == mCrc) {
            mKeptBytes += mChunk.data.size();
            kept.push_back(std::move(mChunk));
        }
        mCollecting = false;
        mState = State::HEADER;
        mGot = 0;
    }

    State mState = State::HEADER;
    unsigned char mBytes[8] = {};
    std::size_t mGot = 0;
    std::uint32_t mLeft = 0;
    bool mAfterImage = false;
    bool mCollecting = false;
    PngChunk mChunk;
    uLong mCrc = 0;
    std::int64_t mKeptBytes = 0;
};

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
    ChunkWalk walk;
    char message[256] = {};

    ~Reading() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void read_data(png_structp png, png_bytep data, png_size_t length)
{
    auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
    if (!read_device_bytes(*reading->device, data, length))
        png_error(png, "the file ends early");
    if (!reading->bounds.Take(data, length))
        png_error(png, "a chunk runs past its end");
    reading->walk.Take(data, length);
}

[[noreturn]] void on_error(png_structp png, png_const_charp message)
{
    auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
    std::snprintf(reading->message, sizeof reading->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

// The library's warnings are of things it mended or left out, as any reader does.
void on_warning(png_structp, png_const_charp) {}

// A read the stop cut short (the device fails once it is requested) ends cancelled, not
// damaged.
std::runtime_error damaged(Reading const& reading, DecodeStop const* stop)
{
    throw_if_stopped(stop);
    return std::runtime_error(tr("The PNG file is damaged or cut short (%1).")
                                  .arg(QString::fromLatin1(reading.message))
                                  .toStdString());
}

// The header read and the rows asked for as red, green, blue, alpha bytes; false when the
// library failed. Nothing with a destructor lives here: a failure jumps back.
bool read_header(Reading& reading, png_uint_32* width, png_uint_32* height, int* depth)
{
    png_structp const png = reading.png;
    png_infop const info = reading.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(png, info, width, height, depth, &colour, &interlace, nullptr, nullptr);
    return true;
}

bool ask_rgba(Reading& reading, int depth, int* passes)
{
    png_structp const png = reading.png;
    png_infop const info = reading.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    int const colour = png_get_color_type(png, info);
    bool const transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (transparentColour)
        png_set_tRNS_to_alpha(png);
    // 16 bits to 8 rounded to nearest, as the image library converts them.
    if (depth == 16)
        png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !transparentColour)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// The most a byte of deflate data stands for: a match of 258 bytes coded in two bits.
constexpr std::int64_t DEFLATE_MOST_PER_BYTE = 1032;

// Whether what the device holds after the header could inflate to the picture's rows: to their
// pixels' bits at the least, whatever the filters and the interlacing add. Always true for a
// stream of no known size. The size is within the cap: its product cannot overflow.
bool data_can_cover(QIODevice const& device, png_uint_32 width, png_uint_32 height, int bitsPerPixel)
{
    if (device.isSequential())
        return true;
    std::int64_t const least = std::int64_t(width) * std::int64_t(height) * bitsPerPixel / 8;
    return least <= (device.size() - device.pos()) * DEFLATE_MOST_PER_BYTE;
}

// The rows into the image's own, premultiplied in place once whole; false when the library
// failed. Throws DecodeCancelled between rows.
bool read_rows(Reading& reading, unsigned char* pixels, png_uint_32 width, png_uint_32 height, int passes,
               DecodeStop const* stop)
{
    png_structp const png = reading.png;
    if (setjmp(png_jmpbuf(png)))
        return false;
    std::size_t const rowBytes = std::size_t(4) * width;
    // How often the rows look at the stop: a few milliseconds apart on the widest picture.
    constexpr png_uint_32 STOP_ROWS = 16;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            if (y % STOP_ROWS == 0)
                throw_if_stopped(stop);
            unsigned char* row = pixels + rowBytes * y;
            png_read_row(png, row, nullptr);
            // Without interlacing a row is whole at once, and premultiplied while it is near.
            if (passes == 1)
                artwork_format::premultiply_rgba_row(row, static_cast<int>(width));
        }
    }
    if (passes > 1)
        for (png_uint_32 y = 0; y < height; ++y)
            artwork_format::premultiply_rgba_row(pixels + rowBytes * y, static_cast<int>(width));
    // The chunks after the image, through the end.
    png_read_end(png, nullptr);
    return true;
}

} // namespace

bool read_device_bytes(QIODevice& device, unsigned char* data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        qint64 const n =
            device.read(reinterpret_cast<char*>(data) + done, static_cast<qint64>(length - done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

PngChunkBounds::PngChunkBounds(QIODevice const& device)
    : mKnown(!device.isSequential())
    , mLeft(mKnown ? device.size() - device.pos() : 0)
{}

bool PngChunkBounds::Take(unsigned char const* data, std::size_t n)
{
    while (mKnown && mFits && n > 0) {
        if (mSkip > 0) {
            std::int64_t const take = std::min(mSkip, static_cast<std::int64_t>(n));
            mSkip -= take;
            mLeft -= take;
            data += take;
            n -= static_cast<std::size_t>(take);
            continue;
        }
        std::size_t const take = std::min(n, sizeof mLength - mGot);
        std::memcpy(mLength + mGot, data, take);
        mGot += take;
        mLeft -= static_cast<std::int64_t>(take);
        data += take;
        n -= take;
        if (mGot == sizeof mLength) {
            mGot = 0;
            // The type, the data and the checksum follow the length.
            mSkip = std::int64_t(be32(mLength)) + 8;
            mFits = mSkip <= mLeft;
        }
    }
    return mFits;
}

bool is_png(QIODevice& device)
{
    QByteArray const head = device.peek(8);
    return head.size() == 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(head.constData()), 0, 8) == 0;
}

PngPicture read_png_picture(QIODevice& device, DecodeStop const* stop)
{
    unsigned char signature[8];
    if (device.read(reinterpret_cast<char*>(signature), 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        throw_if_stopped(stop);
        throw std::runtime_error(tr("The file is not a PNG picture.").toStdString());
    }
    Reading reading(device);
    reading.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, on_error, on_warning);
    if (!reading.png)
        throw std::bad_alloc();
    reading.info = png_create_info_struct(reading.png);
    if (!reading.info)
        throw std::bad_alloc();
    png_set_read_fn(reading.png, &reading, read_data);
    png_set_sig_bytes(reading.png, 8);
    // The size cap below says what is too large, in its own words, for any declared size.
    png_set_user_limits(reading.png, 0x7fffffffu, 0x7fffffffu);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int passes = 1;
    if (!read_header(reading, &width, &height, &depth))
        throw damaged(reading, stop);
    ScalableImage::CheckPictureSize(width, height);
    // As the file stores it, before the rows are asked for as colour.
    bool const grey = (png_get_color_type(reading.png, reading.info) & PNG_COLOR_MASK_COLOR) == 0;
    // Neither the picture nor the library's rows are allocated for a header that the data
    // after it could not fill.
    if (!data_can_cover(device, width, height, png_get_channels(reading.png, reading.info) * depth))
        throw std::runtime_error(
            tr("The PNG file is damaged or cut short (its data cannot hold a picture of %1 x %2 pixels).")
                .arg(width)
                .arg(height)
                .toStdString());
    if (!ask_rgba(reading, depth, &passes))
        throw damaged(reading, stop);
    if (png_get_rowbytes(reading.png, reading.info) != std::size_t(4) * width)
        throw std::runtime_error(
            tr("The PNG picture's pixels are of a kind that cannot be read.").toStdString());

    PngPicture picture;
    // A density only when the file gives it in dots per metre both ways, as the image library
    // takes it.
    png_uint_32 const dpmX = png_get_x_pixels_per_meter(reading.png, reading.info);
    png_uint_32 const dpmY = png_get_y_pixels_per_meter(reading.png, reading.info);
    picture.dotsPerMetre = dpmX > 0 && dpmY > 0 && dpmX <= 0x7fffffffu ? static_cast<int>(dpmX) : 0;
    picture.image = std::make_unique<Image>(static_cast<int>(width), static_cast<int>(height));
    BoundingBox<int> const whole{0, 0, static_cast<int>(width) - 1, static_cast<int>(height) - 1};
    auto* pixels = reinterpret_cast<unsigned char*>(picture.image->GetPixelsInBox(whole));
    if (!read_rows(reading, pixels, width, height, passes, stop))
        throw damaged(reading, stop);
    picture.lost = reading.walk.lost | (depth == 16 ? SourceLoss::DEPTH : SourceLoss::NONE);
    picture.kept = std::move(reading.walk.kept);
    picture.grey = grey;
    return picture;
}

namespace {

void append_chunk(QByteArray& out, char const* type, char const* data, std::uint32_t size)
{
    unsigned char header[8] = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                               static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    std::memcpy(header + 4, type, 4);
    uLong crc = crc32(0, header + 4, 4);
    crc = crc32(crc, reinterpret_cast<Bytef const*>(data), size);
    unsigned char const tail[4] = {static_cast<unsigned char>(crc >> 24),
                                   static_cast<unsigned char>(crc >> 16),
                                   static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    out.append(reinterpret_cast<char const*>(header), 8);
    out.append(data, static_cast<int>(size));
    out.append(reinterpret_cast<char const*>(tail), 4);
}

void append_kept(QByteArray& out, std::vector<PngChunk> const& kept, bool afterImage)
{
    for (PngChunk const& chunk : kept)
        if (chunk.afterImage == afterImage)
            append_chunk(out, chunk.type.data(), chunk.data.constData(),
                         static_cast<std::uint32_t>(chunk.data.size()));
}

} // namespace

QByteArray png_with_chunks(QByteArray const& encoded, std::vector<PngChunk> const& kept)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(encoded.constData());
    auto const size = static_cast<std::size_t>(encoded.size());
    if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0)
        throw std::runtime_error(tr("The encoded picture is not a PNG file.").toStdString());
    bool const keptColour = std::any_of(
        kept.begin(), kept.end(), [](PngChunk const& chunk) { return is_colour_chunk(chunk.type.data()); });
    QByteArray out;
    out.reserve(encoded.size() + 1024);
    out.append(encoded.constData(), 8);
    bool ended = false;
    for (std::size_t at = 8; at < size && !ended;) {
        if (size - at < 12 || be32(bytes + at) > size - at - 12)
            throw std::runtime_error(tr("The encoded picture is not a PNG file.").toStdString());
        std::size_t const length = be32(bytes + at);
        char const* type = reinterpret_cast<char const*>(bytes + at + 4);
        std::size_t const whole = length + 12;
        ended = type_is(type, "IEND");
        if (ended)
            append_kept(out, kept, true);
        if (!(keptColour && is_colour_chunk(type)))
            out.append(reinterpret_cast<char const*>(bytes + at), static_cast<int>(whole));
        if (type_is(type, "IHDR"))
            append_kept(out, kept, false);
        at += whole;
    }
    if (!ended)
        throw std::runtime_error(tr("The encoded picture is not a PNG file.").toStdString());
    return out;
}
