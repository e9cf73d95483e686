#include "vantu/files/psd_file_writer.h"

#include "vantu/files/psd_magick.h"
#include "vantu/files/psd_records.h"
#include "vantu/files/psd_resources.h"
#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/canvas.h"

#include <QCoreApplication>
#include <QIODevice>

#include <Magick++.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

// The library's range macros name the quantum type unqualified.
using MagickCore::Quantum;

namespace {

QString tr(char const* text)
{
    return QCoreApplication::translate("PsdFile", text);
}

[[noreturn]] void refuse(QString const& message)
{
    throw std::runtime_error(message.toStdString());
}

Quantum char_to_quantum(unsigned char c)
{
    return static_cast<Quantum>(c * (QuantumRange / 255));
}

// Straight colour of each premultiplied colour c under alpha a, at [256 * a + c]: c × (255 / a)
// in single precision, cut to a whole number and 255 where it reaches 255 or a is 0.
std::array<unsigned char, 256 * 256> const& straight_colours()
{
    static std::array<unsigned char, 256 * 256> const table = [] {
        std::array<unsigned char, 256 * 256> t{};
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c) {
                float const v = a == 0 ? 255.0f : static_cast<float>(c) * (255.0f / static_cast<float>(a));
                t[256 * a + c] = v < 255.0f ? static_cast<unsigned char>(v) : 255;
            }
        return t;
    }();
    return table;
}

unsigned char opacity_byte(float opacity)
{
    return MagickCore::ScaleQuantumToChar(static_cast<MagickCore::Quantum>(int(opacity * 65535.0f)));
}

QString megabytes(std::int64_t bytes)
{
    return QString::number((bytes + (std::int64_t(1) << 20) - 1) >> 20);
}

// A pixel's bytes: red, green, blue, then alpha.
constexpr std::size_t PIXEL_BYTES = 4;

// The channels each record lists, in order: their ids and the byte of a pixel each holds.
struct ChannelLayout
{
    std::size_t count;
    std::array<int, PIXEL_BYTES> ids;
    std::array<std::size_t, PIXEL_BYTES> planes;
};

// Colour channels and transparency: RGB's three, or grey's one (the red byte, equal to the others).
constexpr ChannelLayout RGB_CHANNELS = {4, {0, 1, 2, -1}, {0, 1, 2, 3}};
constexpr ChannelLayout GREY_CHANNELS = {2, {0, -1, 0, 0}, {0, 3, 0, 0}};

// The file's colour mode numbers.
constexpr int GREY_MODE = ColourMode::GREY;
constexpr int RGB_MODE = ColourMode::RGB;

// What one layer's record says: all of it is known before its pixels are encoded, but the
// lengths of its channels.
struct LayerEntry
{
    LayerBitmap const* layer = nullptr;
    // On the canvas: where the layer has pixels within the artwork area; empty for none.
    BoundingBox<int> box;
    QString name;
    std::string pascal;
    std::string unicodeBlock;
    std::string lockBlock;
    std::array<std::uint32_t, PIXEL_BYTES> channelLengths = {};
};

class ByteWriter
{
public:
    void U8(unsigned v) { mBytes.push_back(static_cast<char>(v)); }
    void U16(unsigned v)
    {
        U8(v >> 8);
        U8(v);
    }
    void U32(std::uint32_t v)
    {
        U16(v >> 16);
        U16(v & 0xffff);
    }
    void Bytes(std::string const& bytes) { mBytes += bytes; }
    std::string const& Data() const { return mBytes; }

private:
    std::string mBytes;
};

