/*
 * Checks the codec that keeps the change between two images inside a box, as one sign bit and one
 * magnitude byte per channel, and applies it again to undo or redo. MakePair builds the two
 * images, Store turns them into a sign record plus raw and run-length magnitudes, and
 * ApplyRegionDifference takes the signs with either form. A run-length record is the 4-byte run
 * value, then runs of a kind byte, a big-endian 32-bit count and, for kind 1, the literal pixels.
 * ReferenceRunEncoder supplies expected bytes independently of the encoders under test. Damaged
 * records must be refused with the pixels left as they were.
 */
#include "vantu/image/region_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Box = BoundingBox<int>;
using Bytes = std::vector<unsigned char>;

// As the run value this makes repeat runs stand for unchanged pixels.
const RegionPixel kNoChange = {0, 0, 0, 0};

// How the pixels inside the box differ; MakePair changes those outside it regardless.
enum class Change
{
    All,
    None,
    // The worst case for run lengths: runs of one pixel, so two pixels cost 5 + 5 + 4 = 14 bytes
    // against 8 raw.
    Alternating,
    Random,
};

char const* Name(Change c)
{
    switch (c) {
        case Change::All:
            return "all";
        case Change::None:
            return "none";
        case Change::Alternating:
            return "alternating";
        case Change::Random:
            return "random";
    }
    return "?";
}

// Two images of one size: `after` differs from `before` inside the box according to the
// pattern, and everywhere outside it, so that any read or write outside the box shows.
struct Pair
{
    int width = 0;
    int height = 0;
    Bytes before;
    Bytes after;
};

// The result depends on the arguments alone, so a failing case can be built again from its seed.
// The box corners are inclusive and must lie inside the image.
Pair MakePair(int w, int h, Box const& box, Change change, unsigned seed)
{
    std::mt19937 rng(seed);
    Pair p;
    p.width = w;
    p.height = h;
    p.before.resize(static_cast<std::size_t>(w) * h * 4);
    for (auto& b : p.before)
        b = static_cast<unsigned char>(rng());
    p.after = p.before;
    // Counts box pixels in row-major order across rows, as the records do, so the alternation goes
    // on from one row to the next instead of restarting.
    long long k = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool const inside = x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
            bool changed = true;
            if (inside) {
                switch (change) {
                    case Change::All:
                        changed = true;
                        break;
                    case Change::None:
                        changed = false;
                        break;
                    case Change::Alternating:
                        changed = (k % 2) == 0;
                        break;
                    case Change::Random:
                        changed = rng() % 3 == 0;
                        break;
                }
                ++k;
            }
            if (!changed)
                continue;
            unsigned char* a = &p.after[(static_cast<std::size_t>(y) * w + x) * 4];
            for (int c = 0; c < 4; ++c)
                a[c] = static_cast<unsigned char>(rng());
            a[rng() % 4] ^= 0x5A; // at least one channel differs
            // Puts about a quarter of the channels back to their old value, so that changed pixels
            // also contain magnitudes of 0, whose sign bit is 1.
            for (int ch = 0; ch < 4; ++ch)
                if (rng() % 4 == 0)
                    a[ch] = p.before[(static_cast<std::size_t>(y) * w + x) * 4 + ch];
            unsigned char const* b = &p.before[(static_cast<std::size_t>(y) * w + x) * 4];
            // The step above, or chance, can leave all four channels equal; flipping a bit keeps
            // the pixel a changed one, which the expected run counts rely on.
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3])
                a[0] ^= 1;
        }
    return p;
}

// The expected pixels after undo: before inside the box, after outside it.
Bytes Mixed(Pair const& p, Box const& box, Bytes const& inside, Bytes const& outside)
{
    // Both sources are whole images of the pair's size, indexed alike; only the box is taken from
    // `inside`.
    Bytes out = outside;
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x)
            for (int c = 0; c < 4; ++c) {
                const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 4 + c;
                out[i] = inside[i];
            }
    return out;
}

// Counts runs by hopping from header to header. It makes no bounds checks inside a header, so it
// is for well-formed records only.
std::size_t RunCount(Bytes const& record)
{
    std::size_t runs = 0;
    std::size_t pos = 4;
    while (pos < record.size()) {
        const std::uint32_t n = (std::uint32_t(record[pos + 1]) << 24) |
                                (std::uint32_t(record[pos + 2]) << 16) |
                                (std::uint32_t(record[pos + 3]) << 8) | record[pos + 4];
        // A header is 5 bytes and only literal runs carry pixels. A record with one literal pixel
        // goes from 4 to 4 + 5 + 4 = 13, its end.
        pos += 5 + (record[pos] == 1 ? 4 * std::size_t(n) : 0);
        ++runs;
    }
    return runs;
}

// The sign record goes with both magnitude forms: raw and compressed expand to the same
// magnitudes.
struct Records
{
    Bytes signs;
    Bytes raw;
    Bytes compressed;
};

Records Store(Pair const& p, Box const& box)
{
    Records r;
    StoreRegionDifference(p.before.data(), p.after.data(), p.width, box, r.raw, r.signs);
    // The raw size passed on is 4 × n, the whole box, so the encoder does not stop early.
    const std::int64_t n = static_cast<std::int64_t>(box.GetWidth()) * box.GetHeight();
    CompressRegionDifference(kNoChange, 4 * n, r.compressed, p.before.data(), p.after.data(), p.width, box);
    return r;
}

