/*
 * Checks the undo step of a brush stroke on a bitmap layer: its stored difference, undo and redo,
 * merging in the history and finishing when memory runs short. A test acts as the canvas does: it
 * has the old pixels in the snapshot, changes the layer, creates the action on that snapshot, adds
 * the dirty box and finishes. The snapshot must still hold the old pixels at that point, because
 * the difference is taken between it and the layer. Later the snapshot may change freely, and undo
 * and redo must neither depend on it nor write it. Results are judged by comparing whole byte
 * copies.
 */
#include <gtest/gtest.h>

#include "common/qt/memory_manager.h"
#include "vantu/image/image.h"
#include "vantu/image/region_codec.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

unsigned char* PixelBytes(LayerBitmap* layer)
{
    return reinterpret_cast<unsigned char*>(layer->GetImage()->GetPixels());
}

Bytes Copy(LayerBitmap* layer)
{
    Image* image = layer->GetImage();
    unsigned char const* p = PixelBytes(layer);
    return Bytes(p, p + static_cast<std::size_t>(image->GetWidth()) * image->GetHeight() * 4);
}

void Write(LayerBitmap* layer, Bytes const& bytes)
{
    // The bytes must come from a layer of the same size: their own length decides how much is
    // written.
    std::memcpy(PixelBytes(layer), bytes.data(), bytes.size());
}

bool InBox(BoundingBox<int> const& box, int x, int y)
{
    // Both corners belong to the box, so {x, y, x, y} is one pixel and a width is x1 - x0 + 1.
    return x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
}

// A stack of bitmap layers on a canvas, and the canvas's one snapshot buffer of the
// current layer before a change.
class Stack
{
public:
    Stack(int width, int height, int layers)
        : canvas(width, height)
        , manager(&canvas, nullptr, nullptr)
        , snapshot(static_cast<std::size_t>(width) * height * 4)
    {
        // The tests address the new layers by the ids 0, 1, 2 in the order they are added here.
        for (int i = 0; i < layers; ++i)
            manager.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
    }

    // Null when the layer with this id is not a bitmap layer.
    LayerBitmap* Layer(int id) { return dynamic_cast<LayerBitmap*>(manager.GetLayer(id)); }
    // SetCurrentLayer takes a position in the stack, not an id, and the two can differ once layers
    // are removed or put back.
    void MakeCurrent(int id) { manager.SetCurrentLayer(manager.GetLayerPosition(id)); }
    int CurrentId() const { return manager.GetCurrentLayer()->GetId(); }
    void UpdateSnapshot(int id)
    {
        Bytes b = Copy(Layer(id));
        // Copied into the existing buffer instead of assigning the vector: actions hold a pointer
        // to this memory, so it must not be replaced.
        std::memcpy(snapshot.data(), b.data(), b.size());
    }
    void Randomise(int id, std::mt19937& rng)
    {
        Bytes b = Copy(Layer(id));
        for (auto& v : b)
            v = static_cast<unsigned char>(rng());
        Write(Layer(id), b);
    }

    // What the canvas does for one change of a layer: snapshot before, change, record.
    // Returns the finished action (not yet added).
    std::unique_ptr<ActionBrushStrokeBitmap> Record(int id, int kind, std::vector<ColorAuc> const& colors,
                                                    BoundingBox<int> const& box,
                                                    std::function<void(LayerBitmap*)> const& change)
    {
        MakeCurrent(id);
        // Before the change, since the snapshot is the "before" side of the difference that Finish
        // records.
        UpdateSnapshot(id);
        change(Layer(id));
        auto action = std::make_unique<ActionBrushStrokeBitmap>(id, &manager, snapshot.data(), kind, colors);
        action->AddDirtyBox(box);
        action->Finish();
        return action;
    }

    BoundingBox<int> Whole() const { return {0, 0, canvas.GetWidth() - 1, canvas.GetHeight() - 1}; }

    // The canvas is declared ahead of the manager, which gets its address in the constructor;
    // members are destroyed in reverse order, so the canvas also outlives the manager.
    Canvas canvas;
    LayerManager manager;
    Bytes snapshot;
};

