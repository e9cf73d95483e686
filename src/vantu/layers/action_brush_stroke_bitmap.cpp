#include "vantu/layers/action_brush_stroke_bitmap.h"

#include "common/qt/memory_manager.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

using Buffer = std::vector<unsigned char>;

template <class T>
void Release(std::vector<T>& v)
{
    std::vector<T>().swap(v);
}

constexpr std::size_t kSignPadding = 8;
// From this many pixels in the box the compressed record is written on a worker; below,
// starting a thread would cost more than the writing.
constexpr std::size_t kPackOnWorkerFrom = std::size_t(1) << 16;

// Large record buffers kept from one step to the next. A fresh buffer's first touch costs a
// page fault a page, which for a whole-layer step cost far more than the encoding itself; so
// the magnitude scratch of a step and the records of deleted steps serve later steps.
// Buffers below kSpareFrom are left to the allocator, and at most kSpareCount buffers of
// kSpareBytes together are kept, the oldest given up first. An allocation failure while
// packing gives them all up. Shared by the GUI thread and the packing workers.
class SpareBuffers
{
public:
    static constexpr std::size_t kSpareFrom = std::size_t(256) << 10;
    static constexpr std::size_t kSpareCount = 4;
    static constexpr std::size_t kSpareBytes = std::size_t(128) << 20;

    SpareBuffers() { mBuffers.reserve(kSpareCount + 1); }

    // A buffer of `size` bytes whose contents are unspecified. With `exact` (a record that is
    // kept) its capacity is `size` as well; else it may be larger (a scratch), and a fresh
    // one is.
    Buffer Take(std::size_t size, bool exact)
    {
        Buffer buffer;
        if (size >= kSpareFrom) {
            std::lock_guard<std::mutex> lock(mMutex);
            std::size_t best = mBuffers.size();
            for (std::size_t i = 0; i < mBuffers.size(); ++i) {
                std::size_t const capacity = mBuffers[i].capacity();
                if (capacity < size || (exact && capacity != size))
                    continue;
                if (best == mBuffers.size() || capacity < mBuffers[best].capacity())
                    best = i;
            }
            if (best < mBuffers.size()) {
                buffer.swap(mBuffers[best]);
                mBytes -= buffer.capacity();
                mBuffers.erase(mBuffers.begin() + static_cast<std::ptrdiff_t>(best));
            }
        }
        if (buffer.capacity() < size && !exact)
            buffer.reserve(size + size / 4); // room for a somewhat larger box next time
        buffer.resize(size);
        return buffer;
    }

    // Keeps the buffer for a later Take when it is large enough and fits; frees it else.
    void GiveBack(Buffer&& buffer) noexcept
    {
        Buffer given(std::move(buffer));
        std::size_t const capacity = given.capacity();
        if (capacity < kSpareFrom || capacity > kSpareBytes)
            return;
        // Freed after the lock is left.
        Buffer dropped[kSpareCount + 1];
        std::size_t drops = 0;
        std::lock_guard<std::mutex> lock(mMutex);
        mBuffers.push_back(std::move(given)); // within the reserved room: cannot throw
        mBytes += capacity;
        while (mBuffers.size() > kSpareCount || mBytes > kSpareBytes) {
            mBytes -= mBuffers.front().capacity();
            dropped[drops++].swap(mBuffers.front());
            mBuffers.erase(mBuffers.begin());
        }
    }

    void ReleaseAll() noexcept
    {
        // Freed after the lock is left; the list keeps its reserved room.
        Buffer dropped[kSpareCount + 1];
        std::lock_guard<std::mutex> lock(mMutex);
        for (std::size_t i = 0; i < mBuffers.size(); ++i)
            dropped[i].swap(mBuffers[i]);
        mBuffers.clear();
        mBytes = 0;
    }

private:
    std::mutex mMutex;
    std::vector<Buffer> mBuffers;
    std::size_t mBytes = 0;
};

