/*
 * Checks that layer operations can be undone and redone exactly. The operations go through the
 * LayersModel, through parameter actions or through the painter's bitmap begin and end calls, and
 * leave their steps in the core's one history. A test records the stack before and after, either
 * as plain layer pointers or as a full StackState, walks the history with Undo_Process and
 * Redo_Process, and compares. Object identity counts as much as content, because later steps refer
 * to layers that earlier steps removed and put back. The short tests fix positions and step counts
 * for single operations, and the last one mixes operations from fixed seeds.
 */
#include "core_pass_support.h"

#include "common/qt/memory_manager.h"
#include "vantu/layers/action_layer.h"
#include "vantu/qt/layers_model/layers_model.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace core_test;

namespace {

// Everything the layer steps must put back: per layer in display order its object, id,
// name, parameter values and pixels; the composited canvas; which layer is current.
struct StackState
{
    struct Entry
    {
        // Compared by address only, so a new layer with the same content still counts as a
        // difference.
        Layer const* object;
        int id;
        std::string name;
        // Compared without a tolerance: undo has to put back the stored value itself, not one
        // worked out again.
        float opacity;
        bool visible;
        int blend;
        int type;
        // Filled with the result of Hash over the layer's image, so a comparison tells that pixels
        // differ but not where.
        QByteArray pixels;
        bool operator==(Entry const& o) const
        {
            return object == o.object && id == o.id && name == o.name && opacity == o.opacity &&
                   visible == o.visible && blend == o.blend && type == o.type && pixels == o.pixels;
        }
    };
    std::vector<Entry> layers;
    QByteArray canvas;
    Layer const* current = nullptr;
    bool operator==(StackState const& o) const
    {
        return layers == o.layers && canvas == o.canvas && current == o.current;
    }
};

// Names the first difference.
::testing::AssertionResult same_state(StackState const& expected, StackState const& actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    // A different current layer doesn't end the search. It is noted in the message and the layers
    // are still compared, so one failure can report both. An id of -1 stands for no current layer.
    if (expected.current != actual.current) {
        auto id = [](Layer const* l) { return l ? l->GetId() : -1; };
        r << "current layer id " << id(expected.current) << "/" << id(actual.current) << "; ";
    }
    // Has to return before the loop, which indexes both lists by the expected size.
    if (expected.layers.size() != actual.layers.size())
        return r << "layer count " << expected.layers.size() << " vs " << actual.layers.size();
    for (std::size_t i = 0; i < expected.layers.size(); ++i) {
        StackState::Entry const& e = expected.layers[i];
        StackState::Entry const& a = actual.layers[i];
        // After "object" and "pixels" the message prints 1 for equal and 0 for different, while
        // the other fields show both values.
        if (!(e == a))
            return r << "position " << i << ": id " << e.id << "/" << a.id << " object "
                     << (e.object == a.object) << " name " << e.name << "/" << a.name << " opacity "
                     << e.opacity << "/" << a.opacity << " blend " << e.blend << "/" << a.blend << " visible "
                     << e.visible << "/" << a.visible << " pixels " << (e.pixels == a.pixels);
    }
    // Reached only when the layers agree, so a message about the canvas alone points at the
    // compositing and not at the layers.
    if (expected.canvas != actual.canvas)
        r << "canvas differs";
    return r;
}

StackState snapshot(Core& core)
{
    LayerManager& m = core.Layers();
    // Both calls run before anything is read, so the canvas matches the present stack and not what
    // the last pass left behind.
    m.UpdateLayerParameters();
    m.RecompositeAll();
    StackState s;
    for (int p = 0; p < m.GetLayerCount(); ++p) {
        // The cast is used unchecked, so every layer in the stack must be a LayerBitmap. Vector
        // layers qualify, since CreateNewLayer returns them as that type too.
        auto* l = dynamic_cast<LayerBitmap*>(m.GetLayerAt(p));
        s.layers.push_back(StackState::Entry{
            l, l->GetId(), l->mName, l->mParameters.GetFloat(LayerParameterIds::OPACITY)->GetValue(),
            l->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue(),
            l->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->GetValue(), l->GetType(),
            Hash(*l->GetImage())});
    }
    s.canvas = Hash(core.CanvasImage());
    s.current = m.GetCurrentLayer();
    return s;
}

// Lists the layers by display position, 0 being the top. The pointers are not owned, and comparing
// two such lists checks order and identity but no content.
std::vector<Layer*> stack(Core& core)
{
    std::vector<Layer*> out;
    for (int p = 0; p < core.Layers().GetLayerCount(); ++p)
        out.push_back(core.Layers().GetLayerAt(p));
    return out;
}

void undo_all(Core& core)
{
    // Each undo must lower the history index. If one doesn't, the assertion leaves this helper,
    // which prevents an endless loop. It does not end the calling test, whose next state check
    // then runs on a half-undone stack.
    while (core.History().CanUndo()) {
        int const before = core.History().GetCurrent();
        core->Undo_Process();
        ASSERT_LT(core.History().GetCurrent(), before);
    }
}

void redo_all(Core& core)
{
    // The same guard in the other direction: each redo must raise the index.
    while (core.History().CanRedo()) {
        int const before = core.History().GetCurrent();
        core->Redo_Process();
        ASSERT_GT(core.History().GetCurrent(), before);
    }
}

// The panel's sequence for one parameter change of one layer.
void change_parameter(Core& core, LayerBitmap* layer, LayerParameterIds::Enum id, float value)
{
    // The order matters: the action is built while the parameters still hold the old values, and
    // SetParametersAfter gets them once the new one is set. The action is then handed to the
    // history, and nothing here deletes it.
    auto* action = new ActionLayerParametersChange(layer->mParameters, &core->Painter(), layer->GetId());
    // One float carries all three kinds of value: an opacity as it is, a blending mode as a whole
    // number (3.0 becomes mode 3), and a switch that is on for anything but 0.
    if (id == LayerParameterIds::OPACITY)
        layer->mParameters.GetFloat(id)->SetOutputValue(value);
    else if (id == LayerParameterIds::BLENDING_MODE)
        layer->mParameters.GetEnum(id)->SetValue(static_cast<int>(value));
    else
        layer->mParameters.GetBool(id)->SetValue(value != 0.0f);
    action->SetParametersAfter(layer->mParameters);
    core.History().Add(action);
}

// A whole-layer change of the current layer, recorded as a bitmap stroke step.
void paint_rect(Core& core, std::mt19937& rng)
{
    core->Painter().ActionBitmapBegin();
    Image& image = core.CurrentImage();
    // The distribution includes both ends, hence the - 1. The two corners come in any order, which
    // the loops sort out with min and max, so a rectangle covers at least one pixel.
    std::uniform_int_distribution<int> x(0, image.GetWidth() - 1), y(0, image.GetHeight() - 1), c(0, 255);
    int const x0 = x(rng), y0 = y(rng), x1 = x(rng), y1 = y(rng);
    // One alpha for the whole rectangle, while red is drawn anew for each pixel. Scaling red by
    // alpha keeps it from exceeding alpha: a draw of 200 with alpha 128 gives 200 * 128 / 255 =
    // 100.
    unsigned char const a = static_cast<unsigned char>(c(rng));
    auto* bytes = reinterpret_cast<unsigned char*>(image.GetPixels());
    for (int j = std::min(y0, y1); j <= std::max(y0, y1); ++j) {
        for (int i = std::min(x0, x1); i <= std::max(x0, x1); ++i) {
            // Four bytes per pixel and no padding between rows. In an image 48 wide, column 5 of
            // row 2 starts at byte 4 * (2 * 48 + 5) = 404.
            unsigned char* p = bytes + 4 * (j * image.GetWidth() + i);
            p[0] = static_cast<unsigned char>(c(rng) * a / 255);
            p[1] = 0;
            p[2] = a / 2;
            p[3] = a;
        }
    }
    core->Painter().ActionBitmapEnd();
}

// Five layers named A..E from the top.
void make_five(Core& core)
{
    LayersModel& model = *core->Painter().GetLayersModel();
    // Only tops up the layers the core starts with. Each new one goes in at position 0, so names
    // can be given only after the loop, when the positions are final.
    while (core.Layers().GetLayerCount() < 5)
        model.CreateNewLayer(LayerType::BITMAP, 0);
    for (int p = 0; p < 5; ++p)
        dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(p))->mName =
            std::string(1, static_cast<char>('A' + p));
    // Drops the steps made by the setup, so that a test's own operation is the first one in the
    // history.
    core.History().Clear();
}

} // namespace