TEST(ActionBrushStrokeBitmapTest, DirtyBoxesUnite)
{
    // No manager and no snapshot: enough for this test, which unites boxes and does not finish the
    // action.
    ActionBrushStrokeBitmap action(0, nullptr, nullptr, 0, {});
    EXPECT_FALSE(action.IsValid());
    action.AddDirtyBox(BoundingBox<int>{});
    EXPECT_TRUE(action.GetBox().IsEmpty());
    action.AddDirtyBox({10, 10, 20, 20});
    action.AddDirtyBox({5, 3, 4, 9}); // empty
    action.AddDirtyBox({30, 5, 40, 12});
    // Uniting {10, 10, 20, 20} and {30, 5, 40, 12} takes the smallest and the largest corners. Had
    // the empty box counted, the corner would be 5, 3 instead of 10, 5.
    EXPECT_EQ(action.GetBox(), (BoundingBox<int>{10, 5, 40, 20}));
    EXPECT_TRUE(action.IsValid());
    EXPECT_EQ(action.GetType(), ActionType::ACTION_BRUSH_STROKE_BITMAP);
    EXPECT_EQ(action.WorksOnLayerWithId(), -1);
}

// Random layers, boxes and changes: undo brings the box back to the snapshot and leaves
// the rest alone, redo brings back every changed byte, and both leave the snapshot as it was
// and the layer current.
TEST(ActionBrushStrokeBitmapTest, UndoAndRedoRestoreExactlyOverRandomBoxes)
{
    enum Shape
    {
        kOnePixel,
        kWhole,
        kRandom,
        kShapes
    };
    enum Change
    {
        kNone,
        kSparse,
        kDense,
        kChanges
    };
    // A fixed seed, so a failing round comes up again with the same data.
    std::mt19937 rng(20240611);
    int forms[2] = {0, 0};
    for (int round = 0; round < 400; ++round) {
        int const width = 1 + static_cast<int>(rng() % 37);
        int const height = 1 + static_cast<int>(rng() % 23);
        Stack stack(width, height, 3);
        for (int id = 0; id < 3; ++id)
            stack.Randomise(id, rng);
        int const id = static_cast<int>(rng() % 3);
        auto const shape = static_cast<Shape>(round % kShapes);
        // The shape changes with each round and the kind of change with every third, so nine
        // rounds go through all nine pairs. Round 4, for example, is a whole-layer box (4 % 3 = 1)
        // with a sparse change (4 / 3 = 1).
        auto const changeKind = static_cast<Change>((round / kShapes) % kChanges);

        BoundingBox<int> box;
        if (shape == kOnePixel) {
            int const x = static_cast<int>(rng() % width), y = static_cast<int>(rng() % height);
            box = {x, y, x, y};
        } else if (shape == kWhole) {
            box = stack.Whole();
        } else {
            int x0 = static_cast<int>(rng() % width), x1 = static_cast<int>(rng() % width);
            int y0 = static_cast<int>(rng() % height), y1 = static_cast<int>(rng() % height);
            // The random corners come in either order, and an unsorted pair would be an empty box.
            box = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
        }
        long long const pixels = static_cast<long long>(box.GetWidth()) * box.GetHeight();

        auto change = [&](LayerBitmap* layer) {
            unsigned char* p = PixelBytes(layer);
            for (int y = box.y0; y <= box.y1; ++y)
                for (int x = box.x0; x <= box.x1; ++x) {
                    // A sparse change touches about one pixel in sixteen, so in a small box it may
                    // touch none.
                    const bool touch = changeKind == kDense || (changeKind == kSparse && rng() % 16 == 0);
                    if (!touch)
                        continue;
                    for (int c = 0; c < 4; ++c) {
                        // The step added is 1 to 255 and so not a multiple of 256; the byte cannot
                        // wrap around to its old value.
                        unsigned char& v = p[(static_cast<std::size_t>(y) * width + x) * 4 + c];
                        // Every channel differs; large and wrapping steps included.
                        v = static_cast<unsigned char>(v + 1 + rng() % 255);
                    }
                }
        };
        std::unique_ptr<ActionBrushStrokeBitmap> action = stack.Record(id, 0, {}, box, change);
        const Bytes after = Copy(stack.Layer(id));
        ASSERT_TRUE(action->IsValid());
        if (changeKind == kDense) {
            // Every pixel a literal: the compressed form is larger.
            EXPECT_TRUE(action->IsUncompressed());
            EXPECT_EQ(action->GetDifference().size(), static_cast<std::size_t>(pixels * 4));
        } else if (changeKind == kNone) {
            // One repeat run: 9 bytes, raw only below 3 pixels.
            EXPECT_EQ(action->IsUncompressed(), pixels < 3);
            EXPECT_TRUE(action->RecordsNoChange());
        }
        if (changeKind != kNone && changeKind != kDense) {
            // A sparse change may have hit no pixel, so the expected answer comes from comparing
            // the bytes instead of from the kind of change.
            EXPECT_EQ(action->RecordsNoChange(), after == Bytes(stack.snapshot));
        }
        ++forms[action->IsUncompressed() ? 1 : 0];
        // The signs take half a byte for each pixel, rounded up, and eight bytes more: 5 pixels
        // give 3 + 8 = 11.
        EXPECT_EQ(action->GetSigns().size(), static_cast<std::size_t>((pixels + 1) / 2 + 8));

        // The snapshot outside the box must not matter to undo; make it differ.
        const Bytes before = stack.snapshot;
        // The XOR mask is not zero, so each byte outside the box really changes.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (!InBox(box, x, y))
                    for (int c = 0; c < 4; ++c)
                        stack.snapshot[(static_cast<std::size_t>(y) * width + x) * 4 + c] ^= 0x5A;
        // Nor is the snapshot written by undo or redo: it is its keeper's.
        const Bytes kept = stack.snapshot;
        // Another layer is made current, so that the check after Undo can see the step switch back
        // to its own.
        stack.MakeCurrent((id + 1) % 3);
        const Bytes others[2] = {Copy(stack.Layer((id + 1) % 3)), Copy(stack.Layer((id + 2) % 3))};

        // The second pass undoes a layer that Redo has written, which shows that a step can be
        // repeated without wearing out.
        for (int pass = 0; pass < 2; ++pass) {
            action->Undo();
            const Bytes undone = Copy(stack.Layer(id));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4 + c;
                        // The change stayed inside the box, so outside it the bytes in "after" are
                        // the original ones too. Undo must leave them alone although the snapshot
                        // now differs there.
                        ASSERT_EQ(undone[i], InBox(box, x, y) ? before[i] : after[i])
                            << "round " << round << " pixel " << x << "," << y;
                    }
            EXPECT_EQ(stack.snapshot, kept);
            EXPECT_EQ(stack.CurrentId(), id);

            stack.MakeCurrent((id + 2) % 3);
            action->Redo();
            ASSERT_EQ(Copy(stack.Layer(id)), after) << "round " << round;
            EXPECT_EQ(stack.snapshot, kept);
            EXPECT_EQ(stack.CurrentId(), id);
        }
        EXPECT_EQ(Copy(stack.Layer((id + 1) % 3)), others[0]);
        EXPECT_EQ(Copy(stack.Layer((id + 2) % 3)), others[1]);
    }
    // Both storage forms were exercised.
    EXPECT_GT(forms[0], 50);
    EXPECT_GT(forms[1], 50);
}

