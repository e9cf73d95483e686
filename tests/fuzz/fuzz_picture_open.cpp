// A flat picture opened as a document: any bytes as "input.png", through the declared-size
// cap, decoding and the conversion, up to where the artwork would be replaced.
#include "fuzz_artwork_support.h"

#include "vantu/files/document_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vz_fuzz_artwork::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    static QString const path = vz_fuzz_artwork::ScratchPath() + ".png";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<char const*>(data), static_cast<qint64>(size));
    file.close();
    CanvasCore& core = vz_fuzz_artwork::Core().GetCore();
    ArtworkFile artwork(&core);
    PreparedDocument document;
    try {
        prepare_document(&core, artwork, path, &document);
    } catch (std::runtime_error const&) {
        // Refused with a message: what a bad picture should get.
    }
    return 0;
}
