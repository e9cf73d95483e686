#include "vantu/files/psd_records.h"

#include "vantu/image/memory_budget.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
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

// The mask channel's compressions.
constexpr unsigned MASK_RAW = 0;
constexpr unsigned MASK_RLE = 1;
constexpr unsigned MASK_ZIP = 2;
constexpr unsigned MASK_ZIP_PREDICTED = 3;

// One run-length row of a mask: each value, left to right, goes to put(column, value); values
// past the row's width are dropped. A run that needs more bytes than the row holds is damage,
// and so is a row that ends before its width: what it lacks is unknown.
template <class Put>
void unpack_mask_row(Reader& runs, std::uint64_t columns, Put&& put)
{
    char const* const damaged = "a run-length row of the layer mask runs past its end";
    std::uint64_t c = 0;
    while (runs.Left() > 0) {
        int const header = static_cast<signed char>(runs.U8("layer mask"));
        if (header == -128)
            continue;
        std::size_t const count = header >= 0 ? std::size_t(header) + 1 : std::size_t(1 - header);
        if (header >= 0) {
            if (count > runs.Left())
                throw PsdFormatError(damaged);
            for (std::size_t k = 0; k < count; ++k, ++c) {
                auto const v = static_cast<unsigned char>(runs.U8("layer mask"));
                if (c < columns)
                    put(c, v);
            }
        } else {
            if (runs.Left() < 1)
                throw PsdFormatError(damaged);
            auto const v = static_cast<unsigned char>(runs.U8("layer mask"));
            for (std::size_t k = 0; k < count && c < columns; ++k, ++c)
                put(c, v);
        }
    }
    if (c < columns)
        throw PsdFormatError("a run-length row of the layer mask ends short of its width");
}

// Inflates a deflated mask channel (the reader after its compression word) and hands each
// value to put(row, column, value), rows top first, until put answers false or the rows end.
// With prediction each row holds differences from the byte before it. The stream must hold
// the box's rows exactly.
template <class Put>
void inflate_mask(Reader& channel, unsigned char const* data, PsdLayerMask const& mask, bool predicted,
                  Put&& put)
{
    char const* const damaged = "the layer mask does not inflate to its size";
    auto const columns = static_cast<std::uint64_t>(mask.right - mask.left);
    std::uint64_t const total = static_cast<std::uint64_t>(mask.bottom - mask.top) * columns;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw std::bad_alloc();
    struct End
    {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } const end{stream};
    // The input in pieces that fit the stream's 32-bit counts.
    std::size_t in = channel.Pos();
    std::size_t const inEnd = in + channel.Left();
    unsigned char chunk[16384];
    std::uint64_t produced = 0, row = 0, column = 0;
    unsigned char value = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0 && in < inEnd) {
            std::size_t const piece = std::min<std::size_t>(inEnd - in, 1u << 30);
            stream.next_in = const_cast<unsigned char*>(data + in);
            stream.avail_in = static_cast<uInt>(piece);
            in += piece;
        }
        stream.next_out = chunk;
        stream.avail_out = sizeof(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        // Also a stream that ends early (no progress without more input) or is corrupt.
        if (status != Z_OK && status != Z_STREAM_END)
            throw PsdFormatError(damaged);
        std::size_t const got = sizeof(chunk) - stream.avail_out;
        if (got > total - produced)
            throw PsdFormatError(damaged);
        produced += got;
        for (std::size_t i = 0; i < got; ++i) {
            value = predicted && column > 0 ? static_cast<unsigned char>(value + chunk[i]) : chunk[i];
            if (!put(row, column, value))
                return;
            if (++column == columns)
                column = 0, ++row;
        }
    }
    if (produced != total)
        throw PsdFormatError(damaged);
}

