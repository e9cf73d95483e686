// Picture bytes from the clipboard, a drop or a download: a file as it is, or a real small
// picture in one of the formats the program reads (fuzz_picture_support.h), through the
// declared-size cap and decoding, and what decodes on into the placement and its conversion.
#include "fuzz_artwork_support.h"
#include "fuzz_picture_support.h"

#include "common/qt/message_box.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/scalable_image.h"

#include <QByteArray>

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vz_fuzz_artwork::Initialize();
    // The main window's part of a placement.
    vz_fuzz_artwork::Core().GetCore().Placing().SetOnPlaced([] {});
    // A refused placement would open a message box.
    set_message_sink([](MessageKind::Enum, QString const&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    QByteArray const bytes = vz_fuzz_picture::Build(data, size).bytes;
    if (vz_fuzz_picture::DeclaresMoreThanTheFuzzerHolds(bytes))
        return 0;
    QImage image;
    try {
        image = ScalableImage::DecodePicture(bytes);
    } catch (std::runtime_error const&) {
        // Refused before decoding: what a picture declaring too large a size should get.
        return 0;
    }
    // Whatever decoded fits the cap.
    if (static_cast<std::int64_t>(image.width()) * image.height() * 4 > ScalableImage::MAX_PICTURE_BYTES)
        __builtin_trap();
    if (image.isNull() || static_cast<long long>(image.width()) * image.height() > 256 * 256)
        return 0;
    // Placed as a paste places it, then taken back, so that every input starts alike.
    vz_stroke::CoreStrokeFixture& fixture = vz_fuzz_artwork::Core();
    CanvasCore& core = fixture.GetCore();
    core.Placing().ImportPicture(image, "clipboard");
    fixture.RunIdle(1);
    if (!core.Painter().GetScalableImage())
        return 0;
    int const steps = fixture.GetHistory().GetCount();
    core.Placing().PlaceScalableImage_Process();
    if (fixture.GetHistory().GetCount() > steps)
        core.Undo_Process();
    fixture.RunIdle(1);
    return 0;
}
