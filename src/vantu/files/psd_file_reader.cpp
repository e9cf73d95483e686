#include "vantu/files/psd_file_reader.h"

#include "common/qt/identity.h"
#include "vantu/files/artwork_format.h"
#include "vantu/files/psd_compose.h"
#include "vantu/files/psd_records.h"
#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"
#include "vantu/image/pixel_memory.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/canvas.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QStringList>

#include <Magick++.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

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

std::string name_from_record(PsdLayerRecord const& record)
{
    if (record.hasUnicodeName)
        return record.unicodeName.toStdString();
    QByteArray const bytes = QByteArray::fromStdString(record.pascalName);
    QString const utf8 = QString::fromUtf8(bytes);
    // Older writers store the name in a one-byte code page.
    if (utf8.toUtf8() == bytes)
        return record.pascalName;
    return QString::fromLatin1(bytes).toStdString();
}

// The merged picture as the one layer, standing at (0, 0), named by its label.
void convert_merged_picture(Magick::Image& image, int canvasWidth, int canvasHeight, PsdLayerData& out)
{
    out.name = image.label();
    out.width =
        static_cast<int>(std::min<std::int64_t>(canvasWidth, static_cast<std::int64_t>(image.columns())));
    out.height =
        static_cast<int>(std::min<std::int64_t>(canvasHeight, static_cast<std::int64_t>(image.rows())));
    if (out.width <= 0 || out.height <= 0) {
        out.width = out.height = 0;
        return;
    }
    BoundingBox<int> const box{0, 0, out.width - 1, out.height - 1};
    out.image = make_psd_layer_image(canvasWidth, canvasHeight, box);
    auto* bytes = reinterpret_cast<unsigned char*>(out.image->GetPixelsInBox(box));
    bool const alpha = image.matte();
    for (int row = 0; row < out.height; ++row) {
        MagickCore::PixelPacket const* src = image.getConstPixels(0, row, static_cast<size_t>(out.width), 1);
        if (!src)
            refuse(tr("Unable to read the layer pixels."));
        unsigned char* dst = bytes + out.Offset(0, row);
        for (int i = 0; i < out.width; ++i, ++src, dst += 4) {
            int const a = alpha ? 255 - MagickCore::ScaleQuantumToChar(src->opacity) : 255;
            float const k = static_cast<float>(a) / 255.0f;
            auto premultiply = [&](MagickCore::Quantum q) {
                int const c = MagickCore::ScaleQuantumToChar(q);
                return static_cast<unsigned char>(
                    std::min(static_cast<int>(static_cast<float>(c) * k + 0.5f), a));
            };
            dst[0] = premultiply(src->red);
            dst[1] = premultiply(src->green);
            dst[2] = premultiply(src->blue);
            dst[3] = static_cast<unsigned char>(a);
        }
    }
}

// Whether the application has a mode for a blend key; a group's "pass" draws its children
// as their own modes say.
bool known_blend_key(std::string const& key)
{
    QString const text = QString::fromLatin1(key.data(), int(key.size()));
    return key == "pass" || key == "norm" || PsdFile::BlendKeyToColorMixMode(text) != ColorMixMode::NORMAL;
}

// Whether the record lists a channel twice with other data: the last entry of an id is read and
// written, the others are dropped (an entry the same as the last loses nothing). Costs at most
// the record's channel data once.
bool repeats_other_channels(PsdLayerRecord const& record, unsigned char const* data, std::size_t size)
{
    auto const& channels = record.channels;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        std::size_t last = c;
        for (std::size_t d = c + 1; d < channels.size(); ++d)
            if (channels[d].id == channels[c].id)
                last = d;
        if (last == c)
            continue;
        PsdChannel const& a = channels[c];
        PsdChannel const& b = channels[last];
        if (a.length != b.length || a.offset + a.length > size || b.offset + b.length > size ||
            std::memcmp(data + a.offset, data + b.offset, a.length) != 0)
            return true;
    }
    return false;
}

