/*
 * Copies pixel boxes between an Image and a 32-bit QImage. Each public copy function rules out a
 * null QImage, then picks the template instance for the QImage's format, so the format tests
 * inside the pixel loops are constants. Toward the QImage a box that does not fit is refused
 * whole; toward the Image it is clipped. New QImages of these formats are laid over a block of
 * pixel_memory, which the QImage owns through a cleanup callback once its construction has
 * succeeded.
 */
#include "vantu/image/qt/image_qimage.h"

#include "common/qt/contract_breach.h"
#include "vantu/image/image.h"
#include "vantu/image/pixel_memory.h"

#include <QObject>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

[[noreturn]] void ThrowInvalidFormat(QImage::Format format)
{
    throw std::runtime_error(
        QObject::tr("Invalid image format (%1).").arg(static_cast<int>(format)).toUtf8().toStdString());
}

// Straight colour byte from a premultiplied one: c × (255 / a), 255 when that is not
// below 255 (also when it is not a number, c = a = 0).
inline unsigned char Straighten(unsigned char c, float f)
{
    // The product is cut off, not rounded: c = 64 at a = 128 gives 64 × 1.9921875 = 127.5, stored
    // as 127. The comparison is written so that a NaN fails it and takes the 255 branch, since
    // converting NaN or a value of 256 and more to a byte is undefined.
    float const v = c * f;
    return v < 255.0f ? static_cast<unsigned char>(v) : 255;
}

} // namespace

// Checks the box against both sides before the first write, so a refused call leaves the QImage as
// it was. Box corners are inclusive: x1 and y1 are the last column and row copied.
template <QImage::Format F>
QImage* image_to_qimage_impl(Image const& image, QImage* qimage, BoundingBox<int> box)
{
    static_assert(F == QImage::Format_RGB32 || F == QImage::Format_ARGB32 ||
                      F == QImage::Format_ARGB32_Premultiplied,
                  "one of the three 32-bit formats");
    if (qimage == nullptr || qimage->isNull())
        throw std::bad_alloc();
    // Substituted before the bounds check, so the QImage's whole area must lie inside the Image
    // too: a 100 × 100 QImage over an 80 × 80 Image has x1 = 99 and is refused, not partly filled.
    if (box.IsEmpty())
        box = BoundingBox<int>{0, 0, qimage->width() - 1, qimage->height() - 1};
    if (box.IsEmpty())
        return qimage;
    if (box.x0 < 0 || box.y0 < 0 || box.x1 >= image.GetWidth() || box.y1 >= image.GetHeight() ||
        box.GetWidth() > qimage->width() || box.GetHeight() > qimage->height()) {
        report_contract_breach(
            "image_to_qimage: box outside the image or larger than the QImage; nothing written");
        return qimage;
    }
    int const w = box.GetWidth();
    int const h = box.GetHeight();
    for (int i = 0; i < h; ++i) {
        // Image rows follow each other without padding, so a row starts at y × width pixels,
        // counted in size_t to stay clear of int overflow. The QImage's rows are asked for one by
        // one, because it has its own row stride and scanLine first detaches pixels shared with
        // another QImage.
        ColorAucP const* src =
            image.GetPixels() + static_cast<std::size_t>(box.y0 + i) * image.GetWidth() + box.x0;
        // The 32-bit formats hold one QRgb (0xAARRGGBB) per pixel, as pixel()/setPixel() see it.
        QRgb* dst = reinterpret_cast<QRgb*>(qimage->scanLine(i));
        for (int j = 0; j < w; ++j) {
            const ColorAucP p = src[j];
            if (F == QImage::Format_ARGB32_Premultiplied) {
                // Only the channel order changes: r = 1, g = 2, b = 3, a = 4 becomes 0x04010203.
                dst[j] = (QRgb(p.a) << 24) | (QRgb(p.r) << 16) | (QRgb(p.g) << 8) | QRgb(p.b);
            } else {
                // With alpha 0 the factor is infinite, so each colour byte comes out as 255: a
                // fully transparent pixel is stored as 0x00FFFFFF in ARGB32 and as opaque white in
                // RGB32.
                float const f = 255.0f / p.a;
                const QRgb alpha = F == QImage::Format_RGB32 ? 255u : p.a; // RGB32 stores opaque pixels
                dst[j] = (alpha << 24) | (QRgb(Straighten(p.r, f)) << 16) | (QRgb(Straighten(p.g, f)) << 8) |
                         QRgb(Straighten(p.b, f));
            }
        }
    }
    return qimage;
}