// Never destroyed: steps owned by objects that outlive static destruction still give
// their buffers back.
SpareBuffers& Spares()
{
    static SpareBuffers* const spares = new SpareBuffers;
    return *spares;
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

ActionBrushStrokeBitmap::~ActionBrushStrokeBitmap()
{
    WaitForPacking();
    Spares().GiveBack(std::move(mDifference));
    Spares().GiveBack(std::move(mCompressed));
    Spares().GiveBack(std::move(mSigns));
}

void ActionBrushStrokeBitmap::WaitForPacking() const
{
    if (mPacker.joinable())
        mPacker.join();
}

bool ActionBrushStrokeBitmap::IsUncompressed() const
{
    WaitForPacking();
    return mUncompressed;
}

std::vector<unsigned char> const& ActionBrushStrokeBitmap::GetSigns() const
{
    WaitForPacking();
    return mSigns;
}

std::vector<unsigned char> const& ActionBrushStrokeBitmap::GetDifference() const
{
    WaitForPacking();
    return mDifference;
}

std::vector<unsigned char> const& ActionBrushStrokeBitmap::GetCompressed() const
{
    WaitForPacking();
    return mCompressed;
}

std::size_t ActionBrushStrokeBitmap::GetStoredBytes() const
{
    WaitForPacking();
    return mSigns.size() + mDifference.size() + mCompressed.size();
}

void ActionBrushStrokeBitmap::AddDirtyBox(BoundingBox<int> const& box)
{
    mBox.Union(box);
}

LayerBitmap* ActionBrushStrokeBitmap::FindLayer() const
{
    if (mLayerManager == nullptr)
        return nullptr;
    auto* layer = dynamic_cast<LayerBitmap*>(mLayerManager->GetLayer(mLayerId));
    // Read only: asking for writable pixels would count as a write of the layer.
    Image const* image = layer ? layer->GetImage() : nullptr;
    if (image == nullptr || image->GetPixels() == nullptr)
        return nullptr;
    return layer;
}

void ActionBrushStrokeBitmap::ReleaseStores()
{
    Release(mDifference);
    Release(mSigns);
    Release(mCompressed);
    Release(mPending);
    Release(mPendingSigns);
    mRecorded = false;
    mNoChange = false;
}

void ActionBrushStrokeBitmap::Finish()
{
    Walk(false);
}

bool ActionBrushStrokeBitmap::FinishRefreshingSnapshot()
{
    return Walk(true);
}

bool ActionBrushStrokeBitmap::Walk(bool refreshSnapshot)
{
    WaitForPacking();
    mNoLayer = false;
    bool walked = false;
    try {
        bool const packed = retry_on_bad_alloc([this, refreshSnapshot, &walked] {
            ReleaseStores();
            if (mBox.IsEmpty())
                return;
            LayerBitmap* layer = FindLayer();
            if (layer == nullptr || mOldPixels == nullptr) {
                mNoLayer = true;
                return;
            }
            try {
                walked = Pack(layer, refreshSnapshot);
            } catch (std::bad_alloc const&) {
                // Give back what this attempt holds, and the kept buffers, before the
                // history is trimmed.
                ReleaseStores();
                Spares().ReleaseAll();
                throw;
            }
        });
        if (!packed)
            throw std::bad_alloc();
    } catch (...) {
        ReleaseStores();
        throw;
    }
    return walked;
}

bool ActionBrushStrokeBitmap::Pack(LayerBitmap* layer, bool refreshSnapshot)
{
    Image const* image = layer->GetImage();
    int const width = image->GetWidth();
    mBox.Clip(width, image->GetHeight());
    if (mBox.IsEmpty())
        return false;
    auto const* now = reinterpret_cast<unsigned char const*>(image->GetPixels());

    // Every buffer is had before the walk: it may overwrite the snapshot, so nothing after
    // it may fail and send the attempt round again.
    std::size_t const n =
        static_cast<std::size_t>(mBox.GetWidth()) * static_cast<std::size_t>(mBox.GetHeight());
    // The larger first, so that the sign scratch does not take the buffer it would fit.
    Buffer magnitudes = Spares().Take(4 * n, false);
    Buffer signs = Spares().Take((n + 1) / 2 + kSignPadding, false);
    OnPacking();
    bool const changed = WriteRegionDifference(mOldPixels, now, width, mBox, signs.data(), magnitudes.data(),
                                               refreshSnapshot ? mOldPixels : nullptr);
    mRecorded = true;
    mNoChange = !changed;
    mPendingSigns.swap(signs);
    mPending.swap(magnitudes);
    if (n >= kPackOnWorkerFrom) {
        try {
            mPacker = std::thread([this] { Compress(); });
            return true;
        } catch (std::exception const&) {
            // No thread to be had: packed here.
        }
    }
    Compress();
    return true;
}

void ActionBrushStrokeBitmap::Compress() noexcept
{
    std::size_t const raw = mPending.size();
    std::size_t const pixels = raw / 4;
    KeepCopy(mPendingSigns, mSigns);
    // The compressed form when it is not larger than the raw one.
    std::size_t const bytes = RunLengthBytes(mUnchangedPixel, mPending.data(), pixels);
    if (bytes <= raw) {
        try {
            Buffer record = Spares().Take(bytes, true);
            if (WriteRunLength(mUnchangedPixel, mPending.data(), pixels, record.data(), record.size())) {
                mUncompressed = false;
                mCompressed.swap(record);
                Spares().GiveBack(std::move(mPending));
                Release(mPending);
                return;
            }
        } catch (std::bad_alloc const&) {
            // Without the memory for it the raw form is kept: it undoes the same.
        }
    }
    mUncompressed = true;
    KeepCopy(mPending, mDifference);
}

void ActionBrushStrokeBitmap::KeepCopy(std::vector<unsigned char>& scratch,
                                       std::vector<unsigned char>& record) noexcept
{
    // The scratch stays warm for the next step; the record is fresh memory of its exact
    // size, its first touch here, off the pass.
    try {
        Buffer exact = Spares().Take(scratch.size(), true);
        std::memcpy(exact.data(), scratch.data(), scratch.size());
        record.swap(exact);
        Spares().GiveBack(std::move(scratch));
    } catch (std::bad_alloc const&) {
        // The scratch itself, with its spare room.
        record.swap(scratch);
    }
    Release(scratch);
}

void ActionBrushStrokeBitmap::Apply(RegionDifferenceDirection::Enum direction)
{
    WaitForPacking();
    LayerBitmap* layer = FindLayer();
    if (layer == nullptr)
        return;
    Image* image = layer->GetImage();
    int const width = image->GetWidth();
    int const height = image->GetHeight();
    // A layer of another size than the recorded one: skipped like a missing layer.
    if (!Inside(mBox, width, height))
        return;
    auto* pixels = reinterpret_cast<unsigned char*>(image->GetPixelsInBox(mBox));
    if (!ApplyRegionDifference(mSigns, mUncompressed ? mDifference : mCompressed, !mUncompressed, pixels,
                               width, mBox, direction))
        throw std::runtime_error("The record of the bitmap change does not fit its area.");

    image->AddModifiedRect(mBox);
    // The snapshot is its keeper's to bring up to date: it knows which layer it stands for.
    int const position = mLayerManager->GetLayerPosition(mLayerId);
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
    // Known from the walk: no wait for the worker.
    return mRecorded && mNoChange;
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
    WaitForPacking();
    other->WaitForPacking();
    return other->mUncompressed == mUncompressed && other->mSigns == mSigns &&
           other->mDifference == mDifference && other->mCompressed == mCompressed;
}