// What the layers made of the file cannot hold: everything the open merges, applies, cuts or
// draws otherwise, and what it leaves unread.
unsigned source_loss(PsdStructure const& structure, unsigned char const* data, std::size_t size)
{
    PsdHeader const& header = structure.header;
    unsigned lost = SourceLoss::NONE;
    if (header.depth > 8)
        lost |= SourceLoss::DEPTH;
    if (header.channels > (header.colourMode == 1 ? 1 : 3) + 1)
        lost |= SourceLoss::EXTRA_CHANNELS;
    for (PsdLayerRecord const& record : structure.layers) {
        lost |= record.blockLoss;
        // Drawn into the pixels where it can be, never written back.
        if (record.fillOpacity != 255 || record.blendingRangesChange)
            lost |= SourceLoss::BLENDING;
        if (repeats_other_channels(record, data, size))
            lost |= SourceLoss::EXTRA_CHANNELS;
        if (record.mask.present)
            lost |= SourceLoss::MASKS;
        if (record.IsGroupStart() || record.IsGroupEnd())
            lost |= SourceLoss::GROUPS;
        if (record.IsClipped())
            lost |= SourceLoss::CLIPPING;
        if (!record.IsGroupEnd() && !known_blend_key(psd_blend_key(record)))
            lost |= SourceLoss::BLEND_MODES;
        if (record.sectionType == 0 && record.HasArea() &&
            (record.left < 0 || record.top < 0 || record.right > header.width ||
             record.bottom > header.height))
            lost |= SourceLoss::OUTSIDE_CANVAS;
    }
    return lost;
}

// How deep the groups nest: the file lists a group's end record below its children.
int group_depth(std::vector<PsdLayerRecord> const& records)
{
    int depth = 0;
    int deepest = 0;
    for (PsdLayerRecord const& record : records) {
        if (record.IsGroupEnd())
            deepest = std::max(deepest, ++depth);
        else if (record.IsGroupStart() && depth > 0)
            --depth;
    }
    return deepest;
}

QString colour_mode_name(int mode)
{
    switch (mode) {
        case 0:
            return tr("bitmap");
        case 2:
            return tr("indexed");
        case 4:
            return tr("CMYK");
        case 7:
            return tr("multichannel");
        case 8:
            return tr("duotone");
        case 9:
            return tr("Lab");
        default:
            return tr("unknown (%1)").arg(mode);
    }
}

// A layer drawn as Normal as the note names it, with where it went.
QString mode_note_entry(PsdModeNote const& note)
{
    QString const entry = QStringLiteral("'%1' (%2)")
                              .arg(QString::fromStdString(note.name),
                                   QString::fromLatin1(note.key.data(), int(note.key.size())).trimmed());
    switch (note.place) {
        case PsdPlace::OWN:
            return tr("%1, a layer of its own").arg(entry);
        case PsdPlace::MERGED:
            return tr("%1, merged into '%2'").arg(entry, QString::fromStdString(note.mergedInto));
        case PsdPlace::FOLDED:
            return tr("%1, a group whose layers stand apart").arg(entry);
        default:
            return tr("%1, which holds no pixels").arg(entry);
    }
}

// Largest file the reader takes in.
constexpr qint64 MAX_FILE_BYTES = qint64(1) << 31;

// The file as the image library is to read it for its merged picture, when no record holds a
// layer's pixels: the file with a layer section of its own. A negative layer count is the one
// sign that the picture's first extra channel is its transparency, and the library takes it from
// the layer information alone: that count goes with one empty record listing the colour channels
// (the library refuses a record without them, and a count of none). The file's records never go:
// where the file says it holds no merged picture, the library walks them (thousands of empty
// groups took half a minute, their cost growing with the square of their number) and refuses
// group records that carry boxes and channels. Otherwise the section is empty: the blocks after
// the layer information may hold layer information of their own (16-bit files keep it there).
QByteArray merged_picture_bytes(QByteArray const& bytes, PsdStructure const& structure)
{
    std::size_t const section = structure.layerAndMaskOffset;
    auto const* data = reinterpret_cast<unsigned char const*>(bytes.constData());
    bool const negativeCount = structure.layerInfoLength >= 2 && (data[section + 8] & 0x80) != 0;
    auto put16 = [](QByteArray& to, unsigned v) { to.append(char(v >> 8)).append(char(v)); };
    auto put32 = [&put16](QByteArray& to, std::uint32_t v) { put16(to, v >> 16), put16(to, v & 0xffffu); };
    QByteArray layers;
    if (negativeCount) {
        std::vector<int> const ids =
            structure.header.colourMode == 1 ? std::vector<int>{-1, 0} : std::vector<int>{-1, 0, 1, 2};
        QByteArray info;
        put16(info, unsigned(-1) & 0xffffu);
        info.append(16, '\0'); // an empty box
        put16(info, unsigned(ids.size()));
        for (int id : ids) {
            put16(info, unsigned(id) & 0xffffu);
            put32(info, 2); // its compression word alone: raw, no rows
        }
        info += "8BIMnorm";
        info.append(char(255)).append(3, '\0');
        put32(info, 12);       // the extra data: no mask, no blending ranges,
        info.append(12, '\0'); // an empty name padded to four bytes
        info.append(int(2 * ids.size()), '\0');
        put32(layers, std::uint32_t(info.size()));
        layers += info;
        put32(layers, 0); // no global mask
    }
    QByteArray out = bytes.left(static_cast<int>(section));
    put32(out, std::uint32_t(layers.size()));
    out += layers;
    out += bytes.mid(static_cast<int>(section + 4 + structure.layerAndMaskLength));
    return out;
}