// The layer's record: its box (top, left, bottom, right within the artwork area; all 0 for a
// layer without pixels), its channels, blend key, opacity, flags (hidden, and the transparency
// lock it came with), an empty mask and blending ranges, its name padded to four bytes, its full
// name and the lock flags it came with.
std::string layer_record(LayerEntry const& entry, BoundingBox<int> const& area, ChannelLayout const& layout)
{
    LayerBitmap const& layer = *entry.layer;
    ByteWriter w;
    if (entry.box.IsEmpty()) {
        for (int side = 0; side < 4; ++side)
            w.U32(0);
    } else {
        w.U32(static_cast<std::uint32_t>(entry.box.y0 - area.y0));
        w.U32(static_cast<std::uint32_t>(entry.box.x0 - area.x0));
        w.U32(static_cast<std::uint32_t>(entry.box.y1 + 1 - area.y0));
        w.U32(static_cast<std::uint32_t>(entry.box.x1 + 1 - area.x0));
    }
    w.U16(static_cast<unsigned>(layout.count));
    for (std::size_t c = 0; c < layout.count; ++c) {
        w.U16(static_cast<unsigned>(layout.ids[c]) & 0xffff);
        w.U32(entry.channelLengths[c]);
    }
    w.Bytes("8BIM");
    w.Bytes(psd_mode_key(layer.mBlendMode));
    w.U8(opacity_byte(layer.mOpacity));
    w.U8(0); // not clipped
    w.U8((layer.mVisible ? 0 : PSD_FLAG_HIDDEN) |
         (layer.mPsdTransparencyLocked ? PSD_FLAG_TRANSPARENCY_LOCKED : 0));
    w.U8(0);
    std::size_t const padded = (entry.pascal.size() + 1 + 3) / 4 * 4;
    w.U32(static_cast<std::uint32_t>(8 + padded + entry.unicodeBlock.size() + entry.lockBlock.size()));
    w.U32(0); // no mask
    w.U32(0); // no blending ranges
    w.U8(static_cast<unsigned>(entry.pascal.size()));
    w.Bytes(entry.pascal);
    w.Bytes(std::string(padded - 1 - entry.pascal.size(), '\0'));
    w.Bytes(entry.unicodeBlock);
    w.Bytes(entry.lockBlock);
    return w.Data();
}

// The file grows past what its 32-bit lengths can say.
[[noreturn]] void refuse_too_large()
{
    refuse(tr("The artwork is too large for a PSD file: its layers need more than 4 GB."));
}

class Output
{
public:
    explicit Output(QIODevice& device)
        : mDevice(device)
    {}

    void Write(char const* data, std::size_t size)
    {
        if (size > std::size_t(std::numeric_limits<qint64>::max()) ||
            mDevice.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
            refuse(tr("Unable to write the file: %1").arg(mDevice.errorString()));
    }
    void Write(std::string const& bytes) { Write(bytes.data(), bytes.size()); }
    qint64 Pos() const { return mDevice.pos(); }
    void Seek(qint64 at)
    {
        if (!mDevice.seek(at))
            refuse(tr("Unable to write the file: %1").arg(mDevice.errorString()));
    }

private:
    QIODevice& mDevice;
};

// What the library wrote for one call: its file, walked.
struct Encoded
{
    Magick::Blob blob;
    PsdStructure structure;

