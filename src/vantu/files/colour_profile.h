#pragma once

// The colour information an artwork carries from the file it came from into every file it is
// saved as: its colour profile, which tells other programs what its numbers mean, and whether
// that file stored grey. A save writes the profile wherever the file's colour mode takes it (an
// RGB profile into RGB files, a grey one into grey files), and writes grey while the picture it
// writes is grey, where the artwork asks for grey.

#include <QByteArray>

#include <cstdint>

struct ColourMode
{
    // The numbers the PSD format gives them; grey and RGB are the two a save writes.
    enum Enum
    {
        NONE = 0,
        GREY = 1,
        RGB = 3,
    };
};

// The largest profile an artwork carries: a profile is a few kilobytes, the largest tables stay
// far below this. A file's larger one is not kept.
inline constexpr std::int64_t MAX_COLOUR_PROFILE_BYTES = std::int64_t(64) << 20;

// The colour space an ICC profile's header names (bytes 16 to 19): GREY, RGB, or NONE for
// another, or a header too short to tell.
ColourMode::Enum icc_profile_mode(QByteArray const& profile);

struct ArtworkColour
{
    // The ICC profile as the file held it, byte for byte; empty for none.
    QByteArray profile;
    // The colour mode the profile describes; NONE for one no save but the artwork file's can
    // carry.
    ColourMode::Enum profileMode = ColourMode::NONE;
    // The file stored its picture grey.
    bool grey = false;

    // A file's profile: the mode its header names, else the file's own (fileMode).
    static ArtworkColour OfFile(QByteArray const& profile, ColourMode::Enum fileMode, bool grey);

    // Whether saves write grey while the picture is grey: a grey profile asks for it, and a grey
    // file without a profile.
    bool WantsGrey() const;
    // The profile a file written in that mode carries: empty where it describes another mode.
    QByteArray ProfileFor(ColourMode::Enum mode) const;

    bool operator==(ArtworkColour const& other) const
    {
        return profile == other.profile && profileMode == other.profileMode && grey == other.grey;
    }
};

// How one save writes colour, decided once from what the written picture holds: its mode and
// the profile it carries (empty for none).
struct WrittenColour
{
    ColourMode::Enum mode = ColourMode::RGB;
    QByteArray profile;
};

// The written colour of a file in mode: the artwork's profile where it describes that mode.
WrittenColour written_colour(ArtworkColour const& colour, ColourMode::Enum mode);

// The profile a PNG's iCCP chunk holds (its data: a keyword, the compression method and the zlib
// stream); empty when it is damaged, its method unknown, or it inflates to more than maxBytes.
// Costs no more than maxBytes, whatever the stream claims.
QByteArray png_iccp_profile(QByteArray const& chunkData, std::int64_t maxBytes);
// An iCCP chunk's data holding the profile.
QByteArray png_iccp_data(QByteArray const& profile);
