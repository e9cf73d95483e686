// The layer stack: ids, display order, current layer and listeners.
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"
#include "vantu/view/mouse.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// All four channels are zero. The background colour test also sets it on a new manager and expects
// silence, so a change here must keep it equal to the colour a manager starts with.
const ColorAuc kClear{0, 0, 0, 0};

// Members are built in order and destroyed in reverse, so the canvas and mouse whose addresses the
// manager receives exist before it and outlive it. Keep the manager last.
struct Stack
{
    Canvas canvas{8, 6};
    Mouse mouse;
    LayerManager manager{&canvas, &mouse, nullptr};

    // n transparent bitmap layers, ids 0 .. n - 1 from the top; the last one current.
    void Fill(int n)
    {
        // Each new layer lands beneath the one before and becomes current, so after Fill(3) the
        // order is {0, 1, 2} with id 2 current. In a freshly filled stack, ids and positions are
        // therefore the same numbers.
        for (int i = 0; i < n; ++i)
            manager.AddNewBitmapLayer(kClear);
    }

    // Ids start at 0, so -1 can stand for an empty stack without clashing with a layer.
    int CurrentId() const { return manager.GetCurrentLayer() ? manager.GetCurrentLayer()->GetId() : -1; }
};

// positions is the inverse of order, every table agrees, the current layer is in the stack.
void expect_consistent(LayerManager const& m)
{
    // The manager's own check comes first; the rest repeats it through the public getters, so a
    // fault in CheckConsistency itself would still show.
    EXPECT_TRUE(m.CheckConsistency());
    // The sizes are asserted because the loop relies on them. A failed ASSERT returns from this
    // helper only; the calling test goes on.
    ASSERT_EQ(m.GetOrder().size(), static_cast<std::size_t>(m.GetLayerCount()));
    ASSERT_EQ(m.GetPositions().size(), m.GetOrder().size());
    for (std::size_t i = 0; i < m.GetOrder().size(); ++i) {
        int const id = m.GetOrder()[i];
        // Positions are looked up by id, not by slot: order {3, 0, 1, 2} must give 3 at 0, 0 at 1,
        // 1 at 2 and 2 at 3. Ids may have gaps, as in {0, 2} after a deletion, where id 2 is a
        // valid key although there are just two entries.
        EXPECT_EQ(m.GetPositions().at(id), static_cast<int>(i));
        ASSERT_NE(m.GetLayer(id), nullptr);
        EXPECT_EQ(m.GetLayer(id)->GetId(), id);
        EXPECT_EQ(m.GetLayerAt(static_cast<int>(i)), m.GetLayer(id));
    }
}

