#include "vantu/files/psd_compose.h"

#include "vantu/files/psd_file.h"
#include "vantu/image/blend_modes.h"
#include "vantu/image/image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

using Box = BoundingBox<int>;

// How often a pass over pixels looks at the stop: a few milliseconds apart on the widest canvas.
constexpr int STOP_ROWS = 16;

// A record and, for a group, what the group holds, bottom first.
struct Node
{
    std::size_t record = 0;
    bool group = false;
    std::vector<Node> children;
};

// The records as a tree, bottom first. The file lists a group's end record below its children
// and the group's own record above them. An end without a group lets its children stand in the
// level around it.
std::vector<Node> psd_tree(std::vector<PsdLayerRecord> const& records)
{
    std::vector<std::vector<Node>> open(1);
    for (std::size_t i = 0; i < records.size(); ++i) {
        PsdLayerRecord const& record = records[i];
        if (record.IsGroupEnd()) {
            open.emplace_back();
            continue;
        }
        Node node{i, record.IsGroupStart(), {}};
        if (node.group && open.size() > 1) {
            node.children = std::move(open.back());
            open.pop_back();
        }
        open.back().push_back(std::move(node));
    }
    while (open.size() > 1) {
        std::vector<Node> inner = std::move(open.back());
        open.pop_back();
        for (Node& node : inner)
            open.back().push_back(std::move(node));
    }
    return std::move(open.front());
}

Box box_of(PsdLayerData const& layer)
{
    return layer.Box();
}

Box intersection(Box const& a, Box const& b)
{
    if (a.IsEmpty() || b.IsEmpty())
        return Box();
    Box const box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return box.IsEmpty() ? Box() : box;
}

bool contains(Box const& outer, Box const& inner)
{
    return inner.IsEmpty() ||
           (inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1);
}

PsdRect rect_of(Box const& box)
{
    return box.IsEmpty() ? PsdRect()
                         : PsdRect{box.x0, box.y0, std::int64_t(box.x1) + 1, std::int64_t(box.y1) + 1};
}

Box box_of_rect(PsdRect const& rect)
{
    return rect.IsEmpty() ? Box() : Box{int(rect.x0), int(rect.y0), int(rect.x1 - 1), int(rect.y1 - 1)};
}

unsigned char alpha_at(PsdLayerData const& layer, int x, int y)
{
    if (!layer.HasPixels() || x < layer.x || y < layer.y || x >= layer.x + layer.width ||
        y >= layer.y + layer.height)
        return 0;
    return layer.Bytes()[layer.Offset(x, y) + 3];
}

// What a mask does over the frame of what it masks: nothing (none, switched off, a channel the
// reader leaves out, or its box outside the frame with a default colour that shows all), hide
// all of it (its box outside the frame, a default colour that hides all), or its values: those
// of its box within the frame (read), its default colour elsewhere.
struct MaskEffect
{
    enum Kind
    {
        NOTHING,
        HIDES_ALL,
        VALUES,
    };
    Kind kind = NOTHING;
    PsdRect read;
    unsigned char outside = 255;

    // The part of the frame whose pixels it may change.
    PsdRect Changes(PsdRect const& frame) const { return outside == 255 ? read : frame; }
};

MaskEffect mask_effect(PsdLayerMask const& mask, unsigned compression, PsdRect const& frame)
{
    if (!mask.present || mask.disabled || frame.IsEmpty())
        return {};
    PsdRect read;
    if (mask.HasArea()) {
        if (compression == PSD_MASK_NOT_READ)
            return {};
        read = {std::max(frame.x0, mask.left), std::max(frame.y0, mask.top), std::min(frame.x1, mask.right),
                std::min(frame.y1, mask.bottom)};
        if (read.IsEmpty())
            read = PsdRect();
    }
    if (read.IsEmpty() && mask.defaultColour == 255)
        return {};
    if (read.IsEmpty() && mask.defaultColour == 0)
        return {MaskEffect::HIDES_ALL, PsdRect(), 0};
    return {MaskEffect::VALUES, read, mask.defaultColour};
}

// A mask as the composing applies it over a frame: its effect, and the values it reads there,
// `stride` apart a row (read before the layers were decoded, or here, held in own).
struct MaskOver
{
    MaskEffect effect;
    unsigned char const* values = nullptr;
    std::int64_t stride = 0;
    std::vector<unsigned char> own;

    MaskOver() = default;
    MaskOver(MaskOver&&) = default;
    MaskOver& operator=(MaskOver&&) = default;
    MaskOver(MaskOver const&) = delete;
    MaskOver& operator=(MaskOver const&) = delete;

    bool Applies() const { return effect.kind == MaskEffect::VALUES; }
    unsigned At(std::int64_t x, std::int64_t y) const
    {
        PsdRect const& r = effect.read;
        if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1)
            return effect.outside;
        return values[(y - r.y0) * stride + (x - r.x0)];
    }
    // The part of the box whose pixels it may change.
    Box Changes(Box const& box) const { return intersection(box, box_of_rect(effect.Changes(rect_of(box)))); }
};

// Row y of the mask over columns [x0, x1], in runs: run(from, to, values) with the values of
// columns from to to, or null where the mask is its default colour.
template <class Run>
void mask_runs(MaskOver const& mask, int y, int x0, int x1, Run&& run)
{
    PsdRect const& r = mask.effect.read;
    if (y < r.y0 || y >= r.y1 || x1 < r.x0 || x0 >= r.x1) {
        run(x0, x1, nullptr);
        return;
    }
    int const from = int(std::max<std::int64_t>(x0, r.x0));
    int const to = int(std::min<std::int64_t>(x1, r.x1 - 1));
    if (x0 < from)
        run(x0, from - 1, nullptr);
    run(from, to, mask.values + (y - r.y0) * mask.stride + (from - r.x0));
    if (to < x1)
        run(to + 1, x1, nullptr);
}

