#include "vantu/image/region_codec.h"

#include "common/qt/contract_breach.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kSignPadding = 8;
constexpr std::uint32_t kMaxRunCount = 0xFFFFFFFFu;

// A box the writers and the reader can walk inside an image of this width.
bool BoxFits(BoundingBox<int> const& box, int width)
{
    return box.IsEmpty() || (box.x0 >= 0 && box.y0 >= 0 && box.x1 < width);
}

void ReportBreach(char const* what)
{
    report_contract_breach(std::string("Region difference: ") + what);
}

std::int64_t PixelCount(BoundingBox<int> const& box)
{
    return static_cast<std::int64_t>(box.GetWidth()) * box.GetHeight();
}

std::size_t RowStart(BoundingBox<int> const& box, int y, int width)
{
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(box.x0)) *
           4;
}

unsigned char AbsDiff(unsigned char a, unsigned char b)
{
    return static_cast<unsigned char>(std::max(a, b) - std::min(a, b));
}

// out[i] = |b[i] - a[i]| over `bytes` bytes.
void AbsDiffBytes(unsigned char const* b, unsigned char const* a, unsigned char* out, std::size_t bytes)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= bytes; i += 16) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<__m128i const*>(b + i));
        const __m128i va = _mm_loadu_si128(reinterpret_cast<__m128i const*>(a + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(_mm_max_epu8(vb, va), _mm_min_epu8(vb, va)));
    }
#endif
    for (; i < bytes; ++i)
        out[i] = AbsDiff(b[i], a[i]);
}

// Whether all `bytes` bytes are 0.
bool AllZeroBytes(unsigned char const* p, std::size_t bytes)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + i)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF)
        return false;
#endif
    for (; i < bytes; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

void PutCount(unsigned char* p, std::uint32_t n)
{
    p[0] = static_cast<unsigned char>(n >> 24);
    p[1] = static_cast<unsigned char>(n >> 16);
    p[2] = static_cast<unsigned char>(n >> 8);
    p[3] = static_cast<unsigned char>(n);
}

std::uint32_t GetCount(unsigned char const* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint32_t Load32(unsigned char const* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Sign nibble of one pixel: bits 3..0 for red, green, blue, alpha, 1 where before >= after.
inline unsigned SignNibble(unsigned char const* b, unsigned char const* a)
{
    return (unsigned(b[0] >= a[0]) << 3) | (unsigned(b[1] >= a[1]) << 2) | (unsigned(b[2] >= a[2]) << 1) |
           unsigned(b[3] >= a[3]);
}

#if defined(__SSE2__)
// The sign bytes of four pixels (16 bytes) as two pixel pairs hold them, the first pair in
// the low byte: 1 where before >= after, that is where max(before, after) is before.
// Bytes reversed inside each 8-byte half put a pair's eight channel masks in the bit order
// of its sign byte (red of the first pixel in bit 7), which the byte mask then reads out.
inline unsigned SignBytes4(__m128i before, __m128i after)
{
    __m128i ge = _mm_cmpeq_epi8(_mm_max_epu8(before, after), before);
    ge = _mm_shufflehi_epi16(_mm_shufflelo_epi16(ge, 0x1B), 0x1B);
    ge = _mm_or_si128(_mm_slli_epi16(ge, 8), _mm_srli_epi16(ge, 8));
    return static_cast<unsigned>(_mm_movemask_epi8(ge));
}
#endif

// The sign byte of the pixel pair (k, k + 1), as a stored byte holds an even pair: pixel k
// in the high nibble. Reads pixel k + 1's byte, so k + 1 must be inside the record.
inline unsigned PairSigns(unsigned char const* signs, std::size_t k)
{
    return (k & 1) ? ((signs[k / 2] & 0x0Fu) << 4) | (signs[k / 2 + 1] >> 4) : signs[k / 2];
}

#if defined(__SSE2__)
// Byte masks of a pair's sign byte: byte 4i + c is 0xFF where channel c of pixel i (0: high
// nibble) has its sign bit set.
struct SignMaskTable
{
    std::uint64_t mask[256];
    SignMaskTable()
    {
        for (unsigned v = 0; v < 256; ++v) {
            std::uint64_t m = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if (v & (0x80u >> bit))
                    m |= std::uint64_t(0xFF) << (8 * bit);
            }
            mask[v] = m;
        }
    }
};

SignMaskTable const kSignMasks;
#endif

// Applies `count` pixels of one row, pixel k of the box first: magnitudes from `magnitude`
// (4 bytes a pixel, or the same 4 bytes for each pixel when `repeat`). Undo adds where
// the sign bit is 1 and subtracts elsewhere, redo the opposite (bytes wrap).
void ApplySpan(unsigned char* p, unsigned char const* magnitude, bool repeat, unsigned char const* signs,
               std::size_t k, std::size_t count, bool undo)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i repeated = _mm_set1_epi32(static_cast<int>(Load32(magnitude)));
    const __m128i invert = undo ? _mm_setzero_si128() : _mm_set1_epi8(-1);
    for (; i + 4 <= count; i += 4) {
        const __m128i set =
            _mm_set_epi64x(static_cast<long long>(kSignMasks.mask[PairSigns(signs, k + i + 2)]),
                           static_cast<long long>(kSignMasks.mask[PairSigns(signs, k + i)]));
        const __m128i m =
            repeat ? repeated : _mm_loadu_si128(reinterpret_cast<__m128i const*>(magnitude + 4 * i));
        const __m128i px = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 4 * i));
        const __m128i add = _mm_xor_si128(set, invert);
        const __m128i sum = _mm_add_epi8(px, m);
        const __m128i difference = _mm_sub_epi8(px, m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i),
                         _mm_or_si128(_mm_and_si128(add, sum), _mm_andnot_si128(add, difference)));
    }