// The encoder as it was before it sized its record first: the record grows by appending,
// from a reservation for one literal run of the whole box, and is shrunk at the end. The
// in-place encoders must give the same bytes.
class ReferenceRunEncoder
{
public:
    // Keeps a reference to `out`, which must outlive the encoder and be left alone until Finish.
    // What it held before is dropped.
    ReferenceRunEncoder(RegionPixel const& runValue, Bytes& out, std::size_t pixels)
        : mOut(out)
        , mValue(Load(runValue.data()))
    {
        out.clear();
        out.reserve(4 * pixels + 9);
        out.insert(out.end(), runValue.begin(), runValue.end());
    }

    // May be called many times: the run open at the end of one call goes on in the next, so
    // feeding the box row by row gives the same bytes as feeding it whole.
    void Push(unsigned char const* pixels, std::size_t count)
    {
        std::size_t i = 0;
        while (i < count) {
            bool const repeat = Load(pixels + 4 * i) == mValue;
            // With no run open mKind is -1 and matches neither kind, so the first pixel opens one.
            // A full 32-bit count also forces a new run, even of the same kind.
            if (mKind != (repeat ? 0 : 1) || mCount == 0xFFFFFFFFu)
                OpenRun(repeat ? 0 : 1);
            // Stops the scan where the count would pass 32 bits; the loop then comes round and
            // opens the next run.
            const std::size_t limit = std::min<std::size_t>(count, i + (0xFFFFFFFFu - mCount));
            std::size_t j = i + 1;
            while (j < limit && (Load(pixels + 4 * j) == mValue) == repeat)
                ++j;
            // Literal pixels can be appended at once, although the run's length is not known yet,
            // because the header in front of them is patched later.
            if (!repeat)
                mOut.insert(mOut.end(), pixels + 4 * i, pixels + 4 * j);
            mCount += static_cast<std::uint32_t>(j - i);
            i = j;
        }
    }

    // Has to follow the last Push: until the run is closed, its header still holds a count of 0.
    void Finish()
    {
        CloseRun();
        mOut.shrink_to_fit();
    }

private:
    // Packs a pixel into one integer so that four channels are compared at once. The byte order
    // does not matter for that, as long as both sides use the same one.
    static std::uint32_t Load(unsigned char const* p)
    {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }

    // Closes the run before, then writes a header with a count of 0 and remembers where it is.
    void OpenRun(int kind)
    {
        CloseRun();
        mKind = kind;
        mCount = 0;
        mHeader = mOut.size();
        unsigned char const header[5] = {static_cast<unsigned char>(kind), 0, 0, 0, 0};
        mOut.insert(mOut.end(), header, header + 5);
    }

    // Writes the count into the header, highest byte first: 300 becomes 0, 0, 1, 44. With no run
    // open it does nothing, so an encoder that was given no pixels leaves just the 4 bytes of the
    // run value.
    void CloseRun()
    {
        if (mKind >= 0)
            for (int b = 0; b < 4; ++b)
                mOut[mHeader + 1 + b] = static_cast<unsigned char>(mCount >> (24 - 8 * b));
        mKind = -1;
    }

    Bytes& mOut;
    const std::uint32_t mValue;
    // -1 for no open run, 0 for a repeat run, 1 for a literal one.
    int mKind = -1;
    std::uint32_t mCount = 0;
    // An index and not a pointer, since appending can move the vector's storage.
    std::size_t mHeader = 0;
};

// The reference record of the box's first min(rawSize / 4, N) pixels, a row at a time.
Bytes ReferenceEncodeRegion(RegionPixel const& runValue, std::int64_t rawSize, Pair const& p, Box const& box)
{
    const std::int64_t n = static_cast<std::int64_t>(box.GetWidth()) * box.GetHeight();
    // The size is in bytes. Dividing drops a partial pixel, so 7 bytes give one pixel, and sizes
    // beyond the box are cut to n.
    const std::int64_t count = std::min<std::int64_t>(rawSize > 0 ? rawSize / 4 : 0, n);
    Bytes out;
    ReferenceRunEncoder encoder(runValue, out, static_cast<std::size_t>(count));
    Bytes row(static_cast<std::size_t>(box.GetWidth()) * 4);
    std::int64_t left = count;
    // The pixels left end the loop, not the row number; as count is at most n, y never passes the
    // box's last row.
    for (int y = box.y0; left > 0; ++y) {
        const std::size_t pixels = static_cast<std::size_t>(std::min<std::int64_t>(left, box.GetWidth()));
        for (std::size_t i = 0; i < 4 * pixels; ++i) {
            const std::size_t at = (static_cast<std::size_t>(y) * p.width + box.x0) * 4 + i;
            // Larger minus smaller is the absolute difference and always fits a byte; the
            // direction is the sign record's business.
            row[i] = static_cast<unsigned char>(std::max(p.before[at], p.after[at]) -
                                                std::min(p.before[at], p.after[at]));
        }
        encoder.Push(row.data(), pixels);
        left -= static_cast<std::int64_t>(pixels);
    }
    encoder.Finish();
    return out;
}

} // namespace