// Clips where the opposite direction refuses: the box is cut to the QImage, then rows and columns
// that would land outside the Image are left out.
template <QImage::Format F>
void qimage_to_image_impl(QImage const& qimage, Image* image, BoundingBox<int> box, Coord2d<int> target)
{
    static_assert(F == QImage::Format_RGB32 || F == QImage::Format_ARGB32 ||
                      F == QImage::Format_ARGB32_Premultiplied,
                  "one of the three 32-bit formats");
    if (qimage.isNull())
        throw std::bad_alloc();
    if (image == nullptr) {
        report_contract_breach("qimage_to_image: no target image");
        return;
    }
    if (box.IsEmpty()) {
        box = BoundingBox<int>{0, 0, qimage.width() - 1, qimage.height() - 1};
    } else {
        // Raising the start does not move the target: for a box from column -5 to 9 and target.x =
        // 20, column 0 lands at 20, not at 25.
        box.x0 = std::max(box.x0, 0);
        box.y0 = std::max(box.y0, 0);
    }
    // 64-bit positions: a far target must not wrap into the image.
    const std::int64_t yEnd = std::min<std::int64_t>(box.y1, qimage.height() - 1);
    const std::int64_t xEnd = std::min<std::int64_t>(box.x1, qimage.width() - 1);
    for (std::int64_t y = box.y0; y <= yEnd; ++y) {
        const std::int64_t ty = static_cast<std::int64_t>(target.y) + (y - box.y0);
        if (ty < 0 || ty >= image->GetHeight())
            continue;
        QRgb const* src = reinterpret_cast<QRgb const*>(qimage.constScanLine(static_cast<int>(y)));
        ColorAucP* row = image->GetPixels() + static_cast<std::size_t>(ty) * image->GetWidth();
        // Only the columns that land inside the Image.
        const std::int64_t x0 = box.x0, tx = target.x;
        // Source column x lands at tx + (x - x0). With x0 = 10 and tx = -3 the first column kept
        // is 13, landing at 0; with tx = 95 and an Image 100 wide the last is 99 - 95 + 10 = 14,
        // landing at 99. If nothing lands inside, xFirst exceeds xLast and the loop does not run.
        const std::int64_t xFirst = std::max<std::int64_t>(x0, x0 - tx);
        const std::int64_t xLast = std::min<std::int64_t>(xEnd, image->GetWidth() - 1 - tx + x0);
        for (std::int64_t x = xFirst; x <= xLast; ++x) {
            const QRgb p = src[x];
            ColorAucP& d = row[tx + (x - x0)];
            if (F == QImage::Format_ARGB32_Premultiplied) {
                d = ColorAucP{static_cast<unsigned char>((p >> 16) & 255),
                              static_cast<unsigned char>((p >> 8) & 255), static_cast<unsigned char>(p & 255),
                              static_cast<unsigned char>(p >> 24)};
            } else {
                // RGB32 reads as opaque whatever its unused byte holds.
                unsigned char const a = F == QImage::Format_RGB32 ? 255 : static_cast<unsigned char>(p >> 24);
                // Also cut off, so a round trip can lose a step: 200 at alpha 128 is stored as 100
                // and goes back as 199. For RGB32 the factor is 1 and the colour bytes are kept.
                float const s = a / 255.0f;
                d = ColorAucP{static_cast<unsigned char>(((p >> 16) & 255) * s),
                              static_cast<unsigned char>(((p >> 8) & 255) * s),
                              static_cast<unsigned char>((p & 255) * s), a};
            }
        }
    }
    // Reached even when clipping left nothing to copy, so a target wholly outside still marks the
    // Image.
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
}

// The template bodies are visible only here, so callers of the header's templates link against
// these instances. Another format would need its line here, in the static_asserts and in both
// switches.
template QImage* image_to_qimage_impl<QImage::Format_RGB32>(Image const&, QImage*, BoundingBox<int>);
template QImage* image_to_qimage_impl<QImage::Format_ARGB32>(Image const&, QImage*, BoundingBox<int>);
template QImage* image_to_qimage_impl<QImage::Format_ARGB32_Premultiplied>(Image const&, QImage*,
                                                                           BoundingBox<int>);
template void qimage_to_image_impl<QImage::Format_RGB32>(QImage const&, Image*, BoundingBox<int>,
                                                         Coord2d<int>);
template void qimage_to_image_impl<QImage::Format_ARGB32>(QImage const&, Image*, BoundingBox<int>,
                                                          Coord2d<int>);
