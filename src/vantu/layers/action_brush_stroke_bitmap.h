#pragma once

#include "vantu/image/bounding_box.h"
#include "vantu/image/color.h"
#include "vantu/image/region_codec.h"
#include "vantu/layers/action.h"

#include <cstddef>
#include <thread>
#include <vector>

class LayerBitmap;
class LayerManager;

// The undo step of a pixel change on a bitmap layer (a stroke, a fill, a clear, a
// whole-layer change). It keeps no copy of the old pixels: Finish compares the canvas's
// pre-change snapshot with the layer inside the touched box and stores the per-channel
// magnitudes (run-length compressed when that is not larger) plus one sign bit per
// channel; Undo and Redo add or subtract them in place, inside the box of the step's layer
// only: the snapshot is left to its keeper, which alone knows which layer it stands for.
//
// Finish reads the snapshot and the layer in one walk, writing the signs and the raw
// magnitudes to scratch buffers, and is then done with both. Choosing the form and writing
// the records at their exact sizes from the scratch follow on a worker thread for a large
// box (in Finish for a small one). Every reader of the records (Undo, Redo,
// merging, the getters, the destructor) waits for that worker first, so what it reads are
// the finished records, the same bytes either way. Large buffers are kept for later steps
// (see the .cpp).
//
// A layer that is gone or has no image (a later conversion minted new ids) leaves Finish,
// Undo and Redo without effect on any layer or the snapshot.
//
// Undo and Redo make the step's layer current.
class ActionBrushStrokeBitmap : public Action
{
public:
    // What made the change; merging compares it.
    enum Kind
    {
        KIND_STROKE = 0, // a brush stroke or a whole-layer change
        KIND_CLEAR = 1,
        KIND_FILL = 2,
    };

    // oldPixels: the canvas's snapshot of the layer before the change, width × height × 4
    // bytes, not owned; read (and written by FinishRefreshingSnapshot) only while the step is
    // finished, but kept by the canvas for the life of the history.
    ActionBrushStrokeBitmap(int layerId, LayerManager* layerManager, unsigned char* oldPixels, int kind,
                            std::vector<ColorAuc> const& fillColors);
    // Waits for the packing worker; hands the large record buffers on to later steps.
    ~ActionBrushStrokeBitmap() override;

    // Grows the box by a touched region; an empty one is ignored.
    void AddDirtyBox(BoundingBox<int> const& box);

    // Stores the difference between the snapshot and the layer inside the box (clipped to
    // the layer); neither is read after it returns. On std::bad_alloc trims the undo history
    // and starts again as long as something could be trimmed; then throws std::bad_alloc
    // with the stores empty. Without the memory for the compressed record, or for records of
    // exact size, the worker keeps what it has (the raw form undoes the same).
    void Finish();
    // Finish, bringing the snapshot's box up to the layer in the same walk, as the canvas
    // does after a change of its current layer (whose pixels the snapshot must then hold).
    // False, the snapshot untouched, when nothing was walked (an empty box, no layer). On
    // std::bad_alloc the snapshot is untouched too.
    bool FinishRefreshingSnapshot();

    // Throw std::runtime_error, changing nothing, when the stored record does not fit the
    // box (an unfinished step).
    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_BRUSH_STROKE_BITMAP; }
    int WorksOnLayerWithId() const override { return -1; }

    // A later step folds into this one only when it names the same layer and changed no
    // byte, and the kinds allow it: two clears, two fills with the same colours, or equal
    // records.
    bool IsMergableWith(Action const* later) const override;
    // Merging keeps this step as it is; the history deletes the later one.
    void MergeWith(Action* /*later*/) override {}
    // False for an empty box and after Finish found no layer.
    bool IsValid() const override;

    // True when every stored magnitude byte is 0 (the change altered no pixel).
    bool RecordsNoChange() const;

    int GetLayerId() const { return mLayerId; }
    BoundingBox<int> const& GetBox() const { return mBox; }
    int GetKind() const { return mKind; }
    // The records, once the packing worker is done.
    bool IsUncompressed() const;
    std::vector<unsigned char> const& GetSigns() const;
    std::vector<unsigned char> const& GetDifference() const;
    std::vector<unsigned char> const& GetCompressed() const;
    // Bytes held by the three records.
    std::size_t GetStoredBytes() const;

protected:
    // Test seam: runs in every packing attempt once its buffers are had, before the walk.
    virtual void OnPacking() {}

private:
    LayerBitmap* FindLayer() const;
    bool Walk(bool refreshSnapshot);
    // False when the clipped box is empty.
    bool Pack(LayerBitmap* layer, bool refreshSnapshot);
    // The records from the walk's scratch buffers (on the worker, or in Finish for a small box).
    void Compress() noexcept;
    // A copy of the scratch of its exact size into the record (the scratch itself without
    // the memory for one); the scratch is then empty.
    static void KeepCopy(std::vector<unsigned char>& scratch, std::vector<unsigned char>& record) noexcept;
    void WaitForPacking() const;
    void ReleaseStores();
    void Apply(RegionDifferenceDirection::Enum direction);

    LayerManager* mLayerManager;
    int mLayerId;
    unsigned char* mOldPixels;
    std::vector<unsigned char> mDifference;
    std::vector<unsigned char> mSigns;
    std::vector<unsigned char> mCompressed;
    // The walk's signs and raw magnitudes, which the worker turns into the records.
    std::vector<unsigned char> mPendingSigns;
    std::vector<unsigned char> mPending;
    mutable std::thread mPacker;
    // A walk wrote the records; every magnitude in them is 0.
    bool mRecorded = false;
    bool mNoChange = false;
    BoundingBox<int> mBox;
    bool mUncompressed = false;
    RegionPixel mUnchangedPixel = {0, 0, 0, 0};
    std::vector<ColorAuc> mFillColors;
    int mKind;
    bool mNoLayer = false;
};
