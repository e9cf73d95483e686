#pragma once

// PSD files built byte by byte, as other programs write them, for the tests that read them.
#include "files_test_support.h"

#include "vantu/files/psd_records.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace vz_files_test {

// A layer mask over its box that hides the ellipse filling the box (soft at its edge), with
// the value outside the box; its rows raw (0), run-length (1), deflated (2) or deflated after
// each row's values were turned into differences from the value before (3), at the file's
// depth (16 bits: each value widened as the layers' channels are). Damaged: the last
// run-length row one byte short of its last run, or the deflated rows missingRows rows short;
// short row: the middle run-length row packed without its last values, its byte count true.
struct BuiltMask
{
    int left = 0, top = 0, right = 0, bottom = 0;
    unsigned char outside = 255;
    bool disabled = false;
    int compression = 0;
    bool damaged = false;
    // Also the mask combined with a vector mask (the same values here), as files whose layers
    // have both carry it: longer mask data and a channel of its own.
    bool combined = false;
    bool shortRow = false;
    int missingRows = 1;
};

// A PSD built byte by byte as another program writes groups: raw channels (or another
// compression, depth and colour mode; a layer's own deflated), section dividers, layer masks,
// a resolution resource.
// How the layers' channels are stored: 8 or 16 bits a value, grey (one colour channel,
// rgba[0]) or RGB, raw (0), run-length (1), deflated (2) or deflated with prediction (3).
// Damaged: a run-length channel's last row one run short, a deflated one a row short, a raw
// one a byte short.
struct PsdFormat
{
    int depth = 8;
    bool grey = false;
    int compression = 0;
    bool damaged = false;
    // More image resource blocks (PsdBuilder::Resource), after the resolution.
    QByteArray resources = QByteArray();
};

class PsdBuilder
{
public:
    using Format = PsdFormat;

    struct Layer
    {
        std::string name;
        int left = 0, top = 0, right = 0, bottom = 0;
        unsigned char rgba[4] = {0, 0, 0, 0};
        std::string key = "norm";
        unsigned char opacity = 255;
        bool hidden = false;
        int section = 0; // lsct type, 0 none
        std::string sectionKey = "norm";
        bool clipped = false;
        // Alpha rising from left to right up to rgba[3], as a soft edge has it.
        bool ramp = false;
        std::optional<BuiltMask> mask = std::nullopt;
        // Colour and alpha channels deflated (as a large plain layer is kept small).
        bool packed = false;
        // When set, what each channel (and the mask's) holds, its compression word first.
        QByteArray stored = QByteArray();
        // When set, the channel entries the record lists instead of its colours and
        // transparency: each id with what it holds.
        std::vector<std::pair<int, QByteArray>> entries = {};
        // More additional-information blocks (Block), after the name's and the divider's.
        QByteArray blocks = QByteArray();
        // The record's flag that locks the layer's transparency.
        bool transparencyLocked = false;
        // The blending ranges (four bytes a range: the composite's and each channel's, for the
        // layer and below it); none when empty.
        QByteArray ranges = QByteArray();
    };

    // The hidden record that closes a group (its records come between it and the group's own).
    static Layer GroupEnd() { return Layer{"</Layer group>", 0, 0, 0, 0, {}, "norm", 255, false, 3}; }

    // An additional-information block: its key (four characters) and its data.
    static QByteArray Block(std::string const& key, QByteArray const& data)
    {
        QByteArray out = "8BIM" + QByteArray::fromStdString(key);
        U32(out, std::uint32_t(data.size()));
        return out + data;
    }

    // An image resource block: its id, its name (a Pascal string padded to an even length)
    // and its data, padded to an even length.
    static QByteArray Resource(unsigned id, QByteArray const& data, QByteArray const& name = QByteArray())
    {
        QByteArray out = "8BIM";
        U16(out, std::uint16_t(id));
        out.append(char(name.size()));
        out += name;
        if (name.size() % 2 == 0)
            out.append('\0');
        U32(out, std::uint32_t(data.size()));
        out += data;
        if (data.size() % 2)
            out.append('\0');
        return out;
    }