// A value multiplied by a mask's, as masks are applied: the nearest whole value (value × mask
// / 255 is never halfway between two).
unsigned char masked(unsigned value, unsigned mask)
{
    return static_cast<unsigned char>((value * mask + 127) / 255);
}

// A premultiplied pixel (four bytes as they stand) multiplied by a mask's value m, each byte
// as masked() gives it: two bytes at a time in 16-bit lanes, y / 255 taken as
// (y + 1 + (y >> 8)) >> 8, which is exact for every y the product leaves.
std::uint32_t masked_pixel(std::uint32_t pixel, std::uint32_t m)
{
    constexpr std::uint32_t LANES = 0x00FF00FFu;
    std::uint32_t low = (pixel & LANES) * m + 0x007F007Fu;
    low = ((low + 0x00010001u + ((low >> 8) & LANES)) >> 8) & LANES;
    std::uint32_t high = ((pixel >> 8) & LANES) * m + 0x007F007Fu;
    high = ((high + 0x00010001u + ((high >> 8) & LANES)) >> 8) & LANES;
    return low | (high << 8);
}

// Pixels masked together: a block without paint, or whose values are all 255, is not written,
// so that a frame's pages that hold nothing are never brought in; the others are multiplied
// whole (transparent pixels and values of 255 leave a pixel as it was).
constexpr int MASK_BLOCK = 64;

// Multiplies count pixels (premultiplied) by their mask values.
void mask_pixels(unsigned char* pixels, unsigned char const* values, int count)
{
    for (int i = 0; i < count; i += MASK_BLOCK) {
        int const n = std::min(MASK_BLOCK, count - i);
        unsigned char* p = pixels + 4 * i;
        unsigned char const* m = values + i;
        unsigned char paint = 0;
        unsigned char shown = 255;
        for (int k = 0; k < 4 * n; ++k)
            paint |= p[k];
        for (int k = 0; k < n; ++k)
            shown &= m[k];
        if (paint == 0 || shown == 255)
            continue;
        for (int k = 0; k < n; ++k) {
            std::uint32_t pixel;
            std::memcpy(&pixel, p + 4 * k, sizeof pixel);
            pixel = masked_pixel(pixel, m[k]);
            std::memcpy(p + 4 * k, &pixel, sizeof pixel);
        }
    }
}

// Multiplies the layer's pixels (premultiplied) by the mask where it may change them.
void apply_mask(PsdLayerData& layer, MaskOver const& mask, PsdLayerStop const& stop)
{
    if (!mask.Applies() || !layer.HasPixels())
        return;
    Box const area = mask.Changes(box_of(layer));
    if (area.IsEmpty())
        return;
    unsigned char* bytes = layer.WritableBytes();
    // The default colour as a row of values.
    std::vector<unsigned char> const outside(std::size_t(area.GetWidth()), mask.effect.outside);
    for (int y = area.y0; y <= area.y1; ++y) {
        if ((y - area.y0) % STOP_ROWS == 0)
            stop.ThrowIfStopped();
        mask_runs(mask, y, area.x0, area.x1, [&](int from, int to, unsigned char const* values) {
            if (!values && mask.effect.outside == 255)
                return;
            mask_pixels(bytes + layer.Offset(from, y), values ? values : outside.data(), to - from + 1);
        });
    }
}

// The masks' values multiplied together over columns [x0, x1] of row y, as one mask's values:
// their product, to the nearest of 256 steps (factors: room for the row's products).
void combined_values(std::vector<MaskOver> const& masks, int y, int x0, int x1, std::vector<double>& factors,
                     unsigned char* values)
{
    std::size_t const n = std::size_t(x1 - x0 + 1);
    std::fill(factors.begin(), factors.begin() + std::ptrdiff_t(n), 1.0);
    for (MaskOver const& mask : masks)
        mask_runs(mask, y, x0, x1, [&](int from, int to, unsigned char const* row) {
            double* f = factors.data() + (from - x0);
            if (row) {
                for (int i = 0; i <= to - from; ++i)
                    f[i] *= row[i] / 255.0;
            } else if (mask.effect.outside != 255) {
                double const value = mask.effect.outside / 255.0;
                for (int i = 0; i <= to - from; ++i)
                    f[i] *= value;
            }
        });
    for (std::size_t i = 0; i < n; ++i)
        values[i] = static_cast<unsigned char>(factors[i] * 255.0 + 0.5);
}

// Multiplies the layer's pixels by the masks' values at once, as one mask of their product:
// each byte off by at most one from the exact product, where a rounding a mask would add up.
void apply_masks(PsdLayerData& layer, std::vector<MaskOver> const& masks, PsdLayerStop const& stop)
{
    if (masks.size() == 1)
        apply_mask(layer, masks.front(), stop);
    if (masks.size() < 2 || !layer.HasPixels())
        return;
    Box area;
    for (MaskOver const& mask : masks)
        area.Union(mask.Changes(box_of(layer)));
    if (area.IsEmpty())
        return;
    unsigned char* bytes = layer.WritableBytes();
    std::vector<double> factors(std::size_t(area.GetWidth()));
    std::vector<unsigned char> values(std::size_t(area.GetWidth()));
    for (int y = area.y0; y <= area.y1; ++y) {
        if ((y - area.y0) % STOP_ROWS == 0)
            stop.ThrowIfStopped();
        combined_values(masks, y, area.x0, area.x1, factors, values.data());
        mask_pixels(bytes + layer.Offset(area.x0, y), values.data(), area.GetWidth());
    }
}

