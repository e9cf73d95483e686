#pragma once

// Big-endian fields and the layer section's framing for the PSD files the benchmarks build.
#include <QByteArray>

#include <cstdint>

namespace vz_psd_bench {

inline void Put16(QByteArray& b, unsigned v)
{
    b.append(char(v >> 8)).append(char(v));
}

inline void Put32(QByteArray& b, std::uint32_t v)
{
    Put16(b, v >> 16), Put16(b, v & 0xffff);
}

// The layer and mask section: the layer records and their channel data, padded to an even
// length, under both lengths, then an empty global mask.
inline void AppendLayerSection(QByteArray& out, QByteArray const& records, QByteArray const& channels)
{
    QByteArray info = records + channels;
    if (info.size() % 2)
        info.append('\0');
    Put32(out, std::uint32_t(info.size() + 8));
    Put32(out, std::uint32_t(info.size()));
    out += info;
    Put32(out, 0); // global mask
}

} // namespace vz_psd_bench