    static unsigned char MaskValue(BuiltMask const& m, int x, int y)
    {
        double const dx = (x + 0.5 - 0.5 * (m.left + m.right)) / (0.5 * (m.right - m.left));
        double const dy = (y + 0.5 - 0.5 * (m.top + m.bottom)) / (0.5 * (m.bottom - m.top));
        double const d = dx * dx + dy * dy;
        return static_cast<unsigned char>(std::lround(255.0 * std::clamp((d - 0.6) / 0.4, 0.0, 1.0)));
    }

    // The mask channel: its compression, then its rows.
    static QByteArray MaskChannel(BuiltMask const& m, int depth)
    {
        bool const rle = m.compression == 1;
        int const bytes = depth / 8;
        QByteArray table;
        QByteArray rows;
        for (int y = m.top; y < m.bottom; ++y) {
            QByteArray row = Row(m.right - m.left, bytes, m.compression == 3,
                                 [&](int x) { return unsigned(MaskValue(m, m.left + x, y)); });
            if (m.shortRow && y == (m.top + m.bottom) / 2)
                row.chop(3 * bytes);
            QByteArray const packed = rle ? PackBits(row) : row;
            U16(table, std::uint16_t(packed.size()));
            rows += packed;
        }
        if (m.damaged && rle && !table.isEmpty()) {
            Put16At(
                table, table.size() - 2,
                unsigned(std::uint8_t(table[table.size() - 2]) << 8 | std::uint8_t(table[table.size() - 1])) -
                    1);
            rows.chop(1);
        }
        if (m.damaged && m.compression >= 2)
            rows.chop(m.missingRows * (m.right - m.left) * bytes);
        QByteArray out;
        U16(out, std::uint16_t(m.compression));
        if (m.compression >= 2)
            return out + qCompress(rows).mid(4); // without Qt's length prefix: a zlib stream
        return rle ? out + table + rows : out + rows;
    }

    // Runs of three or more equal bytes as repeats, the rest as literals.
    static QByteArray PackBits(QByteArray const& row)
    {
        QByteArray out;
        int i = 0;
        while (i < row.size()) {
            int run = 1;
            while (i + run < row.size() && run < 128 && row[i + run] == row[i])
                ++run;
            if (run >= 3) {
                out.append(char(1 - run));
                out.append(row[i]);
                i += run;
                continue;
            }
            int j = i;
            while (j < row.size() && j - i < 128 &&
                   !(j + 2 < row.size() && row[j] == row[j + 1] && row[j] == row[j + 2]))
                ++j;
            out.append(char(j - i - 1));
            out += row.mid(i, j - i);
            i = j;
        }
        return out;
    }

    // A row of width 8-bit values (value(x) each) stored in bytes a value (16 bits: the value
    // widened, and off by less than rounding takes back), predicted: each value's difference
    // from the one before it.
    template <class Value>
    static QByteArray Row(int width, int bytes, bool predicted, Value&& value)
    {
        QByteArray row;
        for (int x = 0; x < width; ++x) {
            unsigned const v8 = value(x);
            unsigned const v = bytes == 1 ? v8 : v8 * 257u + (x % 2 && v8 < 255 ? 100u : 0u);
            if (bytes == 2)
                row.append(char(v >> 8));
            row.append(char(v));
        }
        if (predicted)
            for (int i = row.size() - bytes; i >= bytes; i -= bytes) {
                unsigned const here = bytes == 1
                                          ? std::uint8_t(row[i])
                                          : unsigned(std::uint8_t(row[i])) << 8 | std::uint8_t(row[i + 1]);
                unsigned const before =
                    bytes == 1 ? std::uint8_t(row[i - 1])
                               : unsigned(std::uint8_t(row[i - 2])) << 8 | std::uint8_t(row[i - 1]);
                unsigned const d = (here - before) & (bytes == 1 ? 0xffu : 0xffffu);
                if (bytes == 2)
                    row[i] = char(d >> 8);
                row[i + bytes - 1] = char(d);
            }
        return row;
    }

