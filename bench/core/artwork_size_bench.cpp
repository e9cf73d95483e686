// New and resized artwork, headless, through the functions the main window calls.
//
// - "new_artwork_8000:setup" / "new_artwork_8000:ref_memcpy": an 8000 × 8000 artwork (two
//   layers, no margin) replacing a default one, against a memcpy of the new canvas's bytes.
//   Aim: at most 40 times the memcpy.
// - "resize_10_layers:one_thread" and ":all_cores" / ":ref_memcpy_layers": ten painted
//   3000 × 2000 layers scaled to 6000 × 4000 at 10 %, against a memcpy of the ten new layers'
//   bytes (so the ratio is per layer). Aim: at most 12 times on one thread, at least 3 times
//   faster on 8 cores. Counters give each phase's share: the size check, the scaled layers
//   prepared, the new canvas with its buffers and the swap, and the layers announced. The
//   auto-save copy belongs to the window and is not run here.
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/new_artwork.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using vz_stroke::CoreStrokeFixture;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The set-up's timing lines would mix with the benchmark's table; VZ_BENCH_STEPS=1 shows
// them (each step's share of a new artwork).
struct QuietOutput
{
    QuietOutput()
        : saved(qEnvironmentVariableIsSet("VZ_BENCH_STEPS") ? std::cout.rdbuf()
                                                            : std::cout.rdbuf(sink.rdbuf()))
    {}
    ~QuietOutput() { std::cout.rdbuf(saved); }
    std::ostringstream sink;
    std::streambuf* saved;
};

int NewSide()
{
    return vz_bench::Smoke() ? 400 : 8000;
}

void NewArtwork(benchmark::State& state)
{
    QuietOutput quiet;
    CoreStrokeFixture fixture;
    CanvasCore& core = fixture.GetCore();
    int const side = NewSide();
    for (auto _ : state) {
        setup_new_artwork(&core.Painter(), 800, 600, 0, 70, 0, ColorAuc{0, 0, 0, 255});
        auto const start = Clock::now();
        setup_new_artwork(&core.Painter(), side, side, 0, 0, 0, ColorAuc{0, 0, 0, 255});
        state.SetIterationTime(Seconds(start, Clock::now()));
    }
}

void RefMemcpyNew(benchmark::State& state)
{
    vz_bench::MemcpyReference(state, static_cast<std::size_t>(NewSide()) * NewSide() * 4u, 1);
}

struct ResizeSizes
{
    int width, height, newWidth, newHeight;
};

ResizeSizes GetResizeSizes()
{
    if (vz_bench::Smoke())
        return {300, 200, 600, 400};
    return {3000, 2000, 6000, 4000};
}

constexpr int LAYERS = 10;

void Resize(benchmark::State& state, bool allCores)
{
    QuietOutput quiet;
    ResizeSizes const s = GetResizeSizes();
    CoreStrokeFixture fixture;
    CanvasCore& core = fixture.GetCore();
    int const threads = allCores ? vz_bench::AllCores() : 1;
    int const previous = omp_get_max_threads();
    double check = 0, scaling = 0, canvas = 0, announce = 0, total = 0;
    for (auto _ : state) {
        int const margin = (s.width + s.height) / 20;
        setup_new_artwork(&core.Painter(), s.width, s.height, 0, margin, 0, ColorAuc{0, 0, 0, 255});
        LayerManager* layers = core.Painter().GetLayerManager();
        while (layers->GetLayerCount() < LAYERS)
            layers->AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        for (int i = 0; i < LAYERS; ++i) {
            Image& image = *dynamic_cast<LayerBitmap*>(layers->GetLayerAt(i))->GetImage();
            for (int p = 0; p < image.GetCount(); p += 7)
                image.GetPixels()[p] = ColorAucP{static_cast<unsigned char>(p), 40, 9, 255};
        }
        omp_set_num_threads(threads);
        Clock::time_point sized, prepared, swapped;
        g_artwork_failure_hook = [&prepared, &swapped](char const* step, int) {
            if (std::string(step) == "prepared")
                prepared = Clock::now();
            if (std::string(step) == "canvas")
                swapped = Clock::now();
        };
        int const newMargin = (s.newWidth + s.newHeight) / 20;
        auto const start = Clock::now();
        resize_artwork(&core.Painter(), s.newWidth, s.newHeight, newMargin, true,
                       [&sized] { sized = Clock::now(); });
        auto const end = Clock::now();
        g_artwork_failure_hook = nullptr;
        omp_set_num_threads(previous);
        check += Seconds(start, sized);
        scaling += Seconds(sized, prepared);
        canvas += Seconds(prepared, swapped);
        announce += Seconds(swapped, end);
        total += Seconds(start, end);
        state.SetIterationTime(Seconds(start, end));
    }
    if (total > 0) {
        state.counters["share_size_check"] = check / total;
        state.counters["share_scaling"] = scaling / total;
        state.counters["share_canvas_and_swap"] = canvas / total;
        state.counters["share_announce"] = announce / total;
    }
}

void RefMemcpyLayers(benchmark::State& state)
{
    ResizeSizes const s = GetResizeSizes();
    vz_bench::MemcpyReference(state, static_cast<std::size_t>(s.newWidth) * s.newHeight * 4u * LAYERS, 1);
}

} // namespace

BENCHMARK(NewArtwork)
    ->Name("new_artwork_8000:setup")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RefMemcpyNew)->Name("new_artwork_8000:ref_memcpy")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Resize, one_thread, false)
    ->Name("resize_10_layers:one_thread")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Resize, all_cores, true)
    ->Name("resize_10_layers:all_cores")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RefMemcpyLayers)
    ->Name("resize_10_layers:ref_memcpy_layers")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
