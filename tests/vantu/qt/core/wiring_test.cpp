// The listeners the set-up installs: mixing the per-frame image, the brushes' target, the
// layer visibility, the particle count of an editable stroke and the strings resets. (A
// stroke still fading when the current layer changes is covered with the main loop.)
#include "support/stroke/core_stroke_fixture.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/view/canvas.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

using vz_stroke::CoreStrokeFixture;

namespace {

// Compares all four channels, alpha included, so two pixels of equal colour but different coverage
// count as different.
bool SamePixel(Image::Pixel a, Image::Pixel b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Pixels are stored row by row, so in a 300-wide image (10, 20) is index 10 + 20 * 300 = 6010.
// Nothing checks the range; the caller must stay inside the image.
Image::Pixel PixelAt(Image const& image, int x, int y)
{
    return image.GetPixels()[x + y * image.GetWidth()];
}

// A kind-2 frame with full hits at the given pixels.
void Deposit(ImageOneFrame* frame, std::vector<std::pair<int, int>> const& pixels)
{
    // Clearing first drops earlier hits, so the frame's length afterwards depends only on the
    // pixels given here.
    frame->Clear(2);
    frame->SetColor(255, 255, 255);
    for (auto const& p : pixels)
        frame->DepositWeight(p.first + p.second * frame->GetWidth(), 1000000);
}

// Each edge gets its own non-fatal check, so a failure shows which side is wrong and the others
// are still reported. The upper edges are inclusive.
void ExpectBox(BoundingBox<int> const& box, int x0, int y0, int x1, int y1)
{
    EXPECT_EQ(x0, box.x0);
    EXPECT_EQ(y0, box.y0);
    EXPECT_EQ(x1, box.x1);
    EXPECT_EQ(y1, box.y1);
}

} // namespace

// With the layers cleared there is nothing to mix into, so the call has to return early and leave
// the deposited hits where they are.
TEST(CoreWiring, MixWithoutCurrentLayerReturnsTheEmptyBoxAndKeepsTheFrame)
{
    CoreStrokeFixture fixture(300, 200, 0);
    CanvasCore& core = fixture.GetCore();
    fixture.GetLayerManager().Clear();
    ImageOneFrame* frame = core.Painter().GetImageOneFrame();
    Deposit(frame, {{10, 20}, {11, 20}});
    // The length is one more than the number of touched pixels: an empty frame has length 1, so
    // two deposits give 3.
    ASSERT_EQ(3, frame->GetLength());

    BoundingBox<int> const box =
        core.Painter().GetBrushVantu()->mDrawImageOneFrame(frame, ImageOneFrameMixMode::NORMAL, true);
    // The empty box is inverted, with its minimum at INT_MAX and its maximum at INT_MIN. It covers
    // no pixel, and growing it by min and max works without a special case.
    ExpectBox(box, INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    EXPECT_EQ(3, frame->GetLength());
    EXPECT_NE(0u, frame->GetScene()[10 + 20 * frame->GetWidth()]);
}

TEST(CoreWiring, MixClipsToTheLayerAndCompositesOnlyTouchedPixels)
{
    CoreStrokeFixture fixture(800, 600, 0);
    CanvasCore& core = fixture.GetCore();
    LayerManager& layers = fixture.GetLayerManager();
    Image& layer = *fixture.GetCurrentLayerImage();
    Image& canvas = *core.Painter().GetCanvas()->GetImage();

    // A layer pixel inside the box but not touched by the frame: its change is not
    // composited by the frame's pixel list.
    layer.GetPixels()[400 + 20 * 800] = Image::Pixel{10, 20, 30, 255};
    // The pending stroke has to be open before the mix, since its own box is checked below along
    // with the returned box and the dirty box.
    core.GetPendingStroke().BeginBitmap(layers.GetCurrentLayer()->GetId(), &layers,
                                        ActionBrushStrokeBitmap::KIND_STROKE, {});
    // Clears what earlier changes left in the dirty box, so the box checked below comes from this
    // mix alone.
    layers.ResetDirtyBox();

    // The drawn box is the touched box widened by 10: (-5, 10, 809, 30) before clipping.
    ImageOneFrame* frame = core.Painter().GetImageOneFrame();
    // The two hits sit near opposite edges so that both sides need clipping: 5 - 10 = -5 becomes 0
    // and 799 + 10 = 809 becomes 799. Vertically 20 - 10 and 20 + 10 already fit.
    Deposit(frame, {{5, 20}, {799, 20}});
    BoundingBox<int> const box =
        core.Painter().GetBrushVantu()->mDrawImageOneFrame(frame, ImageOneFrameMixMode::NORMAL, true);

    ExpectBox(box, 0, 10, 799, 30);
    ExpectBox(layers.GetDirtyBox(), 0, 10, 799, 30);
    ExpectBox(core.GetPendingStroke().GetBitmap()->GetBox(), 0, 10, 799, 30);
    // The frame is ready for the next one.
    EXPECT_EQ(1, frame->GetLength());
    EXPECT_EQ(0u, frame->GetScene()[5 + 20 * 800]);

    // The touched pixels are composited (premultiplied, over the opaque black layer); the
    // untouched one keeps the canvas as it was.
    for (int x : {5, 799}) {
        // Black adds nothing to a premultiplied colour, so the canvas must show the layer's r, g
        // and b unchanged with alpha raised to 255.
        Image::Pixel const painted = PixelAt(layer, x, 20);
        EXPECT_GT(painted.a, 0) << x;
        EXPECT_TRUE(SamePixel(Image::Pixel{painted.r, painted.g, painted.b, 255}, PixelAt(canvas, x, 20)))
            << x;
    }
    // (400, 20) lies inside the returned box, so compositing the whole box would have brought 10,
    // 20, 30 onto the canvas. Black shows that only the listed pixels were used.
    EXPECT_TRUE(SamePixel(Image::Pixel{0, 0, 0, 255}, PixelAt(canvas, 400, 20)));
}

TEST(CoreWiring, IconModeDrawsIntoTheIconCanvasOnly)
{
    CoreStrokeFixture fixture(300, 200, 0);
    CanvasCore& core = fixture.GetCore();
    LayerManager& layers = fixture.GetLayerManager();
    BrushManager& brushes = *core.Painter().GetBrushManager();

    // Switching the mode has to redirect both pointers in every brush, the image and the per-frame
    // image; the loop checks them as a pair.
    core.BrushIcon().Set(true);
    for (auto const& entry : brushes.mBrushes) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(core.Objects().canvasIcon->GetImage(), entry.second->mpImage);
        EXPECT_EQ(core.Objects().imageOneFrameIcon.get(), entry.second->mpImageOneFrame);
    }

    // A stroke is opened on the layer on purpose: its box staying empty then shows that icon
    // drawing skipped it, not that there was no stroke to extend.
    core.GetPendingStroke().BeginBitmap(layers.GetCurrentLayer()->GetId(), &layers,
                                        ActionBrushStrokeBitmap::KIND_STROKE, {});
    layers.ResetDirtyBox();
    QString const layerBefore = fixture.LayerHash();
    QString const canvasBefore = fixture.CanvasHash();
    Image const& icon = *core.Objects().canvasIcon->GetImage();
    ASSERT_TRUE(SamePixel(Image::Pixel{0, 0, 0, 255}, PixelAt(icon, 10, 10)));

    ImageOneFrame* frame = core.Objects().imageOneFrameIcon.get();
    Deposit(frame, {{10, 10}});
    BoundingBox<int> const box =
        core.Painter().GetBrushVantu()->mDrawImageOneFrame(frame, ImageOneFrameMixMode::NORMAL, true);

    // The hit at (10, 10) widened by 10 gives 0 to 20 on both axes.
    ExpectBox(box, 0, 0, 20, 20);
    EXPECT_FALSE(SamePixel(Image::Pixel{0, 0, 0, 255}, PixelAt(icon, 10, 10)));
    EXPECT_TRUE(layers.GetDirtyBox().IsEmpty());
    EXPECT_TRUE(core.GetPendingStroke().GetBitmap()->GetBox().IsEmpty());
    EXPECT_EQ(layerBefore, fixture.LayerHash());
    EXPECT_EQ(canvasBefore, fixture.CanvasHash());

    // Leaving icon mode must point the brushes back at the current layer and the painter's own
    // frame, or later strokes would still land in the icon.
    core.BrushIcon().Set(false);
    for (auto const& entry : brushes.mBrushes) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(fixture.GetCurrentLayerImage(), entry.second->mpImage);
        EXPECT_EQ(core.Painter().GetImageOneFrame(), entry.second->mpImageOneFrame);
    }
}