// Histories as the canvas keeps them: the snapshot follows the current layer (taken whole
// when another layer becomes current or a step was undone or redone, refreshed in the box
// after each stroke), strokes on random layers and boxes, undo and redo in random order,
// sometimes from another layer. After every undo and redo the step's layer holds the state
// its history says and is current, and not a byte of the snapshot was written.
TEST(ActionBrushStrokeBitmapTest, UndoAndRedoOverRandomHistoriesRestoreTheLayerAndLeaveTheSnapshot)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 60; ++round) {
        int const width = 1 + static_cast<int>(rng() % 41);
        int const height = 1 + static_cast<int>(rng() % 29);
        Stack stack(width, height, 3);
        for (int id = 0; id < 3; ++id)
            stack.Randomise(id, rng);
        // Takes a whole copy only when the layer really switches; for the layer that is already
        // current the snapshot is up to date.
        auto const makeCurrent = [&](int id) {
            if (stack.CurrentId() != id) {
                stack.MakeCurrent(id);
                stack.UpdateSnapshot(id);
            }
        };
        makeCurrent(0);
        struct Step
        {
            std::unique_ptr<ActionBrushStrokeBitmap> action;
            int id;
            Bytes before, after;
        };
        std::vector<Step> history;
        // Splits the history: steps before this index are applied, those from it onwards are
        // undone and can be redone.
        std::size_t done = 0;
        for (int op = 0; op < 40; ++op) {
            unsigned const kind = rng() % 4;
            // Half of the draws are strokes, a quarter undo and a quarter redo. With no step
            // applied a stroke is forced, so the other branch has at least one step to undo.
            if (kind < 2 || done == 0) {
                // A stroke: drops the steps undone.
                history.resize(done);
                int const id = static_cast<int>(rng() % 3);
                makeCurrent(id);
                int x0 = static_cast<int>(rng() % width), x1 = static_cast<int>(rng() % width);
                int y0 = static_cast<int>(rng() % height), y1 = static_cast<int>(rng() % height);
                BoundingBox<int> const box{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1),
                                           std::max(y0, y1)};
                Step step{nullptr, id, Copy(stack.Layer(id)), {}};
                unsigned char* p = PixelBytes(stack.Layer(id));
                for (int y = box.y0; y <= box.y1; ++y)
                    for (int x = box.x0; x <= box.x1; ++x)
                        if (rng() % 3 != 0)
                            p[(static_cast<std::size_t>(y) * width + x) * 4 + rng() % 4] =
                                static_cast<unsigned char>(rng());
                step.after = Copy(stack.Layer(id));
                // Built by hand and not through Record, which would copy the whole layer first.
                // Here the snapshot must be right because it was carried along from step to step.
                step.action = std::make_unique<ActionBrushStrokeBitmap>(
                    id, &stack.manager, stack.snapshot.data(), 0, std::vector<ColorAuc>{});
                step.action->AddDirtyBox(box);
                step.action->Finish();
                // The completion pass: the snapshot takes the box.
                for (int y = box.y0; y <= box.y1; ++y)
                    std::memcpy(&stack.snapshot[(static_cast<std::size_t>(y) * width + box.x0) * 4],
                                p + (static_cast<std::size_t>(y) * width + box.x0) * 4,
                                static_cast<std::size_t>(box.GetWidth()) * 4);
                history.push_back(std::move(step));
                ++done;
            } else {
                // A redo with nothing left to redo becomes an undo, so the index below stays in
                // range.
                bool const undo = kind == 2 || done == history.size();
                if (rng() % 3 == 0)
                    makeCurrent(static_cast<int>(rng() % 3));
                // With 3 of 5 steps applied, undo takes index 2 and redo index 3.
                Step& step = history[undo ? done - 1 : done];
                const Bytes kept = stack.snapshot;
                if (undo) {
                    step.action->Undo();
                    --done;
                } else {
                    step.action->Redo();
                    ++done;
                }
                const Bytes layer = Copy(stack.Layer(step.id));
                ASSERT_EQ(layer, undo ? step.before : step.after) << "round " << round << " op " << op;
                ASSERT_EQ(stack.CurrentId(), step.id);
                // Compared before the refresh below, which writes the snapshot on purpose.
                ASSERT_EQ(stack.snapshot, kept) << "round " << round << " op " << op;
                // The keeper's part: a copy of the layer the step made current.
                stack.UpdateSnapshot(step.id);
            }
        }
    }
}

