// The fill tool on a 3000 × 2000 layer, one press and its pass per iteration: the plain
// fill against a memcpy of the layer's 24 MB, and the gradient fill (vertical and
// horizontal, five active stops) against the memcpy and against QPainter filling the same
// layer (wrapped as a premultiplied RGBA QImage) with the same QLinearGradient.
#include "support/bench_support.h"
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush_fill.h"

#include <benchmark/benchmark.h>

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vz_stroke;

// Called while a benchmark runs and not from RegisterAll, because registration happens before main
// has read its arguments and Smoke() would answer too early. Height() follows the same rule.
int Width()
{
    return vz_bench::Smoke() ? 60 : 3000;
}
int Height()
{
    return vz_bench::Smoke() ? 40 : 2000;
}

// Each pair is a position from 0 to 8 and its colour. SetStops uses the position as an index and
// PainterGradient divides it by 8, so stop 3 lies at 0.375 for QPainter; keep 0 and 8 as the ends.
std::vector<std::pair<int, QColor>> Stops()
{
    return {{0, QColor(20, 20, 120)},
            {2, QColor(0, 170, 200)},
            {3, QColor(250, 250, 240)},
            {5, QColor(250, 160, 0)},
            {8, QColor(140, 0, 40)}};
}

// Switches every stop off first, so that no stop active beforehand stays in the comparison. The
// positions in Stops() must stay below Gradient::NUM_COLORS.
void SetStops(Gradient& g)
{
    for (int i = 0; i < Gradient::NUM_COLORS; ++i)
        g.mActive[static_cast<std::size_t>(i)] = false;
    for (auto const& s : Stops()) {
        g.mColors[static_cast<std::size_t>(s.first)] = s.second;
        g.mActive[static_cast<std::size_t>(s.first)] = true;
    }
}

std::int64_t LayerBytes()
{
    // The cast comes first so that the whole product is computed in 64 bits: 3000 * 2000 * 4 =
    // 24,000,000 bytes, or 9,600 in the smoke run.
    return static_cast<std::int64_t>(Width()) * Height() * 4;
}

// Both the colour and the stops are set for every row; only USE_GRADIENT decides between the plain
// and the gradient rows. StartDrawing and Update are called directly, without RunPass.
void FillTool(benchmark::State& state, bool gradient, bool horizontal)
{
    StrokeFixture f(Width(), Height());
    BrushFill* fill = f.AddBrush(
        BrushId::FILL, std::make_unique<BrushFill>(&f.GetMouse(), &f.GetViewport(), &f.GetPainter()));
    fill->mHorizontal = horizontal;
    SetStops(f.GetGradient());
    f.GetPalette().mBasicColor = ColorAuc{255, 128, 0, 128};
    f.GetPalette().mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->SetValue(gradient);
    for (auto _ : state) {
        fill->StartDrawing();
        fill->Update();
        f.GetLayer().ResetModified();
    }
    benchmark::DoNotOptimize(f.GetLayer().GetPixels()[0]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * LayerBytes());
}

void Memcpy(benchmark::State& state)
{
    vz_bench::MemcpyReference(state, static_cast<std::size_t>(LayerBytes()), 1);
}

void PainterGradient(benchmark::State& state, bool horizontal)
{
    Image layer(Width(), Height());
    // The QImage wraps the layer's memory without copying or owning it, so the layer must outlive
    // the view.
    QImage view(reinterpret_cast<uchar*>(layer.GetPixels()), Width(), Height(), Width() * 4,
                QImage::Format_RGBA8888_Premultiplied);
    QLinearGradient gradient(0.0, 0.0, horizontal ? Width() : 0.0, horizontal ? 0.0 : Height());
    for (auto const& s : Stops())
        gradient.setColorAt(s.first / 8.0, s.second);
    for (auto _ : state) {
        // The painter is built and destroyed in each iteration, so its set-up and its end are part
        // of the time.
        QPainter painter(&view);
        // Source mode replaces the pixels, so an iteration does not depend on the result of the
        // one before.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(0, 0, Width(), Height()), QBrush(gradient));
    }
    benchmark::DoNotOptimize(layer.GetPixels()[0]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * LayerBytes());
}

benchmark::internal::Benchmark* Configure(benchmark::internal::Benchmark* b)
{
    // Wall time also counts work done on other threads, which the calling thread's CPU time would
    // miss.
    return b->Unit(benchmark::kMillisecond)->UseRealTime();
}

bool RegisterAll()
{
    Configure(benchmark::RegisterBenchmark("fill_plain:brush", FillTool, false, false));
    // The memcpy rows report manual time, which the library does not allow together with
    // UseRealTime, so they bypass Configure.
    benchmark::RegisterBenchmark("fill_plain:ref_memcpy", Memcpy)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    for (bool horizontal : {false, true}) {
        const std::string group = horizontal ? "fill_gradient_horizontal" : "fill_gradient_vertical";
        Configure(benchmark::RegisterBenchmark((group + ":brush").c_str(), FillTool, true, horizontal));
        benchmark::RegisterBenchmark((group + ":ref_memcpy").c_str(), Memcpy)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        Configure(
            benchmark::RegisterBenchmark((group + ":ref_qpainter").c_str(), PainterGradient, horizontal));
    }
    return true;
}

// Its initialiser registers the benchmarks before main starts.
bool const gRegistered = RegisterAll();

} // namespace