// A layer of the stack being built and the records whose pixels it holds, first the one whose
// name it carries; plain when that record is a layer's (not a group's), which stays a layer
// also without pixels, as a blank layer is stored. The masks it owes are still to be multiplied
// into its pixels: its own, and those of the groups it became as it stands (its pixels are
// the merge of each), rounded once rather than once a mask.
struct Piece
{
    PsdLayerData layer;
    std::vector<std::size_t> records;
    bool plain = false;
    std::vector<MaskOver> owed = {};
};

// Multiplies the masks a piece owes into its pixels.
void settle(Piece& piece, PsdLayerStop const& stop)
{
    apply_masks(piece.layer, piece.owed, stop);
    piece.owed.clear();
}

// Whether the piece stays a layer of the stack: it holds pixels, or it is a layer.
bool is_kept(Piece const& piece)
{
    return piece.plain || !box_of(piece.layer).IsEmpty();
}

bool is_drawn(PsdLayerData const& layer)
{
    return layer.visible && layer.opacity > 0.0f && !box_of(layer).IsEmpty();
}

std::vector<Piece*> drawn_pieces(std::vector<Piece>& pieces)
{
    std::vector<Piece*> drawn;
    for (Piece& piece : pieces)
        if (is_drawn(piece.layer))
            drawn.push_back(&piece);
    return drawn;
}

// The drawn pieces' layers, their owed masks multiplied in. Not const: a layer's picture is
// mixed from its image at the layer's opacity.
std::vector<PsdLayerData*> settled_layers(std::vector<Piece*> const& pieces, PsdLayerStop const& stop)
{
    std::vector<PsdLayerData*> layers;
    for (Piece* piece : pieces) {
        settle(*piece, stop);
        layers.push_back(&piece->layer);
    }
    return layers;
}

std::vector<PsdLayerData*> drawn_layers(std::vector<Piece>& pieces, PsdLayerStop const& stop)
{
    return settled_layers(drawn_pieces(pieces), stop);
}

// Where a merge leaves the pieces it was made of: the records of those it drew go into
// merged; those it did not draw (hidden or at opacity 0) but that hold pixels, and layers
// without pixels, stay as layers of their own, in kept.
void sort_merged(std::vector<Piece>& pieces, Piece& merged, std::vector<Piece>& kept)
{
    for (Piece& piece : pieces) {
        if (is_drawn(piece.layer))
            merged.records.insert(merged.records.end(), piece.records.begin(), piece.records.end());
        else if (is_kept(piece))
            kept.push_back(std::move(piece));
    }
}

Box frame_of(std::vector<Piece*> const& pieces)
{
    Box frame;
    for (Piece const* piece : pieces)
        frame.Union(box_of(piece->layer));
    return frame;
}

// Whether any pixel is covered by two of the layers: one pass over each layer's pixels, so
// that many layers over the same area cost no more than their pixels.
bool any_overlap(std::vector<PsdLayerData*> const& layers, PsdLayerStop const& stop)
{
    Box frame;
    for (PsdLayerData const* layer : layers)
        frame.Union(box_of(*layer));
    if (layers.size() < 2 || frame.IsEmpty())
        return false;
    std::vector<bool> covered(std::size_t(frame.GetWidth()) * frame.GetHeight(), false);
    for (PsdLayerData const* layer : layers) {
        Box const box = box_of(*layer);
        unsigned char const* bytes = layer->Bytes();
        for (int y = box.y0; y <= box.y1; ++y) {
            if ((y - box.y0) % STOP_ROWS == 0)
                stop.ThrowIfStopped();
            for (int x = box.x0; x <= box.x1; ++x) {
                if (bytes[layer->Offset(x, y) + 3] == 0)
                    continue;
                std::size_t const at = std::size_t(y - frame.y0) * frame.GetWidth() + (x - frame.x0);
                if (covered[at])
                    return true;
                covered[at] = true;
            }
        }
    }
    return false;
}

// Mixes the layers, bottom first, each in its mode and at its opacity, from its own image onto
// the target (of the canvas's size) over the frame, through the application's own blend kernels,
// a band of rows at a time.
void mix_layers(Image& target, Box const& frame, std::vector<PsdLayerData*> const& layers,
                PsdLayerStop const& stop)
{
    for (PsdLayerData* layer : layers) {
        Box const box = intersection(box_of(*layer), frame);
        if (box.IsEmpty())
            continue;
        layer->image->opacity = layer->opacity;
        for (int y = box.y0; y <= box.y1; y += STOP_ROWS) {
            stop.ThrowIfStopped();
            Box const band{box.x0, y, box.x1, std::min(box.y1, y + STOP_ROWS - 1)};
            Image const* from = layer->image.get();
            ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(layer->mode, &target, from, band);
        }
    }
}

// An image of the canvas's size (that of the layers') for pixels over the frame.
std::unique_ptr<Image> frame_image(std::vector<PsdLayerData*> const& layers, Box const& frame)
{
    Image const& canvas = *layers.front()->image;
    return make_psd_layer_image(canvas.GetWidth(), canvas.GetHeight(), frame);
}

// The properties with the image's pixels, which stand over frame.
PsdLayerData with_pixels(PsdLayerData properties, std::unique_ptr<Image> image, Box const& frame)
{
    properties.x = frame.x0;
    properties.y = frame.y0;
    properties.width = frame.GetWidth();
    properties.height = frame.GetHeight();
    properties.image = std::move(image);
    return properties;
}

