#pragma once

#include "vantu/files/decode_progress.h"
#include "vantu/files/source_loss.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/image.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The parts of a layered PSD file that the image library's coder neither writes as we need
// nor reports back: each layer record's blend key, opacity, flags and full (UTF-16) name, and
// its mask (the coder leaves a group's out).
// The walker reads only what the lengths prove to be inside the bytes; every fault throws
// PsdFormatError with a short English description of what is wrong.
class PsdFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct PsdHeader
{
    int channels = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    // 1 grey, 3 RGB, 4 CMYK, 9 Lab and the others of the format.
    int colourMode = 0;
};

// A layer's own mask: the "layer mask data" of its record and its channel (id -2). The box
// stands on the canvas; outside it the mask has its default colour. The channel's data starts
// with its compression word.
struct PsdLayerMask
{
    bool present = false;
    std::int64_t top = 0;
    std::int64_t left = 0;
    std::int64_t bottom = 0;
    std::int64_t right = 0;
    unsigned char defaultColour = 255;
    bool disabled = false;
    std::size_t channelOffset = 0;
    std::size_t channelLength = 0;

    bool HasArea() const { return right > left && bottom > top; }
};

// One channel of a layer record: its id (-1 transparency, -2 the layer's own mask, -3 the
// mask combined with a vector mask, 0.. the colours) and where its data (compression word
// first) stands within the file.
struct PsdChannel
{
    int id = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
};

struct PsdLayerRecord
{
    std::int64_t top = 0;
    std::int64_t left = 0;
    std::int64_t bottom = 0;
    std::int64_t right = 0;
    std::string key; // four characters
    unsigned char opacity = 255;
    // 1 when the layer is clipped to the nearest unclipped layer below it (other values are
    // not clipping).
    unsigned char clipping = 0;
    unsigned char flags = 0;
    std::string pascalName; // as stored (bytes)
    QString unicodeName;    // from the "luni" block
    bool hasUnicodeName = false;
    // Section divider ("lsct"): 0 a plain layer, 1 an open group, 2 a closed group, 3 the
    // hidden record that ends a group (below its children in the file); with the group's
    // blend key when the block holds one.
    int sectionType = 0;
    std::string sectionKey;
    // The lock flags of the "lspf" block (its four bytes as stored); empty without one.
    std::string lockFlags;
    // The fill opacity of the "iOpa" block (255 without one): it scales the layer's own pixels,
    // not its effects.
    unsigned char fillOpacity = 255;
    // Layer effects ("lfx2", "lmfx"), which the reader does not draw.
    bool hasEffects = false;
    // Blending ranges other than the full ones: they hide pixels by their values.
    bool blendingRangesChange = false;
    // What its additional-information blocks hold that the reader does not draw: vector masks
    // and layer content of kinds the application lacks (SourceLoss bits).
    unsigned blockLoss = 0;
    // Byte offsets of the blend key, the opacity and the flags bytes within the file.
    std::size_t keyOffset = 0;
    std::size_t opacityOffset = 0;
    std::size_t flagsOffset = 0;
    PsdLayerMask mask;
    std::vector<PsdChannel> channels;
    // Where the record's bytes stand within the file, and where its channel data does.
    std::size_t recordBegin = 0;
    std::size_t recordEnd = 0;
    std::size_t channelsBegin = 0;
    std::size_t channelsEnd = 0;

    bool IsGroupStart() const { return sectionType == 1 || sectionType == 2; }
    bool IsGroupEnd() const { return sectionType == 3; }
    bool IsClipped() const { return clipping == 1; }

    bool HasArea() const { return right > left && bottom > top; }
};