// The in-place encoders (the sized one-walk record of a whole box, the cut box record and
// the plain sequence) give the reference encoder's bytes on random boxes, changes and run
// values, and the one-walk sign and raw records are the stored ones.
TEST(RegionCodecTest, InPlaceEncodersMatchTheAppendingOneOnRandomBoxes)
{
    std::mt19937 rng(2024);
    const RegionPixel values[] = {kNoChange, {0, 0, 0, 1}, {3, 3, 3, 3}};
    for (int trial = 0; trial < 400; ++trial) {
        int const w = 1 + static_cast<int>(rng() % 70);
        int const h = 1 + static_cast<int>(rng() % 40);
        int const x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
        // The offset is taken modulo what remains from x0 to the edge, so x1 is at most w - 1; the
        // same holds for y1.
        const Box box{x0, y0, x0 + static_cast<int>(rng() % (w - x0)),
                      y0 + static_cast<int>(rng() % (h - y0))};
        const Change change = static_cast<Change>(rng() % 4);
        Pair p = MakePair(w, h, box, change, static_cast<unsigned>(rng()));
        RegionPixel const& value = values[trial % 3];
        if (value != kNoChange) {
            // Stretches of pixels whose magnitude is the run value, so that repeat runs of it
            // alternate with literal ones.
            for (int y = box.y0; y <= box.y1; ++y)
                for (int x = box.x0; x <= box.x1; ++x)
                    if (rng() % 3 == 0)
                        for (int c = 0; c < 4; ++c) {
                            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4 + c;
                            // The sum wraps at 256, and a wrapped channel does not have the run
                            // value's magnitude: 254 + 3 becomes 1, a difference of 253. Such
                            // pixels end up in literal runs.
                            p.after[i] = static_cast<unsigned char>(p.before[i] + value[c]);
                        }
        }
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ": " << w << "x" << h << " box (" << box.x0 << "," << box.y0
                     << "," << box.x1 << "," << box.y1 << ") " << Name(change));
        const std::size_t n = static_cast<std::size_t>(box.GetWidth()) * box.GetHeight();
        const Bytes reference = ReferenceEncodeRegion(value, 4 * static_cast<std::int64_t>(n), p, box);

        // The one-walk records into buffers of exactly their sizes, the compressed record
        // written from them in place; the walk refreshes a copy of `before` over the box, or
        // `before` itself.
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "refreshing before" : "refreshing a copy");
            Bytes before = p.before;
            Bytes copy = p.before;
            // Filled with 0xEE so that a byte the walk fails to write shows, the 8 zero bytes of
            // padding included. For n = 9 the size is 5 + 8 = 13.
            Bytes signs((n + 1) / 2 + 8, 0xEE);
            Bytes magnitudes(4 * n, 0xEE);
            // In the in-place round `before` is both source and target, so a pixel must be read
            // before it is refreshed.
            bool const changed =
                WriteRegionDifference(before.data(), p.after.data(), w, box, signs.data(), magnitudes.data(),
                                      inPlace ? before.data() : copy.data());
            // The size is computed first, so that the record can be written into a buffer with no
            // slack.
            std::size_t const bytes = RunLengthBytes(value, magnitudes.data(), n);
            ASSERT_EQ(bytes, reference.size());
            Bytes record(bytes, 0xEE);
            ASSERT_TRUE(WriteRunLength(value, magnitudes.data(), n, record.data(), record.size()));
            EXPECT_EQ(record, reference);
            Records stored;
            // Taken from p.before, which the walk did not touch, and not from the local copy that
            // it may have refreshed.
            StoreRegionDifference(p.before.data(), p.after.data(), w, box, stored.raw, stored.signs);
            EXPECT_EQ(signs, stored.signs);
            EXPECT_EQ(magnitudes, stored.raw);
            EXPECT_EQ(changed,
                      std::any_of(magnitudes.begin(), magnitudes.end(), [](unsigned char m) { return m; }));
            // The refreshed image holds the new pixels inside the box and the old ones outside it.
            EXPECT_EQ(inPlace ? before : copy, Mixed(p, box, p.after, p.before));
            // One byte less of room is refused without a write past it.
            Bytes shorter(record.size() - 1);
            EXPECT_FALSE(WriteRunLength(value, magnitudes.data(), n, shorter.data(), shorter.size()));
        }

        // The box record cut at a raw size, and the plain sequence.
        const std::int64_t cut = static_cast<std::int64_t>(rng() % (4 * n + 9));
        // Starts with other bytes in it, because the encoder must replace the contents and not
        // append.
        Bytes cutRecord{1, 2, 3};
        EncodeRegionRunLength(value, cut, cutRecord, p.before.data(), p.after.data(), w, box);
        EXPECT_EQ(cutRecord, ReferenceEncodeRegion(value, cut, p, box)) << cut;
        // The record is kept without spare capacity.
        EXPECT_EQ(cutRecord.capacity(), cutRecord.size());
        Bytes raw, signs;
        StoreRegionDifference(p.before.data(), p.after.data(), w, box, raw, signs);
        Bytes sequence;
        EncodeRunLength(value, raw, sequence);
        EXPECT_EQ(sequence, reference);
    }
}