// The compressed form is kept up to exactly the raw size.
TEST(ActionBrushStrokeBitmapTest, CompressedFormIsKeptUpToTheRawSize)
{
    struct Case
    {
        std::string changed; // one row; 'C' a changed pixel
        bool uncompressed;
        std::size_t stored;
    };
    // The sizes follow 4 bytes, plus 5 for each run, plus 4 for each literal pixel, against 4
    // bytes a pixel raw. A single changed pixel needs 4 + 5 + 4 = 13 bytes against 4 and is kept
    // raw; three unchanged ones need 9 against 12 and stay compressed.
    const Case cases[] = {
        // 4 runs of which 2 literal pixels: 4 + 4 × 5 + 2 × 4 = 32 = 8 × 4.
        {"CUUUCUUU", false, 32},
        // 5 runs, 3 literal pixels: 41 > 32.
        {"CUUUCUUC", true, 32},
        {"UUUUUUUU", false, 9},
        {"C", true, 4},
        {"U", true, 4},
        {"UUU", false, 9},
    };
    for (Case const& c : cases) {
        int const width = static_cast<int>(c.changed.size());
        Stack stack(width, 1, 1);
        auto action = stack.Record(0, 0, {}, stack.Whole(), [&](LayerBitmap* layer) {
            // The new layer is all zero, so writing 9 into one channel is a change for each 'C',
            // and the other pixels stay equal to the snapshot.
            for (int x = 0; x < width; ++x)
                if (c.changed[static_cast<std::size_t>(x)] == 'C')
                    PixelBytes(layer)[4 * x + 1] = 9;
        });
        EXPECT_EQ(action->IsUncompressed(), c.uncompressed) << c.changed;
        EXPECT_EQ(action->IsUncompressed() ? action->GetDifference().size() : action->GetCompressed().size(),
                  c.stored)
            << c.changed;
        // Both forms undo the same.
        const Bytes after = Copy(stack.Layer(0));
        action->Undo();
        // All zero is the state the layer was created in.
        EXPECT_EQ(Copy(stack.Layer(0)), Bytes(width * 4, 0)) << c.changed;
        action->Redo();
        EXPECT_EQ(Copy(stack.Layer(0)), after) << c.changed;
    }
}

