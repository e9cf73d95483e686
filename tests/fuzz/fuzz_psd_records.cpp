// The PSD layer-record walker: any bytes; every offset and length it reports lies inside them.
#include "vantu/files/psd_records.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    try {
        PsdStructure const structure = walk_psd_records(data, size);
        for (PsdLayerRecord const& record : structure.layers)
            if (record.opacityOffset >= size || record.flagsOffset >= size || record.keyOffset + 4 > size ||
                record.key.size() != 4 || record.pascalName.size() > 255 || record.sectionType < 0 ||
                record.sectionType > 3)
                __builtin_trap();
        if (structure.layerAndMaskOffset + 4 + structure.layerAndMaskLength > size ||
            structure.layerInfoLength > structure.layerAndMaskLength || structure.channelDataEnd > size ||
            !(structure.resolution >= 0.0))
            __builtin_trap();
    } catch (PsdFormatError const&) {}
    return 0;
}