// What the layer image holds once the rectangle is written.
double written_bytes(PsdRect const& rect, std::int64_t canvasWidth, std::int64_t canvasHeight)
{
    return psd_written_pages(rect.x0, rect.y0, rect.x1, rect.y1, canvasWidth, canvasHeight).Bytes();
}

// What an import holds at its peak, from the records alone: resident bytes, to weigh against
// the memory the machine can give, and mapped bytes (where each layer image counts at the
// canvas's size, touched or not), to weigh against an address-space limit.
struct ImportMemory
{
    double resident = 0.0;
    double mapped = 0.0;
    // Layers and groups, for the message.
    int layers = 0;
    int groups = 0;
};

ImportMemory import_memory(PsdStructure const& structure, std::size_t fileBytes, PsdComposePlan const& plan)
{
    std::int64_t const width = structure.header.width;
    std::int64_t const height = structure.header.height;
    PsdRect const canvas{0, 0, width, height};
    ImportMemory memory;
    // Layers that hold pixels, each decoded on one thread at a time.
    int decodedLayers = 0;
    // What decoding a channel holds at most (its row over the canvas and its scratch); each
    // thread that decodes layers holds one for each channel of a layer.
    double largestDecoder = 0.0;
    // Per level of groups, bottom first: what each node's layers hold at most, whether or not
    // its groups are merged (a merged group holds its frame instead of its children, and the
    // children it does not draw): the pages written into their images, each of the canvas's
    // size, and how many images; and its frame on the canvas.
    struct Node
    {
        double written = 0.0;
        double images = 0.0;
        PsdRect frame;
        bool drawn = true;
    };
    struct Level
    {
        Node all;
        Node undrawn;
    };
    auto add = [](Node& to, Node const& node) {
        to.written += node.written;
        to.images += node.images;
        to.frame.Union(node.frame);
    };
    auto sum = [&add](std::vector<Node> const& nodes) {
        Level total;
        for (Node const& node : nodes) {
            add(total.all, node);
            if (!node.drawn)
                add(total.undrawn, node);
        }
        return total;
    };
    std::vector<std::vector<Node>> open(1);
    // What the picture of the largest group or clipping set being merged is written into.
    double largestFrame = 0.0;
    // The masks' values, one byte a pixel, each read once before the layers are decoded and
    // held until it is applied.
    double masks = 0.0;
    for (PsdRect const& frame : plan.maskFrames)
        masks += frame.Area();
    for (PsdLayerRecord const& record : structure.layers) {
        if (record.HasArea()) {
            std::int64_t const columns =
                std::min(record.right, width) - std::max<std::int64_t>(record.left, 0);
            largestDecoder =
                std::max(largestDecoder, psd_channel_decode_bytes(std::max<std::int64_t>(columns, 0),
                                                                  structure.header.depth));
            ++decodedLayers;
        }
        if (record.IsGroupEnd()) {
            open.emplace_back();
            continue;
        }
        Node node;
        node.drawn = (record.flags & PSD_FLAG_HIDDEN) == 0 && record.opacity > 0;
        if (record.IsGroupStart()) {
            ++memory.groups;
            if (open.size() > 1) {
                Level const children = sum(open.back());
                open.pop_back();
                node.frame = children.all.frame;
                node.written = std::max(children.all.written,
                                        written_bytes(node.frame, width, height) + children.undrawn.written);
                node.images = std::max(children.all.images, 1.0 + children.undrawn.images);
            }
        } else {
            ++memory.layers;
            if (record.HasArea()) {
                PsdRect const box{std::max<std::int64_t>(record.left, 0),
                                  std::max<std::int64_t>(record.top, 0), std::min(record.right, width),
                                  std::min(record.bottom, height)};
                if (!box.IsEmpty()) {
                    node.frame = box;
                    node.written = written_bytes(box, width, height);
                    node.images = 1.0;
                }
            }
        }
        largestFrame = std::max(largestFrame, written_bytes(node.frame, width, height));
        open.back().push_back(node);
    }
    Node total;
    for (std::vector<Node> const& level : open) {
        Level const part = sum(level);
        total.written += part.all.written;
        total.images += part.all.images;
    }
    double const file = static_cast<double>(fileBytes);
    double const canvasBytes = 4.0 * canvas.Area();
    // Without a layer: the file, the copy handed to the library and the
    // library's own, its picture and the layer converted from it.
    double const read = memory.layers > 0
                            ? 0.0
                            : 3.0 * file + (double(sizeof(MagickCore::PixelPacket)) + 4.0) * canvas.Area();
    // The layer the merged picture became.
    double const merged = memory.layers > 0 ? 0.0 : canvasBytes;
    // The layers as decoded, into images of the canvas's size that the layers take over (the
    // channels of a layer in flight on each decoding thread), the masks' values, and a group or
    // clipping set being merged: the image its picture is written into.
    double const decoders = double(std::max(1, std::min(omp_get_max_threads(), decodedLayers))) *
                            PSD_CHANNELS_DECODED_TOGETHER * largestDecoder;
    double const compose = file + decoders + total.written + largestFrame + masks;
    auto const artwork = [&](double layerImages) {
        return static_cast<double>(
            memory_budget::artwork_bytes(width, height, 0, static_cast<std::int64_t>(layerImages)));
    };
    // The new artwork's buffers and the layer images as written, now the layers'.
    double const apply = artwork(0) + total.written + merged;
    memory.resident = std::max({read, compose, apply});
    // Mapped: every image at the canvas's size; at the apply, each layer's own image too until
    // it is handed the decoded one (and a layer without pixels keeps its own).
    double const composeMapped = file + decoders + (total.images + 1.0) * canvasBytes + masks;
    memory.mapped =
        std::max({read, composeMapped, artwork(std::max(1.0, double(memory.layers + memory.groups)) + 1.0)});
    return memory;
}

