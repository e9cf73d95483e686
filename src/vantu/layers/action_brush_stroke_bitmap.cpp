#include "vantu/layers/action_brush_stroke_bitmap.h"

#include "common/qt/memory_manager.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

template <class T>
void Release(std::vector<T>& v)
{
    std::vector<T>().swap(v);
}

bool AllZero(unsigned char const* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

std::uint32_t GetCount(unsigned char const* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// A box that lies inside an image of this size.
bool Inside(BoundingBox<int> const& box, int width, int height)
{
    return !box.IsEmpty() && box.x0 >= 0 && box.y0 >= 0 && box.x1 < width && box.y1 < height;
}

} // namespace

ActionBrushStrokeBitmap::ActionBrushStrokeBitmap(int layerId, LayerManager* layerManager,
                                                 unsigned char* oldPixels, int kind,
                                                 std::vector<ColorAuc> const& fillColors)
    : Action(ActionType::ACTION_BRUSH_STROKE_BITMAP)
    , mLayerManager(layerManager)
    , mLayerId(layerId)
    , mOldPixels(oldPixels)
    , mFillColors(fillColors)
    , mKind(kind)
{}

void ActionBrushStrokeBitmap::AddDirtyBox(BoundingBox<int> const& box)
{
    mBox.Union(box);
}

LayerBitmap* ActionBrushStrokeBitmap::FindLayer() const
{
    if (mLayerManager == nullptr)
        return nullptr;
    auto* layer = dynamic_cast<LayerBitmap*>(mLayerManager->GetLayer(mLayerId));
    if (layer == nullptr || layer->GetImage() == nullptr || layer->GetImage()->GetPixels() == nullptr)
        return nullptr;
    return layer;
}

void ActionBrushStrokeBitmap::ReleaseStores()
{
    Release(mDifference);
    Release(mSigns);
    Release(mCompressed);
}

void ActionBrushStrokeBitmap::Finish()
{
    mNoLayer = false;
    try {
        bool const packed = retry_on_bad_alloc([this] {
            ReleaseStores();
            if (mBox.IsEmpty())
                return;
            LayerBitmap* layer = FindLayer();
            if (layer == nullptr || mOldPixels == nullptr) {
                mNoLayer = true;
                return;
            }
            try {
                Pack(layer);
            } catch (std::bad_alloc const&) {
                // Give back what this attempt holds before the history is trimmed.
                ReleaseStores();
                throw;
            }
        });
        if (!packed)
            throw std::bad_alloc();
    } catch (...) {
        ReleaseStores();
        throw;
    }
}

void ActionBrushStrokeBitmap::Pack(LayerBitmap* layer)
{
    Image const* image = layer->GetImage();
    int const width = image->GetWidth();
    mBox.Clip(width, image->GetHeight());
    if (mBox.IsEmpty())
        return;
    auto const* now = reinterpret_cast<unsigned char const*>(image->GetPixels());

    StoreRegionDifferenceSigns(mOldPixels, now, width, mBox, mSigns);
    OnPacking();
    const std::int64_t raw = static_cast<std::int64_t>(mBox.GetWidth()) * mBox.GetHeight() * 4;
    CompressRegionDifference(mUnchangedPixel, raw, mCompressed, mOldPixels, now, width, mBox);
    if (static_cast<std::int64_t>(mCompressed.size()) > raw) {
        Release(mCompressed);
        mUncompressed = true;
        StoreRegionDifference(mOldPixels, now, width, mBox, mDifference, mSigns);
    } else {
        Release(mDifference);
        mUncompressed = false;
    }
}

void ActionBrushStrokeBitmap::Apply(RegionDifferenceDirection::Enum direction)
{
    LayerBitmap* layer = FindLayer();
    if (layer == nullptr)
        return;
    Image* image = layer->GetImage();
    int const width = image->GetWidth();
    int const height = image->GetHeight();
    // A layer of another size than the recorded one: skipped like a missing layer.
    if (!Inside(mBox, width, height))
        return;
    auto* pixels = reinterpret_cast<unsigned char*>(image->GetPixels());
    int const position = mLayerManager->GetLayerPosition(mLayerId);
    // The snapshot holds the current layer as it stands between changes, so for the
    // current layer only the box moves; another layer's pixels are taken whole.
    bool const current = position >= 0 && mLayerManager->GetCurrentLayer() == layer;
    if (!ApplyRegionDifference(mSigns, mUncompressed ? mDifference : mCompressed, !mUncompressed, pixels,
                               width, mBox, direction))
        throw std::runtime_error("The record of the bitmap change does not fit its area.");

    image->AddModifiedRect(mBox);
    if (mOldPixels != nullptr && current) {
        std::size_t const rowBytes = static_cast<std::size_t>(mBox.GetWidth()) * 4;
        for (int y = mBox.y0; y <= mBox.y1; ++y) {
            std::size_t const at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                    static_cast<std::size_t>(mBox.x0)) *
                                   4;
            std::memcpy(mOldPixels + at, pixels + at, rowBytes);
        }
    } else if (mOldPixels != nullptr) {
        std::memcpy(mOldPixels, pixels,
                    static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    }
    if (position >= 0)
        mLayerManager->SetCurrentLayer(position);
}

void ActionBrushStrokeBitmap::Undo()
{
    Apply(RegionDifferenceDirection::UNDO);
}

void ActionBrushStrokeBitmap::Redo()
{
    Apply(RegionDifferenceDirection::REDO);
}

bool ActionBrushStrokeBitmap::IsValid() const
{
    return !mBox.IsEmpty() && !mNoLayer;
}

bool ActionBrushStrokeBitmap::RecordsNoChange() const
{
    if (mSigns.empty())
        return false; // nothing recorded yet
    if (mUncompressed)
        return AllZero(mDifference.data(), mDifference.size());

    // Compressed: the run value for repeat runs, the literal bytes otherwise.
    unsigned char const* rec = mCompressed.data();
    const std::size_t size = mCompressed.size();
    if (size < 4)
        return false;
    bool const zeroValue = AllZero(rec, 4);
    std::size_t pos = 4;
    while (pos < size) {
        if (size - pos < 5)
            return false;
        unsigned char const kind = rec[pos];
        const std::size_t count = GetCount(rec + pos + 1);
        pos += 5;
        if (kind == 0) {
            if (!zeroValue)
                return false;
        } else {
            if ((size - pos) / 4 < count || !AllZero(rec + pos, 4 * count))
                return false;
            pos += 4 * count;
        }
    }
    return true;
}

bool ActionBrushStrokeBitmap::IsMergableWith(Action const* later) const
{
    auto const* other = dynamic_cast<ActionBrushStrokeBitmap const*>(later);
    // Dropping a later step is sound only when it changed nothing on the same layer.
    if (other == nullptr || other->mLayerId != mLayerId || !other->RecordsNoChange())
        return false;
    if (other->mKind == KIND_CLEAR && mKind == KIND_CLEAR)
        return true;
    if (other->mKind == KIND_FILL && mKind == KIND_FILL && other->mFillColors == mFillColors)
        return true;
    return other->mUncompressed == mUncompressed && other->mSigns == mSigns &&
           other->mDifference == mDifference && other->mCompressed == mCompressed;
}
