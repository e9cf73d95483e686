// The pre-stroke snapshot is taken only when needed: a layer just opened or switched to (or
// made current by an undo, a redo or a change of the stack) costs no copy of its own until
// something is about to change it, and every kind of change of the current layer is still
// undone to the exact bytes.
#include "core_pass_support.h"

#include "common/qt/scoped_guard.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/pending_stroke.h"
#include "vantu/qt/layers_model/layers_model.h"

#include <gtest/gtest.h>

#include <QImage>

#include <omp.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace core_test;

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 90;

// Every pixel differs from its neighbours; every fifth diagonal is clear, so that a clear, a
// fill and a stroke all change something and a step that restored nothing would show.
void paint_pattern(Image& image, int seed)
{
    Image::Pixel* pixels = image.GetPixels();
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            Image::Pixel& p = pixels[y * image.GetWidth() + x];
            if ((x + y + seed) % 5 == 0) {
                p = Image::Pixel{0, 0, 0, 0};
                continue;
            }
            p = Image::Pixel{static_cast<unsigned char>((x * 7 + seed) & 127),
                             static_cast<unsigned char>((y * 5 + seed) & 127),
                             static_cast<unsigned char>((x * y) & 127), 200};
        }
    }
}

// A picture opened as the artwork: one layer holding its decoded pixels, current, as the
// document's open leaves it.
void open_picture(Core& core)
{
    core->SetupNewArtwork(
        kWidth, kHeight,
        [&core] {
            LayerManager& layers = core.Layers();
            LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
            Image decoded(kWidth, kHeight);
            paint_pattern(decoded, 3);
            layer->GetImage()->SwapPixels(decoded);
            layer->GetImage()->AddModifiedRect(BoundingBox<int>{0, 0, kWidth - 1, kHeight - 1});
            layers.SetCurrentLayer(0);
            layers.RecompositeLayerAt(0);
        },
        false);
    core->MainLoop();
}

// The lower layer painted while another is current, then switched to (and away and back).
void switch_to_painted(Core& core)
{
    LayerManager& layers = core.Layers();
    auto* lower = dynamic_cast<LayerBitmap*>(layers.GetLayerAt(1));
    ASSERT_NE(nullptr, lower);
    paint_pattern(*lower->GetImage(), 1);
    layers.RecompositeAll();
    layers.SetCurrentLayer(1);
    layers.SetCurrentLayer(0);
    layers.SetCurrentLayer(1);
    core->MainLoop();
}

void stroke(Core& core, BrushId::Enum brush, float x0, float y0, float x1, float y1)
{
    core->Painter().GetBrushManager()->SetCurrentBrush(brush);
    Hover(*core, static_cast<int>(x0), static_cast<int>(y0));
    CorePassRunner runner(*core);
    vz_stroke::Play(vz_stroke::Line(x0, y0, x1, y1, 60), runner);
    ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 3000));
    core->MainLoop();
}

// The painted lower layer current after a step of its own, then the upper one: the undo that
// follows (or the redo after it) makes the lower one current while the upper one's copy waits.
void undo_another_layers_step(Core& core)
{
    switch_to_painted(core);
    stroke(core, BrushId::SIMPLE, 15, 70, 100, 20);
    core.Layers().SetCurrentLayer(0);
    core->MainLoop();
    core->Painter().Undo();
    core->MainLoop();
    ASSERT_EQ(1, core.Layers().GetCurrentLayerPosition());
}

struct Start
{
    char const* name;
    std::function<void(Core&)> make;
};