    unsigned char const* Data() const { return static_cast<unsigned char const*>(blob.data()); }
    std::size_t Size() const { return blob.length(); }
};

[[noreturn]] void refuse_unexpected(QString const& what)
{
    refuse(tr("The PSD writer produced an unexpected file (%1).").arg(what));
}

// Makes the images (make fills the list) and has the library write them, then walks what it
// wrote. The library's own texts go out under ours, naming what it was encoding.
template <class Make>
Encoded encode(Make&& make, QString const& what)
{
    Encoded out;
    try {
        std::vector<Magick::Image> images;
        make(images);
        Magick::writeImages(images.begin(), images.end(), &out.blob, true);
    } catch (Magick::Exception const& e) {
        refuse(tr("The image library could not encode %1: %2")
                   .arg(what, QString::fromStdString(magick_message(e))));
    }
    try {
        out.structure = walk_psd_records(out.Data(), out.Size());
    } catch (PsdFormatError const& e) {
        refuse_unexpected(QString::fromStdString(e.what()));
    }
    return out;
}

// The merged picture's rows: run-length coded, one count per row of each channel, and the
// counts adding up to the bytes.
void check_merged_rows(std::string const& rows, int height, int channels)
{
    auto const* b = reinterpret_cast<unsigned char const*>(rows.data());
    std::size_t const table = 2 + std::size_t(2) * std::size_t(height) * std::size_t(channels);
    if (rows.size() < table || b[0] != 0 || b[1] != 1)
        refuse_unexpected(tr("merged picture"));
    std::size_t total = table;
    for (std::size_t at = 2; at < table; at += 2)
        total += std::size_t(b[at]) << 8 | b[at + 1];
    if (total != rows.size())
        refuse_unexpected(tr("merged picture"));
}

// An image of the size, without alpha, whose pixels are left as they come:
// CopyImageToMagick writes every one. Filling it first (as the library's constructors do)
// took several times what encoding it takes.
Magick::Image unfilled_image(std::size_t width, std::size_t height)
{
    MagickCore::ImageInfo* info = MagickCore::AcquireImageInfo();
    MagickCore::Image* core = MagickCore::AcquireImage(info);
    MagickCore::DestroyImageInfo(info);
    if (!core)
        throw std::bad_alloc();
    core->matte = MagickCore::MagickFalse;
    Magick::Image image(core);
    if (MagickCore::SetImageExtent(core, width, height) == MagickCore::MagickFalse)
        Magick::throwException(&core->exception, false);
    prepare_psd_image(image);
    return image;
}

// The longest run a packed row states at once, and the longest literal stretch: the
// library's coder keeps both within 127, and the rows are its own byte for byte.
constexpr std::size_t PACKED_RUN = 127;

// The most bytes a row of n values packs into: a literal stretch shorter than the longest
// is only cut by a run of three or more, which saves at least the stretch's count byte, or
// by the row's last three bytes; the row ends with a no-operation byte.
std::size_t packed_row_bound(std::size_t n)
{
    return n + (n + PACKED_RUN - 1) / PACKED_RUN + 4;
}

// Packs one row of a channel as the library's coder does: runs of three or more equal bytes
// as a count (257 - length) and the byte, the bytes between them as literal stretches
// (length - 1, then the bytes), neither longer than 127; the row's last three bytes (or
// fewer) on their own, and a closing 128, which readers skip. Returns the bytes written to
// out (packed_row_bound(n) at most).
std::size_t pack_row(unsigned char const* in, std::size_t n, unsigned char* out)
{
    unsigned char* o = out;
    auto const literal = [&](std::size_t start, std::size_t length) {
        *o++ = static_cast<unsigned char>(length - 1);
        std::memcpy(o, in + start, length);
        o += length;
    };
    auto const triple = [&](std::size_t at) { return in[at] == in[at + 1] && in[at] == in[at + 2]; };
    std::size_t i = 0;
    while (i < n) {
        std::size_t const left = n - i;
        if (left <= 3) {
            if (left == 3 && triple(i)) {
                *o++ = 257 - 3;
                *o++ = in[i];
            } else {
                literal(i, left);
            }
            break;
        }
        if (triple(i)) {
            std::size_t run = 3;
            while (run < left && run < PACKED_RUN && in[i + run] == in[i])
                ++run;
            *o++ = static_cast<unsigned char>(257 - run);
            *o++ = in[i];
            i += run;
            continue;
        }
        std::size_t const start = i;
        while (i - start < PACKED_RUN && n - i > 3 && !triple(i))
            ++i;
        literal(start, i - start);
    }
    *o++ = 0x80;
    return static_cast<std::size_t>(o - out);
}

// Rows converted and packed at once: each row has its own part of the planes, so the bytes
// do not depend on how the rows are shared between threads.
constexpr int PACKED_BAND = 256;

// One layer's channels (those of the layout) packed row by row: each row in a slot of the
// longest a row packs into, with its length. Room for boxes of up to width × height, the
// largest of the layers'.
class PackedLayer
{
public:
    PackedLayer(int width, int height, ChannelLayout const& layout)
        : mLayout(layout)
        , mRows(layout.count * std::size_t(height) * packed_row_bound(std::size_t(width)))
        , mLengths(layout.count * std::size_t(height))
        , mPlanes(PIXEL_BYTES * std::size_t(PACKED_BAND) * std::size_t(width))
    {}

