#include "vantu/files/psd_records.h"

#include "vantu/files/psd_resources.h"
#include "vantu/image/memory_budget.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// A cursor over bytes that refuses to step past its end.
class Reader
{
public:
    Reader(unsigned char const* data, std::size_t size, std::size_t begin, std::size_t end)
        : mpData(data)
        , mPos(begin)
        , mEnd(end)
    {
        if (end > size || begin > end)
            throw PsdFormatError("section past the end of the file");
    }

    std::size_t Pos() const { return mPos; }
    std::size_t Left() const { return mEnd - mPos; }

    void Need(std::size_t n, char const* what) const
    {
        if (n > Left())
            throw PsdFormatError(std::string("truncated ") + what);
    }
    unsigned U8(char const* what)
    {
        Need(1, what);
        return mpData[mPos++];
    }
    unsigned U16(char const* what)
    {
        Need(2, what);
        unsigned const v = (unsigned(mpData[mPos]) << 8) | mpData[mPos + 1];
        mPos += 2;
        return v;
    }
    std::uint32_t U32(char const* what)
    {
        Need(4, what);
        std::uint32_t const v = (std::uint32_t(mpData[mPos]) << 24) |
                                (std::uint32_t(mpData[mPos + 1]) << 16) |
                                (std::uint32_t(mpData[mPos + 2]) << 8) | mpData[mPos + 3];
        mPos += 4;
        return v;
    }
    std::int64_t I32(char const* what) { return static_cast<std::int32_t>(U32(what)); }
    std::string Bytes(std::size_t n, char const* what)
    {
        Need(n, what);
        std::string s(reinterpret_cast<char const*>(mpData + mPos), n);
        mPos += n;
        return s;
    }
    void Skip(std::size_t n, char const* what)
    {
        Need(n, what);
        mPos += n;
    }
    // A section that starts with its 32-bit length: returns the end of its content.
    std::size_t Section(char const* what)
    {
        std::size_t const length = U32(what);
        Need(length, what);
        return mPos + length;
    }

private:
    unsigned char const* mpData;
    std::size_t mPos;
    std::size_t mEnd;
};