#endif
    // Per channel: flip = 0xFF where the magnitude is subtracted, and c + ((m ^ flip) - flip)
    // is then c - m modulo 256.
    unsigned const flipWhenSet = undo ? 0u : 0xFFu;
    for (; i < count; ++i) {
        std::size_t const at = k + i;
        unsigned const nib = (at & 1) ? (signs[at / 2] & 0x0Fu) : (signs[at / 2] >> 4);
        unsigned char const* mag = repeat ? magnitude : magnitude + 4 * i;
        unsigned char* px = p + 4 * i;
        for (int c = 0; c < 4; ++c) {
            unsigned const set = (nib >> (3 - c)) & 1u;
            unsigned const flip = set ? flipWhenSet : (flipWhenSet ^ 0xFFu);
            px[c] = static_cast<unsigned char>(px[c] + ((mag[c] ^ flip) - flip));
        }
    }
}

// One row of `count` pixels of the box, pixel k of the box first: the sign bits into the
// sign bytes `signs` (pixel k in byte k / 2, whose high nibble is already written for an
// odd k and whose other bytes up to the row's end are zero), and when `magnitudes` is not
// null the row's magnitudes there. A vector at a time: four pixels give two sign bytes,
// put in place whole for an even k and half a byte on for an odd one.
void DifferenceRow(unsigned char const* b, unsigned char const* a, std::size_t k, std::size_t count,
                   unsigned char* signs, unsigned char* magnitudes)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    unsigned char* o = signs + k / 2;
    bool const odd = (k & 1) != 0;
    for (; i + 4 <= count; i += 4, o += 2) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<__m128i const*>(b + 4 * i));
        const __m128i va = _mm_loadu_si128(reinterpret_cast<__m128i const*>(a + 4 * i));
        if (magnitudes)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(magnitudes + 4 * i),
                             _mm_sub_epi8(_mm_max_epu8(vb, va), _mm_min_epu8(vb, va)));
        unsigned const pairs = SignBytes4(vb, va);
        if (!odd) {
            o[0] = static_cast<unsigned char>(pairs);
            o[1] = static_cast<unsigned char>(pairs >> 8);
        } else {
            o[0] = static_cast<unsigned char>(o[0] | ((pairs >> 4) & 0x0Fu));
            o[1] = static_cast<unsigned char>(((pairs & 0x0Fu) << 4) | ((pairs >> 12) & 0x0Fu));
            o[2] = static_cast<unsigned char>((pairs >> 4) & 0xF0u);
        }
    }
