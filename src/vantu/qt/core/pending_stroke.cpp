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

// From this many bytes a copy or clear is shared among the workers: a whole large layer taken
// on one thread cost the first dab after a switch many frames.
constexpr std::size_t kParallelBytes = std::size_t(4) << 20;

std::size_t layer_bytes(Image const& image)
{
    return static_cast<std::size_t>(image.GetWidth()) * static_cast<std::size_t>(image.GetHeight()) * 4u;
}

} // namespace

PendingStroke::PendingStroke() = default;

PendingStroke::~PendingStroke()
{
    DropDeferred();
}

void PendingStroke::AllocateSnapshot(int width, int height)
{
    DropDeferred();
    std::size_t const bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u;
    mSnapshot = pixel_memory::allocate_block(bytes);
    mSnapshotBytes = bytes;
    mSnapshotWidth = width;
    mSnapshotBox = BoundingBox<int>();
}

unsigned char* PendingStroke::GetSnapshot() const
{
    TakeDeferred();
    // Whoever holds the bytes may write anywhere in them.
    if (mSnapshot)
        mSnapshotBox = BoundingBox<int>{
            0, 0, mSnapshotWidth - 1,
            static_cast<int>(mSnapshotBytes / 4u / static_cast<std::size_t>(mSnapshotWidth)) - 1};
    return mSnapshot.get();
}

void PendingStroke::RefreshSnapshot(LayerManager const& layers)
{
    DropDeferred();
    LayerBitmap* layer = layers.GetCurrentLayerBitmap();
    if (!mSnapshot || !layer)
        return;
    Image* image = layer->GetImage();
    if (layer_bytes(*image) != mSnapshotBytes)
        return;
    DeferFrom(image);
}

void PendingStroke::DeferFrom(Image* image)
{
    mDeferredFrom.store(image, std::memory_order_release);
    // Runs on the thread of the first writer, before its write, or in TakeDeferred.
    image->ArmBeforeChange([this](Image const& untouched) {
        CopyWhole(untouched);
        mDeferredFrom.store(nullptr, std::memory_order_release);
    });
}

void PendingStroke::TakeDeferred() const
{
    // The image is alive while named: its end runs the copy, which clears the name.
    if (Image* image = mDeferredFrom.load(std::memory_order_acquire))
        image->RunBeforeChange();
    mDeferredFrom.store(nullptr, std::memory_order_release);
}

void PendingStroke::DropDeferred()
{
    // A copy a writer is making is waited for, so that nothing writes the bytes afterwards.
    if (Image* image = mDeferredFrom.exchange(nullptr, std::memory_order_acq_rel))
        image->DisarmBeforeChange();
}

void PendingStroke::CopyWhole(Image const& image) const
{
    // Outside the layer's paint box the layer is zero, and outside its own box so is the
    // snapshot: only what either box holds is written, and the pages of both outside them stay
    // untouched (on some systems even a read would bring them in), so a blank layer on a
    // fresh snapshot costs nothing.
    BoundingBox<int> painted = image.GetPaintBox();
    painted.Clip(image.GetWidth(), image.GetHeight());
    ClearOutside(painted);
    CopyBox(image, painted);
    mSnapshotBox = painted;
    mWholeCopies.fetch_add(1, std::memory_order_relaxed);
}

void PendingStroke::ClearOutside(BoundingBox<int> const& kept) const
{
    BoundingBox<int> const box = mSnapshotBox;
    if (box.IsEmpty())
        return;
    auto const width = static_cast<std::size_t>(mSnapshotWidth);
    auto const clear = [this, width](int y, int x0, int x1) {
        if (x1 >= x0)
            std::memset(mSnapshot.get() +
                            (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x0)) * 4u,
                        0, static_cast<std::size_t>(x1 - x0 + 1) * 4u);
    };
    bool const parallel =
        static_cast<std::size_t>(box.GetWidth()) * static_cast<std::size_t>(box.GetHeight()) * 4u >=
        kParallelBytes;
#pragma omp parallel for schedule(static) if (parallel)
    for (int y = box.y0; y <= box.y1; ++y) {
        if (kept.IsEmpty() || y < kept.y0 || y > kept.y1) {
            clear(y, box.x0, box.x1);
            continue;
        }
        clear(y, box.x0, std::min(box.x1, kept.x0 - 1));
        clear(y, std::max(box.x0, kept.x1 + 1), box.x1);
    }
}

void PendingStroke::CopyBox(Image const& image, BoundingBox<int> box) const
{
    int const width = image.GetWidth();
    box.Clip(width, image.GetHeight());
    if (box.IsEmpty())
        return;
    auto const* from = reinterpret_cast<unsigned char const*>(image.GetPixels());
    std::size_t const rowBytes = static_cast<std::size_t>(box.GetWidth()) * 4u;
    // A box at least half as wide as the layer is written densely enough for huge pages.
    if (2 * box.GetWidth() >= width)
        pixel_memory::advise_dense(mSnapshot.get(), mSnapshotBytes,
                                   (static_cast<std::size_t>(box.y0) * static_cast<std::size_t>(width) +
                                    static_cast<std::size_t>(box.x0)) *
                                       4u,
                                   (static_cast<std::size_t>(box.y1) * static_cast<std::size_t>(width) +
                                    static_cast<std::size_t>(box.x1) + 1) *
                                       4u);
    bool const parallel = rowBytes * static_cast<std::size_t>(box.GetHeight()) >= kParallelBytes;
#pragma omp parallel for schedule(static) if (parallel)
    for (int y = box.y0; y <= box.y1; ++y) {
        std::size_t const at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(box.x0)) *
                               4u;
        std::memcpy(mSnapshot.get() + at, from + at, rowBytes);
    }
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
    // Still to be copied from this very layer, untouched since: the copy will hold the box.
    if (mDeferredFrom.load(std::memory_order_acquire) == image)
        return;
    TakeDeferred();
    box.Clip(image->GetWidth(), image->GetHeight());
    CopyBox(*image, box);
    mSnapshotBox.Union(box);
}

void PendingStroke::BeforeHistoryStep()
{
    mRetakeAfterStep = mDeferredFrom.load(std::memory_order_acquire) != nullptr;
    DropDeferred();
}

void PendingStroke::AfterHistoryStep(LayerManager const& layers, int layerId, BoundingBox<int> const& box)
{
    // Never copied since the last switch: a copy of whatever is current now, when first needed.
    if (std::exchange(mRetakeAfterStep, false))
        RefreshSnapshot(layers);
    // A bitmap step changed its layer inside its box; a step that made another layer current
    // had the snapshot follow it then.
    else if (layerId >= 0)
        RefreshSnapshotBox(layers, layerId, box);
}

bool PendingStroke::BeginBitmap(int layerId, LayerManager* layers, int kind,
                                std::vector<ColorAuc> const& fillColors)
{
    if (mBitmap)
        return false;
    mBitmap.reset(new ActionBrushStrokeBitmap(layerId, layers, GetSnapshot(), kind, fillColors));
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
    if (refreshed)
        mSnapshotBox.Union(box);
    else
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
