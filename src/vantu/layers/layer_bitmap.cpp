/*
 * Keeps a bitmap layer's pixels, its small thumbnail and its three observable parameters in step.
 * Code that changes pixels reports the changed box to the image, whose callback re-samples the
 * thumbnail. Parameter changes wait until UpdateParameters writes them to the layer's fields, and
 * opacity goes on to the image from there. A resize has three steps in fixed order: new images are
 * prepared while the layer stays as it is, then swapped in, then announced so that the new
 * thumbnail gets its content.
 */
#include "vantu/layers/layer_bitmap.h"

#include "vantu/image/qt/image_qimage.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// 28 / the longer side, in single precision as the thumbnail sizes are defined by it.
float ThumbnailScale(int width, int height)
{
    // A 112 by 56 layer gives 28 / 112 = 0.25 and so a 28 by 14 thumbnail. An empty layer gives 0
    // instead of a division by zero.
    int const side = std::max(width, height);
    return side > 0 ? 28.0f / static_cast<float>(side) : 0.0f;
}

// A scaled side for QImage::scaled: positive, finite and an int, else no image can be made.
int ScaledSide(int side, float factor)
{
    float const v = static_cast<float>(side) * factor;
    // The negated comparison also rejects NaN, which a plain v < 1 would let through. INT_MAX
    // rounds up to 2^31 as a float, so >= is needed to keep the cast within int.
    if (!(v >= 1.0f) || v >= static_cast<float>(std::numeric_limits<int>::max()))
        throw std::bad_alloc();
    return static_cast<int>(v);
}

} // namespace

LayerBitmap::LayerBitmap(int width, int height, int id)
    : Layer(LayerType::BITMAP)
    , mId(id)
{
    Init(width, height);
}

LayerBitmap::~LayerBitmap() = default;

void LayerBitmap::ThumbnailSize(int width, int height, int* thumbWidth, int* thumbHeight)
{
    float const s = ThumbnailScale(width, height);
    *thumbWidth = static_cast<int>(static_cast<float>(width) * s);
    *thumbHeight = static_cast<int>(static_cast<float>(height) * s);
}

void LayerBitmap::Init(int width, int height)
{
    int tw = 0;
    int th = 0;
    ThumbnailSize(width, height, &tw, &th);
    // The old images are released before the new ones are allocated, so both sets are never held
    // at once.
    mpImage.reset();
    mpThumbnail.reset();
    mpImage.reset(new Image(width, height));
    mpThumbnail.reset(new Image(tw, th));

    mParameters.Clear();
    // Each parameter holds the address of a member of this layer, so the table must not be used
    // after the layer is gone.
    mParameters.Insert(LayerParameterIds::OPACITY,
                       new ParameterFloat(&mOpacity, LayerParameterIds::OPACITY, "LayerParameterIds::OPACITY",
                                          1.0f, 0.0f, 1.0f));
    mParameters.Insert(LayerParameterIds::VISIBLE, new ParameterBool(&mVisible, LayerParameterIds::VISIBLE,
                                                                     "LayerParameterIds::VISIBLE", true));
    mParameters.Insert(LayerParameterIds::BLENDING_MODE,
                       new ParameterEnumTarget<ColorMixMode::Enum>(
                           &mBlendMode, LayerParameterIds::BLENDING_MODE, "LayerParameterIds::BLENDING_MODE",
                           ColorMixMode::NORMAL));
    // Set directly, so the fields hold the defaults even before the first UpdateParameters.
    mOpacity = 1.0f;
    mVisible = true;
    mBlendMode = ColorMixMode::NORMAL;

    // Every modification of the pixels, by whoever, re-samples the thumbnail. Virtual:
    // while this constructor runs it is the bitmap version.
    mpImage->AddOnModifiedCallback([this](BoundingBox<int> const&) { UpdateThumbnail(); }, true);

    // Ids count from 0 and names from 1: id 0 becomes "Layer 1".
    mName = QString("Layer %1").arg(mId + 1).toUtf8().toStdString();
}

int LayerBitmap::GetType() const
{
    return LayerType::BITMAP;
}

int LayerBitmap::GetId() const
{
    return mId;
}

void LayerBitmap::Clear()
{
    mpImage->Fill(Image::Pixel{0, 0, 0, 0});
    // Box corners are inclusive, hence the - 1. The report is what makes the thumbnail follow the
    // cleared pixels.
    mpImage->AddModifiedRect(BoundingBox<int>{0, 0, mpImage->GetWidth() - 1, mpImage->GetHeight() - 1});
}

