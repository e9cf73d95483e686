#pragma once

// Writing the artwork as a PNG picture: grey where the artwork asks for grey and the picture is
// grey, and with what the artwork carries beside its pixels: its colour profile where the
// written mode takes it, and the colour and text chunks of the PNG it came from.

#include "vantu/files/png_picture.h"

#include <QByteArray>

#include <vector>

class QImage;

// Whether every pixel of the picture (straight ARGB32) with alpha has equal red, green and blue.
bool picture_grey(QImage const& picture);

// The picture as a grey PNG: grey with alpha, or grey alone where every pixel is opaque, 8 bits,
// with its dots per metre; the red byte of each pixel is its grey. Throws std::runtime_error
// when the PNG library fails, std::bad_alloc.
QByteArray encode_grey_png(QImage const& picture);

// Whether a text chunk holds EXIF or XMP (by its keyword, as painting programs write them),
// which say how many pixels the picture has.
bool png_chunk_describes_size(PngChunk const& chunk);

// The chunks a PNG save writes beside the pixels: the kept ones but a colour profile and, once
// the picture's size changed, the text that describes the old one (EXIF, XMP); profile (empty
// for none) as the file held it where it is the same, else in a chunk of its own, before the
// image data, and then without an sRGB chunk, which a profile replaces.
std::vector<PngChunk> png_save_chunks(std::vector<PngChunk> const& kept, QByteArray const& profile,
                                      bool sizeChanged);
