// The PSD layer-record walker, mask reader and image resources: any bytes; every offset and length
// it reports lies inside them, and the resources kept cost no more than their section.
#include "vantu/files/psd_records.h"
#include "vantu/files/psd_resources.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    try {
        PsdStructure const structure = walk_psd_records(data, size);
        for (PsdLayerRecord const& record : structure.layers) {
            if (record.opacityOffset >= size || record.flagsOffset >= size || record.keyOffset + 4 > size ||
                record.key.size() != 4 || record.pascalName.size() > 255 || record.sectionType < 0 ||
                record.sectionType > 3 || record.mask.channelOffset + record.mask.channelLength > size)
                __builtin_trap();
            for (PsdChannel const& channel : record.channels)
                if (channel.offset < record.channelsBegin ||
                    channel.offset + channel.length > record.channelsEnd)
                    __builtin_trap();
            // A mask reads as one value a pixel of the area asked for, or not at all.
            std::int64_t const width = std::min(structure.header.width, 64);
            std::int64_t const height = std::min(structure.header.height, 64);
            std::size_t const values =
                read_psd_mask_values(data, size, record.mask, structure.header.depth, 0, 0, width, height)
                    .size();
            if (values != 0 && values != std::size_t(width * height))
                __builtin_trap();
        }
        if (structure.layerAndMaskOffset + 4 + structure.layerAndMaskLength > size ||
            structure.layerInfoLength > structure.layerAndMaskLength || structure.channelDataEnd > size ||
            !(structure.resolution >= 0.0))
            __builtin_trap();
        // Kept, the resources go back into a section of a save whole: each block as it was, and
        // the current layer where the file told it.
        std::size_t const begin = structure.resourcesOffset + 4;
        if (begin > structure.resourcesEnd || structure.resourcesEnd > size)
            __builtin_trap();
        unsigned lost = 0;
        PsdHeader const& header = structure.header;
        PsdResources const kept = keep_psd_resources(data, size, begin, structure.resourcesEnd, header.width,
                                                     header.height, header.colourMode, &lost);
        if (kept.blocks.size() > structure.resourcesEnd - begin + 1)
            __builtin_trap();
        std::string const section =
            psd_resource_section(std::string(), &kept, header.width, header.height, 0, kept.colourMode);
        if (section.size() != 4 + kept.blocks.size() + (kept.layerState ? 14 : 0))
            __builtin_trap();
        // Saved in the other mode, a profile is all that is left out.
        PsdResources const without = psd_resources_without_profile(kept);
        int const other = kept.colourMode == 1 ? 3 : 1;
        std::string const otherSection =
            psd_resource_section(std::string(), &kept, header.width, header.height, 0, other);
        if (otherSection.size() != 4 + (kept.profile ? without.blocks.size() : kept.blocks.size()) +
                                       (kept.layerState ? 14 : 0) ||
            without.profile || without.blocks.size() > kept.blocks.size())
            __builtin_trap();
    } catch (PsdFormatError const&) {}
    return 0;
}