    // The box of the premultiplied source as straight colour, as CopyImageToMagick has it; an
    // empty box packs no rows.
    void Pack(Image const& source, BoundingBox<int> box)
    {
        mWidth = std::size_t(box.GetWidth());
        mHeight = std::size_t(box.GetHeight());
        mSlot = packed_row_bound(mWidth);
        if (mLayout.count * mHeight * mSlot > mRows.size() ||
            PIXEL_BYTES * std::size_t(PACKED_BAND) * mWidth > mPlanes.size())
            throw std::logic_error("PackedLayer: a box larger than its room");
        auto const* pixels = reinterpret_cast<unsigned char const*>(source.GetPixels());
        std::array<unsigned char, 256 * 256> const& straight = straight_colours();
        std::size_t const channels = mLayout.count;
        for (std::size_t band = 0; band < mHeight; band += PACKED_BAND) {
            int const rows = static_cast<int>(std::min<std::size_t>(PACKED_BAND, mHeight - band));
#pragma omp parallel for schedule(static)
            for (int r = 0; r < rows; ++r) {
                std::size_t const y = band + std::size_t(r);
                unsigned char const* p =
                    pixels + std::size_t(4) * ((std::size_t(box.y0) + y) * std::size_t(source.GetWidth()) +
                                               std::size_t(box.x0));
                unsigned char* plane = mPlanes.data() + std::size_t(r) * PIXEL_BYTES * mWidth;
                for (std::size_t x = 0; x < mWidth; ++x, p += 4) {
                    unsigned char const* column = straight.data() + 256 * std::size_t(p[3]);
                    plane[x] = column[p[0]];
                    plane[mWidth + x] = column[p[1]];
                    plane[2 * mWidth + x] = column[p[2]];
                    plane[3 * mWidth + x] = p[3];
                }
                for (std::size_t c = 0; c < channels; ++c) {
                    std::size_t const at = c * mHeight + y;
                    mLengths[at] =
                        pack_row(plane + mLayout.planes[c] * mWidth, mWidth, mRows.data() + at * mSlot);
                }
            }
        }
    }

    // The channel as a record holds it: the compression word (run-length), each row's byte
    // count, then the rows.
    std::uint64_t ChannelLength(std::size_t c) const
    {
        std::uint64_t length = 2 + 2 * std::uint64_t(mHeight);
        for (std::size_t y = 0; y < mHeight; ++y)
            length += mLengths[c * mHeight + y];
        return length;
    }

    void WriteChannel(std::size_t c, Output& out) const
    {
        ByteWriter table;
        table.U16(1);
        for (std::size_t y = 0; y < mHeight; ++y) {
            std::size_t const length = mLengths[c * mHeight + y];
            if (length > 0xffff)
                refuse(tr("The artwork is too wide for a PSD file: a row of a layer packs into more than "
                          "65535 bytes."));
            table.U16(static_cast<unsigned>(length));
        }
        out.Write(table.Data());
        for (std::size_t y = 0; y < mHeight; ++y) {
            std::size_t const at = c * mHeight + y;
            out.Write(reinterpret_cast<char const*>(mRows.data() + at * mSlot), mLengths[at]);
        }
    }

    // What it holds for boxes of up to width × height, at most (RGB).
    static std::int64_t Bytes(std::int64_t width, std::int64_t height)
    {
        std::int64_t const channels = std::int64_t(RGB_CHANNELS.count);
        return channels * height * std::int64_t(packed_row_bound(std::size_t(width))) +
               channels * height * std::int64_t(sizeof(std::size_t)) +
               std::int64_t(PIXEL_BYTES) * PACKED_BAND * width;
    }

private:
    ChannelLayout mLayout;
    std::size_t mWidth = 0;
    std::size_t mHeight = 0;
    std::size_t mSlot = 0;
    std::vector<unsigned char> mRows;
    std::vector<std::size_t> mLengths;
    std::vector<unsigned char> mPlanes;
};

// The resources section: the library's blocks with those kept from the artwork's file.
std::string resource_section(Encoded const& encoded, PsdResources const* kept, int width, int height,
                             int currentLayer, int layerCount, QByteArray const& profile)
{
    PsdStructure const& s = encoded.structure;
    std::string const library(reinterpret_cast<char const*>(encoded.Data()) + s.resourcesOffset + 4,
                              s.resourcesEnd - (s.resourcesOffset + 4));
    try {
        return psd_resource_section(library, kept, width, height, currentLayer, layerCount,
                                    profile.toStdString());
    } catch (PsdFormatError const&) {
        refuse_unexpected(tr("image resources"));
    }
}

// The current layer among those written, counted from the bottom; -1 when it is not one of them.
int current_layer_index(LayerManager* layers, std::vector<LayerEntry> const& entries)
{
    Layer const* current = layers->GetCurrentLayer();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].layer == current)
            return static_cast<int>(i);
    return -1;
}

// Pixels whose alpha bytes are looked at together: a transparent stretch costs an OR of
// their words.
constexpr int ALPHA_BLOCK = 16;

