#include "vantu/files/psd_compose.h"

#include "vantu/image/blend_modes.h"
#include "vantu/image/image.h"

#include <algorithm>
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

// A layer of the stack being built and the records whose pixels it holds, first the one whose
// name it carries; plain when that record is a layer's (not a group's), which stays a layer
// also without pixels, as a blank layer is stored.
struct Piece
{
    PsdLayerData layer;
    std::vector<std::size_t> records;
    bool plain = false;
};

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

// Whether the piece stays a layer of the stack: it holds pixels, or it is a layer.
bool is_kept(Piece const& piece)
{
    return piece.plain || !box_of(piece.layer).IsEmpty();
}

bool is_drawn(PsdLayerData const& layer)
{
    return layer.visible && layer.opacity > 0.0f && !box_of(layer).IsEmpty();
}

// Not const: a layer's picture is mixed from its image at the layer's opacity.
std::vector<PsdLayerData*> drawn_layers(std::vector<Piece>& pieces)
{
    std::vector<PsdLayerData*> drawn;
    for (Piece& piece : pieces)
        if (is_drawn(piece.layer))
            drawn.push_back(&piece.layer);
    return drawn;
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

unsigned char alpha_at(PsdLayerData const& layer, int x, int y)
{
    if (!layer.HasPixels() || x < layer.x || y < layer.y || x >= layer.x + layer.width ||
        y >= layer.y + layer.height)
        return 0;
    return layer.Bytes()[layer.Offset(x, y) + 3];
}

Box frame_of(std::vector<PsdLayerData*> const& layers)
{
    Box frame;
    for (PsdLayerData const* layer : layers)
        frame.Union(box_of(*layer));
    return frame;
}

// Whether any pixel is covered by two of the layers: one pass over each layer's pixels, so
// that many layers over the same area cost no more than their pixels.
bool any_overlap(std::vector<PsdLayerData*> const& layers, PsdLayerStop const& stop)
{
    Box const frame = frame_of(layers);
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
// the given properties.
PsdLayerData merge(std::vector<PsdLayerData*> const& drawn, PsdLayerData properties, PsdLayerStop const& stop)
{
    Box const frame = frame_of(drawn);
    if (frame.IsEmpty())
        return properties;
    std::unique_ptr<Image> target = frame_image(drawn, frame);
    mix_layers(*target, frame, drawn, stop);
    return with_pixels(std::move(properties), std::move(target), frame);
}

// A value multiplied by a mask's, as masks are applied.
unsigned char masked(unsigned value, unsigned mask)
{
    return static_cast<unsigned char>((value * mask + 127) / 255);
}

// Multiplies the layer's pixels (premultiplied) by the mask, values over its box. Transparent
// pixels and those the mask leaves whole are not written: a frame's pages that hold nothing are
// never brought in.
void apply_mask(PsdLayerData& layer, std::vector<unsigned char> const& mask, PsdLayerStop const& stop)
{
    if (mask.empty() || !layer.HasPixels())
        return;
    unsigned char* bytes = layer.WritableBytes();
    unsigned char const* value = mask.data();
    for (int y = layer.y; y < layer.y + layer.height; ++y) {
        if ((y - layer.y) % STOP_ROWS == 0)
            stop.ThrowIfStopped();
        unsigned char* p = bytes + layer.Offset(layer.x, y);
        for (int i = 0; i < layer.width; ++i, p += 4, ++value) {
            if (*value == 255 || (p[0] | p[1] | p[2] | p[3]) == 0)
                continue;
            for (int c = 0; c < 4; ++c)
                p[c] = masked(p[c], *value);
        }
    }
}

// The base's alpha at (x, y) under its own mask (values over its box; none when empty).
unsigned masked_alpha_at(PsdLayerData const& base, std::vector<unsigned char> const& mask, int x, int y)
{
    unsigned const a = alpha_at(base, x, y);
    if (mask.empty() || a == 0)
        return a;
    return masked(a, mask[std::size_t(y - base.y) * base.width + (x - base.x)]);
}

// Clipping is the clipped layers' alpha times the base's: exact when the clipped layers meet
// the base (under its mask) only where it is opaque or empty, and the base is drawn as it is
// (Normal, whole). Over a base without pixels the set shows nothing, whatever the base's mode.
bool clipping_is_exact(PsdLayerData const& base, std::vector<unsigned char> const& mask,
                       std::vector<Piece>& clipped, PsdLayerStop const& stop)
{
    if (box_of(base).IsEmpty())
        return true;
    if (base.mode != ColorMixMode::NORMAL || base.opacity < 1.0f)
        return false;
    for (PsdLayerData const* layer : drawn_layers(clipped)) {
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
// mask, values over its box or none) is, or the base with its clipped layers composited onto
// it, keeping the base's alpha and properties, then its mask applied to the whole, as a
// group's mask is after its merge; the clipped layers that add nothing to it above it, cut to
// it too. The layers that lost pixels by the cut go into cut.
std::vector<Piece> clip(Piece base, std::vector<unsigned char> const& mask, std::vector<Piece> clipped,
                        std::vector<CutLayer>& cut, PsdLayerStop const& stop)
{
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
        mix_layers(*target, frame, drawn_layers(clipped), stop);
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

// Whether the mask (values over frame) is below 255 anywhere a layer covers.
bool mask_hides_any(std::vector<unsigned char> const& mask, Box const& frame,
                    std::vector<PsdLayerData*> const& layers, PsdLayerStop const& stop)
{
    for (PsdLayerData const* layer : layers) {
        Box const box = box_of(*layer);
        for (int y = box.y0; y <= box.y1; ++y) {
            if ((y - box.y0) % STOP_ROWS == 0)
                stop.ThrowIfStopped();
            for (int x = box.x0; x <= box.x1; ++x)
                if (alpha_at(*layer, x, y) != 0 &&
                    mask[std::size_t(y - frame.y0) * frame.GetWidth() + (x - frame.x0)] != 255)
                    return true;
        }
    }
    return false;
}

// A layer's own mask over its box: one value a pixel; empty when it has none (none, switched
// off, unreadable) or no pixels.
std::vector<unsigned char> own_mask(PsdLayerData const& layer, PsdLayerMask const& mask,
                                    unsigned char const* file, std::size_t fileSize, int depth,
                                    PsdLayerStop const& stop)
{
    if (!mask.present || mask.disabled || !layer.HasPixels() || !file)
        return {};
    return read_psd_mask_values(file, fileSize, mask, depth, layer.x, layer.y,
                                std::int64_t(layer.x) + layer.width, std::int64_t(layer.y) + layer.height,
                                &stop);
}

class Composer
{
public:
    Composer(std::vector<PsdLayerRecord> const& records, std::vector<PsdLayerData> layers,
             unsigned char const* file, std::size_t fileSize, int depth, PsdComposeReport& report,
             DecodeStop const* stop)
        : mRecords(records)
        , mLayers(std::move(layers))
        , mpFile(file)
        , mFileSize(fileSize)
        , mDepth(depth)
        , mReport(report)
        , mStop(stop)
    {}

    std::vector<PsdLayerData> Run()
    {
        mReport.places.assign(mRecords.size(), PsdPlace());
        std::vector<Piece> pieces = Stack(psd_tree(mRecords));
        std::vector<PsdLayerData> out;
        for (Piece& piece : pieces) {
            if (!is_kept(piece))
                continue;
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
                std::vector<unsigned char> const mask =
                    nodes[i].group ? std::vector<unsigned char>()
                                   : own_mask(base.layer, mRecords[nodes[i].record].mask, mpFile, mFileSize,
                                              mDepth, mStop);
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

    // The group's own mask over the layers' frame, where it hides any of them: one value a pixel.
    // Empty when the group has no such mask (none, switched off, opaque over the layers).
    std::vector<unsigned char> MaskOver(std::size_t record, std::vector<PsdLayerData*> const& layers) const
    {
        PsdLayerMask const& mask = mRecords[record].mask;
        Box const frame = frame_of(layers);
        if (!mask.present || mask.disabled || frame.IsEmpty() || !mpFile)
            return {};
        std::vector<unsigned char> values = read_psd_mask_values(
            mpFile, mFileSize, mask, mDepth, frame.x0, frame.y0, frame.x1 + 1, frame.y1 + 1, &mStop);
        if (values.empty() || !mask_hides_any(values, frame, layers, mStop))
            return {};
        return values;
    }

    // A layer (its own mask applied unless asked not to), or a group folded into its layers
    // or merged into one (always merged when one layer is needed, as for clipping). A merged
    // group's layers that it does not draw stay above its layer.
    std::vector<Piece> Item(Node const& node, bool one, bool ownMask = true)
    {
        PsdLayerData& own = mLayers[node.record];
        if (!node.group) {
            if (ownMask)
                apply_mask(own, own_mask(own, mRecords[node.record].mask, mpFile, mFileSize, mDepth, mStop),
                           mStop);
            // Moved in: a list initialiser would copy the pixels.
            std::vector<Piece> one;
            one.push_back(Piece{std::move(own), {node.record}, true});
            return one;
        }
        std::vector<Piece> children = Stack(node.children);
        bool const passThrough = psd_blend_key(mRecords[node.record]) == "pass";
        std::vector<PsdLayerData*> const drawn = drawn_layers(children);
        bool const allNormal = std::all_of(drawn.begin(), drawn.end(), [](PsdLayerData const* layer) {
            return layer->mode == ColorMixMode::NORMAL;
        });
        // A pass-through group's children blend with what lies below; any other group's
        // blend among themselves only, which is the same for Normal children. A group's
        // opacity goes into each child when no two of them overlap; its mask goes into none.
        bool const modesFold = passThrough || (own.mode == ColorMixMode::NORMAL && allNormal);
        bool const opacityFolds = own.opacity >= 1.0f || !any_overlap(drawn, mStop);
        std::vector<unsigned char> const mask = MaskOver(node.record, drawn);
        bool const masked = !mask.empty();
        // A pass-through group whose blending children need what lies below it and cannot
        // take its opacity or its mask: no stack of layers shows it exactly. Its children
        // keep their modes at the group's opacity, which comes closest, or are merged when
        // one layer or the mask is needed.
        bool const approximate = passThrough && !allNormal && (one || masked || !opacityFolds);
        if (approximate)
            mReport.approximated.push_back(own.name);
        if (!one && !masked && modesFold && (opacityFolds || approximate)) {
            for (Piece& child : children) {
                child.layer.opacity *= own.opacity;
                child.layer.visible = child.layer.visible && own.visible;
            }
            mReport.places[node.record] = PsdPlace{PsdPlace::FOLDED, {}};
            return children;
        }
        PsdLayerData properties = own.Properties();
        if (passThrough)
            properties.mode = ColorMixMode::NORMAL;
        Piece merged{merge(drawn, std::move(properties), mStop), {node.record}};
        if (masked)
            apply_mask(merged.layer, mask, mStop);
        std::vector<Piece> kept;
        sort_merged(children, merged, kept);
        kept.insert(kept.begin(), std::move(merged));
        return kept;
    }

    std::vector<PsdLayerRecord> const& mRecords;
    std::vector<PsdLayerData> mLayers;
    unsigned char const* mpFile;
    std::size_t mFileSize;
    int mDepth;
    PsdComposeReport& mReport;
    PsdLayerStop const mStop;
    std::vector<CutLayer> mCut;
};

// What the Composer will go over, from the records alone: it follows the Composer's steps and
// takes the dearer way wherever the pixels decide (a mask that may hide nothing, a group's
// opacity that may fold, a clipping set that may be exact).
class Planner
{
public:
    explicit Planner(PsdStructure const& structure)
        : mRecords(structure.layers)
        , mHeader(structure.header)
    {
        mPlan.maskFrames.assign(mRecords.size(), PsdRect());
    }

    PsdComposePlan Run()
    {
        mPlan.work = Stack(psd_tree(mRecords)).work;
        return std::move(mPlan);
    }

private:
    // What a node or a level leaves: the frame of what it draws, the pixels of the pieces it
    // leaves (what mixing them costs), the work spent on it, and whether every piece is Normal.
    struct Cost
    {
        PsdRect drawn;
        double pieces = 0.0;
        double work = 0.0;
        bool normal = true;

        void Add(Cost const& other)
        {
            drawn.Union(other.drawn);
            pieces += other.pieces;
            work += other.work;
            normal = normal && other.normal;
        }
    };

    bool Shown(PsdLayerRecord const& record) const
    {
        return (record.flags & PSD_FLAG_HIDDEN) == 0 && record.opacity > 0;
    }

    bool Masked(PsdLayerRecord const& record) const { return record.mask.present && !record.mask.disabled; }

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
                // Checked for exactness over the clipped layers, or the base copied, mixed with
                // them, brought back to its alpha and masked, the rest cut to it.
                // What is clipped to a hidden base is not drawn.
                Cost set = Item(nodes[i], true);
                bool const baseShown = Shown(mRecords[nodes[i].record]);
                for (std::size_t k = i + 1; k < end; ++k) {
                    Cost clipped = Item(nodes[k], true);
                    if (!baseShown)
                        clipped.drawn = PsdRect();
                    set.Add(clipped);
                }
                set.work += 3.0 * set.pieces;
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
            cost.pieces = span.Area();
            // Its own mask is read and applied over its box.
            if (Masked(record) && !span.IsEmpty()) {
                mPlan.maskFrames[node.record] = span;
                cost.work += 2.0 * span.Area();
            }
            cost.drawn = Shown(record) ? span : PsdRect();
            cost.normal = key == "norm";
            return cost;
        }
        Cost const children = Stack(node.children);
        cost.work = children.work;
        // The mask is read over what the group draws and looked at where its layers cover.
        bool const masked = Masked(record) && !children.drawn.IsEmpty();
        if (masked) {
            mPlan.maskFrames[node.record] = children.drawn;
            cost.work += children.drawn.Area() + children.pieces;
        }
        bool const folds =
            !one && !masked && record.opacity == 255 && (key == "pass" || (key == "norm" && children.normal));
        if (folds) {
            cost.pieces = children.pieces;
            cost.normal = children.normal;
        } else {
            // Merged: its layers mixed into one picture over its frame, the mask applied to it.
            cost.work += children.pieces + (masked ? children.drawn.Area() : 0.0);
            cost.pieces = children.drawn.Area();
            cost.normal = key == "norm" || key == "pass";
        }
        cost.drawn = Shown(record) ? children.drawn : PsdRect();
        return cost;
    }

    std::vector<PsdLayerRecord> const& mRecords;
    PsdHeader const mHeader;
    PsdComposePlan mPlan;
};

} // namespace

std::vector<PsdLayerData> compose_psd_layers(std::vector<PsdLayerRecord> const& records,
                                             std::vector<PsdLayerData> layers, unsigned char const* file,
                                             std::size_t fileSize, int depth, PsdComposeReport* report,
                                             DecodeStop const* stop)
{
    if (layers.size() != records.size())
        return {};
    PsdComposeReport ignored;
    return Composer(records, std::move(layers), file, fileSize, depth, report ? *report : ignored, stop)
        .Run();
}

PsdComposePlan psd_compose_plan(PsdStructure const& structure)
{
    return Planner(structure).Run();
}