// The drawn layers composited on their own, as an isolated group is, into one layer with
// the given properties, over the frame.
PsdLayerData merge(std::vector<PsdLayerData*> const& drawn, PsdLayerData properties, Box const& frame,
                   PsdLayerStop const& stop)
{
    if (frame.IsEmpty())
        return properties;
    std::unique_ptr<Image> target = frame_image(drawn, frame);
    mix_layers(*target, frame, drawn, stop);
    return with_pixels(std::move(properties), std::move(target), frame);
}

// The base's alpha at (x, y) under its own mask.
unsigned masked_alpha_at(PsdLayerData const& base, MaskOver const& mask, int x, int y)
{
    unsigned const a = alpha_at(base, x, y);
    if (!mask.Applies() || a == 0)
        return a;
    return masked(a, mask.At(x, y));
}

// Clipping is the clipped layers' alpha times the base's: exact when the clipped layers meet
// the base (under its mask) only where it is opaque or empty, and the base is drawn as it is
// (Normal, whole). Over a base without pixels the set shows nothing, whatever the base's mode.
bool clipping_is_exact(PsdLayerData const& base, MaskOver const& mask, std::vector<Piece>& clipped,
                       PsdLayerStop const& stop)
{
    if (box_of(base).IsEmpty())
        return true;
    if (base.mode != ColorMixMode::NORMAL || base.opacity < 1.0f)
        return false;
    for (PsdLayerData const* layer : drawn_layers(clipped, stop)) {
        Box const box = box_of(*layer);
        for (int y = box.y0; y <= box.y1; ++y) {
            if ((y - box.y0) % STOP_ROWS == 0)
                stop.ThrowIfStopped();
            for (int x = box.x0; x <= box.x1; ++x) {
                if (alpha_at(*layer, x, y) == 0)
                    continue;
                unsigned const a = masked_alpha_at(base, mask, x, y);
                if (a != 0 && a != 255)
                    return false;
            }
        }
    }
    return true;
}

// Multiplies a clipped layer that stays a layer of its own by its base's alpha, so that it
// shows what the file shows, also when a hidden one is shown later. True when that took
// anything away.
bool cut_to_base(PsdLayerData& layer, PsdLayerData const& base, PsdLayerStop const& stop)
{
    bool cut = false;
    Box const box = box_of(layer);
    if (box.IsEmpty())
        return false;
    unsigned char* bytes = layer.WritableBytes();
    for (int y = box.y0; y <= box.y1; ++y) {
        if ((y - box.y0) % STOP_ROWS == 0)
            stop.ThrowIfStopped();
        for (int x = box.x0; x <= box.x1; ++x) {
            unsigned char* p = bytes + layer.Offset(x, y);
            unsigned const a = alpha_at(base, x, y);
            if (p[3] == 0 || a == 255)
                continue;
            for (int c = 0; c < 4; ++c)
                p[c] = static_cast<unsigned char>((p[c] * a + 127) / 255);
            cut = true;
        }
    }
    return cut;
}

// A clipped layer that lost pixels by the cut: its record and name.
using CutLayer = std::pair<std::size_t, std::string>;

// The base, then its clipped layers: each clipped layer kept where the base (under its own
// mask) is, or the base with its clipped layers composited onto it, keeping the base's alpha
// and properties, then its mask applied to the whole, as a group's mask is after its merge; the
// clipped layers that add nothing to it above it, cut to it too. The layers that lost pixels by
// the cut go into cut.
std::vector<Piece> clip(Piece base, MaskOver const& mask, std::vector<Piece> clipped,
                        std::vector<CutLayer>& cut, PsdLayerStop const& stop)
{
    settle(base, stop);
    for (Piece& piece : clipped)
        settle(piece, stop);
    std::vector<Piece> out;
    if (clipping_is_exact(base.layer, mask, clipped, stop)) {
        apply_mask(base.layer, mask, stop);
        for (Piece& piece : clipped) {
            if (cut_to_base(piece.layer, base.layer, stop))
                cut.push_back({piece.records.front(), piece.layer.name});
            piece.layer.visible = piece.layer.visible && base.layer.visible;
        }
        out.push_back(std::move(base));
        for (Piece& piece : clipped)
            out.push_back(std::move(piece));
        return out;
    }
    Box const frame = box_of(base.layer);
    if (!frame.IsEmpty()) {
        std::unique_ptr<Image> target = frame_image({&base.layer}, frame);
        auto* bytes = reinterpret_cast<unsigned char*>(target->GetPixelsInBox(frame));
        unsigned char const* from = base.layer.Bytes();
        std::size_t const rowBytes = std::size_t(4) * std::size_t(frame.GetWidth());
        for (int y = frame.y0; y <= frame.y1; ++y)
            std::memcpy(bytes + base.layer.Offset(frame.x0, y), from + base.layer.Offset(frame.x0, y),
                        rowBytes);
        mix_layers(*target, frame, drawn_layers(clipped, stop), stop);
        // Back to the base's alpha: the clipped layers recolour the base and add no coverage.
        for (int y = frame.y0; y <= frame.y1; ++y) {
            if ((y - frame.y0) % STOP_ROWS == 0)
                stop.ThrowIfStopped();
            unsigned char* p = bytes + base.layer.Offset(frame.x0, y);
            for (int x = frame.x0; x <= frame.x1; ++x, p += 4) {
                unsigned const a = alpha_at(base.layer, x, y);
                unsigned const mixed = p[3];
                for (int c = 0; c < 3; ++c)
                    p[c] = mixed == 0
                               ? 0
                               : static_cast<unsigned char>(std::min<unsigned>(
                                     a, static_cast<unsigned>(float(p[c]) * float(a) / float(mixed) + 0.5f)));
                p[3] = static_cast<unsigned char>(a);
            }
        }
        base.layer = with_pixels(base.layer.Properties(), std::move(target), frame);
        apply_mask(base.layer, mask, stop);
    }
    std::vector<Piece> kept;
    sort_merged(clipped, base, kept);
    for (Piece& piece : kept)
        if (cut_to_base(piece.layer, base.layer, stop))
            cut.push_back({piece.records.front(), piece.layer.name});
    out.push_back(std::move(base));
    for (Piece& piece : kept)
        out.push_back(std::move(piece));
    return out;
}