QString megabytes(double bytes)
{
    return QString::number(static_cast<qint64>(std::ceil(bytes / double(1 << 20))));
}

// "1 layer", "40 layers in 20 groups".
QString layer_count_text(int layers, int groups)
{
    QString const text = layers == 1 ? tr("1 layer") : tr("%1 layers").arg(layers);
    if (groups == 0)
        return text;
    return groups == 1 ? tr("%1 in 1 group").arg(text) : tr("%1 in %2 groups").arg(text).arg(groups);
}

// Refuses, before any picture is decoded, a file whose import would not fit.
void check_import_memory(PsdStructure const& structure, std::size_t fileBytes, PsdComposePlan const& plan)
{
    ImportMemory const memory = import_memory(structure, fileBytes, plan);
    auto check = [&](double needed, std::int64_t available, char const* text) {
        if (needed > static_cast<double>(available))
            refuse(tr(text)
                       .arg(layer_count_text(memory.layers, memory.groups))
                       .arg(structure.header.width)
                       .arg(structure.header.height)
                       .arg(megabytes(needed), megabytes(static_cast<double>(available))));
    };
    check(memory.resident, memory_budget::available_bytes(),
          QT_TRANSLATE_NOOP("PsdFile", "The file is too large for the memory available: %1 on %2 × %3 pixels "
                                       "need %4 MB to open, %5 MB are available."));
    check(memory.mapped, memory_budget::address_space_bytes(),
          QT_TRANSLATE_NOOP("PsdFile",
                            "The file is too large for the address space this process may use: %1 on "
                            "%2 × %3 pixels need %4 MB of it to open, %5 MB are left."));
}

// Refuses, before anything is inflated, a file whose deflated channels or masks reach far past
// the canvas: only inflating passes over their rows, and a megabyte of file can stand for a
// gigabyte of rows above the canvas, seconds of work for nothing that shows.
void check_inflation(unsigned char const* data, std::size_t size, PsdStructure const& structure,
                     PsdComposePlan const& plan)
{
    PsdInflation const inflation = psd_inflation(data, size, structure, plan.maskFrames);
    double const allowed = PSD_PASSED_INFLATION_ALLOWED;
    if (inflation.passed > allowed)
        refuse(tr("The layers or masks of the file reach far past its %1 × %2 pixels: reading the part that "
                  "shows would mean unpacking %3 MB of compressed rows that do not show, more than the %4 MB "
                  "allowed for it.")
                   .arg(structure.header.width)
                   .arg(structure.header.height)
                   .arg(megabytes(inflation.passed), megabytes(allowed)));
}

