/*
 * Reads and rewrites one text comment inside PNG and JPEG files given as open stdio handles. Each
 * operation loads the file into a byte vector and checks the layout there. A write builds the
 * complete new content in memory, and rewrite puts it over the old only once those checks have
 * passed. The PNG side works from the chunk offsets walk_png finds, while the JPEG side looks at
 * fixed offset 20. A successful read leaves its text in mComment, which a failed one does not
 * touch.
 */
#include "vantu/files/metadata_handler.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Big-endian, as PNG stores lengths and CRCs: bytes 00 00 01 02 give 258. The casts come before
// the shifts because a byte promoted to int and shifted by 24 could run into the sign bit.
std::uint32_t read_be32(unsigned char const* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void append_be32(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// The whole file, refusing one above the cap before reading.
bool read_all(FILE* file, Bytes* out)
{
    // The size is that of the whole file, but fread starts where the handle stands, so a non-empty
    // file whose handle is not at the start reads short and gives false.
    long const size = MetadataHandler::GetFileSize(file);
    if (size < 0 || size > MetadataHandler::MAX_FILE_SIZE)
        return false;
    out->resize(static_cast<std::size_t>(size));
    return size == 0 || std::fread(out->data(), 1, out->size(), file) == out->size();
}

// Replaces the file's content: a longer content reserves its size first, so a full disk
// fails before a byte changes; a shorter one cuts the file.
bool rewrite(FILE* file, Bytes const& content, std::size_t oldSize)
{
    int const fd = fileno(file);
    if (fd < 0)
        return false;
    // posix_fallocate returns an error number, not -1, hence the test against 0.
    if (content.size() > oldSize && posix_fallocate(fd, 0, static_cast<off_t>(content.size())) != 0)
        return false;
    // read_all left the position at the end. C also requires a repositioning between reading and
    // writing the same stream.
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    if (std::fwrite(content.data(), 1, content.size(), file) != content.size() || std::fflush(file) != 0)
        return false;
    // Cut only after the flush above, because ftruncate works on the descriptor and knows nothing
    // of bytes still in the stdio buffer.
    if (content.size() < oldSize && ftruncate(fd, static_cast<off_t>(content.size())) != 0)
        return false;
    return true;
}

unsigned char const PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
char const KEYWORD[8] = {'C', 'o', 'm', 'm', 'e', 'n', 't', '\0'};

// The chunk layout of a PNG, walked from the signature with every length checked.
struct PngLayout
{
    // 0 can stand for none because the signature fills the first 8 bytes, so no chunk starts
    // before offset 8.
    std::size_t comment = 0;    // start of the first comment chunk (its length field); 0: none
    std::size_t commentEnd = 0; // just past its CRC
    std::vector<std::pair<std::size_t, std::size_t>> laterComments;
    std::size_t iend = 0;
};

// The caller must have checked that the chunk lies inside d. The keyword's NUL is compared too, so
// a longer keyword such as "Comments" does not match, and length is tested first to keep the
// comparison within the chunk's data.
bool is_comment_chunk(Bytes const& d, std::size_t at, std::uint32_t length)
{
    return std::memcmp(&d[at + 4], "tEXt", 4) == 0 && length >= 8 && std::memcmp(&d[at + 8], KEYWORD, 8) == 0;
}

bool walk_png(Bytes const& d, PngLayout* layout)
{
    if (d.size() < 8 + 12 || std::memcmp(d.data(), PNG_SIGNATURE, 8) != 0)
        return false;
    std::size_t at = 8;
    while (at + 12 <= d.size()) {
        std::uint32_t const length = read_be32(&d[at]);
        // The loop condition keeps this subtraction from wrapping. With 100 bytes and a chunk at
        // 60, 28 bytes of data are the most that fit beside the 12 of length, type and CRC.
        if (length > 0x7FFFFFFFu || length > d.size() - at - 12)
            return false;
        std::size_t const end = at + 12 + length;
        if (std::memcmp(&d[at + 4], "IEND", 4) == 0) {
            layout->iend = at;
            return true;
        }
        if (is_comment_chunk(d, at, length)) {
            if (layout->comment == 0) {
                layout->comment = at;
                layout->commentEnd = end;
            } else {
                layout->laterComments.emplace_back(at, end);
            }
        }
        at = end;
    }
    return false;
}

} // namespace

MetadataHandler::MetadataHandler() = default;
MetadataHandler::~MetadataHandler() = default;

std::size_t MetadataHandler::FindBytes(unsigned char const* data, std::size_t length,
                                       unsigned char const* pattern, std::size_t patternLength)
{
    if (patternLength == 0 || patternLength > length)
        return 0;
    // The bound keeps the last comparison inside data: 10 bytes and a pattern of 4 end at i = 6.
    for (std::size_t i = 0; i + patternLength <= length; ++i)
        if (std::memcmp(data + i, pattern, patternLength) == 0)
            return i;
    return 0;
}

std::uint32_t MetadataHandler::Crc32(unsigned char const* data, std::size_t length)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // The mask is all ones when the low bit is set and zero otherwise, which applies the
        // polynomial without a branch. Empty input gives 0.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

long MetadataHandler::GetFileSize(FILE* file)
{
    long const here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    long const size = std::ftell(file);
    if (std::fseek(file, here, SEEK_SET) != 0)
        return -1;
    return size;
}

bool MetadataHandler::ReadPngComment(FILE* file)
{
    Bytes d;
    PngLayout layout;
    if (!read_all(file, &d) || !walk_png(d, &layout) || layout.comment == 0)
        return false;
    std::size_t const length = read_be32(&d[layout.comment]);
    // The text follows 4 bytes of length, 4 of type and 8 of keyword with its NUL. A chunk length
    // of 13 thus means 5 bytes of text; is_comment_chunk guarantees at least 8, so the subtraction
    // cannot wrap.
    auto const* text = reinterpret_cast<char const*>(&d[layout.comment + 16]);
    mComment.assign(text, length - 8);
    return true;
}

// Leaves the handle at the end of the file, so the caller must seek back before another operation
// on it.
bool MetadataHandler::HasPngComment(FILE* file)
{
    Bytes d;
    PngLayout layout;
    return read_all(file, &d) && walk_png(d, &layout) && layout.comment != 0;
}

bool MetadataHandler::WritePngComment(FILE* file, char const* text)
{
    Bytes d;
    PngLayout layout;
    if (!text || !read_all(file, &d) || !walk_png(d, &layout))
        return false;
    std::size_t const n = std::strlen(text);
    if (n > 0x7FFFFFFFu - 8)
        return false;
    Bytes chunk;
    append_be32(chunk, static_cast<std::uint32_t>(n + 8));
    chunk.insert(chunk.end(), {'t', 'E', 'X', 't'});
    chunk.insert(chunk.end(), KEYWORD, KEYWORD + 8);
    chunk.insert(chunk.end(), text, text + n);
    // A PNG CRC covers the type and the data but not the length field, so it starts at byte 4.
    append_be32(chunk, Crc32(&chunk[4], chunk.size() - 4));

    Bytes out;
    out.reserve(d.size() + chunk.size());
    // Without a comment both offsets are IEND's, so the chunk is inserted and nothing is dropped.
    std::size_t const at = layout.comment ? layout.comment : layout.iend;
    std::size_t const resume = layout.comment ? layout.commentEnd : layout.iend;
    out.insert(out.end(), d.begin(), d.begin() + static_cast<long>(at));
    out.insert(out.end(), chunk.begin(), chunk.end());
    std::size_t from = resume;
    // Copies the stretches between later comments. With a first comment at 50 to 80 and another at
    // 120 to 150 in 200 bytes, what stays is 0 to 50, 80 to 120 and 150 to 200.
    for (auto const& later : layout.laterComments) {
        out.insert(out.end(), d.begin() + static_cast<long>(from),
                   d.begin() + static_cast<long>(later.first));
        from = later.second;
    }
    out.insert(out.end(), d.begin() + static_cast<long>(from), d.end());
    return rewrite(file, out, d.size());
}

namespace {

bool has_jfif_start(Bytes const& d)
{
    static unsigned char const start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    // 24 bytes let the callers read the marker and length at 20 to 23. Marker 2, APP0 marker 2 and
    // segment 16 add up to that offset 20.
    return d.size() >= 24 && std::memcmp(d.data(), start, sizeof(start)) == 0;
}

} // namespace

bool MetadataHandler::ReadJpegComment(FILE* file)
{
    Bytes d;
    if (!read_all(file, &d) || d.size() < 24)
        return false;
    if (d[20] != 0xFF || d[21] != 0xFE) {
        mComment.clear();
        return true;
    }
    // The length counts its own two bytes, so less than 2 is malformed: 00 07 means 5 bytes of
    // text, ending at offset 29.
    std::size_t const length = (std::size_t(d[22]) << 8) | d[23];
    if (length < 2 || 22 + length > d.size())
        return false;
    mComment.assign(reinterpret_cast<char const*>(&d[24]), length - 2);
    return true;
}

bool MetadataHandler::WriteJpegComment(FILE* file, char const* text)
{
    if (!text)
        return false;
    std::size_t const n = std::strlen(text);
    if (n > MAX_JPEG_TEXT)
        return false;
    Bytes d;
    // Byte 20 is a segment boundary only behind a standard JFIF APP0 segment.
    if (!read_all(file, &d) || !has_jfif_start(d))
        return false;
    std::size_t rest = 20;
    if (d[20] == 0xFF && d[21] == 0xFE) {
        std::size_t const length = (std::size_t(d[22]) << 8) | d[23];
        if (length < 2 || 22 + length > d.size())
            return false;
        rest = 22 + length;
    }
    Bytes out(d.begin(), d.begin() + 20);
    out.push_back(0xFF);
    out.push_back(0xFE);
    // At the 255-byte limit the stored length is 257, bytes 01 01, so the high byte is needed.
    out.push_back(static_cast<unsigned char>((n + 2) >> 8));
    out.push_back(static_cast<unsigned char>(n + 2));
    out.insert(out.end(), text, text + n);
    out.insert(out.end(), d.begin() + static_cast<long>(rest), d.end());
    return rewrite(file, out, d.size());
}

bool MetadataPngCommentHandler::ReadPngComment(FILE* file, std::string* text)
{
    MetadataHandler handler;
    if (!handler.ReadPngComment(file))
        return false;
    *text = handler.GetComment();
    return true;
}

// The write below measures the text with strlen and would cut it at the first NUL.
bool MetadataPngCommentHandler::WritePngComment(FILE* file, std::string const& text)
{
    // The chunk holds a NUL-free text.
    if (text.find('\0') != std::string::npos)
        return false;
    MetadataHandler handler;
    return handler.WritePngComment(file, text.c_str());
}

void register_png_comment_handler()
{
    PngCommentHandler::Register(std::make_shared<MetadataPngCommentHandler>());
}
