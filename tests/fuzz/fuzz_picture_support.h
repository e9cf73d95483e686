#pragma once

// Picture inputs for the picture targets. An input that starts with "VZPIC" describes a real
// small picture, built here and encoded in one of the formats the program reads, so that the
// decoder succeeds and the program's own size checks and conversions run on what it gives:
//
//   "VZPIC" format width height pixel-format dpm(2 bytes, little-endian)
//           declare declared-width(4) declared-height(4) pixel bytes...
//
// format picks the encoding, width and height are 1 + the byte % 64, pixel-format picks the
// picture's pixel format (1-bit, indexed, grey, 16-bit, RGB, ARGB, 64-bit), dpm is the
// density in dots per metre. A non-zero declare writes the declared width and height into the
// encoded header (PNG with its checksum, BMP), so that a small file claims any size. The pixel
// bytes fill the picture cyclically. Any other input is a file as it is.

#include "vantu/image/qt/png_chunk_walk.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vz_fuzz_picture {

struct Picture
{
    QByteArray bytes;
    QByteArray suffix; // the encoding's file suffix; "png" for a file as it is
};

inline std::uint32_t Crc32(char const* data, int size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void PutBig32(QByteArray& bytes, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

inline void PutLittle32(QByteArray& bytes, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint32_t Little32(std::uint8_t const* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Writes the declared size into the encoded header where the format keeps it.
inline void Declare(QByteArray& bytes, QByteArray const& suffix, std::uint32_t w, std::uint32_t h)
{
    if (suffix == "png" && bytes.size() >= 33) {
        // IHDR: length 8..11, type 12..15, width 16..19, height 20..23, CRC 29..32.
        PutBig32(bytes, 16, w);
        PutBig32(bytes, 20, h);
        PutBig32(bytes, 29, Crc32(bytes.constData() + 12, 17));
    } else if (suffix == "bmp" && bytes.size() >= 26) {
        PutLittle32(bytes, 18, w);
        PutLittle32(bytes, 22, h);
    }
}

// A header declaring a picture within the program's cap but beyond the fuzzer's memory limit
// (a 1 GiB picture is allowed): decoding it would only report the limit. A top-down BMP
// declares a negative height and decodes as many rows as its length; the BMP decoder itself
// refuses more than 16384 x 16384 pixels, which keeps those within the cap.
inline bool DeclaresMoreThanTheFuzzerHolds(QByteArray const& bytes)
{
    // The toolkit's reader would allocate what such a chunk claims; the program refuses it first.
    if (png_chunks_overrun(reinterpret_cast<unsigned char const*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size())))
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QSize const size = QImageReader(&buffer).size();
    if (size == QSize())
        return false;
    std::int64_t const declared = std::llabs(static_cast<std::int64_t>(size.width())) *
                                  std::llabs(static_cast<std::int64_t>(size.height())) * 4;
    return declared > (std::int64_t(256) << 20) && declared <= (std::int64_t(1) << 30);
}

inline Picture Build(std::uint8_t const* data, std::size_t size)
{
    static char const magic[] = "VZPIC";
    std::size_t const magicSize = sizeof(magic) - 1;
    if (size < magicSize || QByteArray::fromRawData(reinterpret_cast<char const*>(data), magicSize) != magic)
        return Picture{QByteArray(reinterpret_cast<char const*>(data), static_cast<int>(size)), "png"};
    data += magicSize;
    size -= magicSize;
    std::uint8_t header[15] = {};
    for (std::size_t i = 0; i < sizeof(header) && i < size; ++i)
        header[i] = data[i];
    std::size_t const used = size < sizeof(header) ? size : sizeof(header);
    data += used;
    size -= used;

    static char const* const suffixes[] = {"png", "bmp", "jpg", "tif", "ppm",
                                           "pgm", "pbm", "xpm", "xbm", "webp"};
    static QImage::Format const formats[] = {
        QImage::Format_Mono,        QImage::Format_Indexed8, QImage::Format_Grayscale8,
        QImage::Format_Grayscale16, QImage::Format_RGB16,    QImage::Format_RGB888,
        QImage::Format_RGB32,       QImage::Format_ARGB32,   QImage::Format_ARGB32_Premultiplied,
        QImage::Format_RGBA64};
    QByteArray const suffix = suffixes[header[0] % (sizeof(suffixes) / sizeof(suffixes[0]))];
    int const w = 1 + header[1] % 64;
    int const h = 1 + header[2] % 64;
    QImage::Format const format = formats[header[3] % (sizeof(formats) / sizeof(formats[0]))];
    int const dpm = header[4] | header[5] << 8;

    QImage picture(w, h, format);
    if (picture.isNull())
        return Picture{QByteArray(), suffix};
    if (format == QImage::Format_Mono || format == QImage::Format_Indexed8) {
        QVector<QRgb> table;
        int const colours = format == QImage::Format_Mono ? 2 : 256;
        for (int i = 0; i < colours; ++i) {
            std::uint8_t const b = size > 0 ? data[static_cast<std::size_t>(i) % size] : 0;
            table.push_back(qRgba(i, b, 255 - i, (i * 37 + b) & 0xFF));
        }
        picture.setColorTable(table);
    }
    std::size_t k = 0;
    for (int y = 0; y < h; ++y) {
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < picture.bytesPerLine(); ++x)
            row[x] = size > 0 ? data[k++ % size] : 0;
    }
    picture.setDotsPerMeterX(dpm);
    picture.setDotsPerMeterY(dpm);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, suffix);
    writer.write(picture);
    buffer.close();
    if (header[6] != 0)
        Declare(bytes, suffix, Little32(header + 7), Little32(header + 11));
    return Picture{bytes, suffix};
}

} // namespace vz_fuzz_picture