// Refuses, before anything is decoded, a file whose groups and masks would go over its frames
// again and again: each nested mask and merge goes over what its layers cover anew, however
// little they hold.
void check_compose_work(PsdComposePlan const& plan, PsdStructure const& structure)
{
    double const allowed =
        PSD_COMPOSE_WORK_ALLOWED + PSD_COMPOSE_WORK_PER_DECODED * (structure.header.depth / 8) * plan.decoded;
    if (plan.work > allowed) {
        auto const millions = [](double steps) {
            return QString::number(static_cast<qint64>(std::ceil(steps / 1e6)));
        };
        refuse(
            tr("The layer groups and masks of the file would take too long to put together: on its %1 × %2 "
               "pixels they would take %3 million pixel steps, more than the %4 million allowed where its "
               "layers cover %5 pixels.")
                .arg(structure.header.width)
                .arg(structure.header.height)
                .arg(millions(plan.work), millions(allowed))
                .arg(static_cast<qint64>(plan.decoded)));
    }
}

// A file without layers (or with only groups): the image library reads the merged picture,
// which becomes the one layer. The library's own words never reach the user alone.
void read_merged_picture(QByteArray const& bytes, PsdStructure const& structure, PsdDocument& document)
{
    initialize_magick();
    try {
        std::vector<Magick::Image> images;
        Magick::ReadOptions options;
        options.quiet(true);
        std::strncpy(options.imageInfo()->magick, "PSD", MaxTextExtent - 1);
        // The first image alone: the library's read of the merged picture only, which takes the
        // layer count's sign and leaves the records unread.
        options.imageInfo()->scene = 0;
        options.imageInfo()->number_scenes = 1;
        {
            QByteArray library = merged_picture_bytes(bytes, structure);
            Magick::Blob const blob(library.constData(), static_cast<size_t>(library.size()));
            library = QByteArray();
            Magick::readImages(&images, blob, options);
        }
        if (images.empty())
            refuse(tr("The file holds no picture."));
        convert_merged_picture(images.front(), document.width, document.height,
                               document.layers.emplace_back());
    } catch (Magick::Exception const& e) {
        refuse(tr("The image library could not read the file's picture: %1")
                   .arg(QString::fromStdString(magick_message(e))));
    }
}

} // namespace

std::function<void()> g_psd_compose_hook;

QString psd_open_notes(PsdDocument const& document)
{
    // A box the user can read: the first few names and how many more; entries that say more
    // than a name are kept apart by semicolons.
    auto listJoinedBy = [](QString const& separator) {
        return [separator](std::size_t count, auto&& entry) {
            constexpr std::size_t NAMED = 10;
            QStringList names;
            for (std::size_t i = 0; i < std::min(count, NAMED); ++i)
                names << entry(i);
            if (count > NAMED)
                names << tr("and %1 more").arg(count - NAMED);
            return names.join(separator);
        };
    };
    auto list = listJoinedBy(QStringLiteral(", "));
    auto longList = listJoinedBy(QStringLiteral("; "));
    auto quoted = [](std::vector<std::string> const& names) {
        return
            [&names](std::size_t i) { return QStringLiteral("'%1'").arg(QString::fromStdString(names[i])); };
    };
    QStringList notes;
    if (!document.unknownModes.empty())
        notes << tr("These layers use blend modes that %1 does not have and are drawn as Normal: %2.")
                     .arg(get_application_title(), longList(document.unknownModes.size(), [&](std::size_t i) {
                              return mode_note_entry(document.unknownModes[i]);
                          }));
    if (!document.approximatedGroups.empty())
        notes << tr("These groups pass their layers' blend modes through at an opacity below 100 % or "
                    "under a mask, which %1 can only approximate: %2.")
                     .arg(get_application_title(),
                          list(document.approximatedGroups.size(), quoted(document.approximatedGroups)));
    if (!document.cutLayers.empty())
        notes << tr("%1 has no clipping: these layers were clipped to the layer below them and lost their "
                    "pixels outside it: %2.")
                     .arg(get_application_title(),
                          list(document.cutLayers.size(), quoted(document.cutLayers)));
    return notes.join(QStringLiteral("\n\n"));
}

bool ping_psd_file(QString const& path, unsigned size[2])
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(tr("Unable to open the file '%1'.").arg(path));
    QByteArray const head = file.read(26);
    try {
        PsdHeader const header = read_psd_header(reinterpret_cast<unsigned char const*>(head.constData()),
                                                 static_cast<std::size_t>(head.size()));
        size[0] = static_cast<unsigned>(header.width);
        size[1] = static_cast<unsigned>(header.height);
    } catch (PsdFormatError const& e) {
        refuse(tr("The file is not a valid PSD file (%1).").arg(QString::fromStdString(e.what())));
    }
    return true;
}

