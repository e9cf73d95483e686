#pragma once

// Layered PSD export. The image library writes the file's header, resolution and merged
// picture (behind a one-pixel layer it needs), the resources of the file the artwork came
// from go beside its resolution; the layers' channels are packed here as
// run-length rows, one layer at a time, and the file's records are written around them. The
// file is streamed to its device as the layers come: the merged picture's encoded rows wait
// until the end.

#include "vantu/files/colour_profile.h"
#include "vantu/image/bounding_box.h"

#include <cstdint>
#include <string>

class Image;
class PainterQtInterface;
class QIODevice;
struct PsdResources;

namespace Magick {
class Image;
}

// What an export of a canvas of width × height holds at its peak besides the artwork: the
// library's cache of the merged picture (cache), the encoded bytes it hands back, the merged
// picture's rows kept for the end and one layer's packed channels (buffers).
struct PsdExportMemory
{
    std::int64_t cache = 0;
    std::int64_t buffers = 0;

    std::int64_t Total() const { return cache + buffers; }
};
PsdExportMemory psd_export_memory(std::int64_t width, std::int64_t height);

// Refuses, before anything is allocated, an export that the memory the process can get or
// the image library's cache limits cannot hold; throws std::runtime_error with the figures.
void check_psd_export_memory(std::int64_t width, std::int64_t height);

// Writes the artwork as a layered PSD file to out, which must be open for writing and allow
// seeking back (the records are completed once every layer's channels are written), with the
// resources kept from the file the artwork came from (psd_resource_section; null for none), in
// the colour mode and with the profile of colour: grey (one colour channel a layer, a grey merged
// picture) only where psd_artwork_grey said the artwork is. Throws std::runtime_error with a
// translated message; out then holds a partial file.
void write_psd_file(PainterQtInterface* painter, QIODevice& out, PsdResources const* resources = nullptr,
                    WrittenColour const& colour = {});

// Whether everything a PSD save writes of the artwork is grey: every layer's pixels with alpha
// within the artwork area, where each has paint, and the merged picture (the layers over the
// background colour) have equal red, green and blue.
bool psd_artwork_grey(PainterQtInterface* painter);

// Copies the box of a program image (premultiplied) into a Magick++ image of the box's size
// as straight colour with the image library's inverse alpha; transparent pixels become white.
// A target without alpha gets the pixels composited over white.
void CopyImageToMagick(Image const& source, Magick::Image& target, int dpi, BoundingBox<int> box);

// The image library's settings for the pictures it encodes: 8-bit run-length channels, kept
// in colour however grey their pixels.
void prepare_psd_image(Magick::Image& image);

// The layer's name as the file stores it: cut at a character boundary within 255 bytes.
std::string psd_pascal_name(std::string const& utf8Name);