struct StackCase
{
    char const* name;
    int layers;                          // transparent bitmap layers added first
    // Runs after Fill(layers). An ASSERT that fails inside it leaves only the lambda, and the
    // checks on order and current layer still run.
    std::function<void(Stack&)> operate; // then this
    std::vector<int> order;              // ids from the top
    // -1 when the stack ends up empty, matching Stack::CurrentId.
    int currentId;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StackCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(StackCase const& c, std::ostream* os)
{
    *os << c.name;
}

class StackTable : public testing::TestWithParam<StackCase>
{};

TEST_P(StackTable, OrderPositionsAndCurrentLayer)
{
    StackCase const& c = GetParam();
    Stack s;
    s.Fill(c.layers);
    c.operate(s);
    EXPECT_EQ(s.manager.GetOrder(), c.order);
    EXPECT_EQ(s.CurrentId(), c.currentId);
    // With no current layer there is no id to look up, and at(-1) would throw.
    if (c.currentId >= 0) {
        EXPECT_EQ(s.manager.GetCurrentLayerPosition(), s.manager.GetPositions().at(c.currentId));
    }
    expect_consistent(s.manager);
}

// The move rows treat the target as a gap in the old order: moving 0 to 2 puts id 0 just above id
// 2, giving {1, 0, 2}, and 3 is the gap beneath the bottom layer. A move leaves the current layer
// as it was, while an added layer becomes current. AddLayer takes -1 as the bottom. The closing
// lambda turns each name into a test name, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sequences, StackTable,
    testing::Values(
        StackCase{"first_layer", 1, [](Stack&) {}, {0}, 0},
        StackCase{"second_layer_goes_beneath", 2, [](Stack&) {}, {0, 1}, 1},
        StackCase{"ids_restart_after_clear",
                  3,
                  [](Stack& s) {
                      s.manager.Clear();
                      EXPECT_EQ(s.manager.GetCurrentLayer(), nullptr);
                      s.manager.AddNewBitmapLayer(kClear);
                  },
                  {0},
                  0},
        StackCase{"add_at_top_of_three",
                  3,
                  [](Stack& s) { s.manager.AddLayer(s.manager.MakeBitmapLayer(kClear), 0); },
                  {3, 0, 1, 2},
                  3},
        StackCase{"add_at_bottom_of_three",
                  3,
                  [](Stack& s) { s.manager.AddLayer(s.manager.MakeBitmapLayer(kClear), -1); },
                  {0, 1, 2, 3},
                  3},
        StackCase{"add_mid_of_three",
                  3,
                  [](Stack& s) { s.manager.AddLayer(s.manager.MakeEditableLayer(), 2); },
                  {0, 1, 3, 2},
                  3},
        StackCase{"move_0_to_2", 3, [](Stack& s) { s.manager.MoveLayer(0, 2); }, {1, 0, 2}, 2},
        StackCase{"move_2_to_0", 3, [](Stack& s) { s.manager.MoveLayer(2, 0); }, {2, 0, 1}, 2},
        StackCase{"move_0_below_bottom", 3, [](Stack& s) { s.manager.MoveLayer(0, 3); }, {1, 2, 0}, 2},
        StackCase{"move_onto_itself", 3, [](Stack& s) { s.manager.MoveLayer(1, 1); }, {0, 1, 2}, 2},
        StackCase{"delete_current_mid_stack",
                  3,
                  [](Stack& s) {
                      // The layer beneath the deleted one takes over: id 2 moves up into position
                      // 1 and becomes current.
                      s.manager.SetCurrentLayer(1);
                      std::unique_ptr<Layer> gone = s.manager.DeleteLayerAt(1);
                      ASSERT_NE(gone, nullptr);
                      EXPECT_EQ(gone->GetId(), 1);
                      // Alive and whole in the caller's hands.
                      EXPECT_EQ(static_cast<LayerBitmap*>(gone.get())->GetImage()->GetWidth(), 8);
                  },
                  {0, 2},
                  2},
        StackCase{"delete_current_at_bottom",
                  3,
                  [](Stack& s) {
                      // Nothing lies beneath the bottom layer, so the choice falls back to the one
                      // above, id 1.
                      std::unique_ptr<Layer> gone = s.manager.DeleteLayerAt(2);
                      ASSERT_NE(gone, nullptr);
                      EXPECT_EQ(gone->GetId(), 2);
                  },
                  {0, 1},
                  1},
        StackCase{"delete_current_at_top",
                  3,
                  [](Stack& s) {
                      s.manager.SetCurrentLayer(0);
                      // The returned pointer is discarded, which destroys the layer at once.
                      s.manager.DeleteLayerAt(0);
                  },
                  {1, 2},
                  1},
        StackCase{"delete_other_keeps_current", 3, [](Stack& s) { s.manager.DeleteLayerById(0); }, {1, 2}, 2},
        StackCase{"delete_the_only_layer",
                  1,
                  [](Stack& s) { EXPECT_NE(s.manager.DeleteLayerAt(0), nullptr); },
                  {},
                  -1},
        StackCase{"delete_several",
                  4,
                  [](Stack& s) {
                      // Both positions refer to the stack before the call. Deleting 1 and then 2
                      // one after the other would remove ids 1 and 3, because id 3 has slid up to
                      // position 2 by then.
                      std::vector<int> positions{1, 2};
                      EXPECT_EQ(s.manager.DeleteLayersAt(positions).size(), 2u);
                  },
                  {0, 3},
                  3},
        StackCase{"undo_of_a_deletion_keeps_the_id",
                  3,
                  [](Stack& s) {
                      std::unique_ptr<Layer> gone = s.manager.DeleteLayerAt(1);
                      // Ownership goes back to the manager. The layer keeps id 1 instead of
                      // drawing a new one, and becomes current although id 2 was current before.
                      s.manager.AddLayer(std::move(gone), 1);
                  },
                  {0, 1, 2},
                  1},
        StackCase{
            "duplicate_goes_to_the_bottom", 2, [](Stack& s) { s.manager.DuplicateLayerAt(0); }, {0, 1, 2}, 2},
        StackCase{"invalid_type_uses_up_an_id",
                  1,
                  [](Stack& s) {
                      // The failed creation and the null layer leave the stack alone, yet id 1 is
                      // gone: the next layer gets id 2.
                      EXPECT_EQ(s.manager.CreateNewLayer(static_cast<LayerType::Enum>(7), kClear), nullptr);
                      s.manager.AddLayer(nullptr, 0);
                      s.manager.AddNewBitmapLayer(kClear);
                  },
                  {0, 2},
                  2}),
    [](testing::TestParamInfo<StackCase> const& info) { return std::string(info.param.name); });