void LayerBitmap::UpdateThumbnail()
{
    Image const& image = *mpImage;
    Image& thumb = *mpThumbnail;
    int const w = image.GetWidth();
    int const h = image.GetHeight();
    int const tw = thumb.GetWidth();
    int const th = thumb.GetHeight();
    // A very thin layer can have a thumbnail side of 0: 896 by 16 scales by 1/32, and 16 / 32
    // truncates to 0. There is nothing to sample then.
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0)
        return;
    // A layer nobody painted: its pages stay unread (and unprovided).
    if (image.IsKnownTransparent()) {
        thumb.Fill(Image::Pixel{0, 0, 0, 0});
        thumb.AddModifiedRect(BoundingBox<int>{0, 0, tw - 1, th - 1});
        return;
    }
    // The same formula that sized the thumbnail, so dividing by it leads back to layer pixels.
    float const s = ThumbnailScale(w, h);
    Image::Pixel const* src = image.GetPixels();
    Image::Pixel* dst = thumb.GetPixels();
    // Outside the paint box every pixel is zero: left unread.
    BoundingBox<int> const painted = image.GetPaintBox();
    for (int y = 0; y < th; ++y) {
        // Clamped: a thumbnail larger than a tiny layer still samples inside it.
        int const sy = std::min(static_cast<int>(static_cast<float>(y) / s), h - 1);
        for (int x = 0; x < tw; ++x) {
            // Takes one source pixel per thumbnail pixel, without averaging. At scale 0.25, column
            // 27 reads column 108. A layer 14 wide has scale 2, so column 27 reads column 13.
            int const sx = std::min(static_cast<int>(static_cast<float>(x) / s), w - 1);
            bool const inside = sx >= painted.x0 && sx <= painted.x1 && sy >= painted.y0 && sy <= painted.y1;
            dst[static_cast<std::size_t>(y) * tw + x] =
                inside ? src[static_cast<std::size_t>(sy) * w + sx] : Image::Pixel{0, 0, 0, 0};
        }
    }
    thumb.AddModifiedRect(BoundingBox<int>{0, 0, tw - 1, th - 1});
}

bool LayerBitmap::UpdateParameters()
{
    Parameter* opacity = mParameters.Get(LayerParameterIds::OPACITY);
    // Asked before the loop, because the loop applies the pending change and the question would
    // come too late.
    bool const opacityPending = opacity && opacity->Changed();
    bool changed = false;
    for (auto const& entry : mParameters) {
        // The update is called for every parameter, whatever the earlier ones returned; the flag
        // only collects the results.
        if (entry.second && entry.second->UpdateTargetVar())
            changed = true;
    }
    // The image carries its own copy of the opacity; visibility and blending mode stay in the
    // layer's fields.
    if (opacityPending)
        mpImage->opacity = mOpacity;
    return changed;
}

void LayerBitmap::CopyFrom(LayerBitmap const& other)
{
    Image const& source = *other.mpImage;
    // Checked before anything is written, so a mismatch leaves this layer unchanged. Equal sizes
    // are also what lets the pixels be copied as one block.
    if (source.GetWidth() != mpImage->GetWidth() || source.GetHeight() != mpImage->GetHeight())
        throw std::invalid_argument("LayerBitmap::CopyFrom: layers of different sizes");
    // Only values are taken over; this layer's parameters still point at its own fields. Id and
    // name are not copied.
    mParameters.SetValuesFrom(other.mParameters);
    mPsdLockFlags = other.mPsdLockFlags;
    mPsdTransparencyLocked = other.mPsdTransparencyLocked;
    // memcpy must not be given a null pointer, even for zero bytes, so an empty image skips it.
    if (source.GetCount() > 0) {
        std::memcpy(mpImage->GetPixels(), source.GetPixels(),
                    static_cast<std::size_t>(source.GetCount()) * sizeof(Image::Pixel));
    }
    mpImage->AddModifiedRect(BoundingBox<int>{0, 0, mpImage->GetWidth() - 1, mpImage->GetHeight() - 1});
}

PreparedLayerResize::PreparedLayerResize(LayerBitmap* layer)
    : mpLayer(layer)
{}

PreparedLayerResize::~PreparedLayerResize() = default;

void PreparedLayerResize::Swap() noexcept
{
    // Only the pixels change places: the layer's Image object stays, and with it the callback
    // registered in Init. The thumbnail is exchanged as a whole object, which is why PrepareImages
    // copies its callbacks over.
    mpLayer->mpImage->SwapPixels(*mpImage);
    mpLayer->mpThumbnail.swap(mpThumbnail);
}