template void qimage_to_image_impl<QImage::Format_ARGB32_Premultiplied>(QImage const&, Image*,
                                                                        BoundingBox<int>, Coord2d<int>);

QImage* image_to_qimage(Image const& image, QImage* qimage, BoundingBox<int> box)
{
    // Tested before the switch because a null QImage reports Format_Invalid and would otherwise
    // end in the format error instead of std::bad_alloc.
    if (qimage == nullptr || qimage->isNull())
        throw std::bad_alloc();
    switch (qimage->format()) {
        case QImage::Format_ARGB32_Premultiplied:
            return image_to_qimage_impl<QImage::Format_ARGB32_Premultiplied>(image, qimage, box);
        case QImage::Format_ARGB32:
            return image_to_qimage_impl<QImage::Format_ARGB32>(image, qimage, box);
        case QImage::Format_RGB32:
            return image_to_qimage_impl<QImage::Format_RGB32>(image, qimage, box);
        default:
            ThrowInvalidFormat(qimage->format());
    }
}

namespace {

// The cleanup callback of a QImage receives a single pointer, while pixel_memory::release also
// needs the byte count; this record carries both.
struct QImageBlock
{
    void* block;
    std::size_t bytes;
};

// Called by Qt when the last QImage sharing the pixels lets go of them. The block goes first,
// since its address and size are read from the record.
void release_qimage_block(void* info)
{
    auto* owned = static_cast<QImageBlock*>(info);
    pixel_memory::release(owned->block, owned->bytes);
    delete owned;
}

} // namespace

QImage allocate_qimage(int width, int height, QImage::Format format)
{
    bool const ours = format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_ARGB32 ||
                      format == QImage::Format_RGB32;
    if (width < 1 || height < 1 || !ours)
        return QImage(width, height, format);
    // A size above INT_MAX bytes yields a null QImage: 23170 × 23170 pixels take 2147395600 bytes
    // and pass, 23171 × 23171 do not.
    std::int64_t const bytes = std::int64_t(width) * height * 4;
    if (bytes > std::numeric_limits<int>::max())
        return QImage();
    // Holds the record until the QImage has taken it over; if the allocation throws, the record is
    // freed here and no block exists yet.
    std::unique_ptr<QImageBlock> info;
    try {
        info.reset(new QImageBlock{nullptr, static_cast<std::size_t>(bytes)});
        info->block = pixel_memory::allocate_zeroed(info->bytes);
    } catch (std::bad_alloc const&) {
        return QImage();
    }
    QImage image(static_cast<uchar*>(info->block), width, height, width * 4, format, release_qimage_block,
                 info.get());
    // A null QImage has not adopted the callback, so the block is freed by hand; the unique_ptr
    // alone would delete just the record.
    if (image.isNull()) {
        release_qimage_block(info.release());
        return image;
    }
    // From here the QImage's callback owns the record; keeping it in the unique_ptr would free it
    // twice.
    info.release();
    return image;
}

QImage qimage_from_image(Image const& image, BoundingBox<int> box)
{
    if (box.IsEmpty())
        box = BoundingBox<int>{0, 0, image.GetWidth() - 1, image.GetHeight() - 1};
    if (box.IsEmpty())
        return QImage();
    // Checked ahead of the copy, which would merely leave the new QImage zeroed; this way the
    // caller gets a null one.
    if (box.x0 < 0 || box.y0 < 0 || box.x1 >= image.GetWidth() || box.y1 >= image.GetHeight()) {
        report_contract_breach("qimage_from_image: box outside the image");
        return QImage();
    }
    QImage q = allocate_qimage(box.GetWidth(), box.GetHeight(), QImage::Format_ARGB32_Premultiplied);
    if (q.isNull())
        return q;
    image_to_qimage(image, &q, box);
    return q;
}

void qimage_to_image(QImage const& qimage, Image* image, BoundingBox<int> box, Coord2d<int> target)
{
    if (qimage.isNull())
        throw std::bad_alloc();
    switch (qimage.format()) {
        case QImage::Format_ARGB32_Premultiplied:
            return qimage_to_image_impl<QImage::Format_ARGB32_Premultiplied>(qimage, image, box, target);
        case QImage::Format_ARGB32:
            return qimage_to_image_impl<QImage::Format_ARGB32>(qimage, image, box, target);
        case QImage::Format_RGB32:
            return qimage_to_image_impl<QImage::Format_RGB32>(qimage, image, box, target);
        default:
            ThrowInvalidFormat(qimage.format());
    }
}