// Boxes large enough for the worker: the records are the codec's, byte for byte, in either
// form, an undo right after Finish restores the layer, and the refreshing Finish leaves the
// snapshot equal to the layer.
TEST(ActionBrushStrokeBitmapTest, LargeBoxesRecordTheCodecsBytesAndUndoAtOnce)
{
    std::mt19937 rng(19);
    for (int every : {1, 7, 500}) { // every pixel changed (raw), or a few (compressed)
        for (bool refresh : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "every " << every << (refresh ? " refreshing" : ""));
            Stack stack(420, 330, 1);
            stack.Randomise(0, rng);
            stack.UpdateSnapshot(0);
            const Bytes before = Copy(stack.Layer(0));
            // The box keeps clear of all four edges, so a mix-up between the row length of the box
            // and that of the layer would show.
            BoundingBox<int> const box{3, 2, 411, 321}; // 409 x 320 pixels
            // Changes one channel, chosen by x % 4, in each pixel whose index divides by "every".
            // The XOR value is not zero, so these pixels do differ.
            for (int y = box.y0; y <= box.y1; ++y)
                for (int x = box.x0; x <= box.x1; ++x)
                    if ((y * 420 + x) % every == 0)
                        PixelBytes(stack.Layer(0))[(y * 420 + x) * 4 + (x % 4)] ^= 0x35;
            const Bytes after = Copy(stack.Layer(0));

            ActionBrushStrokeBitmap action(0, &stack.manager, stack.snapshot.data(), 0, {});
            action.AddDirtyBox(box);
            if (refresh) {
                // This variant also copies the new pixels into the snapshot. As the change lies
                // wholly inside the box, the snapshot then equals the entire layer.
                EXPECT_TRUE(action.FinishRefreshingSnapshot());
                EXPECT_EQ(stack.snapshot, after);
            } else {
                action.Finish();
                EXPECT_EQ(stack.snapshot, before);
            }
            action.Undo();
            EXPECT_EQ(Copy(stack.Layer(0)), before);
            action.Redo();
            EXPECT_EQ(Copy(stack.Layer(0)), after);

            Bytes signs, raw, compressed;
            // Works out the expected records straight from the copies with the codec's own
            // functions, without the action.
            StoreRegionDifference(before.data(), after.data(), 420, box, raw, signs);
            CompressRegionDifference(RegionPixel{0, 0, 0, 0}, static_cast<std::int64_t>(raw.size()),
                                     compressed, before.data(), after.data(), 420, box);
            bool const uncompressed = compressed.size() > raw.size();
            // Raw data is 409 × 320 × 4 = 523520 bytes. With each pixel changed, the literals
            // alone take that much and the run data comes on top, so the compressed form is
            // larger.
            EXPECT_EQ(uncompressed, every == 1);
            EXPECT_EQ(action.IsUncompressed(), uncompressed);
            EXPECT_EQ(action.GetSigns(), signs);
            // Only the form in use is kept; the buffer of the other one has to be empty.
            EXPECT_EQ(action.GetDifference(), uncompressed ? raw : Bytes());
            EXPECT_EQ(action.GetCompressed(), uncompressed ? Bytes() : compressed);
            EXPECT_FALSE(action.RecordsNoChange());
        }
    }
}

