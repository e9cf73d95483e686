#include "vantu/files/psd_resources.h"

#include "vantu/files/colour_profile.h"
#include "vantu/files/psd_records.h"
#include "vantu/files/source_loss.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

unsigned u16(unsigned char const* p)
{
    return (unsigned(p[0]) << 8) | p[1];
}

std::uint32_t u32(unsigned char const* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void put16(std::string& out, unsigned v)
{
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

constexpr unsigned LAYER_STATE = 0x0400;
// Each layer's group number, two bytes a layer: linked layers share one.
constexpr unsigned LAYER_LINKS = 0x0402;
constexpr unsigned ICC_PROFILE = 0x040F;

// What a save does with a resource.
enum class Use
{
    // Written back as the file held it.
    KEEP,
    // Written back while the canvas keeps its size: it stands at places on it, or tells its
    // size (EXIF and XMP say how many pixels the picture has).
    PLACED,
    // Written anew by the save, or left out: it describes what the save writes anew (the
    // resolution, the current layer, thumbnails, the writer) or channels and layer state the
    // save does not write.
    REBUILT,
    // Tied to the layers as the file stores them (their ids and links), which the save does not
    // keep: it cannot be written back.
    TIED,
};

struct UseRow
{
    unsigned first;
    unsigned last;
    Use use;
};

constexpr UseRow USE_ROWS[] = {
    {0x03E8, 0x03E8, Use::REBUILT}, // the channels, as older files list them
    {0x03ED, 0x03ED, Use::REBUILT}, // resolution
    {0x03EE, 0x03EF, Use::REBUILT}, // extra channels' names and display
    {0x03FF, 0x03FF, Use::REBUILT}, // the quick mask's channel
    {LAYER_STATE, LAYER_STATE, Use::REBUILT},
    {0x0401, 0x0401, Use::PLACED},  // the working path
    {0x0408, 0x0408, Use::PLACED},  // grid and guides
    {0x0409, 0x0409, Use::REBUILT}, // thumbnail
    {0x040C, 0x040C, Use::REBUILT}, // thumbnail
    {0x0415, 0x0415, Use::REBUILT}, // extra channels' names
    {0x041A, 0x041A, Use::PLACED},  // slices
    {0x041D, 0x041D, Use::REBUILT}, // extra channels' ids
    {0x0421, 0x0421, Use::REBUILT}, // the writer, and whether the merged picture is real
    {0x0422, 0x0424, Use::PLACED},  // EXIF (two forms) and XMP
    {0x0429, 0x0429, Use::TIED},    // layer comps
    {0x042B, 0x042B, Use::REBUILT}, // extra channels' colours
    {0x042D, 0x042D, Use::REBUILT}, // the layers selected
    {0x0430, 0x0430, Use::REBUILT}, // the groups enabled
    {0x0433, 0x0433, Use::TIED},    // timeline
    {0x0434, 0x0434, Use::REBUILT}, // the groups shown open in the layers list
    {0x0435, 0x0435, Use::REBUILT}, // extra channels' display
    {0x0438, 0x0438, Use::PLACED},  // counted points
    {0x07D0, 0x0BB5, Use::PLACED},  // saved paths
    {0x0BB8, 0x0BB8, Use::PLACED},  // the paths' origins
    {0x0FA0, 0x1387, Use::TIED},    // plug-in resources: animation frames among them
    {0x1B58, 0x1B59, Use::TIED},    // variables and their data sets
};

Use use_of(unsigned id)
{
    for (UseRow const& row : USE_ROWS)
        if (id >= row.first && id <= row.last)
            return row.use;
    return Use::KEEP;
}

// The block as the file holds it, padded to an even length.
void append_block(std::string& out, unsigned char const* data, PsdResourceBlock const& block)
{
    out.append(reinterpret_cast<char const*>(data) + block.begin,
               block.dataBegin + block.dataLength - block.begin);
    if (block.dataLength % 2 != 0)
        out.push_back('\0');
}

} // namespace

bool walk_psd_resources(unsigned char const* data, std::size_t size, std::size_t begin, std::size_t end,
                        std::function<void(PsdResourceBlock const&)> const& visit)
{
    if (end > size || begin > end)
        return false;
    // Signature, id, an empty name padded to two bytes and the data's length.
    constexpr std::size_t LEAST = 12;
    std::size_t at = begin;
    while (end - at >= LEAST) {
        PsdResourceBlock block;
        block.begin = at;
        block.id = u16(data + at + 4);
        // The name with its length byte, padded to an even size.
        std::size_t const name = (std::size_t(data[at + 6]) + 2) / 2 * 2;
        if (end - at < 6 + name + 4)
            return false;
        std::size_t const lengthAt = at + 6 + name;
        std::size_t const length = u32(data + lengthAt);
        block.dataBegin = lengthAt + 4;
        if (length > end - block.dataBegin)
            return false;
        block.dataLength = length;
        visit(block);
        std::size_t const dataEnd = block.dataBegin + length;
        // The data is padded to an even length; a last block may leave its padding out.
        at = dataEnd + std::min<std::size_t>(length % 2, end - dataEnd);
    }
    return true;
}

PsdResources keep_psd_resources(unsigned char const* data, std::size_t size, std::size_t begin,
                                std::size_t end, int width, int height, int colourMode, unsigned* lost,
                                std::string* profile)
{
    PsdResources kept;
    kept.width = width;
    kept.height = height;
    bool tied = false;
    bool const whole = walk_psd_resources(data, size, begin, end, [&](PsdResourceBlock const& block) {
        Use use = use_of(block.id);
        // Linked layers share a number; a file without links has them all 0.
        if (block.id == LAYER_LINKS &&
            std::any_of(data + block.dataBegin, data + block.dataBegin + block.dataLength,
                        [](unsigned char b) { return b != 0; }))
            use = Use::TIED;
        if (block.id == LAYER_STATE)
            kept.layerState = true;
        if (block.id == ICC_PROFILE && use == Use::KEEP) {
            // A save writes grey or RGB: a profile of another mode would describe neither.
            if ((colourMode != 1 && colourMode != 3) ||
                block.dataLength > std::size_t(MAX_COLOUR_PROFILE_BYTES)) {
                tied = true;
                return;
            }
            // The last one the file holds, where it stood.
            kept.profileAt = kept.blocks.size();
            if (profile)
                profile->assign(reinterpret_cast<char const*>(data) + block.dataBegin, block.dataLength);
            return;
        }
        if (use == Use::TIED)
            tied = true;
        if (use == Use::KEEP || use == Use::PLACED)
            append_block(kept.blocks, data, block);
    });
    if (tied || !whole)
        *lost |= SourceLoss::RESOURCES;
    return kept;
}

std::string psd_resource_section(std::string const& library, PsdResources const* kept, int width, int height,
                                 int currentLayer, int layerCount, std::string const& profile)
{
    std::vector<unsigned> keptIds;
    std::string keptBlocks;
    // The profile's block: signature, id, an empty name padded, its length and its data padded.
    std::string profileBlock;
    if (!profile.empty()) {
        profileBlock = "8BIM";
        put16(profileBlock, ICC_PROFILE);
        put16(profileBlock, 0);
        put32(profileBlock, static_cast<std::uint32_t>(profile.size()));
        profileBlock += profile;
        if (profile.size() % 2 != 0)
            profileBlock.push_back('\0');
        keptIds.push_back(ICC_PROFILE);
    }
    bool profilePlaced = false;
    bool const sameCanvas = kept && kept->width == width && kept->height == height;
    if (kept) {
        auto const* data = reinterpret_cast<unsigned char const*>(kept->blocks.data());
        walk_psd_resources(data, kept->blocks.size(), 0, kept->blocks.size(),
                           [&](PsdResourceBlock const& block) {
                               if (!profilePlaced && block.begin >= kept->profileAt) {
                                   keptBlocks += profileBlock;
                                   profilePlaced = true;
                               }
                               if (use_of(block.id) == Use::PLACED && !sameCanvas)
                                   return;
                               keptIds.push_back(block.id);
                               if (block.id != LAYER_LINKS) {
                                   append_block(keptBlocks, data, block);
                                   return;
                               }
                               // The layers are the save's own: none linked, one number each.
                               keptBlocks.append(reinterpret_cast<char const*>(data) + block.begin,
                                                 block.dataBegin - 4 - block.begin);
                               put32(keptBlocks, static_cast<std::uint32_t>(2 * std::max(layerCount, 0)));
                               keptBlocks.append(std::size_t(2 * std::max(layerCount, 0)), '\0');
                           });
    }
    if (!profilePlaced)
        keptBlocks += profileBlock;
    bool const layerState = kept && kept->layerState && currentLayer >= 0;
    std::string blocks;
    auto const* data = reinterpret_cast<unsigned char const*>(library.data());
    bool const whole =
        walk_psd_resources(data, library.size(), 0, library.size(), [&](PsdResourceBlock const& block) {
            if (std::find(keptIds.begin(), keptIds.end(), block.id) == keptIds.end() &&
                !(layerState && block.id == LAYER_STATE))
                append_block(blocks, data, block);
        });
    if (!whole)
        throw PsdFormatError("image resources");
    blocks += keptBlocks;
    if (layerState) {
        blocks += "8BIM";
        put16(blocks, LAYER_STATE);
        put16(blocks, 0); // an empty name, padded
        put32(blocks, 2);
        put16(blocks, static_cast<unsigned>(currentLayer));
    }
    std::string section;
    put32(section, static_cast<std::uint32_t>(blocks.size()));
    return section + blocks;
}