#endif
    if (magnitudes)
        AbsDiffBytes(b + 4 * i, a + 4 * i, magnitudes + 4 * i, 4 * (count - i));
    for (std::size_t at = k + i; i < count; ++i, ++at) {
        unsigned const nib = SignNibble(b + 4 * i, a + 4 * i);
        if (at & 1)
            signs[at / 2] = static_cast<unsigned char>(signs[at / 2] | nib);
        else
            signs[at / 2] = static_cast<unsigned char>(nib << 4);
    }
}

// Sign bits of the box appended to `signs` (ceil(N / 2) bytes, pixel pairs across rows),
// and when `raw` is not null the magnitudes appended to it (4 × N bytes), in one walk.
void AppendDifference(unsigned char const* before, unsigned char const* after, int width,
                      BoundingBox<int> const& box, std::vector<unsigned char>* raw,
                      std::vector<unsigned char>& signs)
{
    if (box.IsEmpty())
        return;
    const std::size_t n = static_cast<std::size_t>(PixelCount(box));
    const std::size_t signStart = signs.size();
    signs.resize(signStart + (n + 1) / 2);
    unsigned char* o = signs.data() + signStart;
    const std::size_t w = static_cast<std::size_t>(box.GetWidth());
    std::size_t k = 0;
    for (int y = box.y0; y <= box.y1; ++y, k += w) {
        unsigned char* m = nullptr;
        if (raw) {
            // Grown a row at a time: the zeroes it writes stay in the cache until overwritten.
            const std::size_t start = raw->size();
            raw->resize(start + 4 * w);
            m = raw->data() + start;
        }
        DifferenceRow(before + RowStart(box, y, width), after + RowStart(box, y, width), k, w, o, m);
    }
}

// Lays out the compressed record of 4-byte pixels handed in spans, in order, in one pass:
// with kWrite into `out`, which has room for `room` bytes, else only counting its size.
// Runs may cross spans (rows of a box); a run longer than a 32-bit count goes on in a new
// run of the same kind. The writer is handed the size its counting twin found over the
// same pixels, so it writes the record once, in place; it still never writes past `room`.
template <bool kWrite>
class RunLayout
{
public:
    RunLayout(RegionPixel const& runValue, unsigned char* out, std::size_t room)
        : mOut(out)
        , mRoom(room)
        , mValue(Load32(runValue.data()))
    {
        if (kWrite) {
            if (mRoom < 4) {
                mOverflow = true;
                return;
            }
            std::memcpy(mOut, runValue.data(), 4);
        }
    }

    void Push(unsigned char const* pixels, std::size_t count)
    {
        std::size_t i = 0;
        while (i < count) {
            bool const repeat = Load32(pixels + 4 * i) == mValue;
            if (mKind != (repeat ? 0 : 1) || mCount == kMaxRunCount)
                OpenRun(repeat ? 0 : 1);
            // The span of pixels of the same kind, within what the count can still take.
            const std::size_t limit = std::min<std::size_t>(count, i + (kMaxRunCount - mCount));
            const std::size_t j = SpanEnd(pixels, i + 1, limit, repeat);
            if (!repeat) {
                const std::size_t bytes = 4 * (j - i);
                if (kWrite && !mOverflow) {
                    if (mRoom - mSize < bytes)
                        mOverflow = true;
                    else
                        std::memcpy(mOut + mSize, pixels + 4 * i, bytes);
                }
                mSize += bytes;
                mLiteralPixels += j - i;
            }
            mCount += static_cast<std::uint32_t>(j - i);
            i = j;
        }
    }

