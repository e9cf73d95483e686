#include "vantu/qt/core/pending_stroke.h"

#include "vantu/image/image.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <cstring>
#include <exception>
#include <utility>

namespace {

std::size_t layer_bytes(Image const& image)
{
    return static_cast<std::size_t>(image.GetWidth()) * static_cast<std::size_t>(image.GetHeight()) * 4u;
}

} // namespace

PendingStroke::PendingStroke() = default;
PendingStroke::~PendingStroke() = default;

void PendingStroke::AllocateSnapshot(int width, int height)
{
    std::size_t const bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u;
    mSnapshot = pixel_memory::allocate_block(bytes);
    mSnapshotBytes = bytes;
    mSnapshotFresh = true;
}

void PendingStroke::RefreshSnapshot(LayerManager const& layers)
{
    LayerBitmap* layer = layers.GetCurrentLayerBitmap();
    if (!mSnapshot || !layer)
        return;
    Image const* image = layer->GetImage();
    if (layer_bytes(*image) != mSnapshotBytes)
        return;
    // A fresh snapshot is zero and its pages not yet touched; a new layer is zero as well,
    // and reading both costs far less than writing the whole snapshot in.
    bool const fresh = mSnapshotFresh;
    mSnapshotFresh = false;
    if (fresh && std::memcmp(mSnapshot.get(), image->GetPixels(), mSnapshotBytes) == 0)
        return;
    std::memcpy(mSnapshot.get(), image->GetPixels(), mSnapshotBytes);
}

void PendingStroke::RefreshSnapshotBox(LayerManager const& layers, int layerId, BoundingBox<int> box)
{
    LayerBitmap* layer = layers.GetCurrentLayerBitmap();
    if (!mSnapshot || !layer)
        return;
    if (layer->GetId() != layerId) {
        RefreshSnapshot(layers);
        return;
    }
    Image const* image = layer->GetImage();
    if (layer_bytes(*image) != mSnapshotBytes)
        return;
    int const width = image->GetWidth();
    box.Clip(width, image->GetHeight());
    if (box.IsEmpty())
        return;
    auto const* from = reinterpret_cast<unsigned char const*>(image->GetPixels());
    std::size_t const rowBytes = static_cast<std::size_t>(box.GetWidth()) * 4u;
    for (int y = box.y0; y <= box.y1; ++y) {
        std::size_t const at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(box.x0)) *
                               4u;
        std::memcpy(mSnapshot.get() + at, from + at, rowBytes);
    }
}

bool PendingStroke::BeginBitmap(int layerId, LayerManager* layers, int kind,
                                std::vector<ColorAuc> const& fillColors)
{
    if (mBitmap)
        return false;
    mBitmap.reset(new ActionBrushStrokeBitmap(layerId, layers, mSnapshot.get(), kind, fillColors));
    return true;
}

void PendingStroke::BeginBitmap(std::unique_ptr<ActionBrushStrokeBitmap> action)
{
    mBitmap = std::move(action);
}

void PendingStroke::AddBitmapBox(BoundingBox<int> const& box)
{
    if (mBitmap)
        mBitmap->AddDirtyBox(box);
}

bool PendingStroke::CommitBitmap(Actions& history, LayerManager const& layers)
{
    if (!mBitmap)
        return false;
    std::unique_ptr<ActionBrushStrokeBitmap> action = std::move(mBitmap);
    // A step of the current layer refreshes the snapshot's box in the walk that records it,
    // while the rows are in the cache.
    LayerBitmap const* current = layers.GetCurrentLayerBitmap();
    bool const ownLayer = mSnapshot && current && current->GetId() == action->GetLayerId() &&
                          layer_bytes(*current->GetImage()) == mSnapshotBytes;
    bool refreshed = false;
    try {
        if (ownLayer)
            refreshed = action->FinishRefreshingSnapshot();
        else
            action->Finish();
    } catch (std::exception const&) {
        action.reset();
        history.Clear();
    }
    if (!action) {
        RefreshSnapshot(layers);
        return true;
    }
    // The history may merge the step away; what it touched is read first.
    int const layerId = action->GetLayerId();
    BoundingBox<int> const box = action->GetBox();
    history.Add(action.release());
    if (!refreshed)
        RefreshSnapshotBox(layers, layerId, box);
    return true;
}

void PendingStroke::BeginEditable(std::unique_ptr<ActionBrushStrokeEditable> action)
{
    mEditable = std::move(action);
}

bool PendingStroke::CommitEditable(Actions& history, EditorPath* pathAfter)
{
    if (!mEditable)
        return false;
    if (!pathAfter) {
        mEditable.reset();
        return false;
    }
    mEditable->SetPathAfter(pathAfter);
    history.Add(mEditable.release());
    return true;
}

void PendingStroke::RevertEditable()
{
    mEditable.reset();
}

void PendingStroke::BeginMovePoints(std::unique_ptr<ActionMovePoints> action)
{
    mMovePoints = std::move(action);
}

bool PendingStroke::CommitMovePoints(Actions& history)
{
    if (!mMovePoints)
        return false;
    mMovePoints->StoreAfter();
    history.Add(mMovePoints.release());
    return true;
}

void PendingStroke::BeginBox(std::unique_ptr<ActionManipulateBoundingBox> action)
{
    mBox = std::move(action);
}

bool PendingStroke::CommitBox(Actions& history)
{
    if (!mBox)
        return false;
    mBox->StoreAfter();
    history.Add(mBox.release());
    return true;
}

void PendingStroke::RevertPointerGestures()
{
    mMovePoints.reset();
    mBox.reset();
}

void PendingStroke::RevertEditorGestures()
{
    RevertPointerGestures();
    mParametersChange.reset();
}

void PendingStroke::RevertAll()
{
    mBitmap.reset();
    mEditable.reset();
    RevertEditorGestures();
}
