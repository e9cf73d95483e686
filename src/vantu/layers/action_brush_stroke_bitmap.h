#pragma once

#include "vantu/image/bounding_box.h"
#include "vantu/image/color.h"
#include "vantu/image/region_codec.h"
#include "vantu/layers/action.h"

#include <cstddef>
#include <vector>

class LayerBitmap;
class LayerManager;

// The undo step of a pixel change on a bitmap layer (a stroke, a fill, a clear, a
// whole-layer change). It keeps no copy of the old pixels: Finish compares the canvas's
// pre-change snapshot with the layer inside the touched box and stores the per-channel
// magnitudes (run-length compressed when that is not larger) plus one sign bit per
// channel; Undo and Redo add or subtract them in place.
//
// A layer that is gone or has no image (a later conversion minted new ids) leaves Finish,
// Undo and Redo without effect on any layer or the snapshot.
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
    // bytes, not owned; the canvas keeps it for the life of the history.
    ActionBrushStrokeBitmap(int layerId, LayerManager* layerManager, unsigned char* oldPixels, int kind,
                            std::vector<ColorAuc> const& fillColors);

    // Grows the box by a touched region; an empty one is ignored.
    void AddDirtyBox(BoundingBox<int> const& box);

    // Stores the difference between the snapshot and the layer inside the box (clipped to
    // the layer). On std::bad_alloc trims the undo history and starts again as long as
    // something could be trimmed; then throws std::bad_alloc with the stores empty.
    void Finish();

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
    bool IsUncompressed() const { return mUncompressed; }
    std::vector<unsigned char> const& GetSigns() const { return mSigns; }
    std::vector<unsigned char> const& GetDifference() const { return mDifference; }
    std::vector<unsigned char> const& GetCompressed() const { return mCompressed; }
    // Bytes held by the three records.
    std::size_t GetStoredBytes() const { return mSigns.size() + mDifference.size() + mCompressed.size(); }

protected:
    // Test seam: runs in every packing attempt after the sign record is written.
    virtual void OnPacking() {}

private:
    LayerBitmap* FindLayer() const;
    void Pack(LayerBitmap* layer);
    void ReleaseStores();
    void Apply(RegionDifferenceDirection::Enum direction);

    LayerManager* mLayerManager;
    int mLayerId;
    unsigned char* mOldPixels;
    std::vector<unsigned char> mDifference;
    std::vector<unsigned char> mSigns;
    std::vector<unsigned char> mCompressed;
    BoundingBox<int> mBox;
    bool mUncompressed = false;
    RegionPixel mUnchangedPixel = {0, 0, 0, 0};
    std::vector<ColorAuc> mFillColors;
    int mKind;
    bool mNoLayer = false;
};