TEST(RegionCodecTest, OnePixelExample)
{
    Pair p;
    p.width = 1;
    p.height = 1;
    p.before = {10, 20, 30, 40};
    p.after = {15, 20, 25, 50};
    const Records r = Store(p, Box{0, 0, 0, 0});
    // |10 - 15|, |20 - 20|, |30 - 25| and |40 - 50|.
    EXPECT_EQ(r.raw, (Bytes{5, 0, 5, 10}));
    // The bits are 1 where before >= after: 0, 1, 1, 0 gives 0110 in the high nibble, 0x60. One
    // pixel takes one byte, and 8 zero bytes follow.
    EXPECT_EQ(r.signs, (Bytes{0x60, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.compressed, (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 5, 10}));
    Bytes signsOnly{1, 2, 3};
    StoreRegionDifferenceSigns(p.before.data(), p.after.data(), 1, Box{0, 0, 0, 0}, signsOnly);
    EXPECT_EQ(signsOnly, r.signs);
    EXPECT_EQ(r.signs.capacity(), r.signs.size());
    EXPECT_EQ(r.raw.capacity(), r.raw.size());
}

TEST(RegionCodecTest, MiddlePixelOfThreeExample)
{
    Pair p;
    p.width = 3;
    p.height = 1;
    p.before = {1, 1, 1, 1, 9, 9, 9, 9, 2, 2, 2, 2};
    p.after = {1, 1, 1, 1, 7, 10, 9, 3, 2, 2, 2, 2};
    const Records r = Store(p, Box{0, 0, 2, 0});
    // Run value 4 bytes, repeat of one pixel 5, literal of one pixel 5 + 4, repeat of one 5: 23 in
    // all, more than the 12 raw bytes. The literal is 9 - 7, 10 - 9, 9 - 9, 9 - 3.
    EXPECT_EQ(r.compressed, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 2, 1, 0, 6, 0, 0, 0, 0, 1}));
    EXPECT_EQ(r.compressed.size(), 23u);
    EXPECT_EQ(r.raw.size(), 12u);
    // Pixel 0 all ones, pixel 1: red, blue and alpha before >= after; pixel 2 in the high
    // nibble of byte 1.
    EXPECT_EQ(r.signs, (Bytes{0xFB, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(RegionCodecTest, UnchangedHundredSquareIsNineBytes)
{
    const Pair p = MakePair(120, 110, Box{10, 5, 109, 104}, Change::None, 3);
    const Records r = Store(p, Box{10, 5, 109, 104});
    // One repeat run of 100 × 100 = 10,000 pixels, and 39 × 256 + 16 = 10,000.
    EXPECT_EQ(r.compressed, (Bytes{0, 0, 0, 0, 0, 0, 0, 39, 16}));
}

// Takes boxes at the edges and corners of an image through all four patterns and checks the sign
// bits, the record sizes, the expansion and then undo followed by redo.
TEST(RegionCodecTest, RoundTripOverHostileBoxes)
{
    struct Case
    {
        int w, h;
        Box box;
    };
    const Case cases[] = {
        {1, 1, {0, 0, 0, 0}},     // 1 × 1 image
        {7, 5, {3, 2, 3, 2}},     // one pixel inside
        {7, 5, {0, 2, 6, 2}},     // one row
        {7, 5, {3, 0, 3, 4}},     // one column
        {7, 5, {1, 1, 3, 3}},     // odd N = 9
        {7, 5, {2, 1, 5, 3}},     // x0 > 0: stride differs from box width
        {7, 5, {6, 4, 6, 4}},     // last pixel
        {7, 5, {0, 4, 6, 4}},     // last row
        {7, 5, {6, 0, 6, 4}},     // last column
        {7, 5, {0, 0, 6, 4}},     // whole image, odd N = 35
        {64, 33, {5, 3, 62, 32}}, // larger, last row
        {41, 9, {2, 1, 40, 8}},   // odd width 39: every other row starts mid sign byte
    };
    for (auto const& c : cases)
        for (Change change : {Change::All, Change::None, Change::Alternating, Change::Random}) {
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " box (" << c.box.x0 << "," << c.box.y0
                                              << "," << c.box.x1 << "," << c.box.y1 << ") " << Name(change));
            const Pair p = MakePair(c.w, c.h, c.box, change, 17u + c.w * 3u + c.box.x0);
            const Records r = Store(p, c.box);
            const std::size_t n = static_cast<std::size_t>(c.box.GetWidth()) * c.box.GetHeight();
            ASSERT_EQ(r.raw.size(), 4 * n);
            ASSERT_EQ(r.signs.size(), (n + 1) / 2 + 8);
            for (std::size_t i = r.signs.size() - 8; i < r.signs.size(); ++i)
                ASSERT_EQ(r.signs[i], 0);
            // Sign bits against a bit-by-bit reading of the format (equal channels give 1).
            Bytes expectSigns((n + 1) / 2 + 8, 0);
            // Counts box pixels without regard to rows, so with an odd width every second row
            // starts in a low nibble.
            std::size_t k = 0;
            for (int y = c.box.y0; y <= c.box.y1; ++y)
                for (int x = c.box.x0; x <= c.box.x1; ++x, ++k)
                    for (int ch = 0; ch < 4; ++ch) {
                        const std::size_t i = (static_cast<std::size_t>(y) * c.w + x) * 4 + ch;
                        // Even pixels use bits 7..4 and odd ones bits 3..0, channel 0 highest:
                        // pixel 1, channel 2 is bit 7 - 4 - 2 = 1.
                        if (p.before[i] >= p.after[i])
                            expectSigns[k / 2] |= static_cast<unsigned char>(1 << (7 - (k % 2) * 4 - ch));
                    }
            EXPECT_EQ(r.signs, expectSigns);

            // Compressed size follows the layout; its expansion is the raw record.
            std::size_t literal = 0;
            // A pixel is literal when any of its four magnitudes is not 0, which is to say when it
            // differs from the run value.
            for (std::size_t k = 0; k < n; ++k)
                literal += r.raw[4 * k] | r.raw[4 * k + 1] | r.raw[4 * k + 2] | r.raw[4 * k + 3] ? 1 : 0;
            EXPECT_EQ(r.compressed.size(), 4 + 5 * RunCount(r.compressed) + 4 * literal);
            // Preset to another value, so that the check below proves the decoder read it from the
            // record.
            RegionPixel value{9, 9, 9, 9};
            Bytes expanded;
            ASSERT_TRUE(DecodeRunLength(r.compressed, value, expanded));
            EXPECT_EQ(value, kNoChange);
            EXPECT_EQ(expanded, r.raw);

            // Outside the box the pixels must stay those of `after`; since they differ from
            // `before` there, a stray write shows.
            const Bytes undone = Mixed(p, c.box, p.before, p.after);
            for (bool compressed : {false, true}) {
                SCOPED_TRACE(compressed ? "compressed" : "raw");
                Bytes pixels = p.after;
                ASSERT_TRUE(ApplyRegionDifference(r.signs, compressed ? r.compressed : r.raw, compressed,
                                                  pixels.data(), c.w, c.box,
                                                  RegionDifferenceDirection::UNDO));
                EXPECT_EQ(pixels, undone);
                // Redo starts from the pixels that undo left, as it would in use, and must lead
                // back to `after` exactly.
                ASSERT_TRUE(ApplyRegionDifference(r.signs, compressed ? r.compressed : r.raw, compressed,
                                                  pixels.data(), c.w, c.box,
                                                  RegionDifferenceDirection::REDO));
                EXPECT_EQ(pixels, p.after);
            }
        }
}

TEST(RegionCodecTest, RunsLongerThanSixteenBits)
{
    // 300 × 250 = 75,000 pixels in one run: a count cut to 16 bits would lose pixels.
    const Box box{0, 0, 299, 249};
    for (Change change : {Change::None, Change::All}) {
        SCOPED_TRACE(Name(change));
        const Pair p = MakePair(300, 250, box, change, 5);
        const Records r = Store(p, box);
        const std::size_t literal = change == Change::All ? 75000 : 0;
        ASSERT_EQ(r.compressed.size(), 9 + 4 * literal);
        EXPECT_EQ(r.compressed[4], change == Change::All ? 1 : 0);
        // 0x000124F8 is 75,000; its low 16 bits alone would be 9,464.
        EXPECT_EQ((Bytes(r.compressed.begin() + 5, r.compressed.begin() + 9)), (Bytes{0, 1, 0x24, 0xF8}));
        Bytes pixels = p.after;
        ASSERT_TRUE(ApplyRegionDifference(r.signs, r.compressed, true, pixels.data(), 300, box,
                                          RegionDifferenceDirection::UNDO));
        EXPECT_EQ(pixels, p.before);
    }
}

TEST(RegionCodecTest, RunsOfSixteenBitsAndOneMoreKeepTheirCounts)
{
    // A run of L pixels of one kind, then one pixel of the other, in one row of an image a
    // little wider: N = L + 1 is even for L = 65,535 and odd for 65,536.
    struct Case
    {
        std::uint32_t length;
        bool changedFirst;
    };
    const Case cases[] = {{65535, false}, {65535, true}, {65536, false}, {65536, true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << (c.changedFirst ? " literal" : " repeat"));
        // The box covers columns 1 to L + 1, which leaves one column outside it on either side.
        int const w = static_cast<int>(c.length) + 3;
        const Box box{1, 0, static_cast<int>(c.length) + 1, 0};
        Pair p = MakePair(w, 1, box, Change::All, c.length);
        // Unchanged pixels: the first L of the box, or its last one.
        for (int x = box.x0; x <= box.x1; ++x) {
            bool const inRun = x < box.x0 + static_cast<int>(c.length);
            // True for the long run when the pixels are to be unchanged first, and for the single
            // last pixel otherwise.
            if (inRun != c.changedFirst)
                std::copy_n(&p.before[4 * static_cast<std::size_t>(x)], 4,
                            &p.after[4 * static_cast<std::size_t>(x)]);
        }
        const Records r = Store(p, box);
        auto count = [&](std::size_t at) {
            return (std::uint32_t(r.compressed[at]) << 24) | (std::uint32_t(r.compressed[at + 1]) << 16) |
                   (std::uint32_t(r.compressed[at + 2]) << 8) | r.compressed[at + 3];
        };
        ASSERT_EQ(RunCount(r.compressed), 2u);
        EXPECT_EQ(r.compressed[4], c.changedFirst ? 1 : 0);
        EXPECT_EQ(count(5), c.length);
        // The second header comes after 4 + 5 bytes plus the first run's literals, if it has any:
        // at 9 after a repeat run, at 9 + 262,140 = 262,149 after 65,535 literals.
        std::size_t const second = 9 + (c.changedFirst ? 4 * std::size_t(c.length) : 0);
        EXPECT_EQ(r.compressed[second], c.changedFirst ? 0 : 1);
        EXPECT_EQ(count(second + 1), 1u);
        EXPECT_EQ(r.compressed.size(), second + 5 + (c.changedFirst ? 0 : 4));
        for (bool compressed : {false, true}) {
            Bytes pixels = p.after;
            ASSERT_TRUE(ApplyRegionDifference(r.signs, compressed ? r.compressed : r.raw, compressed,
                                              pixels.data(), w, box, RegionDifferenceDirection::UNDO));
            EXPECT_EQ(pixels, Mixed(p, box, p.before, p.after));
            ASSERT_TRUE(ApplyRegionDifference(r.signs, compressed ? r.compressed : r.raw, compressed,
                                              pixels.data(), w, box, RegionDifferenceDirection::REDO));
            EXPECT_EQ(pixels, p.after);
        }
    }
}

TEST(RegionCodecTest, FourRunsWithSixUnchangedPixelsCostExactlyFourBytesAPixel)
{
    const Box box{1, 1, 5, 4}; // N = 20
    Pair p = MakePair(8, 6, box, Change::All, 11);
    // Pixels 7..9 and 17..19 of the box unchanged: runs literal 7, repeat 3, literal 7, repeat 3.
    for (int k : {7, 8, 9, 17, 18, 19}) {
        // Box pixel k sits at column k % 5 and row k / 5 of the box: 17 is image pixel (1 + 2, 1 +
        // 3) = (3, 4).
        int const x = box.x0 + k % 5, y = box.y0 + k / 5;
        for (int c = 0; c < 4; ++c)
            p.after[(y * 8 + x) * 4 + c] = p.before[(y * 8 + x) * 4 + c];
    }
    const Records r = Store(p, box);
    EXPECT_EQ(RunCount(r.compressed), 4u);
    // 4 for the run value, 4 × 5 for the headers and 4 × 14 for the literals make 80, the raw size
    // exactly. The length cannot tell the two forms apart here; the flag passed to
    // ApplyRegionDifference does.
    EXPECT_EQ(r.compressed.size(), 4u * 20u);
    Bytes pixels = p.after;
    ASSERT_TRUE(ApplyRegionDifference(r.signs, r.compressed, true, pixels.data(), 8, box,
                                      RegionDifferenceDirection::UNDO));
    EXPECT_EQ(pixels, Mixed(p, box, p.before, p.after));
}

TEST(RegionCodecTest, EncoderStopsAtTheGivenRawSize)
{
    const Box box{0, 0, 4, 0};
    const Pair p = MakePair(5, 1, box, Change::Alternating, 2);
    const Records r = Store(p, box);
    // Sizes 0 and 3 hold no whole pixel, 4 and 7 one, 12 and 13 three, and 20 and 1000 the whole
    // row of five.
    for (std::int64_t size : {0, 3, 4, 7, 12, 13, 20, 1000}) {
        Bytes out;
        EncodeRegionRunLength(kNoChange, size, out, p.before.data(), p.after.data(), 5, box);
        RegionPixel v;
        Bytes expanded;
        // A record of no pixels is just the run value, and still decodes, to an empty sequence.
        ASSERT_TRUE(DecodeRunLength(out, v, expanded));
        const std::size_t pixels = std::min<std::int64_t>(size / 4, 5);
        EXPECT_EQ(expanded, Bytes(r.raw.begin(), r.raw.begin() + 4 * pixels)) << size;
    }
}

TEST(RegionCodecTest, AppendFormHasNoPadding)
{
    const Box box{1, 0, 3, 2}; // N = 9
    const Pair p = MakePair(5, 3, box, Change::Random, 8);
    const Records r = Store(p, box);
    // The append form keeps what the vectors already hold, unlike the other encoders, which
    // replace it.
    Bytes raw{7, 7}, signs{8};
    StoreRegionDifferenceAppend(p.before.data(), p.after.data(), 5, box, raw, signs);
    Bytes expectRaw{7, 7};
    expectRaw.insert(expectRaw.end(), r.raw.begin(), r.raw.end());
    Bytes expectSigns{8};
    // ceil(9 / 2) = 5 sign bytes, without the 8 bytes of padding that the stored record ends with.
    expectSigns.insert(expectSigns.end(), r.signs.begin(), r.signs.begin() + 5);
    EXPECT_EQ(raw, expectRaw);
    EXPECT_EQ(signs, expectSigns);
}

// A fresh cursor stands before the box, so the first Advance must give (x0, y0); after x1 it goes
// back to x0 one row down.
TEST(RegionCodecTest, CursorWalksRowMajor)
{
    const Box box{2, 3, 4, 4};
    RegionPixelCursor cursor;
    EXPECT_EQ(cursor.x, -1);
    EXPECT_EQ(cursor.y, -1);
    int const expected[][2] = {{2, 3}, {3, 3}, {4, 3}, {2, 4}, {3, 4}, {4, 4}};
    for (auto const& e : expected) {
        cursor.Advance(box);
        EXPECT_EQ(cursor.x, e[0]);
        EXPECT_EQ(cursor.y, e[1]);
    }
}

TEST(RegionCodecTest, SequenceCodecRoundTrip)
{
    std::mt19937 rng(99);
    const RegionPixel values[] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {255, 255, 255, 255}};
    for (RegionPixel const& v : values)
        for (int trial = 0; trial < 60; ++trial) {
            // The first three trials take 0, 1 and 2 pixels, so that the smallest sequences are
            // tested for certain.
            const std::size_t pixels = trial < 3 ? trial : rng() % 400;
            Bytes seq;
            while (seq.size() < 4 * pixels) {
                // Runs of the run value between runs of other pixels.
                const std::size_t len = 1 + rng() % (trial % 2 ? 3 : 40);
                bool const repeat = rng() % 2;
                for (std::size_t i = 0; i < len && seq.size() < 4 * pixels; ++i) {
                    RegionPixel px = v;
                    if (!repeat) {
                        for (auto& b : px)
                            b = static_cast<unsigned char>(rng() % 3);
                        // Small random bytes can hit the run value by chance; flipping the top bit
                        // makes the pixel a literal again.
                        if (px == v)
                            px[0] ^= 0x80;
                    }
                    seq.insert(seq.end(), px.begin(), px.end());
                }
            }
            Bytes record;
            EncodeRunLength(v, seq, record);
            RegionPixel out{7, 7, 7, 7};
            Bytes back{1, 2, 3};
            ASSERT_TRUE(DecodeRunLength(record, out, back));
            EXPECT_EQ(back, seq);
            EXPECT_EQ(out, v);
        }
    // A repeat run of count 0 adds nothing.
    const Bytes record{5, 6, 7, 8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 0, 2};
    RegionPixel v;
    Bytes out;
    ASSERT_TRUE(DecodeRunLength(record, v, out));
    // Nothing from the empty run, then the literal 1, 2, 3, 4, then the run value twice.
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8}));
}

