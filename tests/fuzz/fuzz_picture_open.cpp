// A flat picture opened as a document: a file as it is, or a real small picture in one of the
// formats the program reads (fuzz_picture_support.h), through the declared-size cap,
// decoding and the conversion, and for a small canvas on into the artwork it replaces.
#include "fuzz_artwork_support.h"
#include "fuzz_picture_support.h"

#include "common/qt/message_box.h"
#include "vantu/files/document_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/image/image.h"
#include "vantu/layers/scalable_image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vz_fuzz_artwork::Initialize();
    // A refusal would open a message box.
    set_message_sink([](MessageKind::Enum, QString const&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    vz_fuzz_picture::Picture const input = vz_fuzz_picture::Build(data, size);
    if (vz_fuzz_picture::DeclaresMoreThanTheFuzzerHolds(input.bytes))
        return 0;
    QString const path = vz_fuzz_artwork::ScratchPath() + "." + QString::fromLatin1(input.suffix);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(input.bytes);
    file.close();
    vz_stroke::CoreStrokeFixture& fixture = vz_fuzz_artwork::Core();
    CanvasCore& core = fixture.GetCore();
    ArtworkFile artwork(&core.Painter());
    PsdFile psd(&core.Painter());
    PreparedDocument document;
    try {
        if (!prepare_document(&core.Painter(), artwork, path, &document))
            return 0;
        // What was decoded is within the cap and was converted for the layer.
        if (static_cast<std::int64_t>(document.width) * document.height * 4 >
                ScalableImage::MAX_PICTURE_BYTES ||
            (!document.png && document.picture.format() != QImage::Format_ARGB32) ||
            (document.png && (document.png->image->GetWidth() != document.width ||
                              document.png->image->GetHeight() != document.height)))
            __builtin_trap();
        if (static_cast<long long>(document.width) * document.height > 256 * 256)
            return 0;
        core.SetupNewArtwork(
            document.width, document.height,
            [&] { apply_document(&core.Painter(), artwork, psd, path, document); }, false);
    } catch (std::runtime_error const&) {
        // Refused with a message: what a bad picture should get.
    }
    return 0;
}
