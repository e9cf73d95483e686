// The PSD channel and mask decoders (raw, run-length, deflated, deflated with prediction; 8 and
// 16 bits; RGB and grey; boxes anywhere relative to the canvas), in two input forms.
//
// An input that starts with "VZCH" describes a layer or a mask, which is encoded here and
// decoded by the reader; where it is left undamaged the result must be exactly what a plain
// reference computes from the values:
//
//   "VZCH" mode width height left top canvas-width canvas-height extra values...
//
// mode: bits 0-1 the compression, bit 2 16 bits a value, bit 3 grey, bit 4 a mask rather than
// a layer, bit 5 damage (bytes of the encoded channels changed, or their ends cut, as the
// values say), bit 6 a box far from the canvas or far larger than it. width, height, canvas
// width and height are 1 + the byte % 64; left and top are signed bytes, the box's place
// relative to the canvas (times 256 with bit 6, and the box then 32 times as wide, or as
// tall, as extra's bit 0 says); extra is the mask's default colour. The values fill the
// channels cyclically.
//
// Any other input is a PSD file: its records are walked, and each layer's pixels and masks
// decoded, as the open does; damage may only be refused.
#include "vantu/files/psd_compose.h"
#include "vantu/files/psd_records.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// Runs of three or more equal bytes as repeats, the rest as literals.
Bytes pack_bits(Bytes const& row)
{
    Bytes out;
    std::size_t i = 0;
    while (i < row.size()) {
        std::size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3) {
            out.push_back(static_cast<unsigned char>(1 - int(run)));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        std::size_t j = i;
        while (j < row.size() && j - i < 128 &&
               !(j + 2 < row.size() && row[j] == row[j + 1] && row[j] == row[j + 2]))
            ++j;
        out.push_back(static_cast<unsigned char>(j - i - 1));
        out.insert(out.end(), row.begin() + std::ptrdiff_t(i), row.begin() + std::ptrdiff_t(j));
        i = j;
    }
    return out;
}

struct Built
{
    int compression = 0;
    int bytes = 1; // a value's
    bool grey = false;
    bool mask = false;
    bool damaged = false;
    std::int64_t left = 0, top = 0, width = 1, height = 1;
    int canvasWidth = 1, canvasHeight = 1;
    unsigned char outside = 0;
    unsigned char const* values = nullptr;
    std::size_t valueCount = 0;

    // Channel k's stored value at box column x, row y (16 bits or 8).
    unsigned Stored(int k, std::int64_t x, std::int64_t y) const
    {
        if (valueCount == 0)
            return bytes == 1 ? 0x5au : 0x5a5au;
        std::uint64_t const i =
            ((std::uint64_t(k) * std::uint64_t(height) + std::uint64_t(y)) * std::uint64_t(width) +
             std::uint64_t(x)) *
            std::uint64_t(bytes);
        unsigned v = values[i % valueCount];
        if (bytes == 2)
            v = v << 8 | values[(i + 1) % valueCount];
        return v;
    }

    unsigned Value8(int k, std::int64_t x, std::int64_t y) const
    {
        unsigned const v = Stored(k, x, y);
        return bytes == 1 ? v : (v * 255u + 32767u) / 65535u;
    }

    // Channel k as the file stores it: the compression word, then the rows.
    Bytes Encode(int k) const
    {
        Bytes table, rows;
        for (std::int64_t y = 0; y < height; ++y) {
            Bytes row;
            for (std::int64_t x = 0; x < width; ++x) {
                unsigned v = Stored(k, x, y);
                if (compression == 3 && x > 0)
                    v = (v - Stored(k, x - 1, y)) & (bytes == 1 ? 0xffu : 0xffffu);
                if (bytes == 2)
                    row.push_back(static_cast<unsigned char>(v >> 8));
                row.push_back(static_cast<unsigned char>(v));
            }
            if (compression == 1) {
                Bytes const packed = pack_bits(row);
                put16(table, unsigned(packed.size()));
                rows.insert(rows.end(), packed.begin(), packed.end());
            } else {
                rows.insert(rows.end(), row.begin(), row.end());
            }
        }
        Bytes out;
        put16(out, unsigned(compression));
        if (compression >= 2) {
            uLongf length = compressBound(uLong(rows.size()));
            Bytes deflated(length);
            compress2(deflated.data(), &length, rows.data(), uLong(rows.size()), 6);
            out.insert(out.end(), deflated.begin(), deflated.begin() + std::ptrdiff_t(length));
        } else {
            out.insert(out.end(), table.begin(), table.end());
            out.insert(out.end(), rows.begin(), rows.end());
        }
        return out;
    }
};

