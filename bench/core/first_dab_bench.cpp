// The first dab of a pen stroke on a 6000 × 4000 layer, headless, through the whole painting
// core: the pass that carries the press, which starts the stroke's undo step against the
// pre-stroke copy of the layer.
//
// - "first_dab:after_switch": the press pass right after another painted layer became current
//   (its copy is still to be taken).
// - "first_dab:after_open": the press pass of the first stroke after a picture of that size
//   was opened as the artwork (its copy goes into memory of the new artwork's).
// - "first_dab:same_layer": the press pass of the next stroke on that layer (its copy is up to
//   date).
// - "first_dab:ref_memcpy_layer": a memcpy of the layer's bytes on one thread.
//
// Counters: "ms", the mean pass; "over_frame", that over one 25 ms frame (aim: a switch or an
// open adds at most one frame); "first_ms", the first pass (after a switch, its copy goes into
// snapshot memory never touched before, which the system provides then); "whole_copies", the
// whole copies of a layer the timed passes made (one a switch or an open).
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/pending_stroke.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using vz_stroke::CoreStrokeFixture;
using vz_stroke::PassInput;

constexpr double kFrameSeconds = 0.025;

int Width()
{
    return vz_bench::Smoke() ? 120 : 6000;
}

int Height()
{
    return vz_bench::Smoke() ? 80 : 4000;
}

// The set-up's timing lines would mix with the benchmark's table.
struct Quiet
{
    Quiet()
        : saved(std::cout.rdbuf(sink.rdbuf()))
    {}
    ~Quiet() { std::cout.rdbuf(saved); }
    std::ostringstream sink;
    std::streambuf* saved;
};

// Two painted layers of the canvas's size, the upper one current: the first artwork's opaque
// black layer and, above it, its transparent one filled with a colour.
std::unique_ptr<CoreStrokeFixture> MakeFixture()
{
    std::unique_ptr<CoreStrokeFixture> fixture;
    {
        Quiet quiet;
        fixture.reset(new CoreStrokeFixture(Width(), Height(), 0, 1024, 768));
    }
    LayerManager& layers = fixture->GetLayerManager();
    dynamic_cast<LayerBitmap*>(layers.GetLayerAt(0))->GetImage()->Fill(Image::Pixel{40, 90, 120, 200});
    layers.RecompositeAll();
    CanvasCore& core = fixture->GetCore();
    core.Painter().GetBrushManager()->SetCurrentBrush(BrushId::SIMPLE);
    core.Objects().brushSimple->mParameters.GetFloat(BrushSimpleParameterIds::SIZE)->SetOutputValue(20.0f);
    fixture->RunIdle(2);
    return fixture;
}

// A short stroke whose press pass alone is timed; the rest of it, and its completion, are not.
double TimedPress(CoreStrokeFixture& fixture, float x, float y)
{
    fixture.HoverTo(x, y);
    vz_stroke::PassClock clock(vz_stroke::Line(x, y, x + 60.0f, y + 20.0f, 100));
    PassInput const press = clock.Next();
    Clock::time_point const start = Clock::now();
    fixture.RunPass(press);
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    while (!clock.Done())
        fixture.RunPass(clock.Next());
    fixture.RunUntilIdle(1000);
    return seconds;
}

// One timed press an iteration, each after `prepare` (untimed), a little apart from the last.
void TimePresses(benchmark::State& state, CoreStrokeFixture& fixture, std::function<void()> const& prepare)
{
    PendingStroke const& pending = fixture.GetCore().GetPendingStroke();
    double total = 0.0;
    double first = -1.0;
    int copies = 0;
    for (auto _ : state) {
        prepare();
        int const before = pending.GetWholeCopies();
        float const offset = static_cast<float>(state.iterations() % 8) * 10.0f;
        double const seconds = TimedPress(fixture, 200.0f + offset, 150.0f + offset);
        copies += pending.GetWholeCopies() - before;
        state.SetIterationTime(seconds);
        total += seconds;
        if (first < 0.0)
            first = seconds;
    }
    double const iterations = static_cast<double>(state.iterations());
    if (iterations <= 0.0)
        return;
    state.counters["ms"] = total / iterations * 1e3;
    state.counters["first_ms"] = first * 1e3;
    state.counters["over_frame"] = total / iterations / kFrameSeconds;
    state.counters["whole_copies"] = copies;
}

void BM_AfterSwitch(benchmark::State& state)
{
    std::unique_ptr<CoreStrokeFixture> fixture = MakeFixture();
    LayerManager& layers = fixture->GetLayerManager();
    TimePresses(state, *fixture, [&] {
        // The other painted layer becomes current, and an idle pass runs.
        layers.SetCurrentLayer(1 - layers.GetCurrentLayerPosition());
        fixture->RunIdle(1);
    });
}

void BM_AfterOpen(benchmark::State& state)
{
    std::unique_ptr<CoreStrokeFixture> fixture = MakeFixture();
    CanvasCore& core = fixture->GetCore();
    TimePresses(state, *fixture, [&] {
        // A picture of the same size opened as the artwork: one painted layer.
        {
            Quiet quiet;
            core.SetupNewArtwork(
                Width(), Height(),
                [&core] {
                    LayerManager& layers = *core.Painter().GetLayerManager();
                    LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
                    layer->GetImage()->Fill(Image::Pixel{90, 40, 20, 255});
                    layers.SetCurrentLayer(0);
                    layers.RecompositeLayerAt(0);
                },
                false);
        }
        fixture->RunIdle(2);
    });
}

void BM_SameLayer(benchmark::State& state)
{
    std::unique_ptr<CoreStrokeFixture> fixture = MakeFixture();
    // The layer's copy is taken by a first stroke.
    TimedPress(*fixture, 200.0f, 150.0f);
    TimePresses(state, *fixture, [] {});
}

void BM_MemcpyLayer(benchmark::State& state)
{
    vz_bench::MemcpyReference(state,
                              static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height()) * 4u, 1);
}

void RegisterAll()
{
    for (auto const& row : {std::make_pair("first_dab:after_switch", BM_AfterSwitch),
                            std::make_pair("first_dab:after_open", BM_AfterOpen),
                            std::make_pair("first_dab:same_layer", BM_SameLayer)})
        benchmark::RegisterBenchmark(row.first, row.second)
            ->UseManualTime()
            ->Iterations(12)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("first_dab:ref_memcpy_layer", BM_MemcpyLayer)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

bool const gRegistered = (RegisterAll(), true);

} // namespace
