// The artwork description: any bytes as "artwork.xml" inside a valid archive.
#include "fuzz_artwork_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vz_fuzz_artwork::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    QByteArray const xml(reinterpret_cast<char const*>(data), static_cast<int>(size));
    vz_fuzz_artwork::WriteScratch(vz_fuzz_artwork::Zip({{"artwork.xml", xml}}));
    vz_fuzz_artwork::OpenScratch();
    return 0;
}
