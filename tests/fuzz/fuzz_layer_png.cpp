// A layer picture: any bytes as "layer0.png" of a small artwork, through decoding and caps.
#include "fuzz_artwork_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vz_fuzz_artwork::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    static QByteArray const xml("<?xml version='1.0'?><vantu_painter_artwork><canvas width='40' height='30'/>"
                                "<layers><layer type='bitmap'/></layers></vantu_painter_artwork>");
    QByteArray const png(reinterpret_cast<char const*>(data), static_cast<int>(size));
    vz_fuzz_artwork::WriteScratch(vz_fuzz_artwork::Zip({{"artwork.xml", xml}, {"layer0.png", png}}));
    vz_fuzz_artwork::OpenScratch();
    return 0;
}
