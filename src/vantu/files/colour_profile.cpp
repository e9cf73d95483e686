/*
 * Works out which colour mode an ICC profile describes, decides from that which saved files may
 * carry it, and packs and unpacks the profile as a PNG's iCCP chunk data. OfFile settles the mode
 * once, when a file is read; WantsGrey, ProfileFor and written_colour rely on that stored mode and
 * don't parse the profile again. Packing and unpacking mirror each other.
 */
#include "vantu/files/colour_profile.h"

#include <zlib.h>

#include <algorithm>
#include <new>

ColourMode::Enum icc_profile_mode(QByteArray const& profile)
{
    // The header's data colour space.
    constexpr int SPACE_AT = 16;
    // An ICC header is 128 bytes; anything shorter is no usable profile.
    if (profile.size() < 128)
        return ColourMode::NONE;
    QByteArray const space = profile.mid(SPACE_AT, 4);
    if (space == "GRAY")
        return ColourMode::GREY;
    // Signatures are four bytes padded with blanks, so the trailing blank is part of the
    // comparison.
    if (space == "RGB ")
        return ColourMode::RGB;
    return ColourMode::NONE;
}

ArtworkColour ArtworkColour::OfFile(QByteArray const& profile, ColourMode::Enum fileMode, bool grey)
{
    ArtworkColour colour;
    colour.grey = grey;
    // Without a profile the mode stays NONE, and the grey flag alone answers WantsGrey.
    if (profile.isEmpty())
        return colour;
    colour.profile = profile;
    ColourMode::Enum const named = icc_profile_mode(profile);
    colour.profileMode = named != ColourMode::NONE ? named : fileMode;
    return colour;
}

bool ArtworkColour::WantsGrey() const
{
    return profile.isEmpty() ? grey : profileMode == ColourMode::GREY;
}

QByteArray ArtworkColour::ProfileFor(ColourMode::Enum mode) const
{
    // The test for NONE is needed: a profile whose mode is unknown has NONE too, and would
    // otherwise match a request for NONE.
    return profileMode == mode && mode != ColourMode::NONE ? profile : QByteArray();
}

WrittenColour written_colour(ArtworkColour const& colour, ColourMode::Enum mode)
{
    return WrittenColour{mode, colour.ProfileFor(mode)};
}

QByteArray png_iccp_profile(QByteArray const& chunkData, std::int64_t maxBytes)
{
    // A keyword of 1 to 79 bytes, its terminating zero, then method 0 (deflate).
    int const end = chunkData.indexOf('\0');
    // With no zero byte, end is -1 and fails the first test, so the later index is not reached.
    if (end < 1 || end > 79 || chunkData.size() < end + 2 || chunkData[end + 1] != '\0')
        return QByteArray();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw std::bad_alloc();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunkData.constData() + end + 2));
    stream.avail_in = static_cast<uInt>(chunkData.size() - end - 2);
    QByteArray profile;
    constexpr int PIECE = 1 << 16;
    int status = Z_OK;
    while (status == Z_OK) {
        if (profile.size() >= maxBytes) {
            status = Z_BUF_ERROR;
            break;
        }
        // The last piece shrinks to what is left, so the buffer never grows beyond maxBytes.
        int const room = int(std::min<std::int64_t>(PIECE, maxBytes - profile.size()));
        int const at = profile.size();
        profile.resize(at + room);
        stream.next_out = reinterpret_cast<Bytef*>(profile.data() + at);
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        profile.resize(at + room - int(stream.avail_out));
        // No progress without more input: the stream ends early.
        if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0))
            status = Z_DATA_ERROR;
    }
    inflateEnd(&stream);
    if (status == Z_MEM_ERROR)
        throw std::bad_alloc();
    // Only a stream that reached its end, checksum included, counts; a partial profile is dropped.
    return status == Z_STREAM_END ? profile : QByteArray();
}

QByteArray png_iccp_data(QByteArray const& profile)
{
    QByteArray data("ICC profile");
    // The first zero ends the keyword, the second is the compression method.
    data.append('\0').append('\0');
    // compressBound is the worst case, so one call is enough; afterwards size holds the length
    // really used.
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    QByteArray deflated(static_cast<int>(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &size,
                  reinterpret_cast<Bytef const*>(profile.constData()), static_cast<uLong>(profile.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::bad_alloc();
    deflated.truncate(static_cast<int>(size));
    return data + deflated;
}