bool parse(unsigned char const* data, std::size_t size, Built& b)
{
    if (size < 12 || std::memcmp(data, "VZCH", 4) != 0)
        return false;
    unsigned const mode = data[4];
    b.compression = int(mode & 3);
    b.bytes = mode & 4 ? 2 : 1;
    b.grey = (mode & 8) != 0;
    b.mask = (mode & 16) != 0;
    b.damaged = (mode & 32) != 0;
    bool const far = (mode & 64) != 0;
    b.width = 1 + data[5] % 64;
    b.height = 1 + data[6] % 64;
    b.left = static_cast<signed char>(data[7]);
    b.top = static_cast<signed char>(data[8]);
    b.canvasWidth = 1 + data[9] % 64;
    b.canvasHeight = 1 + data[10] % 64;
    b.outside = data[11];
    if (far) {
        b.left *= 256, b.top *= 256;
        (b.outside & 1 ? b.width : b.height) *= 32;
    }
    b.values = data + 12;
    b.valueCount = size - 12;
    return true;
}

// The channels at offsets within one buffer; damaged as the values say.
Bytes lay_out(Built const& b, std::vector<int> const& ids, std::vector<PsdChannel>& channels)
{
    Bytes file;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        Bytes const channel = b.Encode(int(k));
        channels.push_back({ids[k], file.size(), channel.size()});
        file.insert(file.end(), channel.begin(), channel.end());
    }
    if (b.damaged && !file.empty()) {
        for (std::size_t i = 0; i + 1 < std::min<std::size_t>(b.valueCount, 16); i += 2) {
            std::size_t const at = (std::size_t(b.values[i]) * 131u + b.values[i + 1]) % file.size();
            file[at] = static_cast<unsigned char>(file[at] ^ (b.values[i + 1] | 1u));
        }
        // A cut end: the last channel shorter than its list says.
        if (b.valueCount > 0 && (b.values[0] & 1))
            file.resize(file.size() - std::min<std::size_t>(file.size(), 1 + b.values[0] % 7));
    }
    return file;
}

// The layer's pixels are held in an image of the canvas's size (with zero outside its box: not
// looked at over large canvases).
bool holds_canvas(PsdLayerData const& layer, PsdHeader const& header)
{
    if (!layer.image)
        return layer.width == 0 && layer.height == 0;
    if (layer.image->GetWidth() != header.width || layer.image->GetHeight() != header.height)
        return false;
    if (header.width * header.height > 64 * 64)
        return true;
    unsigned char const* bytes = layer.Bytes();
    for (int y = 0; y < header.height; ++y)
        for (int x = 0; x < header.width; ++x) {
            if (x >= layer.x && x < layer.x + layer.width && y >= layer.y && y < layer.y + layer.height)
                continue;
            for (int c = 0; c < 4; ++c)
                if (bytes[layer.Offset(x, y) + c] != 0)
                    return false;
        }
    return true;
}