    // One layer channel's rows (value(x, y) each), stored as format says.
    template <class Value>
    static QByteArray Channel(int w, int h, Format const& format, Value&& value)
    {
        int const bytes = format.depth / 8;
        QByteArray table, rows, all;
        for (int y = 0; y < h; ++y) {
            QByteArray const row = Row(w, bytes, format.compression == 3, [&](int x) { return value(x, y); });
            QByteArray const packed = format.compression == 1 ? PackBits(row) : row;
            U16(table, std::uint16_t(packed.size()));
            rows += packed;
        }
        if (format.damaged && format.compression == 1 && h > 0) {
            // The last row loses its last run (two bytes at most), the table says so.
            int const last =
                (std::uint8_t(table[table.size() - 2]) << 8) | std::uint8_t(table[table.size() - 1]);
            int const cut = std::min(2, last);
            Put16At(table, table.size() - 2, unsigned(last - cut));
            rows.chop(cut);
        }
        if (format.damaged && format.compression >= 2)
            rows.chop(w * bytes);
        if (format.damaged && format.compression == 0)
            rows.chop(1);
        U16(all, std::uint16_t(format.compression));
        if (format.compression >= 2)
            return all + qCompress(rows).mid(4);
        return format.compression == 1 ? all + table + rows : all + rows;
    }

    static QByteArray Build(int width, int height, double dpi, std::vector<Layer> const& layers,
                            Format const& format = Format())
    {
        QByteArray out("8BPS");
        U16(out, 1);
        out.append(6, '\0');
        U16(out, format.grey ? 1 : 3);
        U32(out, std::uint32_t(height));
        U32(out, std::uint32_t(width));
        U16(out, std::uint16_t(format.depth));
        U16(out, format.grey ? 1 : 3);
        U32(out, 0); // colour mode data
        QByteArray resources("8BIM");
        U16(resources, 0x03ED);
        U16(resources, 0); // empty name, padded
        U32(resources, 16);
        auto const fixed = std::uint32_t(std::lround(dpi * 65536.0));
        U32(resources, fixed), U16(resources, 1), U16(resources, 1);
        U32(resources, fixed), U16(resources, 1), U16(resources, 1);
        resources += format.resources;
        U32(out, std::uint32_t(resources.size()));
        out += resources;

        QByteArray info;
        U16(info, std::uint16_t(layers.size()));
        QByteArray channels;
        for (Layer const& l : layers) {
            int const w = l.right - l.left;
            int const h = l.bottom - l.top;
            U32(info, std::uint32_t(l.top)), U32(info, std::uint32_t(l.left));
            U32(info, std::uint32_t(l.bottom)), U32(info, std::uint32_t(l.right));
            std::vector<int> const ids =
                format.grey ? std::vector<int>{-1, 0} : std::vector<int>{-1, 0, 1, 2};
            U16(info, std::uint16_t(int(l.entries.empty() ? ids.size() : l.entries.size()) +
                                    (l.mask ? 1 : 0) + (l.mask && l.mask->combined ? 1 : 0)));
            PsdFormat layerFormat = format;
            if (l.packed)
                layerFormat.compression = 2;
            for (auto const& [id, channel] : l.entries) {
                U16(info, std::uint16_t(id));
                U32(info, std::uint32_t(channel.size()));
                channels += channel;
            }
            for (int id : l.entries.empty() ? ids : std::vector<int>{}) {
                QByteArray const channel =
                    !l.stored.isEmpty() ? l.stored : Channel(w, h, layerFormat, [&](int x, int) {
                        return unsigned(id < 0 && l.ramp ? l.rgba[3] * (x + 1) / w : l.rgba[id < 0 ? 3 : id]);
                    });
                U16(info, std::uint16_t(id));
                U32(info, std::uint32_t(channel.size()));
                channels += channel;
            }
            if (l.mask) {
                QByteArray const mask = !l.stored.isEmpty() ? l.stored : MaskChannel(*l.mask, format.depth);
                for (int id = -2; id >= (l.mask->combined ? -3 : -2); --id) {
                    U16(info, std::uint16_t(id));
                    U32(info, std::uint32_t(mask.size()));
                    channels += mask;
                }
            }
            info += "8BIM";
            info += QByteArray::fromStdString(l.key);
            info.append(char(l.opacity));
            info.append(char(l.clipped ? 1 : 0));
            info.append(
                char((l.transparencyLocked ? 0x01 : 0) | (l.hidden ? 0x02 : 0) | (l.section ? 0x18 : 0)));
            info.append('\0');
            QByteArray extra;
            if (l.mask) {
                BuiltMask const& m = *l.mask;
                U32(extra, m.combined ? 36 : 20);
                U32(extra, std::uint32_t(m.top)), U32(extra, std::uint32_t(m.left));
                U32(extra, std::uint32_t(m.bottom)), U32(extra, std::uint32_t(m.right));
                extra.append(char(m.outside));
                extra.append(char(m.disabled ? 0x02 : 0));
                if (m.combined) {
                    extra.append(char(m.disabled ? 0x02 : 0));
                    extra.append(char(m.outside));
                    U32(extra, std::uint32_t(m.top)), U32(extra, std::uint32_t(m.left));
                    U32(extra, std::uint32_t(m.bottom)), U32(extra, std::uint32_t(m.right));
                } else {
                    extra.append(2, '\0');
                }
            } else {
                U32(extra, 0);
            }
            U32(extra, std::uint32_t(l.ranges.size()));
            extra += l.ranges;
            extra.append(char(l.name.size()));
            extra += QByteArray::fromStdString(l.name);
            while (extra.size() % 4)
                extra.append('\0');
            extra += QByteArray::fromStdString(make_psd_unicode_name_block(QString::fromStdString(l.name)));
            if (l.section) {
                extra += "8BIMlsct";
                U32(extra, l.section == 3 ? 4 : 12);
                U32(extra, std::uint32_t(l.section));
                if (l.section != 3)
                    extra += "8BIM" + QByteArray::fromStdString(l.sectionKey);
            }
            extra += l.blocks;
            U32(info, std::uint32_t(extra.size()));
            info += extra;
        }
        info += channels;
        if (info.size() % 2)
            info.append('\0');
        QByteArray section;
        U32(section, std::uint32_t(info.size()));
        section += info;
        U32(section, 0); // global mask
        U32(out, std::uint32_t(section.size()));
        out += section;
        U16(out, 0); // raw merged image, left white
        out.append((format.grey ? 1 : 3) * width * height * (format.depth / 8), char(255));
        return out;
    }