QString read_unicode_name(std::string const& block)
{
    if (block.size() < 4)
        throw PsdFormatError("truncated unicode layer name");
    auto const* b = reinterpret_cast<unsigned char const*>(block.data());
    std::uint32_t const count =
        (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    if (count > (block.size() - 4) / 2)
        throw PsdFormatError("unicode layer name past its block");
    QString name;
    name.reserve(static_cast<int>(count));
    for (std::uint32_t i = 0; i < count; ++i)
        name.append(QChar(static_cast<ushort>((b[4 + 2 * i] << 8) | b[5 + 2 * i])));
    // Writers may end the text with a terminating zero.
    while (name.endsWith(QChar(0)))
        name.chop(1);
    return name;
}

// A run-length table of one 16-bit byte count a row, then the runs: both must fit.
void check_rle_table(Reader& reader, std::uint64_t rows, char const* what)
{
    if (rows * 2 > reader.Left())
        throw PsdFormatError(std::string("truncated ") + what);
    std::uint64_t total = 0;
    for (std::uint64_t r = 0; r < rows; ++r)
        total += reader.U16(what);
    if (total > reader.Left())
        throw PsdFormatError(std::string("truncated ") + what);
}

// The channel id of a layer's own mask.
constexpr int USER_MASK_CHANNEL = -2;

// The mask's box, default colour and flags; the rest of its data (parameters, the mask
// combined with a vector mask) is left.
void read_mask_header(Reader& r, PsdLayerMask& mask)
{
    constexpr unsigned MASK_DISABLED = 0x02;
    mask.present = true;
    mask.top = r.I32("layer mask data");
    mask.left = r.I32("layer mask data");
    mask.bottom = r.I32("layer mask data");
    mask.right = r.I32("layer mask data");
    mask.defaultColour = static_cast<unsigned char>(r.U8("layer mask data"));
    mask.disabled = (r.U8("layer mask data") & MASK_DISABLED) != 0;
}

// A channel's compressions, a layer's and a mask's alike.
constexpr unsigned CHANNEL_RAW = 0;
constexpr unsigned CHANNEL_RLE = 1;
constexpr unsigned CHANNEL_ZIP = 2;
constexpr unsigned CHANNEL_ZIP_PREDICTED = 3;

// zlib's largest ratio of inflated to deflated bytes.
constexpr std::uint64_t MAX_INFLATE_RATIO = 1032;

// How a channel's faults are told: a layer's colour or transparency, or its mask.
struct ChannelWords
{
    char const* data;
    char const* runsPast;
    char const* endsShort;
    char const* inflate;
    char const* unsupported;
};

constexpr ChannelWords LAYER_CHANNEL{
    "layer channel data", "a run-length row of a layer channel runs past its end",
    "a run-length row of a layer channel ends short of its width",
    "a deflated layer channel does not inflate to its size", "unsupported layer channel compression"};
constexpr ChannelWords LAYER_MASK{"layer mask", "a run-length row of the layer mask runs past its end",
                                  "a run-length row of the layer mask ends short of its width",
                                  "the layer mask does not inflate to its size",
                                  "unsupported layer mask compression"};

// The rows of one channel (its data starting with the compression word), top first, of which
// only the columns [keepBegin, keepEnd) are wanted, as 8-bit values: a channel costs those
// columns and a fixed scratch, whatever its box. Rows passed with Skip cost no decoding where
// the compression allows (raw and run-length rows are stepped over; deflated ones are inflated
// in large pieces, and only once a later row is asked for), and the bytes of a row after its
// kept columns are inflated only when a later row is asked for.
class ChannelRows
{
public:
    ChannelRows(unsigned char const* data, std::size_t size, std::size_t offset, std::size_t length,
                std::uint64_t rows, std::uint64_t columns, int bytesPerValue, std::uint64_t keepBegin,
                std::uint64_t keepEnd, ChannelWords const& words, PsdLayerStop const* stop = nullptr)
        : mpData(data)
        , mpStop(stop)
        , mReader(data, size, offset, offset + length)
        , mWords(words)
        , mRowBytes(columns * std::uint64_t(bytesPerValue))
        , mBytesPerValue(bytesPerValue)
        , mKeepBegin(keepBegin * std::uint64_t(bytesPerValue))
        , mKeepEnd(keepEnd * std::uint64_t(bytesPerValue))
    {
        mCompression = mReader.U16(words.data);
        double const bytes = double(rows) * double(mRowBytes);
        if (mCompression == CHANNEL_RAW) {
            if (bytes > double(mReader.Left()))
                throw PsdFormatError(std::string("truncated ") + words.data);
        } else if (mCompression == CHANNEL_RLE) {
            // A byte count of a row is 16 bits, and two bytes repeat a value at most 128 times.
            if (mRowBytes > 64 * 0xffffu)
                throw PsdFormatError(words.endsShort);
            mTable = mReader.Pos();
            mReader.Skip(static_cast<std::size_t>(2 * rows), words.data);
        } else if (mCompression == CHANNEL_ZIP || mCompression == CHANNEL_ZIP_PREDICTED) {
            if (bytes > double(MAX_INFLATE_RATIO) * double(mReader.Left()) + 64.0)
                throw PsdFormatError(words.inflate);
            if (inflateInit(&mStream) != Z_OK)
                throw std::bad_alloc();
            mInflating = true;
            mStream.next_in = const_cast<unsigned char*>(data + mReader.Pos());
            mStream.avail_in = static_cast<uInt>(mReader.Left());
        } else {
            throw PsdFormatError(words.unsupported);
        }
        mKept.resize(static_cast<std::size_t>(mKeepEnd - mKeepBegin));
    }

    ~ChannelRows()
    {
        if (mInflating)
            inflateEnd(&mStream);
    }

    ChannelRows(ChannelRows const&) = delete;
    ChannelRows& operator=(ChannelRows const&) = delete;

    // Passes over rows that are not wanted.
    void Skip(std::uint64_t rows)
    {
        if (mCompression == CHANNEL_RAW) {
            mReader.Skip(static_cast<std::size_t>(rows * mRowBytes), mWords.data);
        } else if (mCompression == CHANNEL_RLE) {
            // Only their byte counts: a damaged row that is not wanted is not looked at.
            std::uint64_t bytes = 0;
            for (std::uint64_t r = mRow; r < mRow + rows; ++r)
                bytes += RunBytes(r);
            mReader.Skip(static_cast<std::size_t>(bytes), mWords.data);
        } else {
            mPending += rows * mRowBytes;
        }
        mRow += rows;
    }

    // The next row's kept columns, keepEnd - keepBegin values of 8 bits, valid until the next call.
    unsigned char const* Next()
    {
        if (mCompression == CHANNEL_RAW) {
            std::memcpy(mKept.data(), mpData + mReader.Pos() + mKeepBegin, mKept.size());
            mReader.Skip(static_cast<std::size_t>(mRowBytes), mWords.data);
        } else if (mCompression == CHANNEL_RLE) {
            std::size_t const count = RunBytes(mRow);
            std::size_t const at = mReader.Pos();
            mReader.Skip(count, mWords.data);
            Unpack(mpData + at, count);
        } else {
            Inflate();
        }
        ++mRow;
        if (mBytesPerValue == 2) {
            // To 8 bits, rounded, in place: each value is written before or where it was read.
            unsigned char* v = mKept.data();
            std::size_t const n = mKept.size() / 2;
            for (std::size_t x = 0; x < n; ++x)
                v[x] = static_cast<unsigned char>(((unsigned(v[2 * x]) << 8 | v[2 * x + 1]) * 255u + 32767u) /
                                                  65535u);
        }
        return mKept.data();
    }

private:
    std::size_t RunBytes(std::uint64_t row) const
    {
        return (std::size_t(mpData[mTable + 2 * row]) << 8) | mpData[mTable + 2 * row + 1];
    }

    // One run-length row: only the kept bytes are written; bytes past the row's width are
    // dropped; a run that needs more bytes than the row holds, or a row that ends short of its
    // width, is damage.
    void Unpack(unsigned char const* runs, std::size_t count)
    {
        unsigned char* kept = mKept.data();
        std::size_t in = 0;
        std::uint64_t out = 0;
        // The part of [out, out + n) that is kept, as offsets into the run and into the kept bytes.
        auto keep = [this, &out](std::uint64_t n, auto&& write) {
            std::uint64_t const begin = std::max(out, mKeepBegin);
            std::uint64_t const end = std::min(out + n, mKeepEnd);
            if (begin < end)
                write(std::size_t(begin - out), std::size_t(begin - mKeepBegin), std::size_t(end - begin));
        };
        while (in < count) {
            int const header = static_cast<signed char>(runs[in++]);
            if (header == -128)
                continue;
            if (header >= 0) {
                std::size_t const n = std::size_t(header) + 1;
                if (n > count - in)
                    throw PsdFormatError(mWords.runsPast);
                keep(n, [&](std::size_t from, std::size_t to, std::size_t k) {
                    std::memcpy(kept + to, runs + in + from, k);
                });
                in += n, out += n;
            } else {
                std::size_t const n = std::size_t(1 - header);
                if (in >= count)
                    throw PsdFormatError(mWords.runsPast);
                unsigned char const value = runs[in];
                keep(n,
                     [&](std::size_t, std::size_t to, std::size_t k) { std::memset(kept + to, value, k); });
                ++in, out += n;
            }
        }
        if (out < mRowBytes)
            throw PsdFormatError(mWords.endsShort);
    }

    // Inflates exactly bytes into out, or throws.
    void Fill(unsigned char* out, std::size_t bytes)
    {
        mStream.next_out = out;
        mStream.avail_out = static_cast<uInt>(bytes);
        while (mStream.avail_out > 0) {
            int const status = inflate(&mStream, Z_NO_FLUSH);
            if (status == Z_MEM_ERROR)
                throw std::bad_alloc();
            // Also a stream that ends early (no progress without more input) or is corrupt.
            if ((status == Z_STREAM_END && mStream.avail_out > 0) ||
                (status != Z_OK && status != Z_STREAM_END))
                throw PsdFormatError(mWords.inflate);
        }
    }

    // Inflates bytes that are not kept, in large pieces; with prediction returns the sum of
    // their values (their running value), else 0. The count is whole values.
    unsigned Discard(std::uint64_t bytes, bool sum)
    {
        constexpr std::size_t PIECE = PSD_CHANNEL_SCRATCH_BYTES;
        if (bytes > 0 && mScratch.empty())
            mScratch.resize(PIECE);
        unsigned total = 0;
        while (bytes > 0) {
            // Passing over rows is where a far box spends its time.
            if (mpStop)
                mpStop->ThrowIfStopped();
            std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, PIECE));
            Fill(mScratch.data(), n);
            bytes -= n;
            if (!sum)
                continue;
            unsigned char const* s = mScratch.data();
            if (mBytesPerValue == 1) {
                for (std::size_t i = 0; i < n; ++i)
                    total += s[i];
            } else {
                for (std::size_t i = 0; i + 1 < n; i += 2)
                    total += (unsigned(s[i]) << 8) | s[i + 1];
            }
            total &= mBytesPerValue == 1 ? 0xffu : 0xffffu;
        }
        return total;
    }

    void Inflate()
    {
        bool const predicted = mCompression == CHANNEL_ZIP_PREDICTED;
        Discard(mPending, false);
        // With prediction each value holds its difference from the one before it in the row:
        // the values before the kept ones add up to the value the first kept one starts from.
        unsigned previous = Discard(mKeepBegin, predicted);
        unsigned char* row = mKept.data();
        std::size_t const n = mKept.size();
        Fill(row, n);
        mPending = mRowBytes - mKeepEnd;
        if (!predicted)
            return;
        if (mBytesPerValue == 1) {
            for (std::size_t i = 0; i < n; ++i)
                previous = row[i] = static_cast<unsigned char>(previous + row[i]);
            return;
        }
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            previous = (previous + ((unsigned(row[i]) << 8) | row[i + 1])) & 0xffffu;
            row[i] = static_cast<unsigned char>(previous >> 8);
            row[i + 1] = static_cast<unsigned char>(previous);
        }
    }

    unsigned char const* mpData;
    PsdLayerStop const* mpStop;
    Reader mReader;
    ChannelWords const& mWords;
    std::uint64_t mRowBytes;
    int mBytesPerValue;
    // The kept columns' bytes within a row.
    std::uint64_t mKeepBegin;
    std::uint64_t mKeepEnd;
    unsigned mCompression = CHANNEL_RAW;
    std::size_t mTable = 0;
    std::uint64_t mRow = 0;
    // Deflated bytes passed over but not yet inflated.
    std::uint64_t mPending = 0;
    std::vector<unsigned char> mKept;
    std::vector<unsigned char> mScratch;
    z_stream mStream{};
    bool mInflating = false;
};