// Whether the mask is below 255 anywhere a drawn piece has paint, once the masks it owes are
// multiplied in.
bool mask_hides_any(MaskOver const& mask, std::vector<Piece*> const& pieces, PsdLayerStop const& stop)
{
    for (Piece const* piece : pieces) {
        PsdLayerData const& layer = piece->layer;
        Box const area = mask.Changes(box_of(layer));
        unsigned char const* bytes = layer.Bytes();
        // The masks it owes, as applying them gives them.
        std::size_t const owing = piece->owed.empty() ? 0 : std::size_t(area.GetWidth());
        std::vector<double> factors(owing);
        std::vector<unsigned char> owed(owing);
        for (int y = area.y0; y <= area.y1; ++y) {
            if ((y - area.y0) % STOP_ROWS == 0)
                stop.ThrowIfStopped();
            if (owing)
                combined_values(piece->owed, y, area.x0, area.x1, factors, owed.data());
            bool hides = false;
            mask_runs(mask, y, area.x0, area.x1, [&](int from, int to, unsigned char const* values) {
                if (hides || (!values && mask.effect.outside == 255))
                    return;
                unsigned char const* alpha = bytes + layer.Offset(from, y) + 3;
                for (int x = from; x <= to && !hides; ++x, alpha += 4) {
                    unsigned const a = owing ? masked(*alpha, owed[std::size_t(x - area.x0)]) : *alpha;
                    hides = a != 0 && (values ? values[x - from] : mask.effect.outside) != 255;
                }
            });
            if (hides)
                return true;
        }
    }
    return false;
}

class Composer
{
public:
    Composer(std::vector<PsdLayerRecord> const& records, std::vector<PsdLayerData> layers,
             std::vector<PsdMaskValues> masks, unsigned char const* file, std::size_t fileSize, int depth,
             PsdComposeReport& report, DecodeStop const* stop)
        : mRecords(records)
        , mLayers(std::move(layers))
        , mMasks(std::move(masks))
        , mpFile(file)
        , mFileSize(fileSize)
        , mDepth(depth)
        , mReport(report)
        , mStop(stop)
    {
        mMasks.resize(mRecords.size());
    }

    std::vector<PsdLayerData> Run()
    {
        mReport.places.assign(mRecords.size(), PsdPlace());
        std::vector<Piece> pieces = Stack(psd_tree(mRecords));
        std::vector<PsdLayerData> out;
        for (Piece& piece : pieces) {
            if (!is_kept(piece))
                continue;
            settle(piece, mStop);
            for (std::size_t k = 0; k < piece.records.size(); ++k)
                mReport.places[piece.records[k]] =
                    k == 0 ? PsdPlace{PsdPlace::OWN, {}} : PsdPlace{PsdPlace::MERGED, piece.layer.name};
            out.push_back(std::move(piece.layer));
        }
        // Only the cut layers that remain layers of their own are named: a group's merge
        // took the others in.
        for (CutLayer const& layer : mCut)
            if (mReport.places[layer.first].kind == PsdPlace::OWN)
                mReport.cut.push_back(layer.second);
        return out;
    }

private:
    // The record's mask over the frame of what it masks, its values those read before the
    // layers were decoded (over the plan's frame, which holds this one). Each record's mask is
    // applied once: where this takes all its values, they go with it.
    MaskOver MaskFor(std::size_t record, Box const& frame)
    {
        PsdLayerMask const& mask = mRecords[record].mask;
        MaskOver out;
        out.effect = mask_effect(
            mask, mpFile ? psd_mask_compression(mpFile, mFileSize, mask) : PSD_MASK_NOT_READ, rect_of(frame));
        PsdRect const& read = out.effect.read;
        if (!out.Applies() || read.IsEmpty())
            return out;
        PsdMaskValues& kept = mMasks[record];
        PsdRect const& over = kept.over;
        if (read.x0 >= over.x0 && read.y0 >= over.y0 && read.x1 <= over.x1 && read.y1 <= over.y1 &&
            double(kept.values.size()) == over.Area()) {
            out.own = std::move(kept.values);
            out.stride = over.x1 - over.x0;
            out.values = out.own.data() + (read.y0 - over.y0) * out.stride + (read.x0 - over.x0);
            return out;
        }
        // Not read before the layers were decoded: read here.
        out.own =
            read_psd_mask_values(mpFile, mFileSize, mask, mDepth, read.x0, read.y0, read.x1, read.y1, &mStop);
        if (double(out.own.size()) != read.Area())
            return MaskOver();
        out.stride = read.x1 - read.x0;
        out.values = out.own.data();
        return out;
    }