std::shared_ptr<PsdDocument> read_psd_file(QString const& path, DecodeProgress const& progress,
                                           DecodeStop const* stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(tr("Unable to open the file '%1'.").arg(path));
    qint64 const size = file.size();
    if (size > MAX_FILE_BYTES || size > std::numeric_limits<int>::max())
        refuse(tr("The file is too large."));
    // Read in one piece into memory whose pages come a huge page at a time: a page at a time,
    // the faults of a 100 MB file took as long as decoding its layers.
    pixel_memory::Block const block = pixel_memory::allocate_block(static_cast<std::size_t>(size));
    pixel_memory::advise_dense(block.get(), static_cast<std::size_t>(size), 0,
                               static_cast<std::size_t>(size));
    qint64 got = 0;
    while (got < size) {
        qint64 const n = file.read(reinterpret_cast<char*>(block.get()) + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got != size)
        refuse(tr("Unable to read the file '%1'.").arg(path));
    return read_psd_bytes(
        QByteArray::fromRawData(reinterpret_cast<char const*>(block.get()), static_cast<int>(size)), progress,
        stop);
}

std::shared_ptr<PsdDocument> read_psd_bytes(QByteArray const& bytes, DecodeProgress const& progress,
                                            DecodeStop const* stop)
{
    auto const* data = reinterpret_cast<unsigned char const*>(bytes.constData());
    auto const size = static_cast<std::size_t>(bytes.size());
    PsdStructure structure;
    PsdComposePlan plan;
    try {
        PsdHeader const header = read_psd_header(data, size);
        if (header.colourMode != 1 && header.colourMode != 3)
            refuse(tr("PSD files in the %1 colour mode are not supported. Only RGB and greyscale files can "
                      "be opened.")
                       .arg(colour_mode_name(header.colourMode)));
        if (header.depth != 8 && header.depth != 16)
            refuse(tr("Only 8-bit and 16-bit images are supported. The selected image is %1-bit.")
                       .arg(header.depth));
        if (!artwork_format::image_size_allowed(header.width, header.height))
            refuse(tr("The picture is too large (%1 × %2 pixels).").arg(header.width).arg(header.height));
        structure = walk_psd_records(data, size);
        if (group_depth(structure.layers) > PSD_MAX_GROUP_DEPTH)
            refuse(tr("The layer groups are nested more than %1 deep.").arg(PSD_MAX_GROUP_DEPTH));
        plan = psd_compose_plan(structure, data, size);
        check_compose_work(plan, structure);
        check_import_memory(structure, size, plan);
        check_inflation(data, size, structure, plan);
    } catch (PsdFormatError const& e) {
        refuse(tr("The file is not a valid PSD file (%1).").arg(QString::fromStdString(e.what())));
    }

    auto document = std::make_shared<PsdDocument>();
    document->width = structure.header.width;
    document->height = structure.header.height;
    document->lost = source_loss(structure, data, size);
    PsdHeader const& header = structure.header;
    std::string profile;
    document->resources = std::make_shared<PsdResources const>(
        keep_psd_resources(data, size, structure.resourcesOffset + 4, structure.resourcesEnd, header.width,
                           header.height, header.colourMode, &document->lost, &profile));
    document->colour = ArtworkColour::OfFile(QByteArray::fromStdString(profile),
                                             static_cast<ColourMode::Enum>(header.colourMode),
                                             header.colourMode == ColourMode::GREY);
    // Whole dots per inch, as the artwork is made and as the export writes it.
    double const dpi = std::round(structure.resolution);
    if (dpi >= 1.0 && dpi <= 4000.0)
        document->resolution = static_cast<float>(dpi);
    // A blank layer is stored with an empty box: a file of such layers is a stack of empty layers,
    // not the merged picture.
    bool const anyLayer = std::any_of(structure.layers.begin(), structure.layers.end(),
                                      [](PsdLayerRecord const& record) { return record.sectionType == 0; });
    if (!anyLayer) {
        read_merged_picture(bytes, structure, *document);
        return document;
    }
    // Every record's own layer, groups' records included, for the composer.
    std::vector<PsdLayerData> byRecord(structure.layers.size());
    std::vector<std::size_t> noteRecords; // the record of each unknown mode's note
    // What is decoded side by side: the masks first (the layers' own and the groups'), each read
    // once over the part the composing applies, so that damage in them ends the open before the
    // layers are decoded, not after they are composed; then the records that hold a layer's
    // pixels, in the file's order.
    struct Part
    {
        std::size_t record;
        bool mask;
    };
    std::vector<Part> parts;
    std::vector<Part> layerParts;
    for (std::size_t r = 0; r < byRecord.size(); ++r) {
        PsdLayerRecord const& record = structure.layers[r];
        std::string const key = psd_blend_key(record);
        PsdLayerData& layer = byRecord[r];
        layer.name = name_from_record(record);
        layer.mode = PsdFile::BlendKeyToColorMixMode(QString::fromLatin1(key.data(), int(key.size())));
        layer.opacity = static_cast<float>(record.opacity / 255.0);
        layer.visible = (record.flags & PSD_FLAG_HIDDEN) == 0;
        layer.lockFlags = record.lockFlags;
        layer.transparencyLocked = (record.flags & PSD_FLAG_TRANSPARENCY_LOCKED) != 0;
        if (!record.IsGroupEnd() && !known_blend_key(key)) {
            document->unknownModes.push_back({layer.name, key, PsdPlace::NONE, {}});
            noteRecords.push_back(r);
        }
        // A group's own record or end marker holds no layer.
        if (record.sectionType == 0 && record.HasArea())
            layerParts.push_back({r, false});
        if (!plan.maskFrames[r].IsEmpty())
            parts.push_back({r, true});
    }
    int const layerCount = int(layerParts.size());
    parts.insert(parts.end(), layerParts.begin(), layerParts.end());
    try {
        for (Part const& part : layerParts)
            check_psd_layer_channels(data, size, structure.header, structure.layers[part.record]);
    } catch (PsdFormatError const& e) {
        refuse(tr("The file is not a valid PSD file (%1).").arg(QString::fromStdString(e.what())));
    }
    // The parts are decoded side by side, each layer into its own pixels. Once a part fails the
    // others stop; the fault reported is that of the record first in the file of those found.
    std::vector<PsdMaskValues> masks(byRecord.size());
    std::vector<std::exception_ptr> faults(parts.size());
    std::atomic<std::size_t> anyFault{PsdLayerStop::NO_FAULT};
    std::atomic<int> decoded{0};
    if (progress)
        progress(0, layerCount);
    PsdLayerStop const partStop(stop, &anyFault);
#pragma omp parallel for schedule(dynamic)
    for (std::ptrdiff_t k = 0; k < std::ptrdiff_t(parts.size()); ++k) {
        try {
            partStop.ThrowIfStopped();
            std::size_t const r = parts[std::size_t(k)].record;
            PsdLayerRecord const& record = structure.layers[r];
            if (parts[std::size_t(k)].mask) {
                PsdRect const& frame = plan.maskFrames[r];
                masks[r].values = read_psd_mask_values(data, size, record.mask, structure.header.depth,
                                                       frame.x0, frame.y0, frame.x1, frame.y1, &partStop);
                masks[r].over = frame;
                continue;
            }
            read_psd_layer_pixels(data, size, structure.header, record, byRecord[r], partStop);
            // Only layers decoded whole count: a stopped read's bar does not run on to its end.
            if (progress)
                progress(++decoded, layerCount);
        } catch (DecodeCancelled const&) {
            // Stopped: the user's stop or another part's fault answers the open.
        } catch (...) {
            faults[std::size_t(k)] = std::current_exception();
            anyFault.store(std::size_t(k));
        }
    }
    throw_if_stopped(stop);
    if (anyFault.load() != PsdLayerStop::NO_FAULT) {
        std::size_t first = PsdLayerStop::NO_FAULT;
        for (std::size_t k = 0; k < parts.size(); ++k)
            if (faults[k] && (first == PsdLayerStop::NO_FAULT || parts[k].record < parts[first].record))
                first = k;
        try {
            std::rethrow_exception(faults[first]);
        } catch (PsdFormatError const& e) {
            refuse(tr("The file is not a valid PSD file (%1).").arg(QString::fromStdString(e.what())));
        }
    }
    if (g_psd_compose_hook)
        g_psd_compose_hook();
    PsdComposeReport report;
    try {
        document->layers = compose_psd_layers(structure.layers, std::move(byRecord), std::move(masks), data,
                                              size, structure.header.depth, &report, stop);
    } catch (PsdFormatError const& e) {
        refuse(tr("The file is not a valid PSD file (%1).").arg(QString::fromStdString(e.what())));
    }
    document->approximatedGroups = std::move(report.approximated);
    document->cutLayers = std::move(report.cut);
    for (std::size_t k = 0; k < noteRecords.size(); ++k) {
        PsdPlace const& place = report.places[noteRecords[k]];
        document->unknownModes[k].place = place.kind;
        document->unknownModes[k].mergedInto = place.into;
    }
    return document;
}

bool apply_psd_document(PainterQtInterface* painter, PsdDocument& document)
{
    LayerManager* layers = painter->GetLayerManager();
    if (document.resolution > 0.0f)
        painter->GetCanvas()->mResolution = document.resolution;
    // The layers are made and filled apart, the file's top layer first, and put in at once:
    // the stack is composited once at the end, not twice a layer.
    std::vector<std::unique_ptr<Layer>> created;
    created.reserve(document.layers.size());
    for (auto data = document.layers.rbegin(); data != document.layers.rend(); ++data) {
        std::unique_ptr<LayerBitmap> layer = layers->MakeBitmapLayer(ColorAuc{0, 0, 0, 0});
        if (!layer)
            return false;
        layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(data->mode);
        layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(data->opacity);
        layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(data->visible);
        // A layer the file leaves unnamed (the merged picture read as the one layer) keeps the
        // name a new layer gets.
        if (!data->name.empty())
            layer->mName = data->name;
        layer->mPsdLockFlags = data->lockFlags;
        layer->mPsdTransparencyLocked = data->transparencyLocked;
        layer->UpdateParameters();
        Image* image = layer->GetImage();
        if (data->HasPixels()) {
            if (data->image->GetWidth() == image->GetWidth() &&
                data->image->GetHeight() == image->GetHeight()) {
                // The decoded pixels become the layer's as they are; its own untouched buffer
                // goes at once.
                image->SwapPixels(*data->image);
            } else {
                // Another canvas (an import into the current artwork): the part that fits.
                int const w = std::min(data->width, image->GetWidth() - data->x);
                int const h = std::min(data->height, image->GetHeight() - data->y);
                if (w > 0 && h > 0) {
                    BoundingBox<int> const box{data->x, data->y, data->x + w - 1, data->y + h - 1};
                    if (psd_written_pages(box.x0, box.y0, box.x1 + 1, box.y1 + 1, image->GetWidth(),
                                          image->GetHeight())
                            .Sparse())
                        image->AdviseSparse();
                    Image::Pixel* to = image->GetPixelsInBox(box);
                    Image::Pixel const* from = data->image->GetPixels();
                    for (int y = box.y0; y <= box.y1; ++y)
                        std::memcpy(to + std::size_t(y) * std::size_t(image->GetWidth()) +
                                        std::size_t(box.x0),
                                    from + std::size_t(y) * std::size_t(data->image->GetWidth()) +
                                        std::size_t(box.x0),
                                    std::size_t(4) * std::size_t(w));
                }
            }
            image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
        }
        data->image.reset();
        created.push_back(std::move(layer));
    }
    int const before = layers->GetLayerCount();
    // The file's top layer is current, as after adding each on top.
    layers->AddLayersAtBottom(std::move(created), 0);
    // The layers that were there go below the file's, in their order.
    for (int i = 0; i < before; ++i)
        layers->MoveLayer(0, layers->GetLayerCount());
    layers->RecompositeCurrentLayer();
    return true;
}

QPixmap read_psd_preview(QString const& path)
{
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_FILE_BYTES)
            return QPixmap();
        QByteArray const bytes = file.readAll();
        PsdHeader const header = read_psd_header(reinterpret_cast<unsigned char const*>(bytes.constData()),
                                                 std::size_t(bytes.size()));
        if (header.depth != 8 || !artwork_format::image_size_allowed(header.width, header.height))
            return QPixmap();
        initialize_magick();
        Magick::Image image;
        image.quiet(true);
        image.magick("PSD");
        image.read(Magick::Blob(bytes.constData(), bytes.size()));
        QImage picture(static_cast<int>(image.columns()), static_cast<int>(image.rows()),
                       QImage::Format_ARGB32);
        if (picture.isNull())
            return QPixmap();
        for (int y = 0; y < picture.height(); ++y) {
            MagickCore::PixelPacket const* p = image.getConstPixels(0, y, image.columns(), 1);
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x, ++p)
                line[x] =
                    qRgba(MagickCore::ScaleQuantumToChar(p->red), MagickCore::ScaleQuantumToChar(p->green),
                          MagickCore::ScaleQuantumToChar(p->blue),
                          image.matte() ? 255 - MagickCore::ScaleQuantumToChar(p->opacity) : 255);
        }
        return QPixmap::fromImage(picture);
    } catch (std::exception const&) {
        return QPixmap();
    }
}