// The rows of a mask with area: raw bytes, a run-length table and its rows (each decoding
// within its bytes to its width), or a deflated stream that holds the box's rows exactly.
// Only inflating tells a deflated stream's length, so its box may cost no more than what it
// masks: the picture's size, or the pixels of the records it masks (maskedPixels), which the
// import's memory check charges in full.
void check_mask_channel(Reader& channel, PsdLayerMask const& mask, unsigned char const* data,
                        PsdHeader const& header, double maskedPixels)
{
    if (!mask.HasArea() || channel.Left() < 2)
        return;
    auto const rows = static_cast<std::uint64_t>(mask.bottom - mask.top);
    auto const columns = static_cast<std::uint64_t>(mask.right - mask.left);
    unsigned const compression = channel.U16("layer mask");
    if (compression == MASK_RAW) {
        if (rows * columns > channel.Left())
            throw PsdFormatError("truncated layer mask");
    } else if (compression == MASK_RLE) {
        std::size_t const table = channel.Pos();
        check_rle_table(channel, rows, "layer mask");
        for (std::uint64_t r = 0; r < rows; ++r) {
            std::size_t const count = (std::size_t(data[table + 2 * r]) << 8) | data[table + 2 * r + 1];
            std::size_t const at = channel.Pos();
            channel.Skip(count, "layer mask");
            Reader runs(data, at + count, at, at + count);
            unpack_mask_row(runs, columns, [](std::uint64_t, unsigned char) {});
        }
    } else if (compression == MASK_ZIP || compression == MASK_ZIP_PREDICTED) {
        double const area = double(rows) * double(columns);
        double const picture = 4.0 * double(header.width) * double(header.height) + double(1 << 20);
        if (area > std::max(picture, maskedPixels))
            throw PsdFormatError("layer mask box far larger than the picture and what it masks");
        // Beyond the picture's size the box is no larger than the records it masks, whose
        // pictures the memory check charges at four bytes a pixel or more: where the memory
        // cannot give that, the file is refused there, and inflating first would only delay it.
        if (area > picture && 4.0 * area > double(memory_budget::available_bytes()))
            return;
        inflate_mask(channel, data, mask, false,
                     [](std::uint64_t, std::uint64_t, unsigned char) { return true; });
    } else {
        throw PsdFormatError("unsupported layer mask compression");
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

// Walks the image resource blocks; the last resolution resource sets the resolution.
void read_resources(Reader& r, unsigned char const* data, unsigned resolutionId, double& resolution)
{
    while (r.Left() >= 12) {
        r.Skip(4, "image resource"); // signature: several are in use
        unsigned const id = r.U16("image resource");
        std::size_t const nameLength = r.U8("image resource");
        // The name with its length byte is padded to an even size.
        r.Skip(nameLength + (nameLength % 2 == 0 ? 1 : 0), "image resource");
        std::size_t const length = r.U32("image resource");
        std::size_t const start = r.Pos();
        r.Skip(length, "image resource");
        if (id == resolutionId && length >= 4) {
            std::uint32_t const fixed = (std::uint32_t(data[start]) << 24) |
                                        (std::uint32_t(data[start + 1]) << 16) |
                                        (std::uint32_t(data[start + 2]) << 8) | data[start + 3];
            resolution = fixed / 65536.0;
        }
        r.Skip(std::min<std::size_t>(length % 2, r.Left()), "image resource");
    }
}

// The horizontal resolution of the resolution resource (16.16 fixed point, dots per inch);
// 0 when the section holds none. The resources are optional: a malformed one ends the search
// without refusing the file.
double read_resolution(unsigned char const* data, std::size_t size, std::size_t begin, std::size_t end)
{
    constexpr unsigned RESOLUTION_INFO = 0x03ED;
    Reader r(data, size, begin, end);
    double resolution = 0.0;
    try {
        read_resources(r, data, RESOLUTION_INFO, resolution);
    } catch (PsdFormatError const&) {
        // Keep what was found before the fault.
    }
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
    std::size_t const resourcesEnd = file.Section("image resources");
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
        extra.Skip(extra.Section("blending ranges") - extra.Pos(), "blending ranges");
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
            if (key == "luni") {
                record.unicodeName = read_unicode_name(block);
                record.hasUnicodeName = true;
            } else if (key == "lsct" || key == "lsdk") {
                read_section_divider(block, record);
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
                check_mask_channel(channel, record.mask, data, out.header, masked[i]);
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

std::vector<unsigned char> read_psd_mask_values(unsigned char const* data, std::size_t size,
                                                PsdLayerMask const& mask, std::int64_t left, std::int64_t top,
                                                std::int64_t right, std::int64_t bottom)
{
    if (!mask.present || right <= left || bottom <= top)
        return {};
    std::int64_t const width = right - left;
    // An empty box is the default colour everywhere.
    if (!mask.HasArea())
        return std::vector<unsigned char>(static_cast<std::size_t>(width * (bottom - top)),
                                          mask.defaultColour);
    if (mask.channelLength < 2)
        return {};
    std::int64_t const columns = mask.right - mask.left;
    std::int64_t const rows = mask.bottom - mask.top;
    // Where the mask's box meets the rectangle.
    std::int64_t const x0 = std::max(left, mask.left);
    std::int64_t const x1 = std::min(right, mask.right);
    std::int64_t const y0 = std::max(top, mask.top);
    std::int64_t const y1 = std::min(bottom, mask.bottom);
    Reader channel(data, size, mask.channelOffset, mask.channelOffset + mask.channelLength);
    unsigned const compression = channel.U16("layer mask");
    if (compression > MASK_ZIP_PREDICTED)
        return {};
    std::vector<unsigned char> values(static_cast<std::size_t>(width * (bottom - top)), mask.defaultColour);
    if (x1 <= x0 || y1 <= y0)
        return values;
    // The value of mask column c in the current row, where the rectangle holds it.
    unsigned char* row = nullptr;
    auto put = [&](std::int64_t c, unsigned char v) {
        std::int64_t const x = mask.left + c;
        if (x >= x0 && x < x1)
            row[x - left] = v;
    };
    if (compression == MASK_RAW) {
        channel.Skip(static_cast<std::uint64_t>(y0 - mask.top) * static_cast<std::uint64_t>(columns),
                     "layer mask");
        for (std::int64_t y = y0; y < y1; ++y) {
            row = values.data() + (y - top) * width;
            channel.Skip(static_cast<std::size_t>(x0 - mask.left), "layer mask");
            std::string const bytes = channel.Bytes(static_cast<std::size_t>(x1 - x0), "layer mask");
            std::memcpy(row + (x0 - left), bytes.data(), bytes.size());
            channel.Skip(static_cast<std::size_t>(mask.right - x1), "layer mask");
        }
        return values;
    }
    if (compression != MASK_RLE) {
        // Only the rows down to the rectangle's last are inflated.
        inflate_mask(channel, data, mask, compression == MASK_ZIP_PREDICTED,
                     [&](std::uint64_t r, std::uint64_t c, unsigned char v) {
                         std::int64_t const y = mask.top + std::int64_t(r);
                         if (y >= y1)
                             return false;
                         if (y >= y0) {
                             row = values.data() + (y - top) * width;
                             put(std::int64_t(c), v);
                         }
                         return true;
                     });
        return values;
    }
    // Run-length rows: the table of byte counts, then each row's runs.
    std::size_t const table = channel.Pos();
    channel.Skip(static_cast<std::size_t>(2 * rows), "layer mask");
    for (std::int64_t r = 0; r < y1 - mask.top; ++r) {
        std::size_t const count = (std::size_t(data[table + 2 * r]) << 8) | data[table + 2 * r + 1];
        std::size_t const rowStart = channel.Pos();
        channel.Skip(count, "layer mask");
        std::int64_t const y = mask.top + r;
        if (y >= y0) {
            Reader runs(data, size, rowStart, rowStart + count);
            row = values.data() + (y - top) * width;
            unpack_mask_row(runs, static_cast<std::uint64_t>(columns),
                            [&](std::uint64_t c, unsigned char v) { put(std::int64_t(c), v); });
        }
    }
    return values;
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

namespace {

// A layer channel's compressions.
constexpr unsigned CHANNEL_RAW = 0;
constexpr unsigned CHANNEL_RLE = 1;
constexpr unsigned CHANNEL_ZIP = 2;
constexpr unsigned CHANNEL_ZIP_PREDICTED = 3;

// zlib's largest ratio of inflated to deflated bytes.
constexpr std::uint64_t MAX_INFLATE_RATIO = 1032;

// The rows of one layer channel, top first, each rowBytes long, handed out one at a time so
// that a layer costs its decoded pixels and one row, whatever its compression.
class ChannelRows
{
public:
    ChannelRows(unsigned char const* data, std::size_t size, PsdChannel const& channel, std::uint64_t rows,
                std::uint64_t rowBytes, int bytesPerValue)
        : mpData(data)
        , mReader(data, size, channel.offset, channel.offset + channel.length)
        , mRowBytes(rowBytes)
        , mBytesPerValue(bytesPerValue)
    {
        mCompression = mReader.U16("layer channel data");
        if (mCompression == CHANNEL_RAW) {
            if (double(rows) * double(rowBytes) > double(mReader.Left()))
                throw PsdFormatError("truncated layer channel data");
        } else if (mCompression == CHANNEL_RLE) {
            // A byte count of a row is 16 bits, and two bytes repeat a value at most 128 times.
            if (rowBytes > 64 * 0xffffu)
                throw PsdFormatError("a run-length row of a layer channel ends short of its width");
            mTable = mReader.Pos();
            mReader.Skip(static_cast<std::size_t>(2 * rows), "layer channel data");
        } else if (mCompression == CHANNEL_ZIP || mCompression == CHANNEL_ZIP_PREDICTED) {
            if (double(rows) * double(rowBytes) > double(MAX_INFLATE_RATIO) * double(mReader.Left()) + 64.0)
                throw PsdFormatError("a deflated layer channel does not inflate to its size");
            if (inflateInit(&mStream) != Z_OK)
                throw std::bad_alloc();
            mInflating = true;
            mStream.next_in = const_cast<unsigned char*>(data + mReader.Pos());
            mStream.avail_in = static_cast<uInt>(mReader.Left());
        } else {
            throw PsdFormatError("unsupported layer channel compression");
        }
    }

    ~ChannelRows()
    {
        if (mInflating)
            inflateEnd(&mStream);
    }

    ChannelRows(ChannelRows const&) = delete;
    ChannelRows& operator=(ChannelRows const&) = delete;

    // The next row into row (rowBytes long).
    void Next(unsigned char* row)
    {
        if (mCompression == CHANNEL_RAW) {
            std::memcpy(row, mpData + mReader.Pos(), static_cast<std::size_t>(mRowBytes));
            mReader.Skip(static_cast<std::size_t>(mRowBytes), "layer channel data");
        } else if (mCompression == CHANNEL_RLE) {
            std::size_t const count =
                (std::size_t(mpData[mTable + 2 * mRow]) << 8) | mpData[mTable + 2 * mRow + 1];
            std::size_t const at = mReader.Pos();
            mReader.Skip(count, "layer channel data");
            Unpack(mpData + at, count, row);
        } else {
            Inflate(row);
        }
        ++mRow;
    }

private:
    // One run-length row: values past the row's width are dropped; a run that needs more
    // bytes than the row holds, or a row that ends short of its width, is damage.
    void Unpack(unsigned char const* runs, std::size_t count, unsigned char* row) const
    {
        std::size_t const width = static_cast<std::size_t>(mRowBytes);
        std::size_t in = 0, out = 0;
        while (in < count) {
            int const header = static_cast<signed char>(runs[in++]);
            if (header == -128)
                continue;
            if (header >= 0) {
                std::size_t const n = std::size_t(header) + 1;
                if (n > count - in)
                    throw PsdFormatError("a run-length row of a layer channel runs past its end");
                if (out < width)
                    std::memcpy(row + out, runs + in, std::min(n, width - out));
                in += n, out += n;
            } else {
                std::size_t const n = std::size_t(1 - header);
                if (in >= count)
                    throw PsdFormatError("a run-length row of a layer channel runs past its end");
                if (out < width)
                    std::memset(row + out, runs[in], std::min(n, width - out));
                ++in, out += n;
            }
        }
        if (out < width)
            throw PsdFormatError("a run-length row of a layer channel ends short of its width");
    }

    void Inflate(unsigned char* row)
    {
        char const* const damaged = "a deflated layer channel does not inflate to its size";
        mStream.next_out = row;
        mStream.avail_out = static_cast<uInt>(mRowBytes);
        while (mStream.avail_out > 0) {
            int const status = inflate(&mStream, Z_NO_FLUSH);
            if (status == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (status == Z_STREAM_END && mStream.avail_out > 0)
                throw PsdFormatError(damaged);
            if (status != Z_OK && status != Z_STREAM_END)
                throw PsdFormatError(damaged);
        }
        if (mCompression != CHANNEL_ZIP_PREDICTED)
            return;
        // Each value holds its difference from the one before it in the row.
        if (mBytesPerValue == 1) {
            for (std::uint64_t i = 1; i < mRowBytes; ++i)
                row[i] = static_cast<unsigned char>(row[i] + row[i - 1]);
            return;
        }
        unsigned previous = (unsigned(row[0]) << 8) | row[1];
        for (std::uint64_t i = 2; i + 1 < mRowBytes; i += 2) {
            unsigned const v = (previous + ((unsigned(row[i]) << 8) | row[i + 1])) & 0xffffu;
            row[i] = static_cast<unsigned char>(v >> 8);
            row[i + 1] = static_cast<unsigned char>(v);
            previous = v;
        }
    }

    unsigned char const* mpData;
    Reader mReader;
    std::uint64_t mRowBytes;
    int mBytesPerValue;
    unsigned mCompression = CHANNEL_RAW;
    std::size_t mTable = 0;
    std::uint64_t mRow = 0;
    z_stream mStream{};
    bool mInflating = false;
};

} // namespace

void read_psd_layer_pixels(unsigned char const* data, std::size_t size, PsdHeader const& header,
                           PsdLayerRecord const& record, PsdLayerData& layer)
{
    layer.pixels.clear();
    layer.x = layer.y = layer.width = layer.height = 0;
    if (!record.HasArea() || (header.depth != 8 && header.depth != 16))
        return;
    std::int64_t const x0 = std::max<std::int64_t>(0, record.left);
    std::int64_t const y0 = std::max<std::int64_t>(0, record.top);
    std::int64_t const x1 = std::min<std::int64_t>(header.width, record.right);
    std::int64_t const y1 = std::min<std::int64_t>(header.height, record.bottom);
    if (x1 <= x0 || y1 <= y0)
        return;
    int const width = static_cast<int>(x1 - x0);
    int const height = static_cast<int>(y1 - y0);
    int const bytesPerValue = header.depth / 8;
    auto const columns = static_cast<std::uint64_t>(record.right - record.left);
    std::uint64_t const rowBytes = columns * std::uint64_t(bytesPerValue);
    // Where each channel goes in a pixel (its first byte and how many): grey fills the three
    // colours.
    struct Wanted
    {
        PsdChannel const* channel;
        int at;
        int count;
    };
    bool const grey = header.colourMode == 1;
    std::vector<Wanted> wanted;
    PsdChannel const* alpha = nullptr;
    for (PsdChannel const& channel : record.channels) {
        if (channel.length < 2)
            continue;
        if (channel.id == -1)
            alpha = &channel;
        else if (grey && channel.id == 0)
            wanted.push_back({&channel, 0, 3});
        else if (!grey && channel.id >= 0 && channel.id <= 2)
            wanted.push_back({&channel, channel.id, 1});
    }
    if (alpha)
        wanted.push_back({alpha, 3, 1});
    PsdPixels pixels(std::size_t(4) * width * height, 0);
    if (!alpha)
        for (std::size_t i = 3; i < pixels.size(); i += 4)
            pixels[i] = 255;
    std::vector<unsigned char> row;
    for (Wanted const& channel : wanted) {
        auto const rows = static_cast<std::uint64_t>(record.bottom - record.top);
        ChannelRows source(data, size, *channel.channel, rows, rowBytes, bytesPerValue);
        row.resize(static_cast<std::size_t>(rowBytes));
        // Rows above the canvas are read past; those below it are not needed.
        for (std::int64_t y = record.top; y < y1; ++y) {
            source.Next(row.data());
            if (y < y0)
                continue;
            unsigned char* out = pixels.data() + std::size_t(4) * std::size_t(y - y0) * width + channel.at;
            unsigned char* in = row.data() + std::size_t(x0 - record.left) * bytesPerValue;
            // To 8 bits, rounded, in place: each value is written before or where it was read.
            if (bytesPerValue == 2)
                for (int x = 0; x < width; ++x)
                    in[x] = static_cast<unsigned char>(
                        ((unsigned(in[2 * x]) << 8 | in[2 * x + 1]) * 255u + 32767u) / 65535u);
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < channel.count; ++k)
                    out[4 * x + k] = in[x];
        }
    }
    // Premultiplied, as the layers hold their colour.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        unsigned char* p = pixels.data() + i;
        int const a = p[3];
        if (a == 255)
            continue;
        float const k = static_cast<float>(a) / 255.0f;
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<unsigned char>(
                std::min(static_cast<int>(static_cast<float>(p[c]) * k + 0.5f), a));
    }
    layer.x = static_cast<int>(x0);
    layer.y = static_cast<int>(y0);
    layer.width = width;
    layer.height = height;
    layer.pixels = std::move(pixels);
}