// Whether any of the count pixels from p on has alpha.
bool any_alpha(unsigned char const* p, int count)
{
    std::uint32_t any = 0;
    for (int i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, p + std::size_t(4) * std::size_t(i), 4);
        any |= word;
    }
    // Bytes red, green, blue, alpha: alpha is the fourth byte whatever the word's order.
    unsigned char bytes[4];
    std::memcpy(bytes, &any, 4);
    return bytes[3] != 0;
}

// The first and last of the row's n pixels with alpha; false when none has.
bool alpha_span(unsigned char const* row, int n, int* first, int* last)
{
    int x = 0;
    while (x < n && !any_alpha(row + std::size_t(4) * std::size_t(x), std::min(ALPHA_BLOCK, n - x)))
        x += ALPHA_BLOCK;
    if (x >= n)
        return false;
    while (row[std::size_t(4) * std::size_t(x) + 3] == 0)
        ++x;
    // From the right: the pixel found stops the search.
    int end = n;
    while (!any_alpha(row + std::size_t(4) * std::size_t(std::max(x, end - ALPHA_BLOCK)),
                      end - std::max(x, end - ALPHA_BLOCK)))
        end = std::max(x, end - ALPHA_BLOCK);
    while (row[std::size_t(4) * std::size_t(end - 1) + 3] == 0)
        --end;
    *first = x;
    *last = end - 1;
    return true;
}

// The smallest box of the canvas that holds every pixel of the image with alpha within the
// area; empty when there is none. Only the image's paint box is read, so a layer never painted
// answers at once, without its pages, and a small picture on a large layer costs its box.
BoundingBox<int> painted_box(Image const& image, BoundingBox<int> const& area)
{
    if (image.IsKnownTransparent())
        return BoundingBox<int>();
    BoundingBox<int> const paint = image.GetPaintBox();
    BoundingBox<int> const box{std::max(paint.x0, area.x0), std::max(paint.y0, area.y0),
                               std::min(paint.x1, area.x1), std::min(paint.y1, area.y1)};
    if (box.IsEmpty())
        return BoundingBox<int>();
    auto const* pixels = reinterpret_cast<unsigned char const*>(image.GetPixels());
    std::size_t const stride = std::size_t(4) * std::size_t(image.GetWidth());
    int const width = box.GetWidth();
    int x0 = std::numeric_limits<int>::max();
    int y0 = std::numeric_limits<int>::max();
    int x1 = std::numeric_limits<int>::lowest();
    int y1 = std::numeric_limits<int>::lowest();
#pragma omp parallel for schedule(static) reduction(min : x0, y0) reduction(max : x1, y1)
    for (int y = box.y0; y <= box.y1; ++y) {
        int first = 0;
        int last = 0;
        if (!alpha_span(pixels + std::size_t(y) * stride + std::size_t(4) * std::size_t(box.x0), width,
                        &first, &last))
            continue;
        x0 = std::min(x0, box.x0 + first);
        x1 = std::max(x1, box.x0 + last);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    return BoundingBox<int>{x0, y0, x1, y1};
}

// Whether every pixel of the box with alpha has equal colour bytes: equal premultiplied colours
// stay equal as straight colour, so the box writes as grey. Stops at the first that differs.
bool grey_box(Image const& image, BoundingBox<int> const& box)
{
    if (box.IsEmpty())
        return true;
    auto const* pixels = reinterpret_cast<unsigned char const*>(image.GetPixels());
    std::size_t const stride = PIXEL_BYTES * std::size_t(image.GetWidth());
    for (int y = box.y0; y <= box.y1; ++y) {
        unsigned char const* p = pixels + std::size_t(y) * stride + PIXEL_BYTES * std::size_t(box.x0);
        unsigned char const* const end = p + PIXEL_BYTES * std::size_t(box.GetWidth());
        for (; p != end; p += PIXEL_BYTES)
            if (((p[0] ^ p[1]) | (p[0] ^ p[2])) != 0 && p[3] != 0)
                return false;
    }
    return true;
}

// The first channel of the merged picture's run-length rows (check_merged_rows): its compression
// word, its rows' counts, then its rows, which come first.
std::string first_merged_channel(std::string const& rows, int height)
{
    auto const* b = reinterpret_cast<unsigned char const*>(rows.data());
    std::size_t const counts = 2 * std::size_t(height);
    std::size_t bytes = 0;
    for (std::size_t at = 2; at < 2 + counts; at += 2)
        bytes += std::size_t(b[at]) << 8 | b[at + 1];
    std::size_t const table = 2 + counts * 3;
    return rows.substr(0, 2 + counts) + rows.substr(table, bytes);
}

} // namespace