struct PsdStructure
{
    PsdHeader header;
    std::vector<PsdLayerRecord> layers;
    // The resolution resource's horizontal resolution in dots per inch; 0 when absent.
    double resolution = 0.0;
    // Where the image resources section's length field stands, and where the section ends.
    std::size_t resourcesOffset = 0;
    std::size_t resourcesEnd = 0;
    // Where the layer and mask section's length field stands, the declared lengths of that
    // section and of the layer information inside it, and where the layers' channel data ends.
    std::size_t layerAndMaskOffset = 0;
    std::size_t layerAndMaskLength = 0;
    std::size_t layerInfoLength = 0;
    std::size_t channelDataEnd = 0;
};

// A rectangle of the canvas, its ends excluded.
struct PsdRect
{
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool IsEmpty() const { return x1 <= x0 || y1 <= y0; }
    double Area() const { return IsEmpty() ? 0.0 : double(x1 - x0) * double(y1 - y0); }
    void Union(PsdRect const& other)
    {
        if (other.IsEmpty())
            return;
        if (IsEmpty()) {
            *this = other;
            return;
        }
        x0 = std::min(x0, other.x0), y0 = std::min(y0, other.y0);
        x1 = std::max(x1, other.x1), y1 = std::max(y1, other.y1);
    }
};

// One layer of a decoded PSD file, ready to become a bitmap layer: its pixels (premultiplied
// RGBA) over the box (x, y, width, height) of the canvas, already clipped to it. They are held
// where the layer will hold them, in an image of the canvas's size that is zero outside the
// box and that the layer takes over as it is: decoded once, never copied, its pages given as
// the layer's would be.
struct PsdLayerData
{
    std::string name; // UTF-8
    ColorMixMode::Enum mode = ColorMixMode::NORMAL;
    float opacity = 1.0f;
    bool visible = true;
    // The record's lock flags (PsdLayerRecord::lockFlags), and its flag that locks transparency.
    std::string lockFlags;
    bool transparencyLocked = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Null for a layer without pixels.
    std::unique_ptr<Image> image;

    bool HasPixels() const { return image && width > 0 && height > 0; }
    BoundingBox<int> Box() const
    {
        return HasPixels() ? BoundingBox<int>{x, y, x + width - 1, y + height - 1} : BoundingBox<int>();
    }
    // Where canvas pixel (px, py) starts among the image's bytes.
    std::size_t Offset(int px, int py) const
    {
        return std::size_t(4) * (std::size_t(py) * std::size_t(image->GetWidth()) + std::size_t(px));
    }
    // Read only: writable pixels would count as a write (and lose the image's known blank parts).
    unsigned char const* Bytes() const
    {
        Image const& pixels = *image;
        return reinterpret_cast<unsigned char const*>(pixels.GetPixels());
    }
    // The bytes, to be written inside the box only.
    unsigned char* WritableBytes() { return reinterpret_cast<unsigned char*>(image->GetPixelsInBox(Box())); }
    // The name and properties without the pixels.
    PsdLayerData Properties() const
    {
        PsdLayerData properties;
        properties.name = name;
        properties.mode = mode;
        properties.opacity = opacity;
        properties.visible = visible;
        properties.lockFlags = lockFlags;
        properties.transparencyLocked = transparencyLocked;
        return properties;
    }
};

// A layer image of the canvas's size for pixels over the box, its pages advised as the box's
// writing will bring them in: one at a time where that at least halves what the layer holds (a
// small picture on a large canvas), else a huge page at a time over wide boxes.
std::unique_ptr<Image> make_psd_layer_image(int canvasWidth, int canvasHeight, BoundingBox<int> const& box);

// The pages of a canvas-sized layer image that writing a box brings in, handed out one by one
// (sparse) or a huge page at a time; the buffer may start anywhere in a page.
struct PsdWrittenPages
{
    double sparse = 0.0;
    double huge = 0.0;

    // Page by page only where that at least halves what the layer holds, as the artwork file's
    // open does: each small page is a fault of its own, dear on virtual machines (a picture
    // trimmed to its paint, nearly the whole layer, took more than twice as long to write that way).
    bool Sparse() const { return 2.0 * sparse <= huge; }
    double Bytes() const { return Sparse() ? sparse : huge; }
};

