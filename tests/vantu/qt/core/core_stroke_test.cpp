// The shared stroke fixture driving the whole core: pictures of a bitmap stroke, of it
// undone and redone, and of an editable layer's stroke on one and on all threads.
#include "support/stroke/core_stroke_fixture.h"
#include "support/test_env.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <QDir>
#include <QImage>
#include <QString>

using vz_stroke::CoreStrokeFixture;

namespace {

// Makes the directory on each call. mkpath also succeeds when the directory exists, so it doesn't
// matter which test runs first.
QString OutputDir()
{
    QString const dir = vz_test::ScratchDir() + "/core_stroke";
    QDir().mkpath(dir);
    return dir;
}

// Writes both pictures and reads them back.
struct Pictures
{
    QImage layer;
    QImage canvas;
};

// The comparisons work on what the PNG files hold, not on the core's memory. A file that can't be
// read gives a null QImage, and two null images compare equal, so a caller asserts that a picture
// is not null before relying on it.
Pictures Write(CoreStrokeFixture const& fixture, QString const& name)
{
    QString const base = OutputDir() + "/" + name;
    EXPECT_TRUE(fixture.WriteLayerPng(base + "_layer.png"));
    EXPECT_TRUE(fixture.WriteCanvasPng(base + "_canvas.png"));
    return Pictures{QImage(base + "_layer.png"), QImage(base + "_canvas.png")};
}

// Counts the pixels with any alpha at all. A null image has no rows, so it counts 0.
int PaintedPixels(QImage const& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

// A line across the middle of a 300 × 200 canvas, started from a hovering pointer.
void PlayLine(CoreStrokeFixture& fixture)
{
    // The fixture's pointer takes screen positions, so the canvas points go through its view
    // first.
    Coord2d<float> const from = fixture.ScreenFromCanvas(60, 60);
    Coord2d<float> const to = fixture.ScreenFromCanvas(230, 150);
    fixture.HoverTo(from.x, from.y);
    fixture.Play(vz_stroke::Line(from.x, from.y, to.x, to.y, 150));
    // A failed ASSERT here leaves only this helper, not the test that called it; the history count
    // checked right after each call stops the test then.
    ASSERT_TRUE(fixture.RunUntilIdle(2000));
}

} // namespace

// One thread, and all processors (at least 4 workers where there is a single one).
int ManyThreads()
{
    // With 8 processors this is 8 and with one it is 4, so the second run of a test is never
    // single-threaded.
    return omp_get_num_procs() > 1 ? omp_get_num_procs() : 4;
}

TEST(CoreStrokeFixture, BitmapStrokePicturesUndoToTheBytesBefore)
{
    int const threads[2] = {1, ManyThreads()};
    // Kept outside the loop, because the two runs are compared with each other once both fixtures
    // are gone.
    QImage strokeCanvas[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(threads[i]);
        CoreStrokeFixture fixture(300, 200, 0, 400, 300);
        fixture.SetThreadCount(threads[i]);
        // The thread count is part of the file name, as in bitmap_1_threads_before_layer.png, so
        // the second run doesn't overwrite the first one's pictures.
        QString const name = QString("bitmap_%1_threads_").arg(threads[i]);
        Pictures const before = Write(fixture, name + "before");

        PlayLine(fixture);
        // The whole line has to be one history step, since a single Undo below must take all of it
        // back.
        ASSERT_EQ(1, fixture.GetHistory().GetCount());
        EXPECT_NE(nullptr, dynamic_cast<ActionBrushStrokeBitmap*>(fixture.GetHistory().GetAction(0)));
        Pictures const stroke = Write(fixture, name + "stroke");
        ASSERT_FALSE(stroke.canvas.isNull());
        EXPECT_GT(PaintedPixels(stroke.layer), 100);
        EXPECT_NE(before.canvas, stroke.canvas);
        strokeCanvas[i] = stroke.canvas;

        fixture.GetCore().Painter().Undo();
        fixture.RunIdle(1);
        Pictures const undone = Write(fixture, name + "undone");
        // The layer shows that the pixels came back, the canvas that the composite was refreshed
        // from them.
        EXPECT_EQ(before.layer, undone.layer);
        EXPECT_EQ(before.canvas, undone.canvas);

        fixture.GetCore().Painter().Redo();
        fixture.RunIdle(1);
        Pictures const redone = Write(fixture, name + "redone");
        EXPECT_EQ(stroke.layer, redone.layer);
        EXPECT_EQ(stroke.canvas, redone.canvas);
    }
    EXPECT_EQ(strokeCanvas[0], strokeCanvas[1]);
}

TEST(CoreStrokeFixture, EditableStrokeIsTheSameOnOneAndOnAllThreads)
{
    int const threads[2] = {1, ManyThreads()};
    QString canvasHashes[2];
    QString layerHashes[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(threads[i]);
        CoreStrokeFixture fixture(300, 200, 0, 400, 300);
        fixture.SetThreadCount(threads[i]);
        LayerEditable* layer = fixture.GetLayerManager().AddNewEditableLayer();
        ASSERT_NE(nullptr, layer);
        // A new layer goes to the bottom, under the opaque black one; on top its stroke
        // shows on the canvas.
        ASSERT_TRUE(fixture.GetLayerManager().MoveLayer(fixture.GetLayerManager().GetLayerCount() - 1, 0));
        ASSERT_EQ(layer, fixture.GetLayerManager().GetCurrentLayer());
        fixture.GetLayerManager().RecompositeAll();
        // The stroke is recorded into the path the editor holds, so that must be this layer's path
        // before the line is played.
        ASSERT_EQ(layer->mpPath.get(), fixture.GetCore().Painter().GetEditor()->GetPath());
        // Taken after the move and the recomposite, so that only the stroke can make the later
        // hash differ.
        QString const blankCanvas = fixture.CanvasHash();

        PlayLine(fixture);
        ASSERT_EQ(1, fixture.GetHistory().GetCount());
        EXPECT_NE(nullptr, dynamic_cast<ActionBrushStrokeEditable*>(fixture.GetHistory().GetAction(0)));
        int strokePoints = 0;
        // Only points of type 1 are counted, so points of another type can't make up the required
        // five.
        for (EditorPoint const& point : layer->mpPath->mPoints)
            strokePoints += point.type == 1 ? 1 : 0;
        EXPECT_GE(strokePoints, 5);

        Pictures const pictures = Write(fixture, QString("editable_%1_threads").arg(threads[i]));
        ASSERT_FALSE(pictures.layer.isNull());
        EXPECT_GT(PaintedPixels(pictures.layer), 100);
        EXPECT_NE(blankCanvas, fixture.CanvasHash());
        canvasHashes[i] = fixture.CanvasHash();
        layerHashes[i] = fixture.LayerHash();
    }
    // The layer is compared as well as the canvas, so a difference can be placed in the stroke
    // itself or in the compositing.
    EXPECT_EQ(layerHashes[0], layerHashes[1]);
    EXPECT_EQ(canvasHashes[0], canvasHashes[1]);
}
