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
        std::string profile;
        PsdResources const kept = keep_psd_resources(data, size, begin, structure.resourcesEnd, header.width,
                                                     header.height, header.colourMode, &lost, &profile);
        if (kept.blocks.size() + profile.size() > structure.resourcesEnd - begin + 1 ||
            (kept.profileAt != PsdResources::NO_PROFILE && kept.profileAt > kept.blocks.size()))
            __builtin_trap();
        // The layers' group resource is made anew, here for no layers.
        std::size_t groups = 0;
        auto const* keptData = reinterpret_cast<unsigned char const*>(kept.blocks.data());
        walk_psd_resources(keptData, kept.blocks.size(), 0, kept.blocks.size(),
                           [&](PsdResourceBlock const& b) {
                               if (b.id == 0x0402)
                                   groups += (b.dataLength + 1) / 2 * 2;
                           });
        std::string const section =
            psd_resource_section(std::string(), &kept, header.width, header.height, 0, 0, std::string());
        if (section.size() != 4 + kept.blocks.size() - groups + (kept.layerState ? 14 : 0))
            __builtin_trap();
        // With the profile written back, the section grows by its block alone.
        std::string const withProfile =
            psd_resource_section(std::string(), &kept, header.width, header.height, 0, 0, profile);
        if (withProfile.size() != section.size() + (profile.empty() ? 0 : 12 + (profile.size() + 1) / 2 * 2))
            __builtin_trap();
    } catch (PsdFormatError const&) {}
    return 0;
}