    // Closes the last run.
    void Finish() { CloseRun(); }

    // Bytes of the record so far; the literal pixels in it.
    std::size_t Size() const { return mSize; }
    std::size_t LiteralPixels() const { return mLiteralPixels; }
    // The record did not fit the room (nothing was written past it).
    bool Overflowed() const { return mOverflow; }

private:
    // The first index from `from` (below `limit`) whose pixel does (repeat false) or does
    // not (repeat true) equal the run value; `limit` when none.
    std::size_t SpanEnd(unsigned char const* pixels, std::size_t from, std::size_t limit, bool repeat) const
    {
        std::size_t j = from;
#if defined(__SSE2__)
        const __m128i value = _mm_set1_epi32(static_cast<int>(mValue));
        int const same = repeat ? 0xF : 0;
        for (; j + 4 <= limit; j += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(pixels + 4 * j));
            int const bits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, value)));
            if (bits != same)
                return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits ^ same)));
        }
#endif
        while (j < limit && (Load32(pixels + 4 * j) == mValue) == repeat)
            ++j;
        return j;
    }

    void OpenRun(int kind)
    {
        CloseRun();
        mKind = kind;
        mCount = 0;
        mHeader = mSize;
        if (kWrite && !mOverflow) {
            if (mRoom - mSize < 5)
                mOverflow = true;
            else
                mOut[mSize] = static_cast<unsigned char>(kind);
        }
        mSize += 5;
    }

    void CloseRun()
    {
        if (kWrite && mKind >= 0 && !mOverflow)
            PutCount(mOut + mHeader + 1, mCount);
        mKind = -1;
    }

    unsigned char* const mOut;
    const std::size_t mRoom;
    const std::uint32_t mValue;
    std::size_t mSize = 4;
    std::size_t mLiteralPixels = 0;
    int mKind = -1;
    std::uint32_t mCount = 0;
    std::size_t mHeader = 0;
    bool mOverflow = false;
};

// `out` as a vector of exactly `size` bytes, its old bytes not kept.
void ResizeExactly(std::vector<unsigned char>& out, std::size_t size)
{
    if (out.capacity() == size) {
        out.resize(size);
        return;
    }
    std::vector<unsigned char> fresh(size);
    out.swap(fresh);
}

// The magnitudes of the box's first `count` pixels a row at a time, in box order.
template <class Row>
void ForEachMagnitudeRow(unsigned char const* before, unsigned char const* after, int width,
                         BoundingBox<int> const& box, std::int64_t count, std::vector<unsigned char>& row,
                         Row const& use)
{
    std::int64_t left = count;
    for (int y = box.y0; left > 0; ++y) {
        const std::size_t pixels = static_cast<std::size_t>(std::min<std::int64_t>(left, box.GetWidth()));
        AbsDiffBytes(before + RowStart(box, y, width), after + RowStart(box, y, width), row.data(),
                     4 * pixels);
        use(row.data(), pixels);
        left -= static_cast<std::int64_t>(pixels);
    }
}

// Checks a compressed record against N pixels: runs of kind 0 or 1, counts >= 1 adding
// up to exactly N, literal data inside the record, nothing after the last run.
bool CompressedRecordFits(std::vector<unsigned char> const& record, std::int64_t n)
{
    const std::int64_t size = static_cast<std::int64_t>(record.size());
    if (size < 4)
        return false;
    std::int64_t pos = 4;
    std::int64_t covered = 0;
    while (covered < n) {
        if (size - pos < 5)
            return false;
        unsigned char const kind = record[static_cast<std::size_t>(pos)];
        const std::int64_t count = GetCount(record.data() + pos + 1);
        pos += 5;
        if (kind > 1 || count < 1 || count > n - covered)
            return false;
        if (kind == 1) {
            if ((size - pos) / 4 < count)
                return false;
            pos += 4 * count;
        }
        covered += count;
    }
    return pos == size;
}

} // namespace