// For the box [x0, x1) × [y0, y1) on a canvas of width × height.
PsdWrittenPages psd_written_pages(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                                  std::int64_t canvasWidth, std::int64_t canvasHeight);

// Bits of the flags byte: a layer whose transparency is locked, a hidden layer.
constexpr unsigned char PSD_FLAG_TRANSPARENCY_LOCKED = 0x01;
constexpr unsigned char PSD_FLAG_HIDDEN = 0x02;

// The blend key that draws the record: a group's divider holds the group's own key ("pass"
// for a group that passes its children's modes through), which the record's key may not.
std::string psd_blend_key(PsdLayerRecord const& record);

// The 26-byte header alone; throws PsdFormatError when it is short or not a PSD.
PsdHeader read_psd_header(unsigned char const* data, std::size_t size);
// Header, section lengths, every layer record and the channel data lengths (which must
// fit in the layer section). Every layer's own mask channel must be able to hold its box's
// rows at the file's depth: raw rows within its bytes, a run-length table whose rows fit, or a
// deflated stream (with or without prediction) whose box is no larger than the picture or what
// it masks. The rows themselves are decoded, and their damage found, where they are read.
PsdStructure walk_psd_records(unsigned char const* data, std::size_t size);
// The mask's values over the canvas rectangle [left, right) × [top, bottom), row by row, one
// byte a pixel: the channel's inside the mask's box (stored at the file's depth, 8 or 16 bits a
// value, brought to 8 bits as the layers' channels are), the default colour outside it (and
// everywhere when the box is empty). Only the rows and columns the rectangle shows are
// decoded. Empty when there is no mask, or its box has area and its channel is missing, in a
// compression or depth this reader lacks. A channel that does not hold the rows asked for
// throws PsdFormatError: a mask left out would show what it hides.
// stop ends the read with DecodeCancelled (looked at every few rows and while rows are passed
// over).
class PsdLayerStop;
std::vector<unsigned char> read_psd_mask_values(unsigned char const* data, std::size_t size,
                                                PsdLayerMask const& mask, int depth, std::int64_t left,
                                                std::int64_t top, std::int64_t right, std::int64_t bottom,
                                                PsdLayerStop const* stop = nullptr);
// The compression of the mask's channel (0 raw, 1 run-length, 2 deflated, 3 deflated with
// prediction); PSD_MASK_NOT_READ when its channel is missing or in a compression this reader
// lacks: read_psd_mask_values leaves such a mask out where its box has area.
constexpr unsigned PSD_MASK_NOT_READ = ~0u;
unsigned psd_mask_compression(unsigned char const* data, std::size_t size, PsdLayerMask const& mask);

// A "luni" additional-information block (signature, key, length, UTF-16BE text, padded to
// a multiple of four bytes).
std::string make_psd_unicode_name_block(QString const& name);
// An "lspf" additional-information block holding the lock flags (PsdLayerRecord::lockFlags, at
// most PSD_LOCK_FLAGS_BYTES long); empty for none.
std::string make_psd_lock_block(std::string const& lockFlags);
// The size of the lock flags an "lspf" block holds.
constexpr std::size_t PSD_LOCK_FLAGS_BYTES = 4;
// The longest prefix of a UTF-8 text that is at most maxBytes long and ends on a character
// boundary.
std::string cut_utf8(std::string const& text, std::size_t maxBytes);

// The file's blend key of each of the application's blend modes (four characters, in mode
// order); "norm" for a value outside them.
std::string psd_mode_key(int mode);
// Scratch a channel's decoder holds, beside its row, for the deflated bytes it passes over.
constexpr std::size_t PSD_CHANNEL_SCRATCH_BYTES = std::size_t(1) << 16;
// The channels of a layer decoded together, a row of each at a time: three colours and the
// transparency.
constexpr int PSD_CHANNELS_DECODED_TOGETHER = 4;
// What decoding one channel holds while its rows are read, where `columns` of its box lie on
// the canvas, at the file's depth: those columns of a row, the scratch and the inflater.
double psd_channel_decode_bytes(std::int64_t columns, int depth);