// Each leaves a painted layer current whose copy is still to be taken.
std::vector<Start> starts()
{
    LayersModel* (*model)(Core&) = [](Core& core) { return core->Painter().GetLayersModel(); };
    return {
        {"opened", open_picture},
        {"switched to", switch_to_painted},
        {"made current by an undo of its step", undo_another_layers_step},
        {"made current by a redo of its step",
         [](Core& core) {
             undo_another_layers_step(core);
             core.Layers().SetCurrentLayer(0);
             core->MainLoop();
             core->Painter().Redo();
             core->MainLoop();
         }},
        {"left current by an undone new layer",
         [model](Core& core) {
             switch_to_painted(core);
             model(core)->CreateNewLayer(LayerType::BITMAP, 0);
             core->MainLoop();
             core->Painter().Undo();
             core->MainLoop();
         }},
        {"made current by a deletion",
         [model](Core& core) {
             switch_to_painted(core);
             core.Layers().SetCurrentLayer(0);
             model(core)->RemoveRows({0});
             core->MainLoop();
         }},
        {"moved",
         [model](Core& core) {
             switch_to_painted(core);
             model(core)->MoveRow(1, 0, true);
             core->MainLoop();
         }},
        {"merged",
         [model](Core& core) {
             switch_to_painted(core);
             model(core)->CollapseLayers({0, 1});
             core->MainLoop();
         }},
    };
}

// A picture of another pattern written over the layer's middle, as an editor's picture
// comes back into the artwork.
void write_picture(Image& image)
{
    QImage picture(60, 40, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba((x * 11) & 255, (y * 13) & 255, 90, 255));
    qimage_to_image(picture, &image, BoundingBox<int>{0, 0, -1, -1}, Coord2d<int>{30, 25});
}

struct Writer
{
    char const* name;
    std::function<void(Core&)> write;
};

std::vector<Writer> writers()
{
    return {
        {"brush stroke", [](Core& core) { stroke(core, BrushId::SIMPLE, 10, 10, 100, 70); }},
        {"eraser stroke", [](Core& core) { stroke(core, BrushId::ERASER, 100, 10, 20, 80); }},
        {"fill", [](Core& core) { stroke(core, BrushId::FILL, 60, 45, 61, 45); }},
        {"clear",
         [](Core& core) {
             core->Painter().ClearCurrentLayer();
             core->MainLoop();
         }},
        // The exchange's import writes the layer and records it without a begin.
        {"picture from the exchange",
         [](Core& core) {
             write_picture(core.CurrentImage());
             core->Painter().ActionBitmapEnd();
         }},
        // An effect: a begin, the whole-layer change, the end.
        {"effect",
         [](Core& core) {
             core->Painter().ActionBitmapBegin();
             core.CurrentImage().FillRectangle(5, 5, 50, 40, Image::Pixel{10, 200, 30, 255});
             core->Painter().ActionBitmapEnd();
         }},
        // Placing: the layer's content moved and written back.
        {"moving the layer",
         [](Core& core) {
             core->Placing().SetOnPlaced([] {});
             core->Painter().StartMovingLayer();
             ScalableImage* placed = core->Painter().GetScalableImage();
             ASSERT_NE(nullptr, placed);
             placed->GetBoxEditor()->Move(Coord2d<float>{17.0f, 9.0f});
             core->Painter().PlaceScalableImage();
             core->MainLoop();
         }},
    };
}

} // namespace

