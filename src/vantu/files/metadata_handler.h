#pragma once

#include "vantu/brushes/png_comment_handler.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Keeps one text comment inside an image file without touching its pixels: in a PNG as the
// first tEXt chunk keyed exactly "Comment", in a JPEG as a COM segment at byte 20 (right
// after a standard JFIF APP0 segment). Works on the raw bytes of an open stdio handle that
// stands at the file's start; the caller closes it (a write is on disk only after that).
//
// Every operation reports by its result: false for a file it cannot read or that is not
// laid out as expected, and then a write has not changed a byte. Files larger than
// MAX_FILE_SIZE are refused before they are read.
class MetadataHandler
{
public:
    static constexpr long MAX_FILE_SIZE = 64L << 20;
    static constexpr std::size_t MAX_JPEG_TEXT = 255;

    MetadataHandler();
    virtual ~MetadataHandler();

    // A successful read leaves the text in GetComment (whole, whatever its length).
    bool ReadPngComment(FILE* file);
    // Replaces the first comment chunk (dropping any later ones) or inserts one before IEND.
    bool WritePngComment(FILE* file, char const* text);
    bool HasPngComment(FILE* file);
    // True when the first 24 bytes could be read: the COM text at byte 20, or empty.
    bool ReadJpegComment(FILE* file);
    // Refused unless the file starts with SOI and a 16-byte JFIF APP0 segment.
    bool WriteJpegComment(FILE* file, char const* text);

    std::string const& GetComment() const { return mComment; }

    // Offset of the first whole occurrence of the pattern; 0 when there is none.
    static std::size_t FindBytes(unsigned char const* data, std::size_t length, unsigned char const* pattern,
                                 std::size_t patternLength);
    // The CRC-32 of PNG and zlib.
    static std::uint32_t Crc32(unsigned char const* data, std::size_t length);
    // Seeks to the end, takes the position and seeks back; -1 on failure.
    static long GetFileSize(FILE* file);

private:
    std::string mComment;
};

// The registered comment handler of gradients and presets, over MetadataHandler.
class MetadataPngCommentHandler : public PngCommentHandler
{
public:
    bool ReadPngComment(FILE* file, std::string* text) override;
    bool WritePngComment(FILE* file, std::string const& text) override;
};

// Registers a MetadataPngCommentHandler as the process-wide comment handler (start-up).
void register_png_comment_handler();