// Damages one good record in many ways. The magnitudes, the signs and the box are all checked
// before the first pixel is written, so a refusal has to leave the image exactly as it was.
TEST(RegionCodecTest, TruncatedOrCorruptedRecordsAreRefusedUntouched)
{
    const Box box{1, 1, 6, 3}; // N = 18
    int const w = 8, h = 5;
    const Pair p = MakePair(w, h, box, Change::Random, 23);
    const Records r = Store(p, box);
    ASSERT_GT(RunCount(r.compressed), 2u);

    // True only if the call failed and no pixel changed; a refusal after a partial write counts as
    // a failure of the test.
    auto refused = [&](Bytes const& signs, Bytes const& magnitudes, bool compressed, Box const& b) {
        Bytes pixels = p.after;
        const bool ok = ApplyRegionDifference(signs, magnitudes, compressed, pixels.data(), w, b,
                                              RegionDifferenceDirection::UNDO);
        return !ok && pixels == p.after;
    };

    // Every truncation, copied into a buffer of exactly its size so that ASan sees any read past it.
    for (std::size_t len = 0; len < r.compressed.size(); ++len) {
        const Bytes cut(r.compressed.begin(), r.compressed.begin() + len);
        EXPECT_TRUE(refused(r.signs, cut, true, box)) << len;
        RegionPixel v;
        Bytes out{1};
        // The decoder is not told how many pixels to expect, so a cut between two runs is a valid
        // shorter record for it. The output must then be a prefix of the raw one; after a refusal
        // it must be empty, although it held a byte before.
        if (DecodeRunLength(cut, v, out))
            EXPECT_EQ(out, Bytes(r.raw.begin(), r.raw.begin() + out.size())) << len;
        else
            EXPECT_TRUE(out.empty());
        RegionDifferenceReader reader;
        RegionPixel m;
        std::size_t read = 0;
        // The reader hands out one pixel's magnitudes at a time and must stop before the 18th on
        // every cut.
        while (read < 18 && reader.Next(cut.data(), cut.size(), m))
            ++read;
        EXPECT_LT(read, 18u) << len;
    }
    // Steps of 3 also cut inside a pixel, since a pixel is 4 bytes.
    for (std::size_t len = 0; len < r.raw.size(); len += 3)
        EXPECT_TRUE(refused(r.signs, Bytes(r.raw.begin(), r.raw.begin() + len), false, box)) << len;

    // Sign record: ceil(N / 2) bytes suffice, one fewer does not.
    const Bytes signs9(r.signs.begin(), r.signs.begin() + 9);
    const Bytes signs8(r.signs.begin(), r.signs.begin() + 8);
    Bytes pixels = p.after;
    EXPECT_TRUE(ApplyRegionDifference(signs9, r.compressed, true, pixels.data(), w, box,
                                      RegionDifferenceDirection::UNDO));
    EXPECT_EQ(pixels, Mixed(p, box, p.before, p.after));
    EXPECT_TRUE(refused(signs8, r.compressed, true, box));
    EXPECT_TRUE(refused(signs8, r.raw, false, box));

    // A copy of the good record with one byte replaced, so the cases do not build on each other.
    auto corrupt = [&](std::size_t at, unsigned char value) {
        Bytes c = r.compressed;
        c[at] = value;
        return c;
    };
    // First run header at offset 4: kind, then the count's four bytes.
    EXPECT_TRUE(refused(r.signs, corrupt(4, 2), true, box)); // unknown kind
    EXPECT_TRUE(refused(r.signs, corrupt(4, 255), true, box));
    Bytes zeroCount = r.compressed;
    zeroCount[5] = zeroCount[6] = zeroCount[7] = zeroCount[8] = 0;
    EXPECT_TRUE(refused(r.signs, zeroCount, true, box)); // count 0
    Bytes huge = r.compressed;
    huge[4] = 1;
    // A count of 0xFFFFFFFF asks for almost 16 GiB of literals, so the length has to be checked
    // against the record without overflowing and before any room is made for them.
    huge[5] = huge[6] = huge[7] = huge[8] = 0xFF;
    EXPECT_TRUE(refused(r.signs, huge, true, box)); // literal past the end
    RegionPixel v;
    Bytes out;
    EXPECT_FALSE(DecodeRunLength(huge, v, out));
    EXPECT_TRUE(out.empty());
    Bytes longer = r.compressed;
    // The box has 18 pixels, so the low byte of the count cannot wrap here.
    longer[8] = static_cast<unsigned char>(longer[8] + 1);
    EXPECT_TRUE(refused(r.signs, longer, true, box)); // counts exceed N
    Bytes trailing = r.compressed;
    trailing.push_back(0);
    EXPECT_TRUE(refused(r.signs, trailing, true, box)); // bytes after the runs
    EXPECT_FALSE(DecodeRunLength(trailing, v, out));

    // A box that leaves the image width, or an empty record for a non-empty box.
    EXPECT_TRUE(refused(r.signs, r.raw, false, Box{-1, 1, 6, 3}));
    EXPECT_TRUE(refused(r.signs, r.raw, false, Box{1, 1, w, 3}));
    EXPECT_TRUE(refused(Bytes(), Bytes(), false, box));
    EXPECT_TRUE(refused(r.signs, Bytes(), true, box));
}