TEST(LayerActions, DeleteTwoOfFiveAndBackAsTheSameObjects)
{
    Core core(64, 48);
    make_five(core);
    std::vector<Layer*> const before = stack(core);
    std::vector<int> const removed = core->Painter().GetLayersModel()->RemoveRows({1, 3});
    // The result gives each row as it stood at its removal: once row 1 is gone, the old row 3 has
    // moved up to 2.
    EXPECT_EQ((std::vector<int>{1, 2}), removed);
    EXPECT_EQ((std::vector<Layer*>{before[0], before[2], before[4]}), stack(core));
    // The removed layers must come back as the same objects, so the step has to keep them alive
    // while they are out of the stack.
    core->Undo_Process();
    EXPECT_EQ(before, stack(core));
    core->Redo_Process();
    EXPECT_EQ((std::vector<Layer*>{before[0], before[2], before[4]}), stack(core));
}

TEST(LayerActions, OrderChangesUndoToTheStart)
{
    struct Row
    {
        int from;
        int to;
        std::vector<int> after; // indices into the stack before the move
    };
    // The target is a gap counted before the layer is taken out. Moving row 0 to 3 puts it before
    // the old row 3, which is position 2 afterwards: B C A D E. Moving row 3 to 0 needs no such
    // shift and gives D A B C E.
    for (Row const& row : std::vector<Row>{{0, 3, {1, 2, 0, 3, 4}}, {3, 0, {3, 0, 1, 2, 4}}}) {
        SCOPED_TRACE(row.from * 10 + row.to);
        Core core(64, 48);
        make_five(core);
        std::vector<Layer*> const before = stack(core);
        core->Painter().GetLayersModel()->MoveRow(row.from, row.to, true);
        std::vector<Layer*> expected;
        for (int i : row.after)
            expected.push_back(before[static_cast<std::size_t>(i)]);
        EXPECT_EQ(expected, stack(core));
        EXPECT_EQ(1, core.History().GetCount());
        core->Undo_Process();
        EXPECT_EQ(before, stack(core));
        core->Redo_Process();
        EXPECT_EQ(expected, stack(core));
    }
}