bool psd_artwork_grey(PainterQtInterface* painter)
{
    LayerManager* layers = painter->GetLayerManager();
    Canvas* canvas = painter->GetCanvas();
    BoundingBox<int> const area = canvas->GetBoundingBoxWithoutSafeBoundary();
    for (int position = 0; position < layers->GetLayerCount(); ++position) {
        auto const* layer = dynamic_cast<LayerBitmap const*>(layers->GetLayerAt(position));
        if (!layer || layer->GetImage()->IsKnownTransparent())
            continue;
        BoundingBox<int> const paint = layer->GetImage()->GetPaintBox();
        BoundingBox<int> const box{std::max(paint.x0, area.x0), std::max(paint.y0, area.y0),
                                   std::min(paint.x1, area.x1), std::min(paint.y1, area.y1)};
        if (!grey_box(*layer->GetImage(), box))
            return false;
    }
    // The merged picture is the composite over the background colour, which may hold colour of
    // its own.
    return grey_box(*canvas->GetImage(), area);
}

PsdExportMemory psd_export_memory(std::int64_t width, std::int64_t height)
{
    std::int64_t const pixels = width * height;
    PsdExportMemory memory;
    // The merged picture in the library's pixel cache (its one-pixel layer is left out).
    memory.cache = pixels * std::int64_t(sizeof(MagickCore::PixelPacket));
    // A channel: its compression word, each row's count and packed row. The library hands
    // back the merged picture's three channels in one buffer that it grows as it writes
    // (counted twice); the merged rows are then copied to wait for the end of the file. The
    // layers are packed here one at a time, each over its painted box: at most the canvas.
    std::int64_t const channel = height * (2 + std::int64_t(packed_row_bound(std::size_t(width)))) + 2;
    memory.buffers =
        2 * 3 * channel + 3 * channel + PackedLayer::Bytes(width, height) + (std::int64_t(1) << 20);
    return memory;
}

void check_psd_export_memory(std::int64_t width, std::int64_t height)
{
    PsdExportMemory const memory = psd_export_memory(width, height);
    memory_budget::Limit bound = memory_budget::Limit::MEMORY;
    std::int64_t const available = memory_budget::available_bytes(&bound);
    if (memory.Total() > available)
        refuse(tr("The canvas is too large for this computer's memory: a canvas of %1 x %2 needs %3 MB to "
                  "export "
                  "as PSD%4")
                   .arg(width)
                   .arg(height)
                   .arg(megabytes(memory.Total()),
                        QString::fromStdString(memory_budget::memory_left(available, bound))));
    // The library keeps its pixels in memory, in mapped files or on disk, each within the
    // limits of its policy.
    auto const limit = [](MagickCore::ResourceType type) {
        return static_cast<std::int64_t>(std::min<MagickCore::MagickSizeType>(
            MagickCore::GetMagickResourceLimit(type), std::int64_t(1) << 60));
    };
    std::int64_t const cache =
        limit(MagickCore::MemoryResource) + limit(MagickCore::MapResource) + limit(MagickCore::DiskResource);
    if (memory.cache > cache)
        refuse(tr("The canvas is too large for the image library's cache: a canvas of %1 x %2 needs %3 MB of "
                  "it to "
                  "export as PSD, its limits leave %4 MB.")
                   .arg(width)
                   .arg(height)
                   .arg(megabytes(memory.cache), megabytes(cache)));
}

