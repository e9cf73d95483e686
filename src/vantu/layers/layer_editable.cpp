/*
 * Keeps a vector stroke beside the pixels rendered from it and carries both through clearing,
 * copying and resizing. The path owns the geometry and the first-frame string; the two box editors
 * only point at them through mpObject, so copying or swapping an editor means aiming it again at
 * the path on its own side. A resize is built apart from the layer and exchanged later by a swap
 * that cannot throw. The high-quality flag must be settled before UpdateThumbnail runs, since that
 * decides whether the shared marker is drawn over the fresh samples.
 */
#include "vantu/layers/layer_editable.h"

#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path.h"

#include <QImage>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

// The resources are compiled into this static library; registering them pulls them in.
static void init_layers_resources()
{
    // The macro declares an external function, so it has to be used outside any namespace; hence a
    // static function at file scope.
    Q_INIT_RESOURCE(layers_resources);
}

namespace {

char const* const kMarkerPath = ":/icons/8x8/hq.png";

std::mutex& MarkerMutex()
{
    // Constructed on first use, which the language makes thread-safe, so layers created during
    // static initialisation find it ready.
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::unique_ptr<Image> LayerEditable::sMarkerImage;

LayerEditable::LayerEditable(int width, int height, int id, Mouse* mouse, Viewport* viewport)
    : LayerBitmap(width, height, id)
    , mpMouse(nullptr)
    , mpViewport(nullptr)
{
    Setup(mouse, viewport);
}

LayerEditable::~LayerEditable()
{
    // The editors hold plain pointers to the path and its string, so they go before the path does.
    mpStringBoxEditor.reset();
    mpStrokeBoxEditor.reset();
    mpPath.reset();
}

void LayerEditable::LoadMarker()
{
    // Held for the whole load, so layers created on several threads load the picture once. The
    // shared pointer is set only at the end: a load that throws leaves it null and the next layer
    // tries again.
    std::lock_guard<std::mutex> lock(MarkerMutex());
    if (sMarkerImage)
        return;
    init_layers_resources();
    QImage picture(QString::fromLatin1(kMarkerPath));
    if (picture.isNull())
        throw std::runtime_error("LayerEditable: the marker picture \":/icons/8x8/hq.png\" is missing");
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull())
        throw std::bad_alloc();
    std::unique_ptr<Image> marker(new Image(picture.width(), picture.height()));
    qimage_to_image(picture, marker.get(), BoundingBox<int>(), Coord2d<int>{0, 0});
    marker->ResetModified();
    sMarkerImage = std::move(marker);
}

void LayerEditable::Setup(Mouse* mouse, Viewport* viewport)
{
    mpMouse = mouse;
    mpViewport = viewport;
    mHighQuality = false;
    mNeedsRerender = false;
    mpPath.reset(new EditorPath(viewport));
    mpStrokeBoxEditor.reset(new BoundingBoxEditor(mouse, viewport));
    mpStringBoxEditor.reset(new BoundingBoxEditor(mouse, viewport));
    LoadMarker();
}

int LayerEditable::GetType() const
{
    return LayerType::VECTOR;
}

void LayerEditable::UpdateThumbnail()
{
    LayerBitmap::UpdateThumbnail();
    // Runs for every change of the pixels; the marker exists once a layer is set up.
    Image const* marker = sMarkerImage.get();
    if (!mHighQuality || !marker)
        return;
    Image& thumb = *mpThumbnail;
    int const tw = thumb.GetWidth();
    int const th = thumb.GetHeight();
    int const mw = marker->GetWidth();
    int const mh = marker->GetHeight();
    Image::Pixel const* src = marker->GetPixels();
    Image::Pixel* dst = thumb.GetPixels();
    for (int my = 0; my < std::min(mh, th); ++my) {
        for (int mx = 0; mx < mw; ++mx) {
            // Aligns the marker's right edge with the thumbnail's: 8 columns on a width of 28 land
            // on 20 to 27. On a width of 5, tx starts at -3 and the first three columns are
            // skipped.
            int const tx = tw - mw + mx;
            if (tx < 0)
                continue;
            const Image::Pixel m = src[static_cast<std::size_t>(my) * mw + mx];
            if (m.a == 0)
                continue;
            Image::Pixel& t = dst[static_cast<std::size_t>(my) * tw + tx];
            if (t.a == 0) {
                t = m;
                continue;
            }
            // Source-over for alpha: 128 over 128 gives about 191.75, stored as 192.
            float const out = (1.0f - m.a * 0.003921569f) * t.a + m.a;
            float limit = 255.0f;
            if (out < 255.0f) {
                t.a = static_cast<unsigned char>(static_cast<int>(out + 0.5f));
                limit = out;
            } else {
                t.a = 255;
            }
            // Colours are added without weakening the one below, then capped at the unrounded
            // alpha so that no channel exceeds it, as premultiplied pixels require. With a limit
            // of 191.75, 100 + 60 stays 160, but 100 + 120 becomes 192.
            auto channel = [limit](unsigned char a, unsigned char b) -> unsigned char {
                const float c = std::min(static_cast<float>(a) + static_cast<float>(b), limit);
                return c > 0.0f ? static_cast<unsigned char>(static_cast<int>(c + 0.5f)) : 0;
            };
            t.r = channel(t.r, m.r);
            t.g = channel(t.g, m.g);
            t.b = channel(t.b, m.b);
        }
    }
    if (tw > 0 && th > 0)
        thumb.AddModifiedRect(BoundingBox<int>{0, 0, tw - 1, th - 1});
}

void LayerEditable::Clear()
{
    LayerBitmap::Clear();
    ClearPath();
    mHighQuality = false;
    // The thumbnail was sampled with the marker while the flag was still set.
    UpdateThumbnail();
}

void LayerEditable::ClearPath()
{
    // The path is emptied in place, keeping the object others point at, and before the editors
    // refit themselves to it.
    mpPath->mPoints.clear();
    mpPath->mCurve.clear();
    mpPath->mSegmentLengths.clear();
    mpStrokeBoxEditor->UpdateFromObject();
    mpStringBoxEditor->UpdateFromObject();
    // The polygon-fill marker stays: while a pass runs it is the worker's, and the pass
    // that clears the pixels sets it.
}

namespace {

// The stroke and box editors of an editable layer beside its pixels.
class PreparedEditableResize : public PreparedLayerResize
{
public:
    PreparedEditableResize(LayerEditable* layer, std::unique_ptr<EditorPath> path,
                           BoundingBoxEditor strokeBox, BoundingBoxEditor stringBox)
        : PreparedLayerResize(layer)
        , mpEditable(layer)
        , mpPath(std::move(path))
        , mStrokeBox(std::move(strokeBox))
        , mStringBox(std::move(stringBox))
    {}