TEST(LayerActions, CollapseOfTwoOfThreeRecordsTheRaisedPositions)
{
    Core core(64, 48);
    core->Painter().GetLayersModel()->CreateNewLayer(LayerType::BITMAP, 0);
    core.History().Clear();
    std::vector<Layer*> const before = stack(core);
    ASSERT_EQ(3u, before.size());
    // The rows are passed bottom first, yet the recorded positions below come out in ascending
    // order.
    LayerBitmap* merged = core->Painter().GetLayersModel()->CollapseLayers({2, 1});
    ASSERT_NE(nullptr, merged);
    ASSERT_EQ(1, core.History().GetCount());
    auto* action = dynamic_cast<ActionCollapseLayer*>(core.History().GetAction(0));
    ASSERT_NE(nullptr, action);
    // The merged layer goes in at position 1, above its sources, and pushes them from rows 1 and 2
    // down to 2 and 3. Those raised positions are what the step records.
    EXPECT_EQ((std::vector<int>{2, 3}), action->mPositions);
    EXPECT_EQ(1, action->mMergedPosition);
    EXPECT_EQ((std::vector<Layer*>{before[0], merged}), stack(core));
    core->Undo_Process();
    EXPECT_EQ(before, stack(core));
    // The first source, not the layer current before the merge (the new top one).
    EXPECT_EQ(1, core.Layers().GetCurrentLayerPosition());
    core->Redo_Process();
    EXPECT_EQ((std::vector<Layer*>{before[0], merged}), stack(core));
    EXPECT_EQ(merged, core.Layers().GetCurrentLayer());
}