TEST(RegionCodecTest, RandomRecordsNeverReadPastTheirEnd)
{
    // Arbitrary bytes against a 2 × 2 box: each is either refused untouched or a valid record.
    std::mt19937 rng(4242);
    const Box box{0, 0, 1, 1};
    // Four pixels need two sign bytes, given here without padding.
    const Bytes signs{0xA5, 0x5A};
    int accepted = 0;
    // One repeat run, one literal run and a mix of literal 1, repeat 2, literal 1; the counts add
    // up to 4 in each.
    const Bytes valid[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 4},
        {0, 0, 0, 0, 1, 0, 0, 0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
        {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 0, 2, 1, 0, 0, 0, 1, 5, 6, 7, 8},
    };
    for (int trial = 0; trial < 20000; ++trial) {
        Bytes rec = valid[trial % 3];
        // Mutate a few bytes, then cut or extend.
        for (int i = 0, n = 1 + rng() % 3; i < n; ++i)
            rec[rng() % rec.size()] = static_cast<unsigned char>(rng() % 2 ? rng() % 5 : rng());
        if (rng() % 2)
            rec.resize(rng() % (rec.size() + 3));
        // Asks for storage that ends where the record does, so that a memory checker can see a
        // read past it.
        rec.shrink_to_fit();
        Bytes pixels(16, 100);
        if (ApplyRegionDifference(signs, rec, true, pixels.data(), 2, box, RegionDifferenceDirection::REDO))
            ++accepted;
        else
            ASSERT_EQ(pixels, Bytes(16, 100));
    }
    // Guards the test itself: if each mutation were refused, the accepting path would go untested.
    EXPECT_GT(accepted, 0);
}