void PreparedLayerResize::Announce()
{
    Image& image = *mpLayer->mpImage;
    // Must come after Swap. The swapped-in thumbnail has not been sampled yet, and this report
    // triggers that.
    image.AddModifiedRect(BoundingBox<int>{0, 0, image.GetWidth() - 1, image.GetHeight() - 1});
}

void LayerBitmap::PrepareImages(PreparedLayerResize& prepared, int width, int height, int oldSafeBoundary,
                                int newSafeBoundary) const
{
    // Bitmap content is always scaled: the old artwork area (boundary excluded) maps onto
    // the new artwork area. Scaled in the image's own premultiplied form, so both
    // conversions are plain copies.
    int const w = mpImage->GetWidth();
    int const h = mpImage->GetHeight();
    // Artwork side to artwork side: a layer 120 wide with boundary 10 holds 100 of artwork, so a
    // new width of 200 gives 2. If the old boundary leaves no artwork, the division gives infinity
    // or NaN, which ScaledSide rejects.
    float const sx = static_cast<float>(width) / static_cast<float>(w - 2 * oldSafeBoundary);
    float const sy = static_cast<float>(height) / static_cast<float>(h - 2 * oldSafeBoundary);
    int const sw = ScaledSide(w, sx);
    int const sh = ScaledSide(h, sy);
    // Added in 64 bits, so a sum beyond int is caught by the check below instead of overflowing.
    long long const fw64 = static_cast<long long>(width) + 2LL * newSafeBoundary;
    long long const fh64 = static_cast<long long>(height) + 2LL * newSafeBoundary;
    if (fw64 > std::numeric_limits<int>::max() || fh64 > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    int const fw = static_cast<int>(fw64);
    int const fh = static_cast<int>(fh64);

    QImage scaled;
    {
        QImage const copy = qimage_from_image(*mpImage, BoundingBox<int>());
        if (copy.isNull())
            throw std::bad_alloc();
        scaled = copy.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // QImage signals a failed allocation by a null image; it is turned into the exception that the
    // other failures here use.
    if (scaled.isNull())
        throw std::bad_alloc();

    std::unique_ptr<Image> image(new Image(fw, fh));
    int const swh = scaled.width() / 2;
    int const shh = scaled.height() / 2;
    // A box of the new size around the scaled centre. With the example above and new boundary 10,
    // the scaled side is 240 and the new one 220, so columns 10 to 229 are taken. The artwork,
    // starting at scaled column 20, lands at 10, the new boundary.
    BoundingBox<int> const box{swh - fw / 2, shh - fh / 2, swh + fw / 2 - 1, shh + fh / 2 - 1};
    // Positive when the boundary grows faster than the scale: new boundary 30 at scale 2 with old
    // boundary 10 gives 30 - 20 = 10. The example above gives 10 - 20, clamped to 0.
    Coord2d<int> const at{std::max(0, static_cast<int>(newSafeBoundary - sx * oldSafeBoundary)),
                          std::max(0, static_cast<int>(newSafeBoundary - sy * oldSafeBoundary))};
    qimage_to_image(scaled, image.get(), box, at);
    image->ResetModified();

    int tw = 0;
    int th = 0;
    ThumbnailSize(fw, fh, &tw, &th);
    std::unique_ptr<Image> thumb(new Image(tw, th));
    mpThumbnail->CopyOnModifiedCallbacksTo(*thumb);
    // Handed over last, so an exception further up leaves the prepared object without images.
    prepared.mpImage = std::move(image);
    prepared.mpThumbnail = std::move(thumb);
}

std::unique_ptr<PreparedLayerResize> LayerBitmap::PrepareResize(int width, int height, bool /*scale*/,
                                                                int oldSafeBoundary, int newSafeBoundary)
{
    // The result keeps a plain pointer to this layer, so the layer must still exist when Swap or
    // Announce is called.
    std::unique_ptr<PreparedLayerResize> prepared(new PreparedLayerResize(this));
    PrepareImages(*prepared, width, height, oldSafeBoundary, newSafeBoundary);
    return prepared;
}

void LayerBitmap::Resize(int width, int height, bool scale, int oldSafeBoundary, int newSafeBoundary)
{
    // Everything that allocates the new images happens here; if it throws, the layer keeps its old
    // size and content.
    std::unique_ptr<PreparedLayerResize> prepared =
        PrepareResize(width, height, scale, oldSafeBoundary, newSafeBoundary);
    prepared->Swap();
    prepared->Announce();
}
