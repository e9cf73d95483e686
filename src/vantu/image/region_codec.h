#pragma once

#include "vantu/image/bounding_box.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Records of what a bitmap stroke changed inside its box, to undo and redo it
// without keeping two copies of the layer.
//
// Pixels are RGBA byte buffers of images of one width; the box is inclusive and
// visited row-major, pixel k being the k-th in that order; N = box width × height.
// - Sign record: per pixel and channel one bit, 1 when before >= after. Pixel k sits in
//   byte k / 2, bits 7..4 (red, green, blue, alpha) for even k and 3..0 for odd k; the
//   record is ceil(N / 2) bytes followed by 8 zero bytes.
// - Raw magnitude record: |before - after| of the four channels of each pixel, 4 × N bytes.
// - Compressed magnitude record: a 4-byte run value, then runs: a kind byte (0 repeat of
//   the run value, 1 literal), a big-endian 32-bit count n >= 1 and, for a literal run,
//   the n pixels' 4 bytes. Literal runs hold only pixels that differ from the run value,
//   so kinds alternate and the counts add up to N.

using RegionPixel = std::array<unsigned char, 4>;

// The encoder's position in the box, y then x; (-1, -1) before the first pixel.
struct RegionPixelCursor
{
    int y = -1;
    int x = -1;

    // Moves to the next pixel of the box, row-major; from (-1, -1) to (x0, y0).
    void Advance(BoundingBox<int> const& box)
    {
        if (y < 0 && x < 0) {
            x = box.x0;
            y = box.y0;
        } else if (x >= box.x1) {
            x = box.x0;
            ++y;
        } else {
            ++x;
        }
    }
};

// Read state of one pass over a compressed magnitude record.
struct RegionDifferenceReader
{
    RegionPixel runValue = {0, 0, 0, 0};
    std::int64_t position = 4; // offset of the next byte to read
    std::int64_t indexInRun = 0;
    std::int64_t runLength = 0;
    std::int64_t literalEnd = 0; // end offset of the current literal run's data
    int kind = -1;               // -1: no run open; else the kind byte

    // Reads the next pixel's magnitude. False, with nothing read past the record,
    // when the record ends, a count is 0 or a kind is unknown.
    bool Next(unsigned char const* record, std::size_t size, RegionPixel& magnitude);
};

// Replaces `signs` with the sign record of the box.
void StoreRegionDifferenceSigns(unsigned char const* before, unsigned char const* after, int width,
                                BoundingBox<int> const& box, std::vector<unsigned char>& signs);

// Replaces `raw` and `signs` with the raw magnitude record and the sign record, each
// shrunk to its exact size.
void StoreRegionDifference(unsigned char const* before, unsigned char const* after, int width,
                           BoundingBox<int> const& box, std::vector<unsigned char>& raw,
                           std::vector<unsigned char>& signs);

// Appends the raw magnitudes (4 × N bytes) and the sign bytes (ceil(N / 2), without the
// 8 zero bytes) to the two vectors.
void StoreRegionDifferenceAppend(unsigned char const* before, unsigned char const* after, int width,
                                 BoundingBox<int> const& box, std::vector<unsigned char>& raw,
                                 std::vector<unsigned char>& signs);

// Replaces `out` with the compressed magnitude record of the box's first rawSize / 4
// pixels (rawSize is 4 × N for the whole box).
void EncodeRegionRunLength(RegionPixel const& runValue, std::int64_t rawSize, std::vector<unsigned char>& out,
                           unsigned char const* before, unsigned char const* after, int width,
                           BoundingBox<int> const& box);

// The compressed magnitude record of the box (through EncodeRegionRunLength).
void CompressRegionDifference(RegionPixel const& runValue, std::int64_t rawSize,
                              std::vector<unsigned char>& compressed, unsigned char const* before,
                              unsigned char const* after, int width, BoundingBox<int> const& box);

// The compressed layout over a plain sequence of 4-byte pixels (its length a multiple
// of 4; a trailing partial pixel is ignored).
void EncodeRunLength(RegionPixel const& runValue, std::vector<unsigned char> const& pixels,
                     std::vector<unsigned char>& out);

// Bytes of the compressed layout of `count` 4-byte pixels.
std::size_t RunLengthBytes(RegionPixel const& runValue, unsigned char const* pixels, std::size_t count);

// Writes the compressed layout of `count` 4-byte pixels to `out`, which holds `size` bytes,
// the size RunLengthBytes gives. False, reported as a contract breach, when the record
// would not be `size` bytes; nothing is written past them.
bool WriteRunLength(RegionPixel const& runValue, unsigned char const* pixels, std::size_t count,
                    unsigned char* out, std::size_t size);

// The box's sign record (ceil(N / 2) bytes, then the 8 zero bytes) to `signs` and its raw
// magnitude record (4 × N bytes) to `magnitudes`, in one walk, written in place. When
// `refresh` is not null (an image of the same width; it may be `before` itself) each row of
// the box is then copied there from `after`. Returns whether any magnitude is not 0. A box
// outside the width is reported, and nothing is written (false).
bool WriteRegionDifference(unsigned char const* before, unsigned char const* after, int width,
                           BoundingBox<int> const& box, unsigned char* signs, unsigned char* magnitudes,
                           unsigned char* refresh);

// Expands a compressed record into `out` and copies its run value out. A repeat run
// with count 0 adds nothing. Returns false, with `out` empty, for a record that is
// shorter than its run value, ends inside a run header or literal data, or has a kind
// other than 0 or 1. Counts are trusted: a repeat run expands to 4 × its count bytes.
bool DecodeRunLength(std::vector<unsigned char> const& record, RegionPixel& runValue,
                     std::vector<unsigned char>& out);

struct RegionDifferenceDirection
{
    enum Enum
    {
        UNDO = 0, // after pixels back to before
        REDO = 1, // before pixels forward to after
    };
};

// Applies a difference to the pixels inside the box: undo adds each magnitude where the
// sign bit is 1 and subtracts it where it is 0, redo does the opposite (bytes wrap).
// `magnitudes` is the compressed record when `compressed`, else the raw one.
// The records are checked against the box first (box inside the width, sign record of
// at least ceil(N / 2) bytes, raw record of at least 4 × N bytes, or runs of kind 0 or 1
// with counts >= 1 adding up to exactly N, literal data inside the record and nothing
// after the last run); a record that fails is refused, false, before any pixel changes.
bool ApplyRegionDifference(std::vector<unsigned char> const& signs,
                           std::vector<unsigned char> const& magnitudes, bool compressed,
                           unsigned char* pixels, int width, BoundingBox<int> const& box,
                           RegionDifferenceDirection::Enum direction);