TEST(RegionCodecTest, NonZeroRunValueRoundTrip)
{
    // Most pixels gain exactly one step of alpha, so repeat runs stand for a real change.
    int const w = 9, h = 4;
    const Box box{1, 0, 7, 3};
    std::mt19937 rng(77);
    Pair p;
    p.width = w;
    p.height = h;
    p.before.resize(w * h * 4);
    // Below 200, so adding 1 or 3 cannot wrap and the magnitudes are exactly those steps.
    for (auto& b : p.before)
        b = static_cast<unsigned char>(rng() % 200);
    p.after = p.before;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* a = &p.after[(y * w + x) * 4];
            // About three pixels in four match the run value; the others change in channel 0 by 3
            // and become literals.
            if (rng() % 4)
                a[3] = static_cast<unsigned char>(a[3] + 1);
            else
                a[0] = static_cast<unsigned char>(a[0] + 3);
        }
    const RegionPixel value{0, 0, 0, 1};
    Bytes signs, record;
    StoreRegionDifferenceSigns(p.before.data(), p.after.data(), w, box, signs);
    // The box is 7 × 4 = 28 pixels, so this size covers all of it.
    CompressRegionDifference(value, 4 * 28, record, p.before.data(), p.after.data(), w, box);
    ASSERT_GT(RunCount(record), 2u);
    Bytes pixels = p.after;
    // Pixels in repeat runs must now be altered, not skipped: undo takes 1 from alpha, because the
    // sign bit there is 0 (before < after), and redo adds it back.
    ASSERT_TRUE(
        ApplyRegionDifference(signs, record, true, pixels.data(), w, box, RegionDifferenceDirection::UNDO));
    EXPECT_EQ(pixels, Mixed(p, box, p.before, p.after));
    ASSERT_TRUE(
        ApplyRegionDifference(signs, record, true, pixels.data(), w, box, RegionDifferenceDirection::REDO));
    EXPECT_EQ(pixels, p.after);
}