    void Swap() noexcept override
    {
        PreparedLayerResize::Swap();
        // The layer keeps its path object (the editor and re-render requests point at it).
        mpEditable->mpPath->SwapGeometry(*mpPath);
        std::swap(*mpEditable->mpStrokeBoxEditor, mStrokeBox);
        std::swap(*mpEditable->mpStringBoxEditor, mStringBox);
        // The swapped editors may still aim at the other side's path. Both sides are aimed again,
        // after the geometry has moved, so that a second Swap restores a consistent layer.
        mpEditable->mpStrokeBoxEditor->mpObject = mpEditable->mpPath.get();
        mpEditable->mpStringBoxEditor->mpObject = mpEditable->mpPath->mpFirstFrameString.get();
        mStrokeBox.mpObject = mpPath.get();
        mStringBox.mpObject = mpPath->mpFirstFrameString.get();
    }

private:
    LayerEditable* mpEditable;
    // The resized geometry before Swap, the layer's former geometry after it.
    std::unique_ptr<EditorPath> mpPath;
    BoundingBoxEditor mStrokeBox;
    BoundingBoxEditor mStringBox;
};

} // namespace

std::unique_ptr<PreparedLayerResize> LayerEditable::PrepareResize(int width, int height, bool scale,
                                                                  int oldSafeBoundary, int newSafeBoundary)
{
    // Scaled, the old artwork area maps onto the new artwork size (as the pixels do);
    // unscaled, the stroke keeps its place relative to the centre of the whole layer, so
    // it is handed the whole new layer size, margins included.
    int const newWidth = scale ? width : width + 2 * newSafeBoundary;
    // For an 800 × 600 artwork with a new margin of 10, unscaled gives 820 × 620 and scaled stays
    // 800 × 600.
    int const newHeight = scale ? height : height + 2 * newSafeBoundary;
    std::unique_ptr<EditorPath> path(new EditorPath(*mpPath));
    path->Resize(mpImage->GetWidth(), mpImage->GetHeight(), newWidth, newHeight, scale, oldSafeBoundary,
                 newSafeBoundary);
    BoundingBoxEditor strokeBox(*mpStrokeBoxEditor);
    BoundingBoxEditor stringBox(*mpStringBoxEditor);
    // The copies must leave the layer's own path before they are refitted, or they would measure
    // the old stroke.
    strokeBox.mpObject = path.get();
    stringBox.mpObject = path->mpFirstFrameString.get();
    strokeBox.UpdateFromObject();
    stringBox.UpdateFromObject();
    // Moving the unique_ptr leaves the path at its address, so the editors' pointers stay valid.
    std::unique_ptr<PreparedEditableResize> prepared(
        new PreparedEditableResize(this, std::move(path), std::move(strokeBox), std::move(stringBox)));
    PrepareImages(*prepared, width, height, oldSafeBoundary, newSafeBoundary);
    return prepared;
}

void LayerEditable::CopyFrom(LayerEditable const& other)
{
    // Comes first because it throws when the sizes differ, before the stroke is touched.
    LayerBitmap::CopyFrom(other);
    if (mpPath.get() != other.mpPath.get())
        *mpPath = *other.mpPath;
    *mpStrokeBoxEditor = *other.mpStrokeBoxEditor;
    *mpStringBoxEditor = *other.mpStringBoxEditor;
    mpStrokeBoxEditor->mpObject = mpPath.get();
    mpStringBoxEditor->mpObject = mpPath->mpFirstFrameString.get();
    mHighQuality = other.mHighQuality;
    // Sampled again now that the flag is copied, so the marker matches the source layer's state.
    UpdateThumbnail();
}