bool RegionDifferenceReader::Next(unsigned char const* record, std::size_t size, RegionPixel& magnitude)
{
    const std::int64_t end = static_cast<std::int64_t>(size);
    if (end < 4)
        return false;
    std::memcpy(runValue.data(), record, 4);
    if (kind < 0) {
        if (position >= end)
            return false;
        unsigned char const k = record[position];
        if (k > 1)
            return false;
        kind = k;
        position += 1;
    }
    if (indexInRun == 0) {
        if (end - position < 4)
            return false;
        runLength = GetCount(record + position);
        position += 4;
        if (runLength < 1)
            return false;
        if (kind == 1) {
            if ((end - position) / 4 < runLength)
                return false;
            literalEnd = position + 4 * runLength;
        }
    }
    if (kind == 1) {
        std::memcpy(magnitude.data(), record + position, 4);
        position += 4;
    } else {
        magnitude = runValue;
    }
    if (++indexInRun == runLength) {
        kind = -1;
        indexInRun = 0;
        runLength = 0;
    }
    return true;
}

void StoreRegionDifferenceSigns(unsigned char const* before, unsigned char const* after, int width,
                                BoundingBox<int> const& box, std::vector<unsigned char>& signs)
{
    signs.clear();
    if (!BoxFits(box, width)) {
        ReportBreach("box outside the image");
        signs.shrink_to_fit();
        return;
    }
    const std::int64_t n = PixelCount(box);
    signs.reserve(static_cast<std::size_t>((n + 1) / 2) + kSignPadding);
    AppendDifference(before, after, width, box, nullptr, signs);
    signs.resize(signs.size() + kSignPadding, 0);
    signs.shrink_to_fit();
}

void StoreRegionDifference(unsigned char const* before, unsigned char const* after, int width,
                           BoundingBox<int> const& box, std::vector<unsigned char>& raw,
                           std::vector<unsigned char>& signs)
{
    raw.clear();
    if (!BoxFits(box, width)) {
        signs.clear();
        signs.shrink_to_fit();
        raw.shrink_to_fit();
        ReportBreach("box outside the image");
        return;
    }
    const std::size_t n = static_cast<std::size_t>(PixelCount(box));
    raw.reserve(4 * n);
    signs.clear();
    signs.reserve((n + 1) / 2 + kSignPadding);
    AppendDifference(before, after, width, box, &raw, signs);
    signs.resize(signs.size() + kSignPadding, 0);
    raw.shrink_to_fit();
    signs.shrink_to_fit();
}

void StoreRegionDifferenceAppend(unsigned char const* before, unsigned char const* after, int width,
                                 BoundingBox<int> const& box, std::vector<unsigned char>& raw,
                                 std::vector<unsigned char>& signs)
{
    if (!BoxFits(box, width)) {
        ReportBreach("box outside the image");
        return;
    }
    const std::size_t n = static_cast<std::size_t>(PixelCount(box));
    raw.reserve(raw.size() + 4 * n);
    signs.reserve(signs.size() + n / 2 + 1);
    AppendDifference(before, after, width, box, &raw, signs);
}

void EncodeRegionRunLength(RegionPixel const& runValue, std::int64_t rawSize, std::vector<unsigned char>& out,
                           unsigned char const* before, unsigned char const* after, int width,
                           BoundingBox<int> const& box)
{
    if (!BoxFits(box, width)) {
        ReportBreach("box outside the image");
        out.assign(runValue.begin(), runValue.end());
        return;
    }
    std::int64_t count = rawSize > 0 ? rawSize / 4 : 0;
    const std::int64_t n = PixelCount(box);
    if (count > n)
        count = n;

    // Two walks over the magnitudes a row at a time: the first sizes the record, the
    // second writes it in place.
    std::vector<unsigned char> row(count > 0 ? static_cast<std::size_t>(box.GetWidth()) * 4 : 0);
    RunLayout<false> size(runValue, nullptr, 0);
    ForEachMagnitudeRow(before, after, width, box, count, row,
                        [&](unsigned char const* pixels, std::size_t k) { size.Push(pixels, k); });
    size.Finish();
    ResizeExactly(out, size.Size());
    RunLayout<true> writer(runValue, out.data(), out.size());
    ForEachMagnitudeRow(before, after, width, box, count, row,
                        [&](unsigned char const* pixels, std::size_t k) { writer.Push(pixels, k); });
    writer.Finish();
}