// Deleting the current layer tells the listeners the position its successor had before
// the removal; moving the current layer onto the slot asked for tells its new position.
TEST(LayerManager, CurrentLayerListeners)
{
    Stack s;
    s.Fill(3);
    std::vector<int> told;
    std::vector<int> changing;
    // The last argument asks for an immediate first call, so told begins with 2, the position of
    // the bottom layer. The changing listener passes false and begins empty.
    s.manager.AddCurrentLayerCallback([&told](int p) { told.push_back(p); }, true);
    s.manager.AddCurrentLayerChangingCallback([&changing](int p) { changing.push_back(p); }, false);
    EXPECT_EQ(told, (std::vector<int>{2}));

    s.manager.SetCurrentLayer(1);
    s.manager.SetCurrentLayer(1); // already current: nothing
    s.manager.DeleteLayerAt(1);
    // The final 2 comes from the deletion: id 2 was at position 2 before the removal, though it
    // sits at position 1 afterwards.
    EXPECT_EQ(told, (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(changing, (std::vector<int>{1, 2}));

    // [0, 2], current 2 at position 1; moving it to the top tells position 0.
    told.clear();
    changing.clear();
    s.manager.MoveLayer(1, 0);
    EXPECT_EQ(changing, (std::vector<int>{0}));
    EXPECT_EQ(told, (std::vector<int>{0}));
}

// Parameter changes of a layer reach the manager's listeners only while it is current; a
// new current layer reports each of its parameters once.
TEST(LayerManager, ParameterListenersFollowTheCurrentLayer)
{
    Stack s;
    s.Fill(2); // current: id 1
    std::vector<std::string> heard;
    s.manager.AddParameterCallback([&heard](Parameter* p) { heard.push_back(p->GetName()); }, true);
    // Registration with true reports the three parameters of the current layer straight away.
    EXPECT_EQ(heard.size(), 3u);

    LayerBitmap* top = static_cast<LayerBitmap*>(s.manager.GetLayer(0));
    LayerBitmap* current = static_cast<LayerBitmap*>(s.manager.GetLayer(1));
    heard.clear();
    // Changes of a whole widget unit: the parameters announce them.
    top->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.0f);
    top->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(false);
    EXPECT_TRUE(heard.empty());

    current->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.0f);
    EXPECT_EQ(heard, (std::vector<std::string>{"LayerParameterIds::OPACITY"}));

    heard.clear();
    s.manager.SetCurrentLayer(0);
    EXPECT_EQ(heard.size(), 3u);
    heard.clear();
    // VISIBLE was set to false above, so this is a real change. The variable current still points
    // to id 1, which is no longer the current layer, so its opacity change must stay unheard.
    top->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(true);
    current->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(1.0f);
    EXPECT_EQ(heard, (std::vector<std::string>{"LayerParameterIds::VISIBLE"}));
}

