/*
 * Walks a PNG's chunk headers, adding up claimed lengths, to tell whether a chunk reaches past the
 * end of the data. The device overload finds the bytes in memory or maps them, then runs the same
 * walk.
 */
#include "vantu/image/qt/png_chunk_walk.h"

#include <QBuffer>
#include <QByteArray>
#include <QFileDevice>

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Big-endian, widened to 64 bits so that adding 12 to a length of 0xFFFFFFFF cannot wrap.
std::uint64_t be32(unsigned char const* p)
{
    return (std::uint64_t(p[0]) << 24) | (std::uint64_t(p[1]) << 16) | (std::uint64_t(p[2]) << 8) | p[3];
}

} // namespace

bool png_chunks_overrun(unsigned char const* data, std::size_t size)
{
    if (size < sizeof SIGNATURE || std::memcmp(data, SIGNATURE, sizeof SIGNATURE) != 0)
        return false;
    std::uint64_t at = sizeof SIGNATURE;
    // A header cut short claims nothing: the reader fails on it before it allocates.
    while (at + 8 <= size) {
        // Length, type, data, checksum.
        std::uint64_t const chunk = be32(data + at) + 12;
        // `at` never passes `size`, so the subtraction cannot wrap. In a 100-byte file a 13-byte
        // first chunk spans 25 bytes, moving `at` from 8 to 33; the next may span 67 at most.
        if (chunk > size - at)
            return true;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            return false;
        at += chunk;
    }
    return false;
}

bool png_chunks_overrun(QIODevice& device)
{
    // peek leaves the position alone, as the later reader starts from it.
    QByteArray const head = device.peek(sizeof SIGNATURE);
    if (head.size() != int(sizeof SIGNATURE) ||
        std::memcmp(head.constData(), SIGNATURE, sizeof SIGNATURE) != 0)
        return false;
    qint64 const from = device.pos();
    if (auto* buffer = qobject_cast<QBuffer*>(&device)) {
        QByteArray const& bytes = buffer->data();
        return png_chunks_overrun(reinterpret_cast<unsigned char const*>(bytes.constData()) + from,
                                  static_cast<std::size_t>(bytes.size() - from));
    }
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (!file || file->isSequential() || file->size() <= from)
        return false;
    // Mapped, only the pages holding chunk headers are read.
    uchar* mapped = file->map(from, file->size() - from);
    if (!mapped)
        return false;
    bool const overrun = png_chunks_overrun(mapped, static_cast<std::size_t>(file->size() - from));
    file->unmap(mapped);
    return overrun;
}