TEST(LayerActions, ParameterChangesMergeOnlyOnOneLayer)
{
    struct Row
    {
        char const* name;
        int secondLayer; // display position of the second change's layer
        LayerParameterIds::Enum secondId;
        int steps;
    };
    // Two changes share a step only if both the layer and the parameter match. In the first row
    // opacity goes to 0.5 and then 0.25 as one step, so a single undo has to return to the value
    // before 0.5.
    for (Row const& row :
         std::vector<Row>{{"opacity twice on one layer", 0, LayerParameterIds::OPACITY, 1},
                          {"opacity on two layers", 1, LayerParameterIds::OPACITY, 2},
                          {"opacity then blend mode", 0, LayerParameterIds::BLENDING_MODE, 2}}) {
        SCOPED_TRACE(row.name);
        Core core(64, 48);
        StackState const start = snapshot(core);
        auto* first = dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(0));
        auto* second = dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(row.secondLayer));
        change_parameter(core, first, LayerParameterIds::OPACITY, 0.5f);
        change_parameter(core, second, row.secondId,
                         row.secondId == LayerParameterIds::OPACITY ? 0.25f : 3.0f);
        // Taken before the undo, as the state that redoing has to reach again.
        StackState const end = snapshot(core);
        EXPECT_EQ(row.steps, core.History().GetCount());
        undo_all(core);
        EXPECT_TRUE(same_state(start, snapshot(core)));
        redo_all(core);
        EXPECT_TRUE(same_state(end, snapshot(core)));
    }
}

TEST(LayerActions, PrintOfAnOpacityChange)
{
    Core core(64, 48);
    auto* layer = dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(0));
    change_parameter(core, layer, LayerParameterIds::OPACITY, 0.5f);
    std::ostringstream out;
    core.History().GetAction(0)->Print(out);
    std::string const text = out.str();
    // A find result of 0 means that the text starts with this line, not merely that it contains
    // it.
    EXPECT_EQ(0u, text.find("ACTION_LAYER_PARAMETERS_CHANGE mLayerId:" + std::to_string(layer->GetId()) +
                            " mParametersOld:\n"));
    EXPECT_NE(std::string::npos, text.find(" mParametersNew:\n"));
}

// Rasterising the only layer and undoing leaves one layer, the same vector object; redoing
// puts back the same bitmap layer, so later steps naming it by id still find it.
TEST(LayerActions, RasteriseTheOnlyLayerUndoAndRedo)
{
    Core core(64, 48);
    LayersModel& model = *core->Painter().GetLayersModel();
    LayerBitmap* vector = model.CreateNewLayer(LayerType::VECTOR, 0);
    // The new vector layer took row 0 and pushed the two starting layers to rows 1 and 2, so
    // removing those leaves it as the only one.
    model.RemoveRows({1, 2});
    ASSERT_EQ((std::vector<Layer*>{vector}), stack(core));
    core.History().Clear();

    // The step is added before the conversion, while row 0 still holds the vector layer it has to
    // bring back.
    core.History().Add(new ActionConvertLayerToBitmap({0}, &core.Layers(), &model, nullptr));
    LayerBitmap* bitmap = model.ConvertLayersToBitmapLayers(0);
    ASSERT_NE(nullptr, bitmap);
    int const bitmapId = bitmap->GetId();
    change_parameter(core, bitmap, LayerParameterIds::OPACITY, 0.5f);
    // The conversion and the opacity change. The second names the bitmap layer by its id, so
    // redoing it works only if the first brings that id back.
    EXPECT_EQ(2, core.History().GetCount());

    undo_all(core);
    EXPECT_EQ((std::vector<Layer*>{vector}), stack(core));
    redo_all(core);
    ASSERT_EQ(1, core.Layers().GetLayerCount());
    EXPECT_EQ(bitmap, core.Layers().GetLayerAt(0));
    EXPECT_EQ(bitmapId, core.Layers().GetLayerAt(0)->GetId());
    EXPECT_EQ(0.5f, bitmap->mParameters.GetFloat(LayerParameterIds::OPACITY)->GetValue());
}

