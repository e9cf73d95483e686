#pragma once

#include "vantu/image/bounding_box.h"
#include "vantu/image/color.h"
#include "vantu/image/pixel_memory.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class ActionBrushStrokeBitmap;
class ActionBrushStrokeEditable;
class ActionManipulateBoundingBox;
class ActionMovePoints;
class ActionVectorStrokeParametersChange;
class Actions;
class EditorPath;
class Image;
class LayerManager;

// The undo steps of the gestures in progress and the pre-stroke snapshot a bitmap step is
// measured against.
//
// Each step is owned here from the press that opens it until it is committed (handed to the
// history, the only place ownership passes) or reverted (deleted). Committing a slot that
// holds nothing is refused and changes nothing, so a step can never be recorded twice.
//
// The snapshot is a copy of the current bitmap layer's bytes as they were before the
// pending bitmap step began; committing that step brings it up to date again by copying
// only the step's box, since nothing outside it changed. Only this class writes it (a step
// reads it while it is measured, and the one committed here refreshes its box in the same
// walk), so that what it knows of the bytes holds: which layer they stand for and where they
// may be non-zero. An undo or redo tells it what the step rewrote (BeforeHistoryStep,
// AfterHistoryStep).
//
// Taking it is deferred: a refresh only names the current layer's image as its source and
// arms the image's before-change hook, and the copy is made by whichever comes first, the
// first change of those pixels (on whatever thread, before a byte of them changes) or a
// reader of the bytes. A big picture just opened, or a layer just switched to, so costs no
// copy of its own until something is about to change it; a large copy is then shared among
// the workers, so that the first dab waits for it no longer than a frame.
class PendingStroke
{
public:
    PendingStroke();
    ~PendingStroke();

    PendingStroke(PendingStroke const&) = delete;
    PendingStroke& operator=(PendingStroke const&) = delete;

    // ---- Snapshot ----
    // All zero, for layers of that size; replaces the old one. Its pages are not touched.
    void AllocateSnapshot(int width, int height);
    // The bytes, for a step that reads and writes them: a deferred copy is made first.
    unsigned char* GetSnapshot() const;
    // A whole copy of the current bitmap layer, made when first needed. Nothing without
    // one, or for a layer of another size (between a canvas resize and its layers' resize).
    void RefreshSnapshot(LayerManager const& layers);
    // How many times a layer was copied whole into the snapshot (a measure for tests).
    int GetWholeCopies() const { return mWholeCopies.load(std::memory_order_relaxed); }
    // The layer with that id changed only inside the box: copies the box when that layer is
    // the current one, else the whole current layer.
    void RefreshSnapshotBox(LayerManager const& layers, int layerId, BoundingBox<int> box);

    // ---- Undo and redo ----
    // A step of the history is about to be undone or redone, which may rewrite the current
    // layer: a copy still to be taken of it is given up (the step's write would take it, of
    // pixels about to change), and AfterHistoryStep asks for it again.
    void BeforeHistoryStep();
    // The step is done (or failed): the snapshot follows the current layer again. A bitmap
    // step names its layer and box; any other step, or none, passes -1.
    void AfterHistoryStep(LayerManager const& layers, int layerId, BoundingBox<int> const& box);

    // ---- The bitmap step of a stroke, a fill or a clear ----
    // Opens a step on the layer, measured against the snapshot; false, changing nothing,
    // while one is pending.
    bool BeginBitmap(int layerId, LayerManager* layers, int kind, std::vector<ColorAuc> const& fillColors);
    // Takes a step made elsewhere (a test's failing one); replaces any pending one.
    void BeginBitmap(std::unique_ptr<ActionBrushStrokeBitmap> action);
    ActionBrushStrokeBitmap* GetBitmap() const { return mBitmap.get(); }
    // Grows the pending step's box; nothing without one.
    void AddBitmapBox(BoundingBox<int> const& box);
    // Finishes the step and hands it to the history, then refreshes the snapshot over the
    // step's box. When not even freeing undo steps finds the memory for the record, the
    // history is emptied (nothing before the stroke can be undone consistently) and the
    // whole snapshot is refreshed. False, changing nothing, without a pending step.
    bool CommitBitmap(Actions& history, LayerManager const& layers);

    // ---- The step of a stroke on an editable layer ----
    // Replaces any pending one.
    void BeginEditable(std::unique_ptr<ActionBrushStrokeEditable> action);
    ActionBrushStrokeEditable* GetEditable() const { return mEditable.get(); }
    // Records the path after the stroke and hands the step to the history. A null path (the
    // layer is gone) reverts the step. False without a pending step.
    bool CommitEditable(Actions& history, EditorPath* pathAfter);
    void RevertEditable();

    // ---- The editor gestures: moving points, dragging a box handle ----
    void BeginMovePoints(std::unique_ptr<ActionMovePoints> action);
    ActionMovePoints* GetMovePoints() const { return mMovePoints.get(); }
    // Stores the points after the move and hands the step to the history; false without one.
    bool CommitMovePoints(Actions& history);
    void BeginBox(std::unique_ptr<ActionManipulateBoundingBox> action);
    ActionManipulateBoundingBox* GetBox() const { return mBox.get(); }
    bool CommitBox(Actions& history);
    // Deletes the point-move and box steps.
    void RevertPointerGestures();
    // Deletes the point-move, box and parameter steps.
    void RevertEditorGestures();

    // Deletes every pending step; the snapshot stays.
    void RevertAll();

private:
    // The image becomes the deferred copy's source (see the class comment).
    void DeferFrom(Image* image);
    // Makes the deferred copy, if one is pending; a copy a writer is making is waited for.
    void TakeDeferred() const;
    // Forgets the deferred source uncopied.
    void DropDeferred();
    // The whole image (of the snapshot's size), its painted box only.
    void CopyWhole(Image const& image) const;
    // Copies the box (clipped) of the image, of the snapshot's size, into the snapshot.
    void CopyBox(Image const& image, BoundingBox<int> box) const;
    // Zeroes what the snapshot's box holds outside `kept`.
    void ClearOutside(BoundingBox<int> const& kept) const;

    pixel_memory::Block mSnapshot; // width × height × 4
    std::size_t mSnapshotBytes = 0;
    int mSnapshotWidth = 0;
    // Outside this box the snapshot is zero (its pages perhaps never touched). Whole once the
    // bytes were handed out.
    mutable BoundingBox<int> mSnapshotBox;
    // The image whose untouched pixels the snapshot stands for, until copied. Set here, cleared
    // by the copy, which may run on the image's writer thread.
    mutable std::atomic<Image*> mDeferredFrom{nullptr};
    mutable std::atomic<int> mWholeCopies{0};
    // BeforeHistoryStep gave up a copy still to be taken.
    bool mRetakeAfterStep = false;
    std::unique_ptr<ActionBrushStrokeBitmap> mBitmap;
    std::unique_ptr<ActionBrushStrokeEditable> mEditable;
    std::unique_ptr<ActionMovePoints> mMovePoints;
    std::unique_ptr<ActionManipulateBoundingBox> mBox;
    std::unique_ptr<ActionVectorStrokeParametersChange> mParametersChange;
};