// A layer that is gone, or is no bitmap layer, takes no effect from the step.
TEST(ActionBrushStrokeBitmapTest, MissingOrForeignLayerIsLeftAlone)
{
    // A layer without a bitmap that can take any id. It stands in the place of the removed one, so
    // that finding a layer by id is not enough for the step to work on it.
    struct PlainLayer : ::Layer
    {
        explicit PlainLayer(int id)
            : ::Layer(0)
            , mId(id)
        {}
        void Resize(int, int, bool, int, int) override {}
        int GetId() const override { return mId; }
        int mId;
    };

    std::mt19937 rng(3);
    // Round 0 leaves the id without a layer; round 1 gives it to a layer of another type.
    for (int replacement = 0; replacement < 2; ++replacement) {
        Stack stack(9, 7, 2);
        stack.Randomise(0, rng);
        stack.Randomise(1, rng);
        // Byte 40 belongs to pixel 10, which in a layer 9 wide is x = 1, y = 1: the first pixel of
        // the box.
        auto action =
            stack.Record(0, 0, {}, {1, 1, 6, 5}, [](LayerBitmap* layer) { PixelBytes(layer)[40] ^= 0xFF; });
        const Bytes after = Copy(stack.Layer(0));

        // The test now owns the removed layer, so its pixels can still be compared after the steps
        // have run.
        std::unique_ptr<::Layer> removed = stack.manager.DeleteLayerById(0);
        ASSERT_TRUE(removed);
        if (replacement == 1)
            stack.manager.AddLayer(std::make_unique<PlainLayer>(0), -1);
        // Layer 1 is current from here on, and the steps must not move that away while they have
        // no layer to work on.
        stack.MakeCurrent(1);
        const Bytes snapshot = stack.snapshot;
        const Bytes other = Copy(stack.Layer(1));

        action->Undo();
        action->Redo();
        action->Undo();
        EXPECT_EQ(Copy(static_cast<LayerBitmap*>(removed.get())), after);
        EXPECT_EQ(stack.snapshot, snapshot);
        EXPECT_EQ(Copy(stack.Layer(1)), other);
        EXPECT_EQ(stack.CurrentId(), 1);

        // Finishing without the layer records nothing and the history refuses it.
        ActionBrushStrokeBitmap late(0, &stack.manager, stack.snapshot.data(), 0, {});
        late.AddDirtyBox({0, 0, 3, 3});
        late.Finish();
        EXPECT_FALSE(late.IsValid());
        EXPECT_EQ(late.GetStoredBytes(), 0u);

        // Only in the round where id 0 is still free.
        if (replacement == 0) {
            // The same layer object back (undo of its deletion): the step works again.
            stack.manager.AddLayer(std::move(removed), 0);
            // The calls made while the layer was missing changed nothing, so its pixels still are
            // the ones in "after" and one Undo brings the old byte back.
            action->Undo();
            EXPECT_EQ(PixelBytes(stack.Layer(0))[40], static_cast<unsigned char>(after[40] ^ 0xFF));
            EXPECT_EQ(stack.CurrentId(), 0);
        }
    }
}