// Seeded random layer operations mixed with painted steps: undoing all gives the start,
// redoing all the end, byte for byte, with the same objects in the same order and the same
// layer current (at the start, the one current before the first kept step). A trimmed
// history (cap, freeing, clearing) frees the layers only its dropped steps held.
TEST(LayerActions, RandomSequencesUndoAndRedoExactly)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Core core(48, 36);
        LayersModel& model = *core->Painter().GetLayersModel();
        // Seeds 3, 6, 9 and 12 take the long run with trimming. The others stay at 40 steps and
        // need their whole history, since they are undone to the very start.
        bool const trim = seed % 3 == 0;
        int const steps = trim ? 140 : 40;
        // Not const, because the current layer expected at the start is known only when the first
        // kept step has been made.
        StackState start = snapshot(core);
        for (int step = 0; step < steps; ++step) {
            int const count = core.Layers().GetLayerCount();
            int const index = core.History().GetCurrent();
            Layer const* currentBefore = core.Layers().GetCurrentLayer();
            // Gives 0 to n - 1 and needs n of at least 1, so the calls with the layer count rely
            // on the stack never being empty.
            auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
            // Takes each row with an even chance, in ascending order and without repeats. The
            // result may be empty or hold every row, so the model is also tried with those
            // selections.
            auto subset = [&] {
                std::vector<int> rows;
                for (int r = 0; r < count; ++r) {
                    if (pick(2))
                        rows.push_back(r);
                }
                return rows;
            };
            switch (pick(9)) {
                case 0:
                    // The position runs from -1 to count + 1, so it can lie outside the stack at
                    // either end. With 2 layers that is -1 to 3.
                    model.CreateNewLayer(pick(2) ? LayerType::VECTOR : LayerType::BITMAP,
                                         pick(count + 3) - 1);
                    break;
                case 1:
                    model.RemoveRows(subset());
                    break;
                case 2:
                    model.DuplicateLayers(subset());
                    break;
                case 3: {
                    // Its undo makes the first source current, not the layer current before.
                    std::vector<int> const rows = subset();
                    // With fewer than two rows the expectation stays at the layer that was current
                    // before.
                    if (rows.size() >= 2)
                        currentBefore = core.Layers().GetLayerAt(rows.front());
                    model.CollapseLayers(rows);
                    break;
                }
                case 4:
                    // The target may equal the count, because it names a gap and the last gap lies
                    // below the bottom layer.
                    model.MoveRow(pick(count), pick(count + 1), true);
                    break;
                case 5: {
                    int const row = pick(count);
                    // The action is added by hand ahead of the conversion, so the type is checked
                    // first. Otherwise a bitmap layer would get a step with nothing to convert.
                    if (core.Layers().GetLayerAt(row)->GetType() == LayerType::VECTOR) {
                        core.History().Add(
                            new ActionConvertLayerToBitmap({row}, &core.Layers(), &model, nullptr));
                        model.ConvertLayersToBitmapLayers(row);
                    }
                    break;
                }
                case 6:
                    change_parameter(core, dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(pick(count))),
                                     LayerParameterIds::OPACITY, static_cast<float>(pick(100)) / 100.0f);
                    break;
                case 7:
                    change_parameter(core, dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(pick(count))),
                                     LayerParameterIds::BLENDING_MODE, static_cast<float>(pick(23)));
                    break;
                // Takes the one remaining draw, 8. Choosing the layer is not itself expected to be
                // undone, so the current layer is read again after the switch: undoing the painted
                // step returns to the layer that was painted.
                default:
                    core.Layers().SetCurrentLayer(pick(count));
                    currentBefore = core.Layers().GetCurrentLayer();
                    paint_rect(core, rng);
                    break;
            }
            // The index going from -1 to 0 means that this operation made the first step of the
            // history. This can happen again after a clear or after undoing back to the beginning,
            // and the latest such step decides.
            if (core.History().GetCurrent() == 0 && index == -1)
                start.current = currentBefore;
            ASSERT_TRUE(core.Layers().CheckConsistency());
            // Halfway, at step 70, the history's memory is freed, and in about half of these runs
            // the history is cleared as well. The remaining steps then work on a stack whose
            // earlier steps are gone.
            if (trim && step == steps / 2) {
                core.History().FreeMemory();
                if (pick(2))
                    core.History().Clear();
            }
            // Undo a few steps now and then and go on from there: the redo tail is dropped.
            if (pick(10) == 0) {
                // There may be fewer than two steps to undo, so these calls can also meet an empty
                // or fully undone history.
                core->Undo_Process();
                core->Undo_Process();
            }
        }
        // Taken on trimmed runs too, which reads the pixels and parameters of each layer still in
        // the stack after others were freed.
        StackState const end = snapshot(core);
        if (trim)
            continue; // the earlier steps are gone; the address build checks the freeing
        undo_all(core);
        EXPECT_TRUE(same_state(start, snapshot(core)));
        redo_all(core);
        EXPECT_TRUE(same_state(end, snapshot(core)));
    }
}