    // One level of the tree: each unclipped layer with the clipped layers right above it.
    // Clipped layers with no unclipped layer below them in their level are drawn unclipped.
    std::vector<Piece> Stack(std::vector<Node> const& nodes)
    {
        std::vector<Piece> out;
        auto append = [&out](std::vector<Piece>&& pieces) {
            for (Piece& piece : pieces)
                out.push_back(std::move(piece));
        };
        std::size_t i = 0;
        while (i < nodes.size() && mRecords[nodes[i].record].IsClipped())
            append(Item(nodes[i++], false));
        while (i < nodes.size()) {
            std::size_t end = i + 1;
            while (end < nodes.size() && mRecords[nodes[end].record].IsClipped())
                ++end;
            if (end == i + 1) {
                append(Item(nodes[i], false));
            } else {
                // Each member of the set as one layer; what a merged group kept beside its
                // layer goes above the set. A base layer's own mask waits for the clipping.
                std::vector<Piece> kept;
                auto one = [&](Node const& node, bool ownMask) {
                    std::vector<Piece> pieces = Item(node, true, ownMask);
                    for (std::size_t k = 1; k < pieces.size(); ++k)
                        kept.push_back(std::move(pieces[k]));
                    return std::move(pieces.front());
                };
                Piece base = one(nodes[i], false);
                MaskOver mask;
                if (!nodes[i].group) {
                    mask = MaskFor(nodes[i].record, box_of(base.layer));
                    if (mask.effect.kind == MaskEffect::HIDES_ALL)
                        base.layer.visible = false;
                }
                std::vector<Piece> clipped;
                for (std::size_t k = i + 1; k < end; ++k)
                    clipped.push_back(one(nodes[k], true));
                append(clip(std::move(base), mask, std::move(clipped), mCut, mStop));
                append(std::move(kept));
            }
            i = end;
        }
        return out;
    }

    // A layer (owing its own mask unless asked not to; one that hides all of it hides the layer,
    // whose pixels stay), or a group folded into its layers or merged into one (always merged
    // when one layer is needed, as for clipping). A merged group's layers that it does not draw
    // stay above its layer. A group whose mask hides all of it is a hidden group.
    std::vector<Piece> Item(Node const& node, bool one, bool ownMask = true)
    {
        PsdLayerData& own = mLayers[node.record];
        if (!node.group) {
            // Moved in: a list initialiser would copy the pixels.
            std::vector<Piece> single;
            single.push_back(Piece{std::move(own), {node.record}, true});
            if (ownMask) {
                Piece& layer = single.front();
                MaskOver mask = MaskFor(node.record, box_of(layer.layer));
                if (mask.effect.kind == MaskEffect::HIDES_ALL)
                    layer.layer.visible = false;
                if (mask.Applies())
                    layer.owed.push_back(std::move(mask));
            }
            return single;
        }
        std::vector<Piece> children = Stack(node.children);
        bool const passThrough = psd_blend_key(mRecords[node.record]) == "pass";
        std::vector<Piece*> const drawn = drawn_pieces(children);
        Box const frame = frame_of(drawn);
        MaskOver mask = MaskFor(node.record, frame);
        if (mask.effect.kind == MaskEffect::HIDES_ALL)
            own.visible = false;
        bool const allNormal = std::all_of(drawn.begin(), drawn.end(), [](Piece const* piece) {
            return piece->layer.mode == ColorMixMode::NORMAL;
        });
        // A pass-through group's children blend with what lies below; any other group's
        // blend among themselves only, which is the same for Normal children. A group's
        // opacity goes into each child when no two of them overlap; its mask goes into none.
        bool const modesFold = passThrough || (own.mode == ColorMixMode::NORMAL && allNormal);
        // A pass-through group whose blending children need what lies below it and cannot
        // take its opacity or its mask: no stack of layers shows it exactly. Its children
        // keep their modes at the group's opacity, which comes closest, or are merged when
        // one layer or the mask is needed.
        bool const blendsThrough = passThrough && !allNormal;
        if (!one && modesFold && !(mask.Applies() && mask_hides_any(mask, drawn, mStop))) {
            bool const opacityFolds =
                own.opacity >= 1.0f || !any_overlap(settled_layers(drawn, mStop), mStop);
            if (opacityFolds || blendsThrough) {
                if (!opacityFolds)
                    mReport.approximated.push_back(own.name);
                for (Piece& child : children) {
                    child.layer.opacity *= own.opacity;
                    child.layer.visible = child.layer.visible && own.visible;
                }
                mReport.places[node.record] = PsdPlace{PsdPlace::FOLDED, {}};
                return children;
            }
        } else if (blendsThrough) {
            mReport.approximated.push_back(own.name);
        }
        PsdLayerData properties = own.Properties();
        if (passThrough)
            properties.mode = ColorMixMode::NORMAL;
        Piece merged{PsdLayerData(), {node.record}};
        // Sorted first: a lone drawn layer's image may become the merge's.
        std::vector<Piece> kept;
        sort_merged(children, merged, kept);
        // Where the mask hides all beyond its box, so does the merge.
        Box const mergeFrame = mask.Applies() && mask.effect.outside == 0
                                   ? intersection(frame, box_of_rect(mask.effect.read))
                                   : frame;
        if (drawn.size() == 1 && drawn.front()->layer.mode == ColorMixMode::NORMAL &&
            drawn.front()->layer.opacity >= 1.0f && contains(mergeFrame, box_of(drawn.front()->layer))) {
            // A lone layer drawn as it stands is its group's composite already: the merge takes
            // its pixels over, and the masks it owes, a bounded number at a time.
            Piece& lone = *drawn.front();
            if (lone.owed.size() >= PSD_MASKS_APPLIED_TOGETHER)
                settle(lone, mStop);
            Box const box = box_of(lone.layer);
            merged.layer = with_pixels(std::move(properties), std::move(lone.layer.image), box);
            merged.owed = std::move(lone.owed);
        } else {
            merged.layer = merge(settled_layers(drawn, mStop), std::move(properties), mergeFrame, mStop);
        }
        if (mask.Applies())
            merged.owed.push_back(std::move(mask));
        kept.insert(kept.begin(), std::move(merged));
        return kept;
    }