// A later step folds into the earlier one only when it names the same layer and changed
// nothing; undoing everything restores every layer byte for byte either way.
TEST(ActionBrushStrokeBitmapTest, MergesOnlyUnchangingStepsOfTheSameLayer)
{
    const std::vector<ColorAuc> red = {{255, 0, 0, 255}};
    const std::vector<ColorAuc> blue = {{0, 0, 255, 255}};
    struct Op
    {
        int layer;
        int kind;
        std::vector<ColorAuc> colors;
        int what; // 0 clear, 1 fill with colors[0], 2 add 1 to the first pixel's red, 3 nothing
    };
    struct Case
    {
        char const* name;
        std::vector<Op> ops;
        int steps;
    };
    // A repeated clear folds, although the first one changed pixels. With kind 0 a step that
    // changes nothing folds into another such step, but not into a stroke that changed something.
    // Equal records that each change a pixel stay apart, since undoing one of them goes back one
    // step only.
    const Case cases[] = {
        {"clear A then B", {{0, 1, {}, 0}, {1, 1, {}, 0}}, 2},
        {"clear A twice", {{0, 1, {}, 0}, {0, 1, {}, 0}}, 1},
        {"same fill on A and B", {{0, 2, red, 1}, {1, 2, red, 1}}, 2},
        {"same fill on A twice", {{0, 2, red, 1}, {0, 2, red, 1}}, 1},
        {"other fill on A", {{0, 2, red, 1}, {0, 2, blue, 1}}, 2},
        {"equal records on A", {{0, 0, {}, 2}, {0, 0, {}, 2}}, 2},
        {"equal records on A and B", {{0, 0, {}, 2}, {1, 0, {}, 2}}, 2},
        {"a stroke then nothing on A", {{0, 0, {}, 2}, {0, 0, {}, 3}}, 2},
        {"nothing twice on A", {{0, 0, {}, 3}, {0, 0, {}, 3}}, 1},
        {"clear after a stroke", {{0, 0, {}, 2}, {0, 1, {}, 0}, {0, 1, {}, 0}}, 2},
    };
    for (Case const& c : cases) {
        // Seeded anew for each case, so the layers start out the same and no case depends on the
        // ones before it.
        std::mt19937 rng(11);
        Stack stack(13, 5, 2);
        stack.Randomise(0, rng);
        stack.Randomise(1, rng);
        const Bytes originals[2] = {Copy(stack.Layer(0)), Copy(stack.Layer(1))};
        Actions actions;
        for (Op const& op : c.ops) {
            auto action = stack.Record(op.layer, op.kind, op.colors, stack.Whole(), [&](LayerBitmap* layer) {
                if (op.what == 0) {
                    layer->Clear();
                } else if (op.what == 1) {
                    // Opaque colours: the premultiplied form is the same bytes.
                    ColorAuc const& c = op.colors[0];
                    layer->GetImage()->Fill(ColorAucP{c.r, c.g, c.b, c.a});
                } else if (op.what == 2) {
                    // An unsigned char wraps from 255 to 0, so this changes the pixel whatever
                    // random value it holds.
                    ++PixelBytes(layer)[0];
                }
            });
            // The history takes over the raw pointer and may fold the step into the previous one,
            // so the action is not used after this line.
            actions.Add(action.release());
            stack.UpdateSnapshot(op.layer);
        }
        EXPECT_EQ(actions.GetCount(), c.steps) << c.name;
        const Bytes finals[2] = {Copy(stack.Layer(0)), Copy(stack.Layer(1))};

        // The assertion leaves the test at the first refused undo; otherwise the loop might not
        // end.
        while (actions.CanUndo())
            ASSERT_NE(actions.Undo(), nullptr) << c.name;
        // A folded step must not cost anything: the remaining steps alone have to lead back to the
        // starting bytes.
        EXPECT_EQ(Copy(stack.Layer(0)), originals[0]) << c.name;
        EXPECT_EQ(Copy(stack.Layer(1)), originals[1]) << c.name;
        while (actions.CanRedo())
            ASSERT_NE(actions.Redo(), nullptr) << c.name;
        EXPECT_EQ(Copy(stack.Layer(0)), finals[0]) << c.name;
        EXPECT_EQ(Copy(stack.Layer(1)), finals[1]) << c.name;
    }
}