// What a read of a deflated channel of `length` bytes (its compression word first) inflates:
// rows `skip` are passed over, then `count` rows are read, of each the bytes [keepBegin,
// keepEnd) of rowBytes kept; inflating stops at the last kept byte (ChannelRows), or where the
// stream ends: it cannot inflate to more than MAX_INFLATE_RATIO times its bytes, which bounds
// a box that claims more (the rows are found short once inflated).
void add_inflation(PsdInflation& to, std::size_t length, double rowBytes, double skip, double count,
                   double keepBegin, double keepEnd)
{
    if (count <= 0.0 || keepEnd <= keepBegin || length < 2)
        return;
    double const most = double(MAX_INFLATE_RATIO) * double(length - 2);
    double const inflated = std::min((skip + count - 1.0) * rowBytes + keepEnd, most);
    double const passedBefore = std::min(skip * rowBytes + keepBegin, inflated);
    double const shown = std::min(count * (keepEnd - keepBegin), inflated - passedBefore);
    to.shown += shown;
    to.passed += inflated - shown;
}

// The compression word of a channel's data; none (above every compression) when it has none.
unsigned channel_compression(unsigned char const* data, std::size_t size, std::size_t offset,
                             std::size_t length)
{
    if (length < 2 || offset > size || size - offset < 2)
        return ~0u;
    return (unsigned(data[offset]) << 8) | data[offset + 1];
}

bool is_deflated(unsigned compression)
{
    return compression == CHANNEL_ZIP || compression == CHANNEL_ZIP_PREDICTED;
}

