// The PSD layer-record walker: any bytes; every offset it reports lies inside them.
#include "vantu/files/psd_records.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    try {
        PsdStructure const structure = walk_psd_records(data, size);
        for (PsdLayerRecord const& record : structure.layers)
            if (record.opacityOffset >= size || record.flagsOffset >= size || record.key.size() != 4 ||
                record.pascalName.size() > 255)
                __builtin_trap();
    } catch (PsdFormatError const&) {}
    return 0;
}