// The visibility the canvas asks about is the parameter's, before it is applied.
TEST(LayerManager, CurrentLayerVisibilityIsTheParameter)
{
    Stack s;
    EXPECT_FALSE(s.manager.IsCurrentLayerVisible());
    s.Fill(1);
    LayerBitmap* layer = s.manager.GetCurrentLayerBitmap();
    EXPECT_TRUE(s.manager.IsCurrentLayerVisible());
    // SetValue touches only the parameter. The field mVisible follows at UpdateParameters, which
    // is not called here, so it is still true below.
    layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(false);
    EXPECT_FALSE(s.manager.IsCurrentLayerVisible());
    EXPECT_TRUE(layer->mVisible);
}

TEST(LayerManager, BackgroundColourListeners)
{
    Stack s;
    std::vector<ColorAuc> heard;
    s.manager.AddBackgroundColorCallback([&heard](ColorAuc c) { heard.push_back(c); }, true);
    EXPECT_TRUE(heard.empty()); // no current layer yet
    s.manager.SetBackgroundColor(kClear);
    EXPECT_TRUE(heard.empty());
    // Setting a colour notifies even without a layer, but only when the value differs; the repeat
    // on the next line adds nothing.
    s.manager.SetBackgroundColor(ColorAuc{1, 2, 3, 4});
    s.manager.SetBackgroundColor(ColorAuc{1, 2, 3, 4});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], (ColorAuc{1, 2, 3, 4}));
    // Clear drops the layers but keeps the background colour.
    s.manager.Clear();
    EXPECT_EQ(s.manager.GetBackgroundColor(), (ColorAuc{1, 2, 3, 4}));
}

// The brushes' view of the stack.
TEST(LayerManager, BrushLayerStackSeam)
{
    Stack s;
    // The reference views the same manager through its base class, so layers added through
    // s.manager show up here at once.
    BrushLayerStack& seam = s.manager;
    EXPECT_FALSE(seam.HasCurrentLayer());
    EXPECT_FALSE(seam.IsCurrentLayerVector());
    EXPECT_EQ(seam.GetCurrentLayerImage(), nullptr);

    LayerBitmap* bitmap = s.manager.AddNewBitmapLayer(kClear);
    EXPECT_TRUE(seam.HasCurrentLayer());
    EXPECT_EQ(seam.GetCurrentLayerType(), LayerType::BITMAP);
    EXPECT_EQ(seam.GetCurrentLayerImage(), bitmap->GetImage());

    LayerEditable* editable = s.manager.AddNewEditableLayer();
    // 0.5 is exact in binary, so the scale can be compared for equality after it comes back
    // through the seam.
    editable->mpPath->mViewportScale = 0.5f;
    EXPECT_TRUE(seam.IsCurrentLayerVector());
    EXPECT_EQ(seam.GetCurrentLayerImage(), editable->GetImage());
    EXPECT_EQ(seam.GetCurrentStrokeViewScale(), 0.5f);
}

// New layers are filled with the colour, premultiplied.
TEST(LayerManager, NewLayerColourIsPremultiplied)
{
    Stack s;
    // Each colour channel is scaled by alpha / 255: 200 * 128 / 255 is about 100.4 and is stored
    // as 100, and likewise 100 gives 50 and 50 gives 25. Alpha stays 128.
    LayerBitmap* layer = s.manager.AddNewBitmapLayer(ColorAuc{200, 100, 50, 128});
    for (int i = 0; i < layer->GetImage()->GetCount(); ++i)
        ASSERT_EQ(layer->GetImage()->GetPixels()[i], (Image::Pixel{100, 50, 25, 128}));
    // The box has inclusive corners, so the whole 8 by 6 canvas reads 0, 0 to 7, 5.
    EXPECT_EQ(layer->GetImage()->GetModifiedBox(), (BoundingBox<int>{0, 0, 7, 5}));
}

TEST(LayerManager, StreamOutput)
{
    Stack s;
    s.Fill(2);
    s.manager.AddNewEditableLayer();
    // Moves the editable layer, id 2, to the top, giving order {2, 0, 1}. The output lists layers
    // by id rather than by position, so the two must differ for the test to tell them apart.
    s.manager.MoveLayer(2, 0);
    std::ostringstream out;
    out << s.manager;
    EXPECT_EQ(out.str(), "total:3 id:0 pos:1 type:0\ntotal:3 id:1 pos:2 type:0\ntotal:3 id:2 pos:0 type:1\n");
}

} // namespace