    std::vector<PsdLayerRecord> const& mRecords;
    std::vector<PsdLayerData> mLayers;
    std::vector<PsdMaskValues> mMasks;
    unsigned char const* mpFile;
    std::size_t mFileSize;
    int mDepth;
    PsdComposeReport& mReport;
    PsdLayerStop const mStop;
    std::vector<CutLayer> mCut;
};

// The cost of the composing's steps a pixel, in pixel steps (a mask's value multiplied into a
// pixel, a nanosecond or so): a mask's value read costs its bytes, each a few steps to inflate
// (a couple to decode from runs, one to copy), and a step to keep.
double read_steps(unsigned compression, int depth)
{
    double const perByte = compression == 2 || compression == 3 ? 4.0 : compression == 1 ? 2.0 : 1.0;
    return 1.0 + perByte * (depth / 8);
}

// Mixing a pixel in a mode: a step for Normal and Additive, several for soft light and for the
// modes of hue, saturation, colour and luminosity, a few for the others.
double mix_steps(ColorMixMode::Enum mode)
{
    if (mode == ColorMixMode::NORMAL || mode == ColorMixMode::ADDITIVE)
        return 1.0;
    if (ColorMixMode::IsHsv(mode) || mode == ColorMixMode::SOFT_LIGHT)
        return 8.0;
    return 3.0;
}

// A pixel looked at: under a mask, for an overlap.
constexpr double LOOK_STEPS = 1.0;
// A clipped layer's pixel: looked at beside its base's for exactness, and cut to it.
constexpr double CLIPPED_STEPS = 6.0;
// A base's pixel copied and brought back to its alpha after its clipped layers are mixed in.
constexpr double BASE_STEPS = 4.0;

ColorMixMode::Enum mode_of_key(std::string const& key)
{
    return PsdFile::BlendKeyToColorMixMode(QString::fromLatin1(key.data(), int(key.size())));
}

// What the Composer will go over, from the records alone: it follows the Composer's steps and
// takes the dearer way wherever the pixels decide (a mask that may hide nothing, a group's
// opacity that may fold, a clipping set that may be exact). Its frames hold the Composer's:
// a group's frame is what its layers may draw.
class Planner
{
public:
    Planner(PsdStructure const& structure, unsigned char const* file, std::size_t fileSize)
        : mRecords(structure.layers)
        , mHeader(structure.header)
        , mpFile(file)
        , mFileSize(fileSize)
    {
        mPlan.maskFrames.assign(mRecords.size(), PsdRect());
    }

    PsdComposePlan Run()
    {
        mPlan.work = Stack(psd_tree(mRecords)).work;
        return std::move(mPlan);
    }

private:
    // What a node or a level leaves, whichever way the pixels decide: the frame of what it may
    // draw, the pixels of the drawn pieces it leaves (and those weighted by their modes' mixing),
    // how many, whether each is Normal (and also at full opacity), how many masks one may owe;
    // the pixels of all its pieces, drawn or not, and of the first piece's box, whether that
    // piece is shown (a clipping set's base); and the work spent on it.
    struct Cost
    {
        PsdRect frame;
        double area = 0.0;
        double mixed = 0.0;
        int pieces = 0;
        bool normal = true;
        bool whole = true;
        std::size_t owes = 0;
        double boxes = 0.0;
        double first = 0.0;
        bool firstShown = true;
        double work = 0.0;

        void Add(Cost const& other)
        {
            frame.Union(other.frame);
            area += other.area;
            mixed += other.mixed;
            pieces += other.pieces;
            normal = normal && other.normal;
            whole = whole && other.whole;
            owes = std::max(owes, other.owes);
            boxes += other.boxes;
            work += other.work;
        }
        // Either this or the other is left.
        void Or(Cost const& other)
        {
            frame.Union(other.frame);
            area = std::max(area, other.area);
            mixed = std::max(mixed, other.mixed);
            pieces = std::max(pieces, other.pieces);
            normal = normal && other.normal;
            whole = whole && other.whole;
            owes = std::max(owes, other.owes);
            boxes = std::max(boxes, other.boxes);
        }
        // One piece drawn over the frame in the mode at the opacity.
        void Draw(PsdRect const& over, ColorMixMode::Enum mode, unsigned char opacity)
        {
            frame = over;
            area = over.Area();
            mixed = area * mix_steps(mode);
            pieces = 1;
            normal = mode == ColorMixMode::NORMAL;
            whole = normal && opacity == 255;
        }
        // Nothing of it is drawn.
        void Hide()
        {
            frame = PsdRect();
            area = mixed = 0.0;
            pieces = 0;
            normal = whole = true;
            owes = 0;
        }
    };

    bool Shown(PsdLayerRecord const& record) const
    {
        return (record.flags & PSD_FLAG_HIDDEN) == 0 && record.opacity > 0;
    }

    MaskEffect Effect(std::size_t record, PsdRect const& frame) const
    {
        PsdLayerMask const& mask = mRecords[record].mask;
        return mask_effect(mask, psd_mask_compression(mpFile, mFileSize, mask), frame);
    }

    // Reads the mask's values over its box within the frame: their cost.
    double Read(std::size_t record, MaskEffect const& effect)
    {
        if (effect.read.IsEmpty())
            return 0.0;
        mPlan.maskFrames[record] = effect.read;
        PsdLayerMask const& mask = mRecords[record].mask;
        return effect.read.Area() * read_steps(psd_mask_compression(mpFile, mFileSize, mask), mHeader.depth);
    }

