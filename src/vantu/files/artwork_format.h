#pragma once

// What the artwork file's writer and reader share: names, caps and the pixel conversions.

#include <QByteArray>
#include <QRgb>
#include <QString>

#include <array>
#include <cstdint>

class Image;
class QImage;

namespace artwork_format {

inline constexpr char XML_ENTRY[] = "artwork.xml";
inline constexpr char CANVAS_ENTRY[] = "canvas.png";
// The artwork's colour profile (ICC), after the pictures; without one the entry is left out.
// Readers that know no such entry pass over it, as over any entry they do not read.
inline constexpr char PROFILE_ENTRY[] = "colour_profile.icc";
inline constexpr int PNG_DEFLATE_WINDOW_BITS = -15;
inline constexpr int PNG_DEFLATE_MEM_LEVEL = 8;
// Deflate's default level (zlib's Z_DEFAULT_COMPRESSION), for zlib and libdeflate alike.
inline constexpr int PNG_DEFLATE_LEVEL = 6;

// Caps checked before allocating. A side of the canvas (or of a picture) is at least 1 and
// 4·w·h stays below 2^31, the largest buffer a QImage encodes.
inline constexpr std::int64_t MAX_IMAGE_BYTES = (std::int64_t(1) << 31) - 1;
inline constexpr std::int64_t MAX_XML_BYTES = std::int64_t(256) << 20;
inline constexpr int MAX_XML_DEPTH = 16;
// A picture entry may hold 4 bytes a canvas pixel plus this much.
inline constexpr std::int64_t PNG_ENTRY_SLACK = std::int64_t(1) << 20;
// A layer picture may hold at most this many times the canvas's pixels.
inline constexpr std::int64_t MAX_PICTURE_CANVAS_RATIO = 4;
// Coordinates beyond this are damage, not strokes.
inline constexpr float MAX_COORDINATE = 1.0e6f;

// A run of zero bytes in a picture's deflate stream (transparent rows: filter byte and
// pixels) is written from these pieces, made once per process: piece k holds 2^k zero bytes,
// deflated at the default level from a fresh state and ended by a full flush, so it stands
// anywhere in a stream, and a run is the binary sum of its length. A reader that meets one
// at a block boundary knows what it holds without inflating it. Throws std::bad_alloc.
inline constexpr int ZERO_PIECE_BITS = 20;
using ZeroPieces = std::array<QByteArray, ZERO_PIECE_BITS + 1>;
ZeroPieces const& zero_pieces();

bool image_size_allowed(std::int64_t width, std::int64_t height);
// Physical memory in bytes (a large figure when the system does not tell).
std::int64_t physical_memory_bytes();

// The number of "layer<digits>" anywhere in an entry name; false when there is none or
// it does not fit an int.
bool layer_entry_number(QString const& name, int* number);

// Premultiplied image bytes to straight ARGB32 and back, rounded to nearest both ways so
// that a save and reopen keep every valid (colour <= alpha) pixel exactly. target must be
// an ARGB32 image of the image's size.
void image_to_argb32(Image const& image, QImage* target);
// The same for the part of the image at (x0, y0) that the target's size covers.
void image_to_argb32(Image const& image, QImage* target, int x0, int y0);
// Writes the picture (any format) into the image at (0, 0), clipped to both; marks the
// whole image modified.
void argb32_to_image(QImage const& picture, Image* image);

// Straight ARGB32 pixels to the image's premultiplied bytes, rounded as argb32_to_image.
void premultiply_row(QRgb const* row, int count, void* out);
// Straight red, green, blue, alpha bytes premultiplied in place, rounded as premultiply_row.
void premultiply_rgba_row(unsigned char* pixels, int count);
// The image's premultiplied bytes to straight red, green, blue, alpha bytes (a PNG's order),
// rounded as image_to_argb32.
void unpremultiply_row(void const* pixels, int count, unsigned char* out);

// XML attribute text: the five reserved characters as entities, tab, line feed and
// carriage return as character references, characters XML 1.0 forbids as U+FFFD.
QByteArray xml_escape(QString const& text);

// Dots per metre of a resolution in dots per inch, rounded to the nearest.
int dots_per_metre(float dpi);
// The resolution a picture's dots per metre gives, rounded to whole dots per inch; false
// below 1 or beyond 4000 dpi.
bool resolution_from_dots_per_metre(int dpm, float* dpi);

} // namespace artwork_format
