// Picture bytes from the clipboard, a drop or a download: the declared-size cap, then decoding.
#include "vantu/layers/scalable_image.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    QByteArray const bytes(reinterpret_cast<char const*>(data), static_cast<int>(size));
    try {
        QImage const image = ScalableImage::DecodePicture(bytes);
        // Whatever decoded fits the cap.
        if (static_cast<std::int64_t>(image.width()) * image.height() * 4 > ScalableImage::MAX_PICTURE_BYTES)
            __builtin_trap();
    } catch (std::runtime_error const&) {
        // Refused before decoding: what a picture declaring too large a size should get.
    }
    return 0;
}
