// The layers panel and its model, offscreen.
//
// "thumb3000:refresh" and "thumb800:refresh": one thumbnail refresh of a 3000 x 2000 (or
// 800 x 600) layer: the resample, the posted flush on the GUI thread and the cell's
// picture. Reference "ref_scaled": QImage::scaled of a buffer of the layer's size to the
// thumbnail size with Qt::FastTransformation. Aim: refresh <= 2x the reference at
// 3000 x 2000; the two refresh times should be equal (nothing grows with the layer but the
// resample).
//
// "layers_pass:stroke" and "layers_pass:new_current": the panels' share of one main-loop
// pass with 50 layers (the model's flush, the view's reaction and its repaint, all that
// the GUI thread does for the panel after the pass), with a stroke painted on one layer
// or with a new current layer every pass. Counter "budget_fraction": that time over the
// 25 ms pass budget. Aim for the stroke: <= 0.04.
//
// "merge10:collapse": merging ten 4000 x 3000 layers into one with the model's
// CollapseLayers. Reference "ref_memcpy": a memcpy of their bytes.
#include "support/bench_application.h"
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/qt/panels/layers_view.h"
#include "vantu/qt/panels/panel_layers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ThumbnailRefresh(benchmark::State& state, int width, int height)
{
    vz_bench::EnsurePanelsApplication();
    if (vz_bench::Smoke()) {
        width /= 10;
        height /= 10;
    }
    vz_stroke::CoreStrokeFixture fixture(width, height, 0, 400, 300);
    LayersModel& model = *fixture.GetCore().Painter().GetLayersModel();
    model.SetupAllLayersParameters();
    QCoreApplication::processEvents();
    LayerBitmap* layer = fixture.GetLayerManager().GetCurrentLayerBitmap();
    int const row = fixture.GetLayerManager().GetCurrentLayerPosition();
    for (auto _ : state) {
        layer->UpdateThumbnail();
        QCoreApplication::processEvents();
        QPixmap const cell =
            model.data(model.index(row, LayersModel::THUMBNAIL_COLUMN), Qt::DecorationRole).value<QPixmap>();
        benchmark::DoNotOptimize(cell.cacheKey());
    }
}

void ThumbnailScaled(benchmark::State& state, int width, int height)
{
    if (vz_bench::Smoke()) {
        width /= 10;
        height /= 10;
    }
    QImage source(width, height, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::darkCyan);
    int tw = 0;
    int th = 0;
    LayerBitmap::ThumbnailSize(width, height, &tw, &th);
    for (auto _ : state) {
        QImage const thumb = source.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        benchmark::DoNotOptimize(thumb.constBits());
    }
}

// The panel shown over 50 layers; the stroke or the current-layer change runs untimed, the
// GUI thread's work for the panel after it is timed.
void PanelPass(benchmark::State& state, bool newCurrent)
{
    vz_bench::EnsurePanelsApplication();
    vz_stroke::CoreStrokeFixture fixture(940, 740, 70, 800, 600);
    CanvasCore& core = fixture.GetCore();
    LayersModel& model = *core.Painter().GetLayersModel();
    int const layers = vz_bench::Smoke() ? 8 : 50;
    while (model.rowCount() < layers)
        model.CreateNewLayer(LayerType::BITMAP, 0);
    core.Painter().GetActions()->Clear();
    PanelLayers panel;
    panel.SetPainter(&core.Painter());
    panel.PainterInitializationFinished();
    panel.PainterArtworkInitialized();
    panel.resize(264, 600);
    panel.show();
    QCoreApplication::processEvents();
    fixture.GetLayerManager().SetCurrentLayer(3);
    QCoreApplication::processEvents();

    double total = 0.0;
    long long passes = 0;
    int current = 3;
    std::unique_ptr<vz_stroke::PassClock> clock;
    for (auto _ : state) {
        if (newCurrent) {
            current = (current + 7) % layers;
            fixture.GetLayerManager().SetCurrentLayer(current);
            fixture.RunIdle(1);
        } else {
            if (!clock || clock->Done()) {
                fixture.RunUntilIdle(200);
                QCoreApplication::processEvents();
                clock.reset(new vz_stroke::PassClock(vz_stroke::Circle(400, 300, 150, 12, 120)));
            }
            fixture.RunPass(clock->Next());
        }
        Clock::time_point const start = Clock::now();
        QCoreApplication::processEvents();
        double const s = seconds_since(start);
        state.SetIterationTime(s);
        total += s;
        ++passes;
    }
    state.counters["budget_fraction"] = passes ? total / passes / 0.025 : 0.0;
}

void Merge(benchmark::State& state)
{
    vz_bench::EnsurePanelsApplication();
    int const w = vz_bench::Smoke() ? 400 : 4000;
    int const h = vz_bench::Smoke() ? 300 : 3000;
    vz_stroke::CoreStrokeFixture fixture(w, h, 0, 400, 300);
    LayersModel& model = *fixture.GetCore().Painter().GetLayersModel();
    while (model.rowCount() < 10)
        model.CreateNewLayer(LayerType::BITMAP, 0);
    for (int r = 0; r < 10; ++r) {
        Image* image = dynamic_cast<LayerBitmap*>(fixture.GetLayerManager().GetLayerAt(r))->GetImage();
        image->Fill(Image::Pixel{static_cast<unsigned char>(20 * r), 40, 90, 128});
    }
    Actions& history = *fixture.GetCore().Painter().GetActions();
    std::vector<int> const rows{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        model.CollapseLayers(rows);
        state.SetIterationTime(seconds_since(start));
        history.Undo();
    }
}

void MergeMemcpy(benchmark::State& state)
{
    int const w = vz_bench::Smoke() ? 400 : 4000;
    int const h = vz_bench::Smoke() ? 300 : 3000;
    vz_bench::MemcpyReference(state, static_cast<std::size_t>(w) * h * 4u * 10u, 1);
}

BENCHMARK_CAPTURE(ThumbnailRefresh, big, 3000, 2000)->Name("thumb3000:refresh");
BENCHMARK_CAPTURE(ThumbnailScaled, big, 3000, 2000)->Name("thumb3000:ref_scaled");
BENCHMARK_CAPTURE(ThumbnailRefresh, small, 800, 600)->Name("thumb800:refresh");
BENCHMARK_CAPTURE(ThumbnailScaled, small, 800, 600)->Name("thumb800:ref_scaled");
BENCHMARK_CAPTURE(PanelPass, stroke, false)->Name("layers_pass:stroke")->UseManualTime();
BENCHMARK_CAPTURE(PanelPass, new_current, true)->Name("layers_pass:new_current")->UseManualTime();
BENCHMARK(Merge)->Name("merge10:collapse")->UseManualTime()->Iterations(3);
BENCHMARK(MergeMemcpy)->Name("merge10:ref_memcpy")->UseManualTime();

} // namespace
