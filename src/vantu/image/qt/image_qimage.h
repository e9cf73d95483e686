#pragma once

// Copies between Image (premultiplied RGBA bytes) and QImage, for the three 32-bit
// formats in use: RGB32 and ARGB32 (straight: colour bytes scaled by 255 / alpha toward
// the QImage, by alpha / 255 toward the Image) and ARGB32_Premultiplied (bytes kept).
// A null QImage throws std::bad_alloc; any other format std::runtime_error
// "Invalid image format (%1).".

#include "vantu/image/bounding_box.h"
#include "vantu/image/coord2d.h"

#include <QImage>

class Image;

// Writes the box of the Image to the QImage, its top-left corner at (0, 0); an empty box
// stands for the QImage's whole area. The box must lie inside the Image and the QImage
// must hold it; otherwise nothing is written. Returns qimage.
QImage* image_to_qimage(Image const& image, QImage* qimage, BoundingBox<int> box);

// A QImage of that size and 32-bit format (RGB32, ARGB32 or ARGB32_Premultiplied) over
// zeroed pixel memory (pixel_memory.h), which a large image gets cheaply; a null QImage when
// it cannot be had. Other formats come from QImage itself.
QImage allocate_qimage(int width, int height, QImage::Format format);

// A new ARGB32_Premultiplied QImage of the box (an empty box: the whole Image). A null
// QImage when it cannot be allocated, the Image is empty or the box leaves the Image.
QImage qimage_from_image(Image const& image, BoundingBox<int> box);

// Writes the box of the QImage (an empty box: all of it; a negative start is raised to
// 0) to the Image with its top-left corner at `target`, clipped on both sides; then marks
// the whole Image modified.
void qimage_to_image(QImage const& qimage, Image* image, BoundingBox<int> box, Coord2d<int> target);

template <QImage::Format F>
QImage* image_to_qimage_impl(Image const& image, QImage* qimage, BoundingBox<int> box);

template <QImage::Format F>
void qimage_to_image_impl(QImage const& qimage, Image* image, BoundingBox<int> box, Coord2d<int> target);