// The part of a layer's box its pixels are decoded over: what lies on the canvas; empty where
// no pixels are decoded.
PsdRect decoded_span(PsdHeader const& header, PsdLayerRecord const& record)
{
    if (!record.HasArea() || (header.depth != 8 && header.depth != 16))
        return {};
    PsdRect const span{std::max<std::int64_t>(0, record.left), std::max<std::int64_t>(0, record.top),
                       std::min<std::int64_t>(header.width, record.right),
                       std::min<std::int64_t>(header.height, record.bottom)};
    return span.IsEmpty() ? PsdRect{} : span;
}

// Where a layer's channels go in a pixel (the first byte and how many: grey fills the three
// colours), the transparency last; channels without data are left out.
struct Wanted
{
    PsdChannel const* channel;
    int at;
    int count;
};

// Of several entries of one id, the last is the channel (and one without data leaves it
// missing): each is decoded and charged once, however many entries a record lists.
std::vector<Wanted> pixel_channels(PsdHeader const& header, PsdLayerRecord const& record)
{
    bool const grey = header.colourMode == 1;
    // The colours in their order, then the transparency.
    PsdChannel const* slots[4] = {};
    for (PsdChannel const& channel : record.channels) {
        if (channel.id == -1)
            slots[3] = &channel;
        else if (channel.id >= 0 && channel.id <= (grey ? 0 : 2))
            slots[channel.id] = &channel;
    }
    std::vector<Wanted> wanted;
    for (int at = 0; at < 4; ++at)
        if (slots[at] && slots[at]->length >= 2)
            wanted.push_back({slots[at], at, grey && at == 0 ? 3 : 1});
    return wanted;
}

// What reading the mask over the canvas rectangle inflates (read_psd_mask_values).
void add_mask_inflation(PsdInflation& to, unsigned char const* data, std::size_t size,
                        PsdLayerMask const& mask, int depth, PsdRect const& over)
{
    if (!mask.present || mask.disabled || over.IsEmpty() || !mask.HasArea() || (depth != 8 && depth != 16))
        return;
    if (!is_deflated(channel_compression(data, size, mask.channelOffset, mask.channelLength)))
        return;
    PsdRect const read{std::max(over.x0, mask.left), std::max(over.y0, mask.top),
                       std::min(over.x1, mask.right), std::min(over.y1, mask.bottom)};
    if (read.IsEmpty())
        return;
    double const value = depth / 8;
    add_inflation(to, mask.channelLength, double(mask.right - mask.left) * value, double(read.y0 - mask.top),
                  double(read.y1 - read.y0), double(read.x0 - mask.left) * value,
                  double(read.x1 - mask.left) * value);
}

// A mask's rows at the file's depth: raw rows that fit, a run-length table whose rows fit, or
// a deflated stream. The rows are decoded where they are read, and only those the canvas
// shows; only inflating tells a deflated stream's length, so its box may cost no more than
// what it masks: the picture's size, or the pixels of the records it masks (maskedPixels),
// which the import's memory check charges in full.
void check_mask_channel(Reader& channel, PsdLayerMask const& mask, PsdHeader const& header,
                        double maskedPixels)
{
    if (!mask.HasArea() || channel.Left() < 2)
        return;
    auto const rows = static_cast<std::uint64_t>(mask.bottom - mask.top);
    auto const columns = static_cast<std::uint64_t>(mask.right - mask.left);
    unsigned const compression = channel.U16("layer mask");
    if (compression == CHANNEL_RAW) {
        std::uint64_t const rowBytes = (columns * std::uint64_t(std::max(header.depth, 1)) + 7) / 8;
        if (double(rows) * double(rowBytes) > double(channel.Left()))
            throw PsdFormatError("truncated layer mask");
    } else if (compression == CHANNEL_RLE) {
        check_rle_table(channel, rows, "layer mask");
    } else if (compression == CHANNEL_ZIP || compression == CHANNEL_ZIP_PREDICTED) {
        double const area = double(rows) * double(columns);
        double const picture = 4.0 * double(header.width) * double(header.height) + double(1 << 20);
        if (area > std::max(picture, maskedPixels))
            throw PsdFormatError("layer mask box far larger than the picture and what it masks");
    } else {
        throw PsdFormatError(LAYER_MASK.unsupported);
    }
}

// The pixels of each record's own box, and for a group's record also those of the records inside
// it: what a mask on that record masks. Records come bottom first, a group's end before its
// children and its start after them.
std::vector<double> masked_pixels(std::vector<PsdLayerRecord> const& layers)
{
    std::vector<double> pixels(layers.size(), 0.0);
    // The pixels of the open groups' records so far, innermost last.
    std::vector<double> open;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        PsdLayerRecord const& record = layers[i];
        if (record.HasArea())
            pixels[i] = double(record.right - record.left) * double(record.bottom - record.top);
        if (record.IsGroupEnd()) {
            open.push_back(pixels[i]);
            continue;
        }
        if (record.IsGroupStart() && !open.empty()) {
            pixels[i] += open.back();
            open.pop_back();
        }
        if (!open.empty())
            open.back() += pixels[i];
    }
    return pixels;
}

// What a layer's additional-information block holds that the reader does not draw: a vector
// mask, or content of a kind the application lacks (type, adjustments, fills, linked pictures,
// effects), of which at most the pixels the file keeps beside it are read.
unsigned block_loss(std::string const& key)
{
    static char const* const masks[] = {"vmsk", "vsms"};
    static char const* const kinds[] = {"TySh", "tySh", "SoLd", "SoLE", "PlLd", "SoCo", "GdFl",
                                        "PtFl", "levl", "curv", "brit", "blnc", "hue ", "hue2",
                                        "selc", "mixr", "grdm", "phfl", "expA", "vibA", "thrs",
                                        "post", "nvrt", "blwh", "CgEd", "clrL", "lfx2", "lmfx"};
    for (char const* name : masks)
        if (key == name)
            return SourceLoss::MASKS;
    for (char const* name : kinds)
        if (key == name)
            return SourceLoss::LAYER_KINDS;
    return SourceLoss::NONE;
}