void CompressRegionDifference(RegionPixel const& runValue, std::int64_t rawSize,
                              std::vector<unsigned char>& compressed, unsigned char const* before,
                              unsigned char const* after, int width, BoundingBox<int> const& box)
{
    EncodeRegionRunLength(runValue, rawSize, compressed, before, after, width, box);
}

void EncodeRunLength(RegionPixel const& runValue, std::vector<unsigned char> const& pixels,
                     std::vector<unsigned char>& out)
{
    std::size_t const count = pixels.size() / 4;
    ResizeExactly(out, RunLengthBytes(runValue, pixels.data(), count));
    WriteRunLength(runValue, pixels.data(), count, out.data(), out.size());
}

std::size_t RunLengthBytes(RegionPixel const& runValue, unsigned char const* pixels, std::size_t count)
{
    if (count == 0)
        return 4;
    if (count > kMaxRunCount) {
        // Runs may be cut at the count's limit: the encoder's own walk.
        RunLayout<false> size(runValue, nullptr, 0);
        size.Push(pixels, count);
        size.Finish();
        return size.Size();
    }
    // No run reaches the count's limit, so runs are the maximal spans of one kind: one
    // more than the kind changes between neighbours. Counted four pixels at a time from the
    // mask of those equal to the run value.
    std::uint32_t const value = Load32(runValue.data());
    unsigned previous = Load32(pixels) == value ? 1u : 0u; // kind of the pixel before, 1: repeat
    std::size_t changes = 0;
    std::size_t repeats = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    static constexpr unsigned char kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<__m128i const*>(pixels + 4 * i));
        unsigned const equal =
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(p, v))));
        // Bit j of `shifted` is the kind of pixel i + j - 1.
        unsigned const shifted = ((equal << 1) | previous) & 0xFu;
        changes += kBits[equal ^ shifted];
        repeats += kBits[equal];
        previous = equal >> 3;
    }
#endif
    for (; i < count; ++i) {
        unsigned const equal = Load32(pixels + 4 * i) == value ? 1u : 0u;
        changes += equal != previous ? 1 : 0;
        repeats += equal;
        previous = equal;
    }
    return 4 + 5 * (changes + 1) + 4 * (count - repeats);
}

bool WriteRunLength(RegionPixel const& runValue, unsigned char const* pixels, std::size_t count,
                    unsigned char* out, std::size_t size)
{
    RunLayout<true> writer(runValue, out, size);
    writer.Push(pixels, count);
    writer.Finish();
    if (writer.Overflowed() || writer.Size() != size) {
        ReportBreach("run-length record of another size than measured");
        return false;
    }
    return true;
}

bool WriteRegionDifference(unsigned char const* before, unsigned char const* after, int width,
                           BoundingBox<int> const& box, unsigned char* signs, unsigned char* magnitudes,
                           unsigned char* refresh)
{
    if (!BoxFits(box, width)) {
        ReportBreach("box outside the image");
        return false;
    }
    bool changed = false;
    std::size_t signBytes = 0;
    if (!box.IsEmpty()) {
        const std::size_t w = static_cast<std::size_t>(box.GetWidth());
        std::size_t k = 0;
        for (int y = box.y0; y <= box.y1; ++y, k += w) {
            std::size_t const at = RowStart(box, y, width);
            unsigned char* m = magnitudes + 4 * k;
            DifferenceRow(before + at, after + at, k, w, signs, m);
            // Read while the row is still in the cache.
            if (!changed)
                changed = !AllZeroBytes(m, 4 * w);
            if (refresh)
                std::memmove(refresh + at, after + at, 4 * w);
        }
        signBytes = (k + 1) / 2;
    }
    std::memset(signs + signBytes, 0, kSignPadding);
    return changed;
}