void layer(Built const& b)
{
    PsdHeader header;
    header.width = b.canvasWidth;
    header.height = b.canvasHeight;
    header.depth = 8 * b.bytes;
    header.colourMode = b.grey ? 1 : 3;
    header.channels = b.grey ? 2 : 4;
    PsdLayerRecord record;
    record.left = b.left, record.top = b.top;
    record.right = b.left + b.width, record.bottom = b.top + b.height;
    std::vector<int> const ids = b.grey ? std::vector<int>{0, -1} : std::vector<int>{0, 1, 2, -1};
    Bytes const file = lay_out(b, ids, record.channels);
    std::size_t const size = file.size();
    // A cut channel ends at the buffer's end.
    for (PsdChannel& channel : record.channels)
        channel.length = std::min(channel.length, size - std::min(size, channel.offset));
    PsdLayerData got;
    try {
        read_psd_layer_pixels(file.data(), size, header, record, got);
    } catch (PsdFormatError const&) {
        if (!b.damaged)
            __builtin_trap();
        return;
    }
    std::int64_t const x0 = std::max<std::int64_t>(0, record.left),
                       y0 = std::max<std::int64_t>(0, record.top);
    std::int64_t const x1 = std::min<std::int64_t>(b.canvasWidth, record.right);
    std::int64_t const y1 = std::min<std::int64_t>(b.canvasHeight, record.bottom);
    if (x1 <= x0 || y1 <= y0) {
        if (got.image || got.width != 0 || got.height != 0)
            __builtin_trap();
        return;
    }
    if (got.x != x0 || got.y != y0 || got.width != x1 - x0 || got.height != y1 - y0 ||
        !holds_canvas(got, header))
        __builtin_trap();
    if (b.damaged)
        return;
    int const alphaChannel = int(ids.size()) - 1;
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x) {
            std::int64_t const bx = x - record.left, by = y - record.top;
            int const a = int(b.Value8(alphaChannel, bx, by));
            int want[4] = {0, 0, 0, a};
            for (int c = 0; c < 3; ++c) {
                int const v = int(b.Value8(b.grey ? 0 : c, bx, by));
                float const k = float(a) / 255.0f;
                want[c] = a == 255 ? v : std::min(static_cast<int>(float(v) * k + 0.5f), a);
            }
            unsigned char const* p = got.Bytes() + got.Offset(int(x), int(y));
            for (int c = 0; c < 4; ++c)
                if (p[c] != want[c])
                    __builtin_trap();
        }
}

void mask(Built const& b)
{
    PsdLayerMask mask;
    mask.present = true;
    mask.left = b.left, mask.top = b.top;
    mask.right = b.left + b.width, mask.bottom = b.top + b.height;
    mask.defaultColour = b.outside;
    std::vector<PsdChannel> channels;
    Bytes const file = lay_out(b, {-2}, channels);
    mask.channelOffset = 0;
    mask.channelLength = file.size();
    std::vector<unsigned char> got;
    try {
        got = read_psd_mask_values(file.data(), file.size(), mask, 8 * b.bytes, 0, 0, b.canvasWidth,
                                   b.canvasHeight);
    } catch (PsdFormatError const&) {
        if (!b.damaged)
            __builtin_trap();
        return;
    }
    std::size_t const area = std::size_t(b.canvasWidth) * std::size_t(b.canvasHeight);
    if (b.damaged) {
        if (!got.empty() && got.size() != area)
            __builtin_trap();
        return;
    }
    if (got.size() != area)
        __builtin_trap();
    for (std::int64_t y = 0; y < b.canvasHeight; ++y)
        for (std::int64_t x = 0; x < b.canvasWidth; ++x) {
            bool const inside = x >= mask.left && x < mask.right && y >= mask.top && y < mask.bottom;
            unsigned const want = inside ? b.Value8(0, x - mask.left, y - mask.top) : b.outside;
            if (got[std::size_t(y) * std::size_t(b.canvasWidth) + std::size_t(x)] != want)
                __builtin_trap();
        }
}

// A whole file: every layer's channels and mask over the canvas, as the open decodes them.
void file(unsigned char const* data, std::size_t size)
{
    try {
        PsdStructure const structure = walk_psd_records(data, size);
        // Small canvases only: the header may claim any size.
        if (double(structure.header.width) * structure.header.height > 1 << 20)
            return;
        // Rows off the canvas that would take longer to pass over than the open allows: the open
        // refuses the file before it inflates any.
        PsdInflation const inflation =
            psd_inflation(data, size, structure, psd_compose_plan(structure, data, size).maskFrames);
        if (inflation.passed > PSD_PASSED_INFLATION_ALLOWED)
            return;
        for (PsdLayerRecord const& record : structure.layers) {
            PsdLayerData layer;
            read_psd_layer_pixels(data, size, structure.header, record, layer);
            if (!holds_canvas(layer, structure.header))
                __builtin_trap();
            std::vector<unsigned char> const values =
                read_psd_mask_values(data, size, record.mask, structure.header.depth, 0, 0,
                                     structure.header.width, structure.header.height);
            if (!values.empty() &&
                values.size() != std::size_t(structure.header.width) * std::size_t(structure.header.height))
                __builtin_trap();
        }
    } catch (PsdFormatError const&) {}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    Built built;
    if (!parse(data, size, built)) {
        file(data, size);
        return 0;
    }
    if (built.mask)
        mask(built);
    else
        layer(built);
    return 0;
}
