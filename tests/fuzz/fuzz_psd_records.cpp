// The PSD layer-record walker and mask reader: any bytes; every offset and length it reports lies
// inside them.
#include "vantu/files/psd_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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
    } catch (PsdFormatError const&) {}
    return 0;
}
