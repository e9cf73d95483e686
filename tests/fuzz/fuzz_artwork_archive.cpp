// The artwork file as it arrives: any bytes opened as an archive, both open steps.
#include "fuzz_artwork_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vz_fuzz_artwork::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    vz_fuzz_artwork::WriteScratch(QByteArray(reinterpret_cast<char const*>(data), static_cast<int>(size)));
    vz_fuzz_artwork::OpenScratch();
    return 0;
}