    // Rows of width × height values value(x, y) stored as Row stores them at the depth, deflated
    // a row at a time into one stream after the compression word (3 when predicted, else 2): a
    // channel of 10000 × 10000 costs the memory of its stream.
    template <class Value>
    static QByteArray DeflatedRows(int width, int height, int depth, bool predicted, Value&& value)
    {
        z_stream stream{};
        deflateInit(&stream, Z_DEFAULT_COMPRESSION);
        QByteArray out;
        U16(out, predicted ? 3 : 2);
        std::vector<unsigned char> buffer(1 << 16);
        for (int y = 0; y < height; ++y) {
            QByteArray row = Row(width, depth / 8, predicted, [&](int x) { return value(x, y); });
            stream.next_in = reinterpret_cast<unsigned char*>(row.data());
            stream.avail_in = uInt(row.size());
            int const flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
            do {
                stream.next_out = buffer.data();
                stream.avail_out = uInt(buffer.size());
                deflate(&stream, flush);
                out.append(reinterpret_cast<char const*>(buffer.data()),
                           int(buffer.size() - stream.avail_out));
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        return out;
    }

private:
    static void U16(QByteArray& b, std::uint16_t v) { b.append(char(v >> 8)), b.append(char(v)); }
    static void Put16At(QByteArray& b, int at, unsigned v) { b[at] = char(v >> 8), b[at + 1] = char(v); }
    static void U32(QByteArray& b, std::uint32_t v)
    {
        U16(b, std::uint16_t(v >> 16)), U16(b, std::uint16_t(v));
    }
};

// A file built on a small canvas moved onto one of width × height: the header's size and a
// merged picture of white run-length rows (3 MB for 8000 × 8000, where raw rows take 192 MB),
// at the built file's depth. The layer records do not depend on the canvas.
inline QByteArray OnCanvas(QByteArray built, int builtWidth, int builtHeight, int width, int height)
{
    int const bytes = (std::uint8_t(built[22]) << 8 | std::uint8_t(built[23])) / 8;
    built.chop(2 + 3 * builtWidth * builtHeight * bytes);
    for (int i = 0; i < 4; ++i) {
        built[14 + i] = char(std::uint32_t(height) >> (24 - 8 * i));
        built[18 + i] = char(std::uint32_t(width) >> (24 - 8 * i));
    }
    QByteArray row;
    for (int left = width * bytes; left > 0; left -= 128) {
        int const run = std::min(left, 128);
        row.append(char(1 - run)).append(char(255));
    }
    QByteArray tail(2, '\0');
    tail[1] = 1; // run-length
    for (int r = 0; r < 3 * height; ++r)
        tail.append(char(row.size() >> 8)).append(char(row.size()));
    for (int r = 0; r < 3 * height; ++r)
        tail += row;
    return built + tail;
}

// Groups nested `levels` deep around a layer that covers the canvas (opaque, its colours
// ramps), each with a mask of the canvas that hides an ellipse of it, soft at its edge
// (PsdBuilder::MaskValue), shifted a little at each level: a retouched picture's masked groups.
// Channels and masks deflated a row at a time (with prediction at 16 bits).
inline QByteArray NestedMaskFile(int width, int height, int levels, int depth = 8)
{
    using L = PsdBuilder::Layer;
    bool const predicted = depth == 16;
    std::vector<L> layers(std::size_t(levels), PsdBuilder::GroupEnd());
    L picture{"picture", 0, 0, width, height};
    auto ramp = [&](int step) {
        return PsdBuilder::DeflatedRows(width, height, depth, predicted,
                                        [step](int x, int y) { return unsigned((step * x + y) & 255); });
    };
    QByteArray const opaque =
        PsdBuilder::DeflatedRows(width, height, depth, predicted, [](int, int) { return 255u; });
    picture.entries = {{-1, opaque}, {0, ramp(1)}, {1, ramp(3)}, {2, ramp(7)}};
    layers.push_back(picture);
    for (int level = 0; level < levels; ++level) {
        L group{"Masked " + std::to_string(level), 0, 0, 0, 0, {}, "norm", 255, false, 1, "norm"};
        int const shift = level % 7;
        BuiltMask const mask{-shift, shift, width - shift, height + shift, 255, false, predicted ? 3 : 2};
        group.mask = mask;
        group.stored = PsdBuilder::DeflatedRows(width, height, depth, predicted, [&](int x, int y) {
            return unsigned(PsdBuilder::MaskValue(mask, mask.left + x, mask.top + y));
        });
        // A group's record holds no pixels: each channel its compression word alone.
        QByteArray const none("\0\0", 2);
        group.entries = {{-1, none}, {0, none}, {1, none}, {2, none}};
        layers.push_back(group);
    }
    return OnCanvas(PsdBuilder::Build(8, 8, 72.0, layers, {depth, false, 2}), 8, 8, width, height);
}

// A layer of side × side on the canvas whose box and mask reach zeroMebibytes of the mask's
// rows above it (side a power of two); its mask holds zeros above the canvas and hides an
// ellipse of it where it lands. Only inflating the rows above reaches what shows. Its channels
// hold zeros above the canvas and an opaque colour where it lands, or no data at all (black
// and opaque): then they cost nothing to pass over.
inline QByteArray MaskAboveFile(int side, int zeroMebibytes, bool channels)
{
    int const top = -int((std::int64_t(zeroMebibytes) << 20) / side);
    BuiltMask const shape{0, 0, side, side};
    QByteArray shown;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            shown.append(char(PsdBuilder::MaskValue(shape, x, y)));
    PsdBuilder::Layer layer{"above", 0, top, side, side};
    layer.mask = BuiltMask{0, top, side, side, 255, false, 2};
    layer.stored = QByteArray("\0\2", 2) + ZlibZerosThen(zeroMebibytes, shown);
    auto channel = [&](char value) {
        return channels ? QByteArray("\0\2", 2) + ZlibZerosThen(zeroMebibytes, QByteArray(side * side, value))
                        : QByteArray();
    };
    layer.entries = {{-1, channel(char(255))}, {0, channel(40)}, {1, channel(char(160))}, {2, channel(90)}};
    return PsdBuilder::Build(side, side, 72.0, {layer});
}

} // namespace vz_files_test