void write_psd_file(PainterQtInterface* painter, QIODevice& device, PsdResources const* resources,
                    WrittenColour const& colour)
{
    Canvas* canvas = painter->GetCanvas();
    LayerManager* layers = painter->GetLayerManager();
    BoundingBox<int> const box = canvas->GetBoundingBoxWithoutSafeBoundary();
    if (box.IsEmpty())
        refuse(tr("The artwork is empty."));
    int const width = box.GetWidth();
    int const height = box.GetHeight();
    int const dpi = std::max(1, static_cast<int>(std::lround(canvas->mResolution)));

    // Bottom of the stack first: the last display position.
    std::vector<LayerEntry> entries;
    for (int position = layers->GetLayerCount() - 1; position >= 0; --position) {
        auto const* layer = dynamic_cast<LayerBitmap const*>(layers->GetLayerAt(position));
        if (!layer)
            continue;
        LayerEntry entry;
        entry.layer = layer;
        entry.name = QString::fromStdString(layer->mName);
        entry.pascal = psd_pascal_name(layer->mName);
        entry.unicodeBlock = make_psd_unicode_name_block(entry.name);
        entry.lockBlock = make_psd_lock_block(layer->mPsdLockFlags);
        entries.push_back(std::move(entry));
    }
    if (entries.empty())
        refuse(tr("The artwork has no layers."));
    if (entries.size() > std::size_t(std::numeric_limits<std::int16_t>::max()))
        refuse(tr("The artwork has more layers than a PSD file holds."));
    check_psd_export_memory(width, height);
    // Each layer goes out over its painted box, an empty one with an empty box: its channels
    // are then their compression words alone.
    int packWidth = 0;
    int packHeight = 0;
    for (LayerEntry& entry : entries) {
        entry.box = painted_box(*entry.layer->GetImage(), box);
        packWidth = std::max(packWidth, entry.box.GetWidth());
        packHeight = std::max(packHeight, entry.box.GetHeight());
    }
    bool const grey = colour.mode == ColourMode::GREY;
    ChannelLayout const& layout = grey ? GREY_CHANNELS : RGB_CHANNELS;

    Output out(device);

    std::string mergedRows;
    std::size_t recordsAt = 0;
    std::size_t recordsSize = 0;
    // The library writes the merged picture, behind which it needs a layer: one pixel
    // stands in for it. The header, resources and the merged rows are taken from this call.
    {
        Encoded const first = encode(
            [&](std::vector<Magick::Image>& images) {
                images.push_back(
                    unfilled_image(static_cast<std::size_t>(width), static_cast<std::size_t>(height)));
                CopyImageToMagick(*canvas->GetImage(), images.back(), dpi, box);
                images.emplace_back(Magick::Geometry(1, 1), Magick::ColorRGB(1.0, 1.0, 1.0));
                prepare_psd_image(images.back());
                images.back().matte(false);
            },
            tr("the merged picture"));
        PsdStructure const& s = first.structure;
        PsdHeader const& header = s.header;
        if (header.width != width || header.height != height || header.depth != 8 ||
            header.colourMode != RGB_MODE || header.channels != 3 || s.resourcesOffset < 26)
            refuse_unexpected(tr("header"));
        std::size_t const mergedAt = s.layerAndMaskOffset + 4 + s.layerAndMaskLength;
        if (mergedAt > first.Size())
            refuse_unexpected(tr("merged picture"));
        mergedRows.assign(reinterpret_cast<char const*>(first.Data()) + mergedAt, first.Size() - mergedAt);
        check_merged_rows(mergedRows, height, header.channels);
        // Grey layers make a grey merged picture: its three channels are equal.
        if (grey)
            mergedRows = first_merged_channel(mergedRows, height);

        // The header and colour mode data as the library wrote them (a grey file's channel
        // count and colour mode said anew), its resources with those of the file the artwork
        // came from, then the records with their lengths yet unknown and the section's lengths
        // after them.
        std::string head(reinterpret_cast<char const*>(first.Data()), s.resourcesOffset);
        if (grey) {
            head[12] = 0;
            head[13] = 1; // channels
            head[24] = 0;
            head[25] = static_cast<char>(GREY_MODE);
        }
        out.Write(head);
        out.Write(resource_section(first, resources, width, height, current_layer_index(layers, entries),
                                   static_cast<int>(entries.size()), colour.profile));
        recordsAt = static_cast<std::size_t>(out.Pos());
        out.Write(std::string(10, '\0'));
        for (LayerEntry const& entry : entries)
            recordsSize += layer_record(entry, box, layout).size();
        out.Write(std::string(recordsSize, '\0'));
    }
    PackedLayer packed(packWidth, packHeight, layout);
    for (LayerEntry& entry : entries) {
        packed.Pack(*entry.layer->GetImage(), entry.box);
        for (std::size_t c = 0; c < layout.count; ++c) {
            std::uint64_t const length = packed.ChannelLength(c);
            if (length > std::numeric_limits<std::uint32_t>::max())
                refuse_too_large();
            packed.WriteChannel(c, out);
            entry.channelLengths[c] = static_cast<std::uint32_t>(length);
        }
    }

    // The layer information is padded to an even length; the section ends with an empty
    // global mask.
    qint64 const channelsEnd = out.Pos();
    qint64 infoLength = channelsEnd - qint64(recordsAt) - 8;
    if (infoLength % 2 != 0) {
        out.Write(std::string(1, '\0'));
        ++infoLength;
    }
    out.Write(std::string(4, '\0'));
    qint64 const sectionLength = infoLength + 8;
    if (sectionLength > qint64(std::numeric_limits<std::uint32_t>::max()))
        refuse_too_large();
    out.Write(mergedRows);
    qint64 const end = out.Pos();

    ByteWriter records;
    records.U32(static_cast<std::uint32_t>(sectionLength));
    records.U32(static_cast<std::uint32_t>(infoLength));
    records.U16(static_cast<unsigned>(entries.size()));
    for (LayerEntry const& entry : entries)
        records.Bytes(layer_record(entry, box, layout));
    if (records.Data().size() != 10 + recordsSize)
        refuse_unexpected(tr("records"));
    out.Seek(qint64(recordsAt));
    out.Write(records.Data());
    out.Seek(end);
}

