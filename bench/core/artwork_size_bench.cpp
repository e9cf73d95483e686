// New and resized artwork, headless, through the functions the main window calls.
//
// - "new_artwork_8000:setup" / "new_artwork_8000:ref_memcpy": an 8000 × 8000 artwork (two
//   layers, no margin) replacing a default one, against a memcpy of the new canvas's bytes.
//   Aim: at most 40 times the memcpy.
// - "new_solid:black_boundary" / "new_solid:ref_fresh_fill": an 8000 × 8000 artwork with the
//   default 10 % safe boundary (a 9600 × 9600 canvas; VZ_BENCH_NEW_SIDE sets the side, 16000
//   for the figure taken by hand) and a black background, replacing a small one, against
//   filling the bytes it must write, its layer and the composite, into fresh memory on all
//   cores. Counters: "peak_mb", how far the resident memory rose; "canvases", that rise in
//   canvases (aim: at most 2.1 for the set-up, the reference's 2 and the program's own);
//   "cpu_s" and "system_s", the process's processor time and the kernel's part of it. Aim: at
//   most 3 times the reference's time. Each row first runs once untimed, so that both find the
//   system's memory alike: on a virtual machine, memory the host has not provided yet costs
//   many times more at its first touch, whichever row comes first.
// - "resize_10_layers:one_thread" and ":all_cores" / ":ref_memcpy_layers": ten painted
//   3000 × 2000 layers scaled to 6000 × 4000 at 10 %, against a memcpy of the ten new layers'
//   bytes (so the ratio is per layer). Aim: at most 12 times on one thread, at least 3 times
//   faster on 8 cores. Counters give each phase's share: the size check, the scaled layers
//   prepared, the new canvas with its buffers and the swap, and the layers announced. The
//   auto-save copy belongs to the window and is not run here.
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/image/image.h"
#include "vantu/image/pixel_memory.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/new_artwork.h"

#include <benchmark/benchmark.h>

#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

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

// The side of the solid new artwork, its margin (10 %) and its canvas's bytes.
int SolidSide()
{
    if (vz_bench::Smoke())
        return 400;
    char const* side = std::getenv("VZ_BENCH_NEW_SIDE");
    return side && std::atoi(side) > 0 ? std::atoi(side) : 8000;
}

int SolidMargin()
{
    return static_cast<int>(static_cast<float>(2 * SolidSide()) * 0.5f * 0.1f);
}

std::size_t SolidCanvasBytes()
{
    std::size_t const side = static_cast<std::size_t>(SolidSide() + 2 * SolidMargin());
    return side * side * 4u;
}

// The process's processor time so far: user and system, and system alone.
std::pair<double, double> CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto const seconds = [](timeval const& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_stime)};
}

// Runs one step and records how far it raised the resident peak, in MB, and its processor time.
struct Measured
{
    double peakMb = 0, cpu = 0, system = 0;

    template <class F>
    double Run(F const& step)
    {
        vz_bench::ResetPeakResident();
        long const before = vz_bench::ResidentKb();
        auto const cpuBefore = CpuSeconds();
        auto const start = Clock::now();
        step();
        double const seconds = Seconds(start, Clock::now());
        auto const cpuAfter = CpuSeconds();
        peakMb = std::max(peakMb, static_cast<double>(vz_bench::PeakResidentKb() - before) / 1024.0);
        cpu += cpuAfter.first - cpuBefore.first;
        system += cpuAfter.second - cpuBefore.second;
        return seconds;
    }

    void Report(benchmark::State& state) const
    {
        double const iterations =
            static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
        state.counters["peak_mb"] = peakMb;
        state.counters["canvases"] = peakMb * 1024.0 * 1024.0 / static_cast<double>(SolidCanvasBytes());
        state.counters["cpu_s"] = cpu / iterations;
        state.counters["system_s"] = system / iterations;
    }
};

void NewSolid(benchmark::State& state)
{
    QuietOutput quiet;
    CoreStrokeFixture fixture;
    CanvasCore& core = fixture.GetCore();
    auto const solid = [&core] {
        setup_new_artwork(&core.Painter(), SolidSide(), SolidSide(), 0, SolidMargin(), 0,
                          ColorAuc{0, 0, 0, 255});
    };
    solid();
    Measured measured;
    for (auto _ : state) {
        setup_new_artwork(&core.Painter(), 800, 600, 0, 70, 0, ColorAuc{0, 0, 0, 255});
        state.SetIterationTime(measured.Run(solid));
    }
    measured.Report(state);
}

void RefFreshFill(benchmark::State& state)
{
    std::size_t const bytes = 2 * SolidCanvasBytes();
    auto const fill = [bytes] {
        pixel_memory::Block block = pixel_memory::allocate_block(bytes);
        pixel_memory::advise_dense(block.get(), bytes, 0, bytes);
#pragma omp parallel num_threads(vz_bench::AllCores())
        {
            std::size_t const t = static_cast<std::size_t>(omp_get_thread_num());
            std::size_t const n = static_cast<std::size_t>(omp_get_num_threads());
            std::size_t const b0 = bytes * t / n / 64 * 64;
            std::size_t const b1 = t + 1 == n ? bytes : bytes * (t + 1) / n / 64 * 64;
            std::memset(block.get() + b0, 0xff, b1 - b0);
        }
        benchmark::ClobberMemory();
        return block;
    };
    fill();
    Measured measured;
    for (auto _ : state) {
        pixel_memory::Block block;
        state.SetIterationTime(measured.Run([&] { block = fill(); }));
    }
    measured.Report(state);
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
BENCHMARK(NewSolid)
    ->Name("new_solid:black_boundary")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RefFreshFill)
    ->Name("new_solid:ref_fresh_fill")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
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