TEST(DeferredSnapshot, UndoOfEveryKindOfChangeGivesBackTheExactBytes)
{
    for (Start const& start : starts()) {
        for (Writer const& writer : writers()) {
            SCOPED_TRACE(std::string(start.name) + ", " + writer.name);
            Core core(kWidth, kHeight);
            core->Objects()
                .brushSimple->mParameters.GetFloat(BrushSimpleParameterIds::SIZE)
                ->SetOutputValue(9.0f);
            core->Objects()
                .brushEraser->mParameters.GetFloat(BrushEraserParameterIds::SIZE)
                ->SetOutputValue(14.0f);
            start.make(core);
            PendingStroke& pending = core->GetPendingStroke();
            LayerBitmap* layer = core.Layers().GetCurrentLayerBitmap();
            ASSERT_NE(nullptr, layer);
            Image& image = *layer->GetImage();
            // Nothing copied yet: the copy waits for the first change.
            ASSERT_TRUE(image.IsArmedBeforeChange());
            int const copies = pending.GetWholeCopies();
            std::vector<unsigned char> const before = Bytes(image);
            int const step = core.History().GetCurrent();

            writer.write(core);
            ASSERT_EQ(layer, core.Layers().GetCurrentLayerBitmap());
            ASSERT_EQ(step + 1, core.History().GetCurrent());
            std::vector<unsigned char> const after = Bytes(image);
            ASSERT_NE(before, after);
            EXPECT_EQ(copies + 1, pending.GetWholeCopies());
            // The snapshot follows the layer after the step.
            EXPECT_EQ(0, std::memcmp(pending.GetSnapshot(), after.data(), after.size()));

            core->Painter().Undo();
            core->MainLoop();
            EXPECT_TRUE(before == Bytes(image));
            core->Painter().Redo();
            core->MainLoop();
            EXPECT_TRUE(after == Bytes(image));
        }
    }
}

TEST(DeferredSnapshot, NoCopyIsMadeUntilSomethingChangesTheLayer)
{
    struct Step
    {
        char const* name;
        std::function<void(Core&)> run;
    };
    std::vector<Step> const steps = {
        {"opening a picture", open_picture},
        {"switching to a painted layer", switch_to_painted},
        {"switching layers back and forth",
         [](Core& core) {
             for (int i = 0; i < 6; ++i) {
                 core.Layers().SetCurrentLayer(i % 2);
                 core->MainLoop();
             }
         }},
        {"a begin of a whole-layer change", [](Core& core) { core->Painter().ActionBitmapBegin(); }},
        {"compositing and passes",
         [](Core& core) {
             core.Layers().RecompositeAll();
             Hover(*core, 40, 30);
             core->MainLoop();
             core->MainLoop();
         }},
        {"a transparent fill of a blank layer",
         [](Core& core) {
             core.Layers().SetCurrentLayer(0);
             core.CurrentImage().Fill(Image::Pixel{0, 0, 0, 0});
         }},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.name);
        Core core(kWidth, kHeight);
        int const copies = core->GetPendingStroke().GetWholeCopies();
        step.run(core);
        EXPECT_EQ(copies, core->GetPendingStroke().GetWholeCopies());
        EXPECT_TRUE(core.CurrentImage().IsArmedBeforeChange());
        // The copy, once asked for, is the layer's.
        std::vector<unsigned char> const bytes = Bytes(core.CurrentImage());
        EXPECT_EQ(0, std::memcmp(core->GetPendingStroke().GetSnapshot(), bytes.data(), bytes.size()));
        EXPECT_EQ(copies + 1, core->GetPendingStroke().GetWholeCopies());
    }
}

// Undoing a step of another layer writes that layer and the snapshot through the step's own
// pointer and makes that layer current; the layer left keeps its bytes, and a stroke on the
// restored layer is undone exactly.
TEST(DeferredSnapshot, UndoOfAnotherLayersStepWhileTheCopyWaits)
{
    Core core(kWidth, kHeight);
    switch_to_painted(core);
    LayerBitmap* lower = core.Layers().GetCurrentLayerBitmap();
    std::vector<unsigned char> const lowerBefore = Bytes(*lower->GetImage());
    stroke(core, BrushId::SIMPLE, 10, 80, 110, 10);
    std::vector<unsigned char> const lowerAfter = Bytes(*lower->GetImage());
    ASSERT_NE(lowerBefore, lowerAfter);

    core.Layers().SetCurrentLayer(0);
    core->MainLoop();
    LayerBitmap* upper = core.Layers().GetCurrentLayerBitmap();
    paint_pattern(*upper->GetImage(), 4);
    core.Layers().SetCurrentLayer(1);
    core.Layers().SetCurrentLayer(0);
    std::vector<unsigned char> const upperBytes = Bytes(*upper->GetImage());
    ASSERT_TRUE(upper->GetImage()->IsArmedBeforeChange());

    core->Painter().Undo();
    core->MainLoop();
    EXPECT_TRUE(lowerBefore == Bytes(*lower->GetImage()));
    EXPECT_TRUE(upperBytes == Bytes(*upper->GetImage()));
    ASSERT_EQ(lower, core.Layers().GetCurrentLayerBitmap());
    EXPECT_EQ(0, std::memcmp(core->GetPendingStroke().GetSnapshot(), lowerBefore.data(), lowerBefore.size()));

    stroke(core, BrushId::SIMPLE, 5, 5, 115, 85);
    ASSERT_NE(lowerBefore, Bytes(*lower->GetImage()));
    core->Painter().Undo();
    core->MainLoop();
    EXPECT_TRUE(lowerBefore == Bytes(*lower->GetImage()));
}

