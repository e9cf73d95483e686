// A PSD file: any bytes through the whole read (header checks, record walk, the image
// library's decoder, conversion), with the library's resource limits lowered so that a
// declared size cannot make the run allocate gigabytes.
#include "vantu/files/psd_file.h"

#include <QByteArray>

#include <Magick++.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    initialize_magick();
    Magick::ResourceLimits::width(2048);
    Magick::ResourceLimits::height(2048);
    Magick::ResourceLimits::area(4 * 1024 * 1024);
    Magick::ResourceLimits::memory(256 * 1024 * 1024);
    Magick::ResourceLimits::disk(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    QByteArray const bytes(reinterpret_cast<char const*>(data), static_cast<int>(size));
    try {
        std::shared_ptr<PsdDocument> const document = PsdFile::ReadBytes(bytes);
        // Each layer's pixels in an image of the canvas's size, over a box on it.
        for (PsdLayerData const& layer : document->layers)
            if ((layer.image != nullptr) != (layer.width > 0 && layer.height > 0) ||
                (layer.image && (layer.image->GetWidth() != document->width ||
                                 layer.image->GetHeight() != document->height)) ||
                layer.x < 0 || layer.y < 0 || layer.x + layer.width > document->width ||
                layer.y + layer.height > document->height)
                __builtin_trap();
    } catch (std::exception const&) {
        // Refused with a message: the expected outcome for most inputs.
    }
    return 0;
}