bool DecodeRunLength(std::vector<unsigned char> const& record, RegionPixel& runValue,
                     std::vector<unsigned char>& out)
{
    out.clear();
    const std::size_t size = record.size();
    if (size < 4)
        return false;
    std::memcpy(runValue.data(), record.data(), 4);
    std::size_t pos = 4;
    while (pos < size) {
        if (size - pos < 5) {
            out.clear();
            return false;
        }
        unsigned char const kind = record[pos];
        const std::uint32_t count = GetCount(record.data() + pos + 1);
        pos += 5;
        if (kind == 1) {
            if ((size - pos) / 4 < count) {
                out.clear();
                return false;
            }
            out.insert(out.end(), record.begin() + pos, record.begin() + pos + 4 * std::size_t(count));
            pos += 4 * std::size_t(count);
        } else if (kind == 0) {
            for (std::uint32_t i = 0; i < count; ++i)
                out.insert(out.end(), runValue.begin(), runValue.end());
        } else {
            out.clear();
            return false;
        }
    }
    return true;
}

bool ApplyRegionDifference(std::vector<unsigned char> const& signs,
                           std::vector<unsigned char> const& magnitudes, bool compressed,
                           unsigned char* pixels, int width, BoundingBox<int> const& box,
                           RegionDifferenceDirection::Enum direction)
{
    if (box.IsEmpty())
        return true;
    if (!BoxFits(box, width) || pixels == nullptr)
        return false;
    const std::int64_t n = PixelCount(box);
    if (static_cast<std::int64_t>(signs.size()) < (n + 1) / 2)
        return false;
    if (compressed ? !CompressedRecordFits(magnitudes, n)
                   : static_cast<std::int64_t>(magnitudes.size()) / 4 < n)
        return false;

    // A row at a time: the raw record row by row, the compressed one run by run, each run
    // cut at the row ends.
    bool const undo = direction == RegionDifferenceDirection::UNDO;
    int const w = box.GetWidth();
    unsigned char const* signBytes = signs.data();
    auto rowPixels = [&](int x, int y) {
        return pixels + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
    };

    if (!compressed) {
        std::size_t k = 0;
        for (int y = box.y0; y <= box.y1; ++y, k += static_cast<std::size_t>(w))
            ApplySpan(rowPixels(box.x0, y), magnitudes.data() + 4 * k, false, signBytes, k,
                      static_cast<std::size_t>(w), undo);
        return true;
    }

    // Over the checked record. A repeat of the zero magnitude changes nothing and is
    // stepped over whole.
    unsigned char const* rec = magnitudes.data();
    bool const zeroValue = rec[0] == 0 && rec[1] == 0 && rec[2] == 0 && rec[3] == 0;
    std::size_t pos = 4;
    std::size_t k = 0;
    int x = box.x0, y = box.y0;
    while (static_cast<std::int64_t>(k) < n) {
        unsigned char const kind = rec[pos];
        const std::uint32_t count = GetCount(rec + pos + 1);
        pos += 5;
        if (kind == 0 && zeroValue) {
            const std::int64_t column = static_cast<std::int64_t>(x - box.x0) + count;
            y += static_cast<int>(column / w);
            x = box.x0 + static_cast<int>(column % w);
            k += count;
            continue;
        }
        std::size_t left = count;
        while (left > 0) {
            const std::size_t span = std::min<std::size_t>(left, static_cast<std::size_t>(box.x1 - x) + 1);
            ApplySpan(rowPixels(x, y), kind == 1 ? rec + pos : rec, kind == 0, signBytes, k, span, undo);
            if (kind == 1)
                pos += 4 * span;
            k += span;
            left -= span;
            x += static_cast<int>(span);
            if (x > box.x1) {
                x = box.x0;
                ++y;
            }
        }
    }
    return true;
}