std::string psd_pascal_name(std::string const& utf8Name)
{
    return cut_utf8(utf8Name, 255);
}

void prepare_psd_image(Magick::Image& image)
{
    image.magick("PSD");
    image.depth(8);
    image.endian(MagickCore::MSBEndian);
    image.compressType(MagickCore::RLECompression);
    image.quiet(true);
    // A grey picture would otherwise become a greyscale document.
    image.attribute("colorspace:auto-grayscale", "false");
    image.artifact("colorspace:auto-grayscale", "false");
}

void CopyImageToMagick(Image const& source, Magick::Image& target, int dpi, BoundingBox<int> box)
{
    int const width = box.GetWidth();
    int const height = box.GetHeight();
    if (box.IsEmpty() || box.x0 < 0 || box.y0 < 0 || box.x1 >= source.GetWidth() ||
        box.y1 >= source.GetHeight() || static_cast<int>(target.columns()) != width ||
        static_cast<int>(target.rows()) != height)
        throw std::invalid_argument("CopyImageToMagick: box outside the image or size mismatch");
    target.resolutionUnits(MagickCore::PixelsPerInchResolution);
    target.density(Magick::Geometry(static_cast<size_t>(dpi), static_cast<size_t>(dpi)));
    target.page(Magick::Geometry(static_cast<size_t>(width), static_cast<size_t>(height), 0, 0));
    target.modifyImage();
    auto const* pixels = reinterpret_cast<unsigned char const*>(source.GetPixels());
    // A target without alpha (the merged image) gets the pixels over white, as readers show them.
    bool const overWhite = !target.matte();
    std::array<unsigned char, 256 * 256> const& straight = straight_colours();
    // Bands of rows: the library hands out a memory cache's rows in place, and copies others
    // through a buffer of the band's size.
    constexpr int BAND = 64;
    for (int band = 0; band < height; band += BAND) {
        int const rows = std::min(BAND, height - band);
        MagickCore::PixelPacket* const first =
            target.getPixels(0, band, static_cast<size_t>(width), static_cast<size_t>(rows));
        if (!first)
            throw std::bad_alloc();
#pragma omp parallel for schedule(static)
        for (int row = 0; row < rows; ++row) {
            MagickCore::PixelPacket* dst = first + std::size_t(row) * std::size_t(width);
            unsigned char const* p =
                pixels + std::size_t(4) * (std::size_t(box.y0 + band + row) * source.GetWidth() + box.x0);
            for (int i = 0; i < width; ++i, ++dst, p += 4) {
                unsigned const a = p[3];
                if (overWhite) {
                    auto over = [a](unsigned c) {
                        return static_cast<unsigned char>(std::min(255u, c + 255u - a));
                    };
                    dst->red = char_to_quantum(over(p[0]));
                    dst->green = char_to_quantum(over(p[1]));
                    dst->blue = char_to_quantum(over(p[2]));
                    dst->opacity = 0;
                    continue;
                }
                unsigned char const* column = straight.data() + 256 * a;
                dst->red = char_to_quantum(column[p[0]]);
                dst->green = char_to_quantum(column[p[1]]);
                dst->blue = char_to_quantum(column[p[2]]);
                dst->opacity = char_to_quantum(static_cast<unsigned char>(255 - a));
            }
        }
        target.syncPixels();
    }
}
