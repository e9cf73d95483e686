// The generative brush painting through the stroke fixture onto a real three-layer stack:
// the touched pixels are composited as they are painted, thread counts do not change the
// bytes, and the stroke's undo step restores layer and canvas exactly.
//
// PNGs of the stack with the stroke and after undo go to the test scratch folder.
#include "support/stroke/stroke_fixture.h"
#include "support/test_env.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vz_stroke;
using Pixel = Image::Pixel;

int const kWidth = 400;
int const kHeight = 300;
int const kThreads = 4;

std::vector<Pixel> bytes_of(Image const& image)
{
    return std::vector<Pixel>(image.GetPixels(), image.GetPixels() + image.GetCount());
}

bool write_png(Image const& image, QString const& name)
{
    QImage out(image.GetWidth(), image.GetHeight(), QImage::Format_ARGB32);
    image_to_qimage(image, &out, BoundingBox<int>());
    return out.save(QDir(vz_test::ScratchDir()).filePath(name), "PNG");
}

// A wave across the canvas, a sample every 10 ms for 1.2 s.
Script wave()
{
    Script s;
    for (int t = 0; t <= 1200; t += 10) {
        Sample p;
        p.x = 40.0f + 0.27f * t;
        p.y = 150.0f + 90.0f * std::sin(t / 200.0f);
        p.timeMs = t;
        s.push_back(p);
    }
    return s;
}

// Three layers: a translucent red band on top, the transparent layer the brush paints
// (current), an opaque blue-grey layer at the bottom; the canvas composited.
struct StackStroke
{
    explicit StackStroke(int threads)
    {
        fx.SetThreadCount(threads);
        LayerManager& m = fx.UseLayerStack();
        top = m.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        middle = m.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        bottom = m.AddNewBitmapLayer(ColorAuc{30, 40, 70, 255});
        Image& band = *top->GetImage();
        for (int y = 120; y < 180; ++y)
            for (int x = 0; x < kWidth; ++x)
                band.GetPixels()[y * kWidth + x] = Pixel{128, 0, 0, 128};
        band.AddModifiedRect(BoundingBox<int>{0, 120, kWidth - 1, 179});
        m.SetCurrentLayer(1);
        m.RecompositeCurrentLayer();
        brush = fx.AddBrush(BrushId::VANTU, std::make_unique<BrushVantu>(&fx.GetMouse(), &fx.GetViewport(),
                                                                         &fx.GetPalette(), &fx.GetPainter()));
    }

    LayerManager& Stack() { return *fx.GetLayerManager(); }
    Image& Canvas() { return *fx.GetCanvas().GetImage(); }

    void Paint()
    {
        fx.PlaceMouse(wave().front().x, wave().front().y);
        fx.Play(wave());
        ASSERT_TRUE(fx.RunUntilIdle(600));
    }

    StrokeFixture fx{kWidth, kHeight};
    LayerBitmap* top = nullptr;
    LayerBitmap* middle = nullptr;
    LayerBitmap* bottom = nullptr;
    BrushVantu* brush = nullptr;
};

// The stroke lands on the current layer only, and compositing the touched pixels as they
// are painted gives the same canvas as compositing everything afterwards.
TEST(StackStroke, PaintsTheCurrentLayerAndCompositesWhatItTouches)
{
    StackStroke s(kThreads);
    ASSERT_EQ(s.fx.GetPainter().GetCurrentLayerImage(), s.middle->GetImage());
    const std::vector<Pixel> topBefore = bytes_of(*s.top->GetImage());
    const std::vector<Pixel> bottomBefore = bytes_of(*s.bottom->GetImage());
    const std::vector<Pixel> canvasBefore = bytes_of(s.Canvas());

    s.Paint();

    EXPECT_FALSE(s.middle->GetImage()->IsTransparent());
    EXPECT_EQ(bytes_of(*s.top->GetImage()), topBefore);
    EXPECT_EQ(bytes_of(*s.bottom->GetImage()), bottomBefore);
    EXPECT_TRUE(s.fx.OneFrameIsClear());
    const std::vector<Pixel> incremental = bytes_of(s.Canvas());
    EXPECT_NE(incremental, canvasBefore);

    s.Stack().RecompositeAll();
    EXPECT_EQ(bytes_of(s.Canvas()), incremental);
}

// One worker and several give the same layer and canvas bytes.
TEST(StackStroke, ThreadCountsGiveEqualCanvases)
{
    StackStroke one(1);
    one.Paint();
    StackStroke many(kThreads);
    many.Paint();
    EXPECT_EQ(StrokeFixture::ImageHash(*one.middle->GetImage()),
              StrokeFixture::ImageHash(*many.middle->GetImage()));
    EXPECT_EQ(StrokeFixture::ImageHash(one.Canvas()), StrokeFixture::ImageHash(many.Canvas()));
}

// The stroke's undo step, built from the pre-stroke snapshot and the boxes the fixture
// reported, undoes layer and canvas to their bytes before the stroke and redoes them.
TEST(StackStroke, UndoAndRedoRestoreLayerAndCanvas)
{
    StackStroke s(kThreads);
    Image& layer = *s.middle->GetImage();
    const std::vector<Pixel> layerBefore = bytes_of(layer);
    const std::vector<Pixel> canvasBefore = bytes_of(s.Canvas());
    std::vector<unsigned char> snapshot(static_cast<std::size_t>(layer.GetCount()) * 4);
    std::memcpy(snapshot.data(), layer.GetPixels(), snapshot.size());

    auto* action = new ActionBrushStrokeBitmap(s.middle->GetId(), &s.Stack(), snapshot.data(),
                                               ActionBrushStrokeBitmap::KIND_STROKE, std::vector<ColorAuc>());
    s.fx.SetBitmapAction(action);
    s.Paint();
    s.fx.SetBitmapAction(nullptr);
    action->Finish();
    Actions history;
    history.Add(action);
    ASSERT_EQ(history.GetCount(), 1);

    const std::vector<Pixel> layerAfter = bytes_of(layer);
    const std::vector<Pixel> canvasAfter = bytes_of(s.Canvas());
    ASSERT_NE(layerAfter, layerBefore);
    EXPECT_TRUE(write_png(s.Canvas(), "stack_stroke.png"));

    ASSERT_EQ(history.Undo(), action);
    s.Stack().RecompositeCurrentLayerBox(action->GetBox(), nullptr);
    EXPECT_EQ(bytes_of(layer), layerBefore);
    EXPECT_EQ(bytes_of(s.Canvas()), canvasBefore);
    EXPECT_TRUE(write_png(s.Canvas(), "stack_stroke_undone.png"));

    ASSERT_EQ(history.Redo(), action);
    s.Stack().RecompositeCurrentLayerBox(action->GetBox(), nullptr);
    EXPECT_EQ(bytes_of(layer), layerAfter);
    EXPECT_EQ(bytes_of(s.Canvas()), canvasAfter);
}

} // namespace