TEST(CoreWiring, BrushesFollowTheCurrentLayer)
{
    CoreStrokeFixture fixture(300, 200, 0);
    LayerManager& layers = fixture.GetLayerManager();
    BrushManager& brushes = *fixture.GetCore().Painter().GetBrushManager();
    // Position 0 is current at the start, so visiting 1 first makes both steps real changes.
    for (int position : {1, 0}) {
        layers.SetCurrentLayer(position);
        for (auto const& entry : brushes.mBrushes)
            EXPECT_EQ(layers.GetCurrentLayerBitmap()->GetImage(), entry.second->mpImage) << position;
    }
}

TEST(CoreWiring, HidingTheCurrentLayerDisablesDrawingExceptWhilePlacing)
{
    struct Case
    {
        bool placing;
        bool hiddenCanDraw;
    };
    // While a picture is being placed, hiding the layer must not turn drawing off, so the second
    // case expects true throughout.
    for (Case const c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.placing);
        CoreStrokeFixture fixture(300, 200, 0);
        CanvasCore& core = fixture.GetCore();
        LayerManager& layers = fixture.GetLayerManager();
        BrushManager& brushes = *core.Painter().GetBrushManager();
        // Only whether a picture is being placed counts, not the picture.
        core.Placing().Set(c.placing ? std::make_unique<ScalableImage>(&core.Painter()) : nullptr);

        // The cast result is used unchecked, so the position must hold a bitmap layer.
        auto visible = [&](int position) {
            return dynamic_cast<LayerBitmap*>(layers.GetLayerAt(position))
                ->mParameters.GetBool(LayerParameterIds::VISIBLE);
        };
        ASSERT_TRUE(brushes.mCanDraw);
        visible(0)->SetValue(false);
        EXPECT_EQ(c.hiddenCanDraw, brushes.mCanDraw);
        visible(0)->SetValue(true);
        EXPECT_TRUE(brushes.mCanDraw);

        // A layer that is not current changes nothing until it becomes current.
        visible(1)->SetValue(false);
        EXPECT_TRUE(brushes.mCanDraw);
        // Layer 1 was hidden while not current, so the switch itself has to evaluate visibility
        // again; no visibility change fires here.
        layers.SetCurrentLayer(1);
        EXPECT_EQ(c.hiddenCanDraw, brushes.mCanDraw);
        layers.SetCurrentLayer(0);
        EXPECT_TRUE(brushes.mCanDraw);

        // The placed picture was built with a pointer to this core's painter, so it is dropped
        // while the fixture is still alive.
        core.Placing().Set(nullptr);
    }
}