// What the open inflates of the file's deflated channels (plain or with prediction): of every
// plain layer's colour and transparency channels, every layer's own mask and every group's
// mask, the bytes of the rows and columns that land on the canvas (shown) and those inflated
// only to reach them (passed: the rows above the canvas, and the columns beside it in the
// rows before the last that lands). Each channel is counted once (the last entry of its id, as
// it is decoded), and for no more than its stream can inflate to. Only the boxes, the lengths
// and the compression words are read. A mask is read once, over the canvas rectangle maskReads
// gives for its record (the compose plan's; none where it is empty or missing).
struct PsdInflation
{
    double shown = 0.0;
    double passed = 0.0;
};
PsdInflation psd_inflation(unsigned char const* data, std::size_t size, PsdStructure const& structure,
                           std::vector<PsdRect> const& maskReads);

// The passed bytes an open takes on, whatever the picture: the work itself is bounded (a
// megabyte of file can stand for a gigabyte of rows off the canvas), a couple of seconds of
// inflating on top of what lands. Files that park layers of a few times the canvas's size off it,
// as editors leave them, pass over about a gigabyte.
constexpr double PSD_PASSED_INFLATION_ALLOWED = 1.5 * 1024.0 * 1024.0 * 1024.0;

// Ends a layer's decoding or a mask's read early, looked at between layers, every few rows and
// between the pieces of rows passed over: the user's stop, or a fault found in any other part of
// the file being decoded beside it (the open is refused whatever this part holds). Both throw
// DecodeCancelled. A default one never stops.
class PsdLayerStop
{
public:
    // No part has failed.
    static constexpr std::size_t NO_FAULT = ~std::size_t(0);

    PsdLayerStop() = default;
    // anyFault: NO_FAULT until a part fails.
    explicit PsdLayerStop(DecodeStop const* user, std::atomic<std::size_t> const* anyFault = nullptr)
        : mpUser(user)
        , mpAnyFault(anyFault)
    {}

    void ThrowIfStopped() const
    {
        throw_if_stopped(mpUser);
        if (mpAnyFault && mpAnyFault->load(std::memory_order_relaxed) != NO_FAULT)
            throw DecodeCancelled();
    }

private:
    DecodeStop const* mpUser = nullptr;
    std::atomic<std::size_t> const* mpAnyFault = nullptr;
};

// Decodes a plain layer's colour channels (red, green, blue; or grey) and its transparency
// over the part of its box that lies on the canvas into layer: premultiplied RGBA in an image
// of the canvas's size (make_psd_layer_image), with the position and size of that part; the
// layer's other fields are left. Each channel is raw, run-length or deflated (with or without
// prediction), 8 or 16 bits a value; a missing colour channel reads as 0 and a missing
// transparency as opaque. A fill opacity below full scales the pixels of a layer without effects.
// A layer off the canvas gets no pixels. Time and memory go to the
// part on the canvas, whatever the box: a row costs the columns over the canvas, rows above
// it are passed over without decoding where the compression allows, rows below it are not
// read. Of several entries of one channel id, the last is decoded. A channel that does not hold
// the rows the canvas shows throws PsdFormatError; stop ends the decoding with DecodeCancelled.
void read_psd_layer_pixels(unsigned char const* data, std::size_t size, PsdHeader const& header,
                           PsdLayerRecord const& record, PsdLayerData& layer,
                           PsdLayerStop const& stop = PsdLayerStop());
// What read_psd_layer_pixels checks before it decodes a row, with no row decoded: each channel's
// compression, and that raw and run-length channels hold the rows the canvas shows (for run-length
// ones, the byte counts of the rows above it); throws PsdFormatError as the read would. A cheap
// look at every layer before any is decoded, so that such damage in the last layer is told at once.
void check_psd_layer_channels(unsigned char const* data, std::size_t size, PsdHeader const& header,
                              PsdLayerRecord const& record);