    Cost Stack(std::vector<Node> const& nodes)
    {
        Cost total;
        std::size_t i = 0;
        while (i < nodes.size() && mRecords[nodes[i].record].IsClipped())
            total.Add(Item(nodes[i++], false));
        while (i < nodes.size()) {
            std::size_t end = i + 1;
            while (end < nodes.size() && mRecords[nodes[end].record].IsClipped())
                ++end;
            if (end == i + 1) {
                total.Add(Item(nodes[i], false));
            } else {
                // Checked for exactness over the clipped layers and each cut to the base; or the
                // base copied, mixed with them and brought back to its alpha, the rest cut to it.
                // What is clipped to a hidden base is not drawn.
                Cost set = Item(nodes[i], true);
                for (std::size_t k = i + 1; k < end; ++k) {
                    Cost clipped = Item(nodes[k], true);
                    set.work += CLIPPED_STEPS * clipped.boxes + clipped.mixed;
                    if (!set.firstShown)
                        clipped.Hide();
                    set.Add(clipped);
                }
                set.work += BASE_STEPS * set.first;
                total.Add(set);
            }
            i = end;
        }
        return total;
    }

    Cost Item(Node const& node, bool one)
    {
        PsdLayerRecord const& record = mRecords[node.record];
        std::string const key = psd_blend_key(record);
        Cost cost;
        if (!node.group) {
            PsdRect span;
            if (record.HasArea()) {
                span = {std::max<std::int64_t>(0, record.left), std::max<std::int64_t>(0, record.top),
                        std::min<std::int64_t>(mHeader.width, record.right),
                        std::min<std::int64_t>(mHeader.height, record.bottom)};
                if (span.IsEmpty())
                    span = PsdRect();
            }
            mPlan.decoded += span.Area();
            cost.boxes = cost.first = span.Area();
            // Its own mask is read over its box and applied (here, or after its clipping).
            MaskEffect const mask = Effect(node.record, span);
            if (mask.kind == MaskEffect::VALUES) {
                cost.work += Read(node.record, mask) + mask.Changes(span).Area();
                cost.owes = 1;
            }
            cost.firstShown = Shown(record) && mask.kind != MaskEffect::HIDES_ALL && !span.IsEmpty();
            if (cost.firstShown)
                cost.Draw(span, mode_of_key(key), record.opacity);
            return cost;
        }
        Cost const children = Stack(node.children);
        cost.work = children.work;
        MaskEffect const mask = Effect(node.record, children.frame);
        bool const masked = mask.kind == MaskEffect::VALUES;
        bool const passThrough = key == "pass";
        ColorMixMode::Enum const mode = passThrough ? ColorMixMode::NORMAL : mode_of_key(key);
        bool const mayFold = !one && mode == ColorMixMode::NORMAL;
        if (masked) {
            cost.work += Read(node.record, mask);
            // Looked at where its layers cover, to tell whether it hides any of them, with the
            // masks they owe multiplied in.
            if (mayFold)
                cost.work += LOOK_STEPS * double(1 + children.owes) *
                             std::min(children.area, children.pieces * mask.Changes(children.frame).Area());
        }
        // Whether the layers overlap, to tell whether the group's opacity goes into each.
        if (mayFold && record.opacity < 255)
            cost.work += LOOK_STEPS * children.area;
        bool const folds = mayFold && !masked && record.opacity == 255 && (passThrough || children.normal);
        // What it leaves.
        Cost left;
        if (!folds) {
            // Merged: its layers mixed into one picture over its frame (a lone layer drawn as it
            // stands becomes the picture), the mask applied to it.
            PsdRect const frame = masked && mask.outside == 0 ? mask.read : children.frame;
            bool const asItStands = children.pieces <= 1 && children.whole && frame.x0 <= children.frame.x0 &&
                                    frame.y0 <= children.frame.y0 && frame.x1 >= children.frame.x1 &&
                                    frame.y1 >= children.frame.y1;
            if (!asItStands)
                cost.work += children.mixed;
            if (masked)
                cost.work += mask.Changes(frame).Area();
            // The masks a lone layer owes go with it, a bounded number at a time.
            left.owes = children.owes % PSD_MASKS_APPLIED_TOGETHER + (masked ? 1 : 0);
            left.first = frame.Area();
            left.boxes = left.first + children.boxes;
            if (!frame.IsEmpty())
                left.Draw(frame, mode, record.opacity);
        }
        if (mayFold) {
            // Folded: its layers stand apart, its opacity in each.
            Cost folded = children;
            folded.whole = folded.whole && record.opacity == 255;
            if (folds)
                left = folded;
            else
                left.Or(folded);
        }
        left.work = cost.work;
        left.firstShown = Shown(record) && mask.kind != MaskEffect::HIDES_ALL;
        if (!left.firstShown)
            left.Hide();
        return left;
    }

    std::vector<PsdLayerRecord> const& mRecords;
    PsdHeader const mHeader;
    unsigned char const* mpFile;
    std::size_t mFileSize;
    PsdComposePlan mPlan;
};

} // namespace

std::vector<PsdLayerData> compose_psd_layers(std::vector<PsdLayerRecord> const& records,
                                             std::vector<PsdLayerData> layers,
                                             std::vector<PsdMaskValues> masks, unsigned char const* file,
                                             std::size_t fileSize, int depth, PsdComposeReport* report,
                                             DecodeStop const* stop)
{
    if (layers.size() != records.size())
        return {};
    PsdComposeReport ignored;
    return Composer(records, std::move(layers), std::move(masks), file, fileSize, depth,
                    report ? *report : ignored, stop)
        .Run();
}

PsdComposePlan psd_compose_plan(PsdStructure const& structure, unsigned char const* file,
                                std::size_t fileSize)
{
    return Planner(structure, file, fileSize).Run();
}