// Whether a record's blending ranges hide pixels: each range (the composite's and every
// channel's, for the layer and what lies below it) is a black and a white point of two bytes
// each, and only the full range (0 0 to 255 255) shows every pixel. Empty ranges are the full
// ones.
bool ranges_change_picture(unsigned char const* ranges, std::size_t length)
{
    static unsigned char const full[4] = {0x00, 0x00, 0xff, 0xff};
    for (std::size_t at = 0; at + 4 <= length; at += 4)
        if (std::memcmp(ranges + at, full, 4) != 0)
            return true;
    return false;
}

// A divider too short to hold its type leaves the record a plain layer.
void read_section_divider(std::string const& block, PsdLayerRecord& record)
{
    if (block.size() < 4)
        return;
    auto const* b = reinterpret_cast<unsigned char const*>(block.data());
    std::uint32_t const type =
        (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    record.sectionType = type <= 3 ? static_cast<int>(type) : 0;
    if (block.size() >= 12 && block.compare(4, 4, "8BIM") == 0)
        record.sectionKey = block.substr(8, 4);
}

// The horizontal resolution of the last resolution resource (16.16 fixed point, dots per
// inch); 0 when the section holds none. The resources are optional: a malformed one ends the
// search without refusing the file.
double read_resolution(unsigned char const* data, std::size_t size, std::size_t begin, std::size_t end)
{
    constexpr unsigned RESOLUTION_INFO = 0x03ED;
    double resolution = 0.0;
    walk_psd_resources(data, size, begin, end, [&](PsdResourceBlock const& block) {
        if (block.id != RESOLUTION_INFO || block.dataLength < 4)
            return;
        unsigned char const* p = data + block.dataBegin;
        std::uint32_t const fixed =
            (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        resolution = fixed / 65536.0;
    });
    return resolution;
}

} // namespace

std::string psd_blend_key(PsdLayerRecord const& record)
{
    return record.IsGroupStart() && !record.sectionKey.empty() ? record.sectionKey : record.key;
}

PsdHeader read_psd_header(unsigned char const* data, std::size_t size)
{
    Reader r(data, size, 0, size);
    if (r.Bytes(4, "header") != "8BPS")
        throw PsdFormatError("not a PSD file");
    if (r.U16("header") != 1)
        throw PsdFormatError("unsupported PSD version");
    r.Skip(6, "header");
    PsdHeader header;
    header.channels = static_cast<int>(r.U16("header"));
    std::uint32_t const height = r.U32("header");
    std::uint32_t const width = r.U32("header");
    header.depth = static_cast<int>(r.U16("header"));
    header.colourMode = static_cast<int>(r.U16("header"));
    if (width == 0 || height == 0 || width > 300000 || height > 300000)
        throw PsdFormatError("invalid picture size");
    if (header.channels < 1 || header.channels > 56)
        throw PsdFormatError("invalid channel count");
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    return header;
}

PsdStructure walk_psd_records(unsigned char const* data, std::size_t size)
{
    PsdStructure out;
    out.header = read_psd_header(data, size);
    Reader file(data, size, 26, size);
    file.Skip(file.Section("colour mode data") - file.Pos(), "colour mode data");
    out.resourcesOffset = file.Pos();
    std::size_t const resourcesEnd = file.Section("image resources");
    out.resourcesEnd = resourcesEnd;
    out.resolution = read_resolution(data, size, file.Pos(), resourcesEnd);
    file.Skip(resourcesEnd - file.Pos(), "image resources");
    out.layerAndMaskOffset = file.Pos();
    std::size_t const layerAndMaskEnd = file.Section("layer and mask information");
    out.layerAndMaskLength = layerAndMaskEnd - (out.layerAndMaskOffset + 4);
    Reader section(data, size, file.Pos(), layerAndMaskEnd);
    bool const hasLayerInfo = section.Left() >= 4;
    std::size_t const layerInfoEnd = hasLayerInfo ? section.Section("layer information") : section.Pos();
    out.layerInfoLength = hasLayerInfo ? layerInfoEnd - section.Pos() : 0;
    Reader info(data, size, section.Pos(), layerInfoEnd);
    auto const signedCount = info.Left() >= 2 ? static_cast<std::int16_t>(info.U16("layer count")) : 0;
    int const count = signedCount < 0 ? -signedCount : signedCount;
    std::uint64_t channelBytes = 0;
    out.layers.reserve(static_cast<std::size_t>(count));
    std::vector<std::vector<std::pair<int, std::uint32_t>>> channelLists;
    for (int i = 0; i < count; ++i) {
        PsdLayerRecord record;
        record.recordBegin = info.Pos();
        record.top = info.I32("layer record");
        record.left = info.I32("layer record");
        record.bottom = info.I32("layer record");
        record.right = info.I32("layer record");
        unsigned const channels = info.U16("layer record");
        if (channels > 56)
            throw PsdFormatError("invalid layer channel count");
        std::vector<std::pair<int, std::uint32_t>> channelList;
        for (unsigned c = 0; c < channels; ++c) {
            int const id = static_cast<std::int16_t>(info.U16("channel list"));
            std::uint32_t const length = info.U32("channel list");
            channelList.emplace_back(id, length);
            channelBytes += length;
        }
        std::string const signature = info.Bytes(4, "layer record");
        if (signature != "8BIM")
            throw PsdFormatError("bad layer record signature");
        record.keyOffset = info.Pos();
        record.key = info.Bytes(4, "blend key");
        record.opacityOffset = info.Pos();
        record.opacity = static_cast<unsigned char>(info.U8("layer record"));
        record.clipping = static_cast<unsigned char>(info.U8("layer record"));
        record.flagsOffset = info.Pos();
        record.flags = static_cast<unsigned char>(info.U8("layer record"));
        info.Skip(1, "layer record");
        std::size_t const extraEnd = info.Section("layer extra data");
        Reader extra(data, size, info.Pos(), extraEnd);
        std::size_t const maskEnd = extra.Section("layer mask data");
        if (maskEnd - extra.Pos() >= 18)
            read_mask_header(extra, record.mask);
        extra.Skip(maskEnd - extra.Pos(), "layer mask data");
        std::size_t const rangesEnd = extra.Section("blending ranges");
        record.blendingRangesChange = ranges_change_picture(data + extra.Pos(), rangesEnd - extra.Pos());
        extra.Skip(rangesEnd - extra.Pos(), "blending ranges");
        std::size_t const nameLength = extra.U8("layer name");
        record.pascalName = extra.Bytes(nameLength, "layer name");
        std::size_t const padding = (4 - (1 + nameLength) % 4) % 4;
        extra.Skip(std::min(padding, extra.Left()), "layer name");
        while (extra.Left() >= 12) {
            std::string const blockSignature = extra.Bytes(4, "additional layer information");
            if (blockSignature != "8BIM" && blockSignature != "8B64")
                throw PsdFormatError("bad additional layer information signature");
            std::string const key = extra.Bytes(4, "additional layer information");
            std::size_t const length = extra.U32("additional layer information");
            std::string const block = extra.Bytes(length, "additional layer information");
            record.blockLoss |= block_loss(key);
            if (key == "luni") {
                record.unicodeName = read_unicode_name(block);
                record.hasUnicodeName = true;
            } else if (key == "lsct" || key == "lsdk") {
                read_section_divider(block, record);
            } else if (key == "lspf" && block.size() == PSD_LOCK_FLAGS_BYTES) {
                record.lockFlags = block;
            } else if (key == "iOpa" && !block.empty()) {
                record.fillOpacity = static_cast<unsigned char>(block[0]);
            } else if (key == "lfx2" || key == "lmfx") {
                record.hasEffects = true;
            }
        }
        info.Skip(extraEnd - info.Pos(), "layer extra data");
        record.recordEnd = info.Pos();
        channelLists.push_back(std::move(channelList));
        out.layers.push_back(std::move(record));
    }
    if (channelBytes > info.Left())
        throw PsdFormatError("layer channel data past the end of its section");
    // Each channel's run-length table must fit in the channel and its runs after it.
    std::vector<double> const masked = masked_pixels(out.layers);
    for (std::size_t i = 0; i < out.layers.size(); ++i) {
        PsdLayerRecord& record = out.layers[i];
        record.channelsBegin = info.Pos();
        std::int64_t const rows = record.HasArea() ? record.bottom - record.top : 0;
        for (auto const& [id, length] : channelLists[i]) {
            std::size_t const start = info.Pos();
            Reader channel(data, size, start, start + length);
            info.Skip(length, "layer channel data");
            record.channels.push_back({id, start, length});
            if (id == USER_MASK_CHANNEL) {
                record.mask.channelOffset = start;
                record.mask.channelLength = length;
                // The application reads every layer's own mask itself.
                check_mask_channel(channel, record.mask, out.header, masked[i]);
                continue;
            }
            if (length < 2 || id < -1 || rows == 0)
                continue;
            if (channel.U16("layer channel data") == 1)
                check_rle_table(channel, static_cast<std::uint64_t>(rows), "layer channel data");
        }
        record.channelsEnd = info.Pos();
    }
    out.channelDataEnd = info.Pos();
    // The composite after the layers.
    Reader image(data, size, layerAndMaskEnd, size);
    unsigned const compression = image.U16("composite image");
    std::uint64_t const rowBytes =
        (std::uint64_t(out.header.width) * std::uint64_t(out.header.depth) + 7) / 8;
    std::uint64_t const rows = std::uint64_t(out.header.height) * std::uint64_t(out.header.channels);
    if (compression == 0) {
        if (rowBytes * rows > image.Left())
            throw PsdFormatError("truncated composite image");
    } else if (compression == 1) {
        check_rle_table(image, rows, "composite image");
    } else {
        throw PsdFormatError("unsupported composite compression");
    }
    return out;
}

namespace {

// How often a read looks at its stop: a few milliseconds apart on the widest canvas.
constexpr int STOP_ROWS = 16;

// Whether the mask's channel is read: present, in a compression and depth this reader has.
bool mask_channel_read(unsigned char const* data, std::size_t size, PsdLayerMask const& mask, int depth)
{
    if (mask.channelLength < 2 || (depth != 8 && depth != 16))
        return false;
    Reader channel(data, size, mask.channelOffset, mask.channelOffset + mask.channelLength);
    return channel.U16("layer mask") <= CHANNEL_ZIP_PREDICTED;
}

} // namespace

std::vector<unsigned char> read_psd_mask_values(unsigned char const* data, std::size_t size,
                                                PsdLayerMask const& mask, int depth, std::int64_t left,
                                                std::int64_t top, std::int64_t right, std::int64_t bottom,
                                                PsdLayerStop const* stop)
{
    if (!mask.present || right <= left || bottom <= top)
        return {};
    std::int64_t const width = right - left;
    auto const area = static_cast<std::size_t>(width * (bottom - top));
    // An empty box is the default colour everywhere.
    if (!mask.HasArea())
        return std::vector<unsigned char>(area, mask.defaultColour);
    if (!mask_channel_read(data, size, mask, depth))
        return {};
    // Where the mask's box meets the rectangle.
    std::int64_t const x0 = std::max(left, mask.left);
    std::int64_t const x1 = std::min(right, mask.right);
    std::int64_t const y0 = std::max(top, mask.top);
    std::int64_t const y1 = std::min(bottom, mask.bottom);
    if (x1 <= x0 || y1 <= y0)
        return std::vector<unsigned char>(area, mask.defaultColour);
    // Before the values are allocated: a stream that cannot hold the rows is refused at once.
    ChannelRows rows(data, size, mask.channelOffset, mask.channelLength,
                     static_cast<std::uint64_t>(mask.bottom - mask.top),
                     static_cast<std::uint64_t>(mask.right - mask.left), depth / 8,
                     static_cast<std::uint64_t>(x0 - mask.left), static_cast<std::uint64_t>(x1 - mask.left),
                     LAYER_MASK, stop);
    std::vector<unsigned char> values(area, mask.defaultColour);
    rows.Skip(static_cast<std::uint64_t>(y0 - mask.top));
    for (std::int64_t y = y0; y < y1; ++y) {
        if (stop && (y - y0) % STOP_ROWS == 0)
            stop->ThrowIfStopped();
        std::memcpy(values.data() + (y - top) * width + (x0 - left), rows.Next(),
                    static_cast<std::size_t>(x1 - x0));
    }
    return values;
}

unsigned psd_mask_compression(unsigned char const* data, std::size_t size, PsdLayerMask const& mask)
{
    unsigned const compression = channel_compression(data, size, mask.channelOffset, mask.channelLength);
    return compression <= CHANNEL_ZIP_PREDICTED ? compression : PSD_MASK_NOT_READ;
}

std::string make_psd_unicode_name_block(QString const& name)
{
    std::string text;
    auto const count = static_cast<std::uint32_t>(name.size());
    auto put32 = [](std::string& s, std::uint32_t v) {
        s.push_back(static_cast<char>(v >> 24));
        s.push_back(static_cast<char>(v >> 16));
        s.push_back(static_cast<char>(v >> 8));
        s.push_back(static_cast<char>(v));
    };
    put32(text, count);
    for (QChar c : name) {
        text.push_back(static_cast<char>(c.unicode() >> 8));
        text.push_back(static_cast<char>(c.unicode() & 0xff));
    }
    while (text.size() % 4)
        text.push_back('\0');
    std::string block = "8BIMluni";
    put32(block, static_cast<std::uint32_t>(text.size()));
    return block + text;
}

std::string make_psd_lock_block(std::string const& lockFlags)
{
    if (lockFlags.empty())
        return std::string();
    // The block's length, four bytes (the flags are no longer).
    std::string block = "8BIMlspf";
    block += std::string(3, '\0');
    block.push_back(static_cast<char>(lockFlags.size()));
    return block + lockFlags;
}

std::string cut_utf8(std::string const& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character that did not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string psd_mode_key(int mode)
{
    static char const* const KEYS[] = {"norm", "lddg", "fsub", "lbrn", "dark", "lite", "mul ", "scrn",
                                       "div ", "idiv", "over", "hLit", "sLit", "vLit", "lLit", "pLit",
                                       "hMix", "diff", "smud", "hue ", "sat ", "colr", "lum "};
    constexpr int COUNT = int(sizeof(KEYS) / sizeof(KEYS[0]));
    static_assert(COUNT == ColorMixMode::COUNT, "one key per blend mode");
    if (mode < 0 || mode >= COUNT)
        return KEYS[0];
    return KEYS[mode];
}

double psd_channel_decode_bytes(std::int64_t columns, int depth)
{
    // zlib's inflate state and its 32 KB window.
    constexpr double INFLATER = 48.0 * 1024.0;
    return double(columns) * std::max(depth, 8) / 8.0 + double(PSD_CHANNEL_SCRATCH_BYTES) + INFLATER;
}

PsdWrittenPages psd_written_pages(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                                  std::int64_t canvasWidth, std::int64_t canvasHeight)
{
    if (x1 <= x0 || y1 <= y0)
        return {};
    // The memory system's page sizes.
    constexpr double page = 4096.0;
    constexpr double hugePage = 2.0 * 1024.0 * 1024.0;
    double const whole = 4.0 * double(canvasWidth) * double(canvasHeight);
    double const rows = double(y1 - y0);
    double const segment = 4.0 * double(x1 - x0);
    // From the box's first byte to its last.
    double const span = 4.0 * double(canvasWidth) * (rows - 1.0) + segment;
    auto pages = [whole](double bytes, double size) {
        return std::min(whole, (std::ceil(bytes / size) + 1.0) * size);
    };
    return {std::min(rows * pages(segment, page), pages(span, page)), pages(span, hugePage)};
}

std::unique_ptr<Image> make_psd_layer_image(int canvasWidth, int canvasHeight, BoundingBox<int> const& box)
{
    auto image = std::make_unique<Image>(canvasWidth, canvasHeight);
    if (psd_written_pages(box.x0, box.y0, std::int64_t(box.x1) + 1, std::int64_t(box.y1) + 1, canvasWidth,
                          canvasHeight)
            .Sparse())
        image->AdviseSparse();
    return image;
}

PsdInflation psd_inflation(unsigned char const* data, std::size_t size, PsdStructure const& structure,
                           std::vector<PsdRect> const& maskReads)
{
    PsdHeader const& header = structure.header;
    PsdInflation inflation;
    double const value = header.depth / 8;
    for (std::size_t i = 0; i < structure.layers.size(); ++i) {
        PsdLayerRecord const& record = structure.layers[i];
        // A group's own records hold no pixels.
        PsdRect const frame = record.sectionType == 0 ? decoded_span(header, record) : PsdRect{};
        if (!frame.IsEmpty())
            for (Wanted const& channel : pixel_channels(header, record))
                if (is_deflated(
                        channel_compression(data, size, channel.channel->offset, channel.channel->length)))
                    add_inflation(inflation, channel.channel->length,
                                  double(record.right - record.left) * value, double(frame.y0 - record.top),
                                  double(frame.y1 - frame.y0), double(frame.x0 - record.left) * value,
                                  double(frame.x1 - record.left) * value);
        if (i < maskReads.size())
            add_mask_inflation(inflation, data, size, record.mask, header.depth, maskReads[i]);
    }
    return inflation;
}

namespace {

// The layer's wanted channels, each at the first row the canvas shows: a row of each channel at a
// time, only the columns over the canvas, so that each row of the layer is written once, while it
// is in the cache. Rows above the canvas are passed over, those below it are not needed.
std::vector<std::unique_ptr<ChannelRows>>
channel_sources(unsigned char const* data, std::size_t size, PsdHeader const& header,
                PsdLayerRecord const& record, std::vector<Wanted> const& wanted, PsdLayerStop const* stop)
{
    PsdRect const span = decoded_span(header, record);
    auto const rows = static_cast<std::uint64_t>(record.bottom - record.top);
    auto const columns = static_cast<std::uint64_t>(record.right - record.left);
    std::vector<std::unique_ptr<ChannelRows>> sources;
    for (Wanted const& channel : wanted) {
        sources.push_back(std::make_unique<ChannelRows>(
            data, size, channel.channel->offset, channel.channel->length, rows, columns, header.depth / 8,
            static_cast<std::uint64_t>(span.x0 - record.left),
            static_cast<std::uint64_t>(span.x1 - record.left), LAYER_CHANNEL, stop));
        sources.back()->Skip(static_cast<std::uint64_t>(span.y0 - record.top));
    }
    return sources;
}

} // namespace

void check_psd_layer_channels(unsigned char const* data, std::size_t size, PsdHeader const& header,
                              PsdLayerRecord const& record)
{
    if (!decoded_span(header, record).IsEmpty())
        channel_sources(data, size, header, record, pixel_channels(header, record), nullptr);
}

void read_psd_layer_pixels(unsigned char const* data, std::size_t size, PsdHeader const& header,
                           PsdLayerRecord const& record, PsdLayerData& layer, PsdLayerStop const& stop)
{
    layer.image.reset();
    layer.x = layer.y = layer.width = layer.height = 0;
    PsdRect const span = decoded_span(header, record);
    if (span.IsEmpty())
        return;
    int const width = static_cast<int>(span.x1 - span.x0);
    int const height = static_cast<int>(span.y1 - span.y0);
    std::vector<Wanted> const wanted = pixel_channels(header, record);
    bool const alpha = !wanted.empty() && wanted.back().at == 3;
    unsigned const fill = record.hasEffects ? 255u : record.fillOpacity;
    std::vector<std::unique_ptr<ChannelRows>> const sources =
        channel_sources(data, size, header, record, wanted, &stop);
    BoundingBox<int> const box{static_cast<int>(span.x0), static_cast<int>(span.y0),
                               static_cast<int>(span.x1) - 1, static_cast<int>(span.y1) - 1};
    std::unique_ptr<Image> image = make_psd_layer_image(header.width, header.height, box);
    // Zero as it comes: a missing colour channel is left as it is.
    auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixelsInBox(box));
    for (int y = 0; y < height; ++y) {
        if (y % STOP_ROWS == 0)
            stop.ThrowIfStopped();
        unsigned char* row =
            bytes + std::size_t(4) * ((std::size_t(y) + std::size_t(box.y0)) * std::size_t(header.width) +
                                      std::size_t(box.x0));
        for (std::size_t k = 0; k < sources.size(); ++k) {
            unsigned char const* in = sources[k]->Next();
            unsigned char* out = row + wanted[k].at;
            if (wanted[k].count == 1)
                for (int x = 0; x < width; ++x)
                    out[4 * x] = in[x];
            else
                for (int x = 0; x < width; ++x)
                    out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[x];
        }
        if (!alpha)
            for (int x = 0; x < width; ++x)
                row[4 * x + 3] = 255;
        // The fill opacity scales the layer's own pixels (effects it would leave, but the layer
        // has none).
        if (fill != 255)
            for (int x = 0; x < width; ++x)
                row[4 * x + 3] = static_cast<unsigned char>((row[4 * x + 3] * fill + 127) / 255);
        // Premultiplied, as the layers hold their colour.
        for (int x = 0; x < width; ++x) {
            unsigned char* p = row + 4 * x;
            int const a = p[3];
            if (a == 255)
                continue;
            float const k = static_cast<float>(a) / 255.0f;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(
                    std::min(static_cast<int>(static_cast<float>(p[c]) * k + 0.5f), a));
        }
    }
    layer.x = box.x0;
    layer.y = box.y0;
    layer.width = width;
    layer.height = height;
    layer.image = std::move(image);
}