TEST(CoreWiring, PartNumReachesOnlyTheCurrentEditableLayersPath)
{
    CoreStrokeFixture fixture(300, 200, 0);
    CanvasCore& core = fixture.GetCore();
    LayerManager& layers = fixture.GetLayerManager();
    ParameterInt* partNum =
        core.Painter().GetBrushVantu()->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM);

    LayerEditable* editable = layers.AddNewEditableLayer();
    ASSERT_NE(nullptr, editable);
    // A reference rather than a copy, so the checks below read what the listener wrote. It needs
    // the editable layer to stay in place.
    int& count = editable->mpPath->mpFirstFrameString->count;
    partNum->SetOutputValue(37);
    EXPECT_EQ(37, count);

    // With a bitmap layer current, 55 has no path to go to and the editable layer must keep 37.
    layers.SetCurrentLayer(0);
    ASSERT_EQ(LayerType::BITMAP, layers.GetCurrentLayer()->GetType());
    partNum->SetOutputValue(55);
    EXPECT_EQ(37, count);
}

TEST(CoreWiring, EachIdleParameterChangeQueuesOneStringsReset)
{
    struct Case
    {
        char const* name;
        // The int selects the value, so the calls with 0 and 1 set different values and the second
        // is a real change, for example 40 and then 41.
        std::function<void(CanvasCore&, int)> change;
    };
    Case const cases[] = {
        {"brush bool",
         [](CanvasCore& core, int i) {
             core.Objects()
                 .brushVantu->mParameters.GetBool(BrushVantuParameterIds::USE_SPLINES)
                 ->SetValue(i % 2 == 1);
         }},
        {"brush float",
         [](CanvasCore& core, int i) {
             core.Objects()
                 .brushVantu->mParameters.GetFloat(BrushVantuParameterIds::FADE)
                 ->SetOutputValue(2.0f + i);
         }},
        {"strings int",
         [](CanvasCore& core, int i) {
             core.Objects()
                 .brushVantu->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)
                 ->SetOutputValue(40 + i);
         }},
        {"strings float",
         [](CanvasCore& core, int i) {
             core.Objects()
                 .brushVantu->mStrings.mParameters.GetFloat(StringsParameterIds::MASS_1)
                 ->SetOutputValue(100.0f + 10.0f * i);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CoreStrokeFixture fixture(300, 200, 0, 400, 300);
        CanvasCore& core = fixture.GetCore();
        DelayedEvents& queued = core.GetQueuedEvents();
        // Starting from an empty queue ties the count of 1 below to this single change.
        ASSERT_TRUE(queued.IsEmpty());

        c.change(core, 0);
        EXPECT_EQ(1u, queued.GetCount());
        // One idle pass is enough to carry out the queued reset and empty the queue again.
        fixture.RunIdle(1);
        EXPECT_TRUE(queued.IsEmpty());

        // During a stroke the brush draws: no reset.
        vz_stroke::PassInput press;
        press.press = true;
        press.move = true;
        press.pressX = press.x = 200;
        press.pressY = press.y = 150;
        fixture.RunPass(press);
        ASSERT_TRUE(fixture.IsDrawing());
        c.change(core, 1);
        EXPECT_TRUE(queued.IsEmpty());

        vz_stroke::PassInput release;
        release.release = true;
        fixture.RunPass(release);
        // Releasing does not finish the stroke at once; further passes run until the fixture is
        // idle, within the given limit.
        ASSERT_TRUE(fixture.RunUntilIdle(400));
    }
}
