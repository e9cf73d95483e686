// A PNG picture read for a document's layer: any bytes through the chunk walk, the size cap,
// decoding into the layer's pixels, and the kept chunks put back into a fresh encoding, where
// they must read back as they were.
#include "vantu/files/colour_profile.h"
#include "vantu/files/png_picture.h"
#include "vantu/files/png_save.h"
#include "vantu/image/image.h"
#include "vantu/layers/scalable_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

PngPicture Read(QByteArray const& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return read_png_picture(buffer);
}

QByteArray SmallPng()
{
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 20, 30, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(picture);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    QByteArray const bytes(reinterpret_cast<char const*>(data), static_cast<int>(size));
    PngPicture picture;
    try {
        picture = Read(bytes);
    } catch (std::runtime_error const&) {
        // Refused with a cause: what a bad file should get.
        return 0;
    } catch (std::bad_alloc const&) {
        return 0;
    }
    Image const& image = *picture.image;
    if (std::int64_t(image.GetWidth()) * image.GetHeight() * 4 > ScalableImage::MAX_PICTURE_BYTES)
        __builtin_trap();
    std::int64_t keptBytes = 0;
    for (PngChunk const& chunk : picture.kept)
        keptBytes += chunk.data.size();
    if (keptBytes > PNG_KEPT_CHUNK_BYTES)
        __builtin_trap();
    // What a save back into the file writes must read back as the same chunks.
    PngPicture const again = Read(png_with_chunks(SmallPng(), picture.kept));
    if (!(again.kept == picture.kept))
        __builtin_trap();
    // The profile the artwork takes from the file, and what a save writes with it (or with none,
    // as for colour on a grey picture): one profile chunk, holding that profile, and no sRGB beside
    // it.
    QByteArray profile;
    for (PngChunk const& chunk : picture.kept)
        if (std::memcmp(chunk.type.data(), "iCCP", 4) == 0) {
            profile = png_iccp_profile(chunk.data, MAX_COLOUR_PROFILE_BYTES);
            break;
        }
    if (profile.size() > MAX_COLOUR_PROFILE_BYTES)
        __builtin_trap();
    for (QByteArray const& written : {profile, QByteArray()}) {
        PngPicture const saved =
            Read(png_with_chunks(SmallPng(), png_save_chunks(picture.kept, written, written.isEmpty())));
        int profiles = 0;
        for (PngChunk const& chunk : saved.kept) {
            bool const isProfile = std::memcmp(chunk.type.data(), "iCCP", 4) == 0;
            profiles += isProfile;
            if ((isProfile && png_iccp_profile(chunk.data, MAX_COLOUR_PROFILE_BYTES) != written) ||
                (std::memcmp(chunk.type.data(), "sRGB", 4) == 0 && !written.isEmpty()) ||
                (written.isEmpty() && png_chunk_describes_size(chunk)))
                __builtin_trap();
        }
        if (profiles != (written.isEmpty() ? 0 : 1))
            __builtin_trap();
    }
    return 0;
}