// A history entry without effect. It gives the history a length from which steps can be trimmed,
// and names no layer.
class FakeStep : public Action
{
public:
    FakeStep()
        : Action(ActionType::ACTION_NEW_LAYER)
    {}
    void Undo() override {}
    void Redo() override {}
    void PrintName() override {}
    ActionType::Enum GetType() const override { return mType; }
    int WorksOnLayerWithId() const override { return -1; }
};

// Throws std::bad_alloc in the first `failures` packing attempts.
class FailingAction : public ActionBrushStrokeBitmap
{
public:
    FailingAction(int failures, int layerId, LayerManager* manager, unsigned char* snapshot)
        : ActionBrushStrokeBitmap(layerId, manager, snapshot, 0, {})
        , mFailures(failures)
    {}
    int mAttempts = 0;

protected:
    // Runs at each packing attempt, so the count also shows how often Finish has tried again.
    void OnPacking() override
    {
        // Counted before the comparison: with 2 failures, attempts 1 and 2 throw and the third
        // goes through.
        if (++mAttempts <= mFailures)
            throw std::bad_alloc();
    }

private:
    int mFailures;
};

TEST(ActionBrushStrokeBitmapTest, FinishTrimsTheHistoryWhenMemoryRunsShort)
{
    struct Case
    {
        int steps;
        int failures;
        bool succeeds;
        int stepsLeft;
        bool registered;
    };
    // A failure drops one step from the registered history and packing is tried again. With 5
    // steps and 4 failures, the first three trim it to 2 and the fourth comes out as the
    // exception. A history of 2 is not trimmed at all, and one that is not registered keeps its 10
    // steps.
    const Case cases[] = {
        {5, 0, true, 5, true},  {5, 2, true, 3, true},     // 5 -> 4 -> 3
        {5, 4, false, 2, true},                            // trimmed to 2 done steps, then nothing more
        {2, 1, false, 2, true}, {10, 1, false, 10, false}, // no history registered
    };
    for (Case const& c : cases) {
        Actions history;
        for (int i = 0; i < c.steps; ++i)
            history.Add(new FakeStep);
        if (c.registered)
            MemoryManager::GetInstance().SetHistory(&history);

        std::mt19937 rng(5);
        Stack stack(7, 9, 1);
        stack.Randomise(0, rng);
        stack.UpdateSnapshot(0);
        const Bytes before = Copy(stack.Layer(0));
        // Changes one channel in the first 20 of the 63 pixels, so the record has both changed and
        // unchanged parts.
        for (int i = 0; i < 20; ++i)
            PixelBytes(stack.Layer(0))[4 * i + 2] ^= 0x81;
        const Bytes after = Copy(stack.Layer(0));

        FailingAction action(c.failures, 0, &stack.manager, stack.snapshot.data());
        action.AddDirtyBox(stack.Whole());
        if (c.succeeds) {
            EXPECT_NO_THROW(action.Finish());
            // One attempt for each failure and the one that succeeded.
            EXPECT_EQ(action.mAttempts, c.failures + 1);
            action.Undo();
            EXPECT_EQ(Copy(stack.Layer(0)), before);
            action.Redo();
            EXPECT_EQ(Copy(stack.Layer(0)), after);
        } else {
            EXPECT_THROW(action.Finish(), std::bad_alloc);
            // A failed Finish leaves no partial record behind, and neither the layer nor the
            // snapshot is touched.
            EXPECT_EQ(action.GetStoredBytes(), 0u);
            EXPECT_EQ(Copy(stack.Layer(0)), after);
            EXPECT_EQ(stack.snapshot, before);
            // Nothing recorded: an undo is refused as a failure, changing nothing.
            EXPECT_THROW(action.Undo(), std::runtime_error);
            EXPECT_EQ(Copy(stack.Layer(0)), after);
        }
        EXPECT_EQ(history.GetCount(), c.stepsLeft);
        // The memory manager is shared by the whole process and would otherwise keep a pointer to
        // the local history after this round destroys it.
        MemoryManager::GetInstance().SetHistory(nullptr);
    }
}

} // namespace