// Writers of the current layer on several threads at once: the first one's copy is made once,
// from the untouched pixels, and every writer waits for it before its own write.
TEST(DeferredSnapshot, WritersOnSeveralThreadsWaitForOneCopyOfTheUntouchedLayer)
{
    Core core(kWidth, kHeight);
    switch_to_painted(core);
    Image& image = core.CurrentImage();
    std::vector<unsigned char> const before = Bytes(image);
    PendingStroke& pending = core->GetPendingStroke();
    int const copies = pending.GetWholeCopies();
    ASSERT_TRUE(image.IsArmedBeforeChange());

    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&image, t] {
            int const y0 = t * kHeight / kThreads;
            int const y1 = (t + 1) * kHeight / kThreads - 1;
            // Whole rows of this band, each thread its own: some ask for the whole image.
            Image::Pixel* pixels =
                t % 2 ? image.GetPixelsInBox(BoundingBox<int>{0, y0, kWidth - 1, y1}) : image.GetPixels();
            for (int y = y0; y <= y1; ++y)
                for (int x = 0; x < kWidth; ++x)
                    pixels[y * kWidth + x] = Image::Pixel{static_cast<unsigned char>(t), 1, 2, 255};
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(copies + 1, pending.GetWholeCopies());
    EXPECT_FALSE(image.IsArmedBeforeChange());
    EXPECT_EQ(0, std::memcmp(pending.GetSnapshot(), before.data(), before.size()));
}

// A layer of several megabytes is copied, and what the copy held of another layer cleared,
// by all the workers at once: the copy is the layer's bytes, on one worker or on all.
TEST(DeferredSnapshot, ALargeLayersCopyIsItsBytesOnAnyNumberOfWorkers)
{
    int const workers = omp_get_max_threads();
    ScopedGuard restore([workers] { omp_set_num_threads(workers); });
    for (int threads : {1, workers}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        Core core(1400, 1000);
        LayerManager& layers = core.Layers();
        PendingStroke& pending = core->GetPendingStroke();
        auto* lower = dynamic_cast<LayerBitmap*>(layers.GetLayerAt(1));
        paint_pattern(*lower->GetImage(), 2);
        layers.SetCurrentLayer(1);
        core->MainLoop();
        std::vector<unsigned char> const lowerBytes = Bytes(*lower->GetImage());
        EXPECT_EQ(0, std::memcmp(pending.GetSnapshot(), lowerBytes.data(), lowerBytes.size()));

        // The transparent layer's first write: the copy of the other layer is cleared.
        layers.SetCurrentLayer(0);
        core->MainLoop();
        Image& upper = core.CurrentImage();
        int const copies = pending.GetWholeCopies();
        upper.GetPixelsInBox(BoundingBox<int>{300, 200, 999, 699});
        EXPECT_EQ(copies + 1, pending.GetWholeCopies());
        std::vector<unsigned char> const blank(lowerBytes.size(), 0);
        EXPECT_EQ(0, std::memcmp(pending.GetSnapshot(), blank.data(), blank.size()));
    }
}
