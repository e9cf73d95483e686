#include "vantu/files/psd_file_reader.h"

#include "common/qt/identity.h"
#include "vantu/files/artwork_format.h"
#include "vantu/files/psd_compose.h"
#include "vantu/files/psd_records.h"
#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"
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

void put32(unsigned char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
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
    out.pixels.assign(std::size_t(4) * out.width * out.height, 0);
    bool const alpha = image.matte();
    for (int row = 0; row < out.height; ++row) {
        MagickCore::PixelPacket const* src = image.getConstPixels(0, row, static_cast<size_t>(out.width), 1);
        if (!src)
            refuse(tr("Unable to read the layer pixels."));
        unsigned char* dst = out.pixels.data() + std::size_t(4) * out.width * row;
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

// The file without its layer records, none of which holds pixels, for the image library to
// read the merged picture: the coder's cost for records grows with the square of their number
// (thousands of empty groups took it half a minute).
QByteArray merged_picture_bytes(QByteArray const& bytes, PsdStructure const& structure)
{
    if (structure.layers.empty())
        return bytes;
    std::size_t const infoEnd = structure.layerAndMaskOffset + 8 + structure.layerInfoLength;
    std::size_t const sectionEnd = structure.layerAndMaskOffset + 4 + structure.layerAndMaskLength;
    // No layer information at all: the library refuses one that counts no layers.
    QByteArray out = bytes.left(static_cast<int>(structure.layerAndMaskOffset));
    out.append(8, '\0');
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    put32(data + structure.layerAndMaskOffset,
          static_cast<std::uint32_t>(std::size_t(4) + (sectionEnd - infoEnd)));
    out += bytes.mid(static_cast<int>(infoEnd));
    return out;
}

// A rectangle of pixels, its ends excluded.
struct Rect
{
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool IsEmpty() const { return x1 <= x0 || y1 <= y0; }
    double Area() const { return IsEmpty() ? 0.0 : double(x1 - x0) * double(y1 - y0); }
    void Union(Rect const& other)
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

// The pages of a canvas-sized layer image that writing the rectangle brings in, handed out
// one by one (sparse) or a huge page at a time; the buffer may start anywhere in a page.
struct WrittenPages
{
    double sparse = 0.0;
    double huge = 0.0;

    // Page by page only where that at least halves what the layer holds, as the artwork file's
    // open does: each small page is a fault of its own, dear on virtual machines (a picture
    // trimmed to its paint, nearly the whole layer, took more than twice as long to write that way).
    bool Sparse() const { return 2.0 * sparse <= huge; }
    double Bytes() const { return Sparse() ? sparse : huge; }
};

WrittenPages written_pages(Rect const& rect, std::int64_t canvasWidth, std::int64_t canvasHeight)
{
    if (rect.IsEmpty())
        return {};
    // The memory system's page sizes.
    constexpr double page = 4096.0;
    constexpr double hugePage = 2.0 * 1024.0 * 1024.0;
    double const whole = 4.0 * double(canvasWidth) * double(canvasHeight);
    double const rows = double(rect.y1 - rect.y0);
    double const segment = 4.0 * double(rect.x1 - rect.x0);
    // From the rectangle's first byte to its last.
    double const span = 4.0 * double(canvasWidth) * (rows - 1.0) + segment;
    auto pages = [whole](double bytes, double size) {
        return std::min(whole, (std::ceil(bytes / size) + 1.0) * size);
    };
    return {std::min(rows * pages(segment, page), pages(span, page)), pages(span, hugePage)};
}

// What the layer image holds once the rectangle is written.
double written_bytes(Rect const& rect, std::int64_t canvasWidth, std::int64_t canvasHeight)
{
    return written_pages(rect, canvasWidth, canvasHeight).Bytes();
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

ImportMemory import_memory(PsdStructure const& structure, std::size_t fileBytes)
{
    std::int64_t const width = structure.header.width;
    std::int64_t const height = structure.header.height;
    Rect const canvas{0, 0, width, height};
    ImportMemory memory;
    // Layers that hold pixels, each decoded on one thread at a time.
    int decodedLayers = 0;
    // What decoding a channel holds at most (its row over the canvas and its scratch); each
    // thread that decodes layers holds one.
    double largestDecoder = 0.0;
    // Per level of groups, bottom first: what each node's layers hold converted and written
    // into layer images at most, whether or not its groups are merged (a merged group holds
    // its frame instead of its children, and the children it does not draw), and its frame
    // on the canvas.
    struct Node
    {
        double converted = 0.0;
        double written = 0.0;
        Rect frame;
        bool drawn = true;
    };
    struct Level
    {
        Node all;
        Node undrawn;
    };
    auto add = [](Node& to, Node const& node) {
        to.converted += node.converted;
        to.written += node.written;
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
    double largestFrame = 0.0;
    double largestMask = 0.0;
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
                node.converted =
                    std::max(children.all.converted, 4.0 * node.frame.Area() + children.undrawn.converted);
                node.written = std::max(children.all.written,
                                        written_bytes(node.frame, width, height) + children.undrawn.written);
            }
        } else {
            ++memory.layers;
            if (record.HasArea()) {
                Rect const box{std::max<std::int64_t>(record.left, 0), std::max<std::int64_t>(record.top, 0),
                               std::min(record.right, width), std::min(record.bottom, height)};
                if (!box.IsEmpty()) {
                    node.frame = box;
                    node.converted = 4.0 * box.Area();
                    node.written = written_bytes(box, width, height);
                }
            }
        }
        largestFrame = std::max(largestFrame, node.frame.Area());
        // A mask is read over the frame of what it masks, one byte a pixel.
        if (record.mask.present && !record.mask.disabled)
            largestMask = std::max(largestMask, node.frame.Area());
        open.back().push_back(node);
    }
    Node total;
    for (std::vector<Node> const& level : open) {
        Level const part = sum(level);
        total.converted += part.all.converted;
        total.written += part.all.written;
    }
    double const file = static_cast<double>(fileBytes);
    // Without a layer: the file, the copy handed to the library and the
    // library's own, its picture and the layer converted from it.
    double const read = memory.layers > 0
                            ? 0.0
                            : 3.0 * file + (double(sizeof(MagickCore::PixelPacket)) + 4.0) * canvas.Area();
    // The layers as decoded (a channel in flight on each decoding thread), and a group or
    // clipping set being merged: its picture and one layer's in flight; the values of the mask
    // being applied, and its decoder.
    double const decoders =
        double(std::max(1, std::min(omp_get_max_threads(), decodedLayers))) * largestDecoder;
    double const compose =
        file + decoders + total.converted + 8.0 * largestFrame + largestMask + largestDecoder;
    auto const artwork = [&](int layerImages) {
        return static_cast<double>(memory_budget::artwork_bytes(width, height, 0, layerImages));
    };
    // The new artwork's buffers, the layer images as written and the largest converted layer
    // not yet handed over.
    double const apply = artwork(0) + total.written + 4.0 * largestFrame;
    memory.resident = std::max({read, compose, apply});
    memory.mapped = std::max({read, compose, artwork(std::max(1, memory.layers)) + total.converted});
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
void check_import_memory(PsdStructure const& structure, std::size_t fileBytes)
{
    ImportMemory const memory = import_memory(structure, fileBytes);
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

std::shared_ptr<PsdDocument> read_psd_file(QString const& path, DecodeProgress const& progress)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(tr("Unable to open the file '%1'.").arg(path));
    if (file.size() > MAX_FILE_BYTES)
        refuse(tr("The file is too large."));
    QByteArray const bytes = file.readAll();
    if (bytes.size() != file.size())
        refuse(tr("Unable to read the file '%1'.").arg(path));
    return read_psd_bytes(bytes, progress);
}

std::shared_ptr<PsdDocument> read_psd_bytes(QByteArray const& bytes, DecodeProgress const& progress)
{
    auto const* data = reinterpret_cast<unsigned char const*>(bytes.constData());
    auto const size = static_cast<std::size_t>(bytes.size());
    PsdStructure structure;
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
        check_import_memory(structure, size);
    } catch (PsdFormatError const& e) {
        refuse(tr("The file is not a valid PSD file (%1).").arg(QString::fromStdString(e.what())));
    }

    auto document = std::make_shared<PsdDocument>();
    document->width = structure.header.width;
    document->height = structure.header.height;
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
    std::vector<std::size_t> plain;       // the records that hold a layer's pixels
    for (std::size_t r = 0; r < byRecord.size(); ++r) {
        PsdLayerRecord const& record = structure.layers[r];
        std::string const key = psd_blend_key(record);
        PsdLayerData& layer = byRecord[r];
        layer.name = name_from_record(record);
        layer.mode = PsdFile::BlendKeyToColorMixMode(QString::fromLatin1(key.data(), int(key.size())));
        layer.opacity = static_cast<float>(record.opacity / 255.0);
        layer.visible = (record.flags & PSD_FLAG_HIDDEN) == 0;
        if (!record.IsGroupEnd() && !known_blend_key(key)) {
            document->unknownModes.push_back({layer.name, key, PsdPlace::NONE, {}});
            noteRecords.push_back(r);
        }
        // A group's own record or end marker holds no layer.
        if (record.sectionType == 0 && record.HasArea())
            plain.push_back(r);
    }
    // The layers are decoded side by side, each into its own pixels; a fault is reported as
    // the first damaged layer's, whatever the order they were decoded in.
    std::vector<std::exception_ptr> faults(plain.size());
    int const layerCount = int(plain.size());
    std::atomic<int> decoded{0};
    if (progress)
        progress(0, layerCount);
#pragma omp parallel for schedule(dynamic)
    for (std::ptrdiff_t k = 0; k < std::ptrdiff_t(plain.size()); ++k) {
        try {
            std::size_t const r = plain[std::size_t(k)];
            read_psd_layer_pixels(data, size, structure.header, structure.layers[r], byRecord[r]);
        } catch (...) {
            faults[std::size_t(k)] = std::current_exception();
        }
        if (progress)
            progress(++decoded, layerCount);
    }
    for (std::exception_ptr const& fault : faults) {
        if (!fault)
            continue;
        try {
            std::rethrow_exception(fault);
        } catch (PsdFormatError const& e) {
            refuse(tr("The file is not a valid PSD file (%1).").arg(QString::fromStdString(e.what())));
        }
    }
    PsdComposeReport report;
    try {
        document->layers = compose_psd_layers(structure.layers, std::move(byRecord), data, size,
                                              structure.header.depth, &report);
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
        layer->mName = data->name;
        layer->UpdateParameters();
        Image* image = layer->GetImage();
        int const w = std::min(data->width, image->GetWidth() - data->x);
        int const h = std::min(data->height, image->GetHeight() - data->y);
        if (w > 0 && h > 0 && !data->pixels.empty()) {
            // A layer holds the pages its pixels are written into.
            Rect const rect{data->x, data->y, data->x + w, data->y + h};
            WrittenPages const pages = written_pages(rect, image->GetWidth(), image->GetHeight());
            if (pages.Sparse())
                image->AdviseSparse();
            auto* pixels = reinterpret_cast<unsigned char*>(
                image->GetPixelsInBox(BoundingBox<int>{data->x, data->y, data->x + w - 1, data->y + h - 1}));
            for (int row = 0; row < h; ++row)
                std::memcpy(pixels +
                                std::size_t(4) * (std::size_t(data->y + row) * image->GetWidth() + data->x),
                            data->pixels.data() + std::size_t(4) * data->width * row, std::size_t(4) * w);
            image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
        }
        // Handed over: the decoded copy goes at once.
        PsdPixels().swap(data->pixels);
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
