#pragma once

// A PNG picture opened as a document: decoded once, row by row by the PNG library, straight
// into the image its layer will take over (premultiplied, the picture's size), so that a big
// picture costs its decoding and its layer, nothing more. Beside the pixels it keeps what a
// save back into the file must write again as it was: the colour chunks and the text.

#include "vantu/files/decode_progress.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Image;
class QIODevice;

// A chunk as the file held it: its type and data, without the length and checksum.
struct PngChunk
{
    std::array<char, 4> type{};
    QByteArray data;
    // Whether it came after the image data (text may); else before it.
    bool afterImage = false;

    bool operator==(PngChunk const& other) const
    {
        return type == other.type && data == other.data && afterImage == other.afterImage;
    }
};

struct PngPicture
{
    // The picture's pixels, premultiplied, of its size.
    std::unique_ptr<Image> image;
    // The horizontal density, 0 when the file gives none in dots per metre both ways.
    int dotsPerMetre = 0;
    // What of the file the artwork will not hold (SourceLoss bits): depth beyond 8 bits, and
    // chunks a save would not write again.
    unsigned lost = 0;
    // The colour chunks (iCCP, sRGB, gAMA, cHRM) and the text chunks (tEXt, zTXt, iTXt), in
    // the file's order.
    std::vector<PngChunk> kept;
    // The file stores grey (with or without alpha).
    bool grey = false;
};

// Reads exactly length bytes from the device; false when it ends or fails first.
bool read_device_bytes(QIODevice& device, unsigned char* data, std::size_t length);

// Follows the bytes the PNG library reads, chunk by chunk, and tells when a chunk claims more
// than the device holds after it: the library allocates what a chunk's length claims before it
// reads the data. Checked as the bytes pass, so that a file of millions of chunks is walked
// once, by the read itself.
class PngChunkBounds
{
public:
    // The device just past the signature, where the first chunk begins. A stream of no known
    // size is not checked.
    explicit PngChunkBounds(QIODevice const& device);

    // The bytes read next, in the order the file holds them; false from the first chunk on
    // that runs past the device's end.
    bool Take(unsigned char const* data, std::size_t n);

private:
    bool mKnown;
    // What the device holds after the bytes taken.
    std::int64_t mLeft;
    // Bytes to pass before the next chunk's length.
    std::int64_t mSkip = 0;
    unsigned char mLength[4] = {};
    std::size_t mGot = 0;
    bool mFits = true;
};

// Whether the device's next bytes are a PNG signature (peeked, nothing read).
bool is_png(QIODevice& device);

// Reads the PNG on the device. Throws std::runtime_error with the cause for a picture beyond
// the size cap (before anything is decoded) and for a damaged or cut-short file,
// DecodeCancelled once stop is requested (looked at every few rows), std::bad_alloc.
PngPicture read_png_picture(QIODevice& device, DecodeStop const* stop = nullptr);

// The kept chunks' bytes at most: a file holding more than this of them has the rest counted as
// not kept.
inline constexpr std::int64_t PNG_KEPT_CHUNK_BYTES = std::int64_t(64) << 20;

// The encoded PNG with the kept chunks put back: those that came before the image data right
// after the header, the others before the end. A colour chunk the encoder wrote itself gives
// way to the kept ones. Throws std::runtime_error when the bytes are not a PNG of chunks.
QByteArray png_with_chunks(QByteArray const& encoded, std::vector<PngChunk> const& kept);
