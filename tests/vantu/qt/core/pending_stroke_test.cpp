/*
 * Drives the pending step of a stroke on a whole core, from opening it through commit to undo, and
 * checks that replacing the artwork drops what is still open. BeginBitmap opens a step, pixels are
 * then written straight to the layer, AddBitmapBox reports where, and CommitBitmap turns that into
 * one history entry. The order matters: a commit with no open step returns false and leaves the
 * history count alone.
 */
#include "core_pass_support.h"

#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/action_vector.h"
#include "vantu/qt/core/pending_stroke.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace core_test;

TEST(PendingStroke, AStepIsCommittedOnceAndTheSnapshotFollows)
{
    Core core(64, 48);
    PendingStroke& pending = core->GetPendingStroke();
    LayerManager& layers = core.Layers();
    int const id = layers.GetCurrentLayer()->GetId();
    std::vector<unsigned char> const before = Bytes(core.CurrentImage());

    ASSERT_TRUE(pending.BeginBitmap(id, &layers, ActionBrushStrokeBitmap::KIND_STROKE, {}));
    ActionBrushStrokeBitmap* step = pending.GetBitmap();
    // One step at a time: a second one does not replace the open one.
    EXPECT_FALSE(pending.BeginBitmap(id, &layers, ActionBrushStrokeBitmap::KIND_STROKE, {}));
    EXPECT_EQ(step, pending.GetBitmap());

    core.CurrentImage().FillRectangle(5, 6, 10, 8, Image::Pixel{90, 80, 70, 255});
    // The box is inclusive while FillRectangle takes a width and height: 5 + 10 - 1 = 14 and 6 + 8
    // - 1 = 13, so it encloses exactly the filled pixels.
    pending.AddBitmapBox(BoundingBox<int>{5, 6, 14, 13});
    EXPECT_TRUE(pending.CommitBitmap(core.History(), layers));
    EXPECT_EQ(nullptr, pending.GetBitmap());
    EXPECT_EQ(1, core.History().GetCount());
    std::vector<unsigned char> const after = Bytes(core.CurrentImage());
    EXPECT_EQ(0, std::memcmp(pending.GetSnapshot(), after.data(), after.size()));

    // Nothing is pending any more: every commit is refused and records nothing.
    EXPECT_FALSE(pending.CommitBitmap(core.History(), layers));
    EXPECT_FALSE(pending.CommitEditable(core.History(), nullptr));
    EXPECT_FALSE(pending.CommitMovePoints(core.History()));
    EXPECT_FALSE(pending.CommitBox(core.History()));
    EXPECT_EQ(1, core.History().GetCount());

    core->Painter().Undo();
    core->MainLoop();
    EXPECT_TRUE(before == Bytes(core.CurrentImage()));
}

TEST(PendingStroke, ANewArtworkDiscardsTheOpenSteps)
{
    Core core(64, 48);
    PendingStroke& pending = core->GetPendingStroke();
    LayerManager& layers = core.Layers();
    ASSERT_TRUE(pending.BeginBitmap(layers.GetCurrentLayer()->GetId(), &layers,
                                    ActionBrushStrokeBitmap::KIND_STROKE, {}));
    LayerEditable* editable = layers.AddNewEditableLayer();
    pending.BeginEditable(
        std::make_unique<ActionBrushStrokeEditable>(core->Painter().GetEditor(), editable->GetId(), &layers));

    // The size stays 64 by 48, so the steps must go because the artwork is new and not because its
    // dimensions changed.
    core->SetupNewArtwork(
        64, 48, [] {}, false);
    EXPECT_EQ(nullptr, pending.GetBitmap());
    EXPECT_EQ(nullptr, pending.GetEditable());
    EXPECT_EQ(0, core.History().GetCount());
    EXPECT_FALSE(pending.CommitBitmap(core.History(), core.Layers()));
}
