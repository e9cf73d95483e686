// Whole painting core, headless, with the generative brush at its default settings, playing
// the stroke fixture's scripted circle (one sample a 25 ms pass):
//
// - "core_pass:draw_threads1" / "core_pass:draw_threadsall": one main-loop pass while a
//   circle stroke is drawn on a 3000 × 2000 canvas of 10 layers. Counters: the median and
//   95th-percentile pass as a fraction of the 25 ms budget, and the pass's own "timer_*"
//   statistics (means, ms).
// - "core_dirty:ref_800x600" / "core_dirty:8000x8000": the same small stroke at view scale 1
//   on both sizes (two layers each). Manual time is the mean drawing pass; the 8000 × 8000
//   run adds "median_ratio", its median drawing pass over the 800 × 600 one (aim <= 1.2).
// - "core_completion:pass" / "core_completion:ref_memcpy_canvas": the pass that turns a
//   finished stroke into its undo step (pack the difference, refresh the snapshot over the
//   step's box) on 3000 × 2000, against a memcpy of the canvas's bytes. Counters: the
//   step's box and the canvas in pixels, the snapshot pixels that differ from a copy of
//   the whole layer (must be 0), the mean pass as a fraction of the 25 ms budget, the same
//   for the pass thread's CPU time (which other work on the machine does not stretch), and
//   the mean pass over a row-by-row memcpy of the box.
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vz_stroke::CoreStrokeFixture;
using vz_stroke::PassInput;

constexpr double kBudgetSeconds = 0.025;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread: what a pass costs itself, whatever else runs on the machine.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    std::size_t const index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The set-up's timing lines would mix with the benchmark's table.
std::unique_ptr<CoreStrokeFixture> MakeFixture(int width, int height, int windowWidth, int windowHeight)
{
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    std::unique_ptr<CoreStrokeFixture> fixture(
        new CoreStrokeFixture(width, height, 0, windowWidth, windowHeight));
    std::cout.rdbuf(saved);
    return fixture;
}

// The fixture's scripted circle stroke, one sample a pass: the first pass presses, the
// last releases. Sized for every pass a benchmark plays before its release.
class CircleStroke
{
public:
    CircleStroke(float cx, float cy, float radius, float pxPerPass, int passesBeforeRelease)
        : mClock(vz_stroke::Circle(cx, cy, radius, pxPerPass, passesBeforeRelease + 1))
    {}

    PassInput Next() { return mClock.Next(); }

    // The rest of the script, its release included, then passes until the stroke's undo
    // step is added.
    void Finish(CoreStrokeFixture& fixture)
    {
        while (!mClock.Done())
            fixture.RunPass(mClock.Next());
        fixture.RunUntilIdle(100000);
    }

private:
    vz_stroke::PassClock mClock;
};

int WarmupPasses()
{
    return vz_bench::Smoke() ? 2 : 10;
}

// The warm-up passes, then one timed pass of the stroke an iteration; the pass times.
std::vector<double> TimePasses(benchmark::State& state, CoreStrokeFixture& fixture, CircleStroke& stroke)
{
    for (int i = 0; i <= WarmupPasses(); ++i)
        fixture.RunPass(stroke.Next());

    std::vector<double> times;
    for (auto _ : state) {
        PassInput const in = stroke.Next();
        Clock::time_point const start = Clock::now();
        fixture.RunPass(in);
        double const seconds = Seconds(start);
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    return times;
}

double MeanMs(StatisticsBunch::Map const& entries, std::string const& name)
{
    auto const it = entries.find(name);
    return it == entries.end() ? 0.0 : static_cast<double>(it->second.mean) * 1e3;
}

// ---- One drawing pass on a large canvas of ten layers ----

void BM_DrawingPass(benchmark::State& state, int threads)
{
    bool const smoke = vz_bench::Smoke();
    int const width = smoke ? 120 : 3000;
    int const height = smoke ? 80 : 2000;
    std::unique_ptr<CoreStrokeFixture> fixture =
        MakeFixture(width, height, smoke ? 200 : 1600, smoke ? 150 : 1000);
    fixture->SetThreadCount(threads);
    LayerManager& layers = fixture->GetLayerManager();
    // Eight more half-covering layers below the first artwork's two; the top one stays current.
    for (int i = 0; i < 8; ++i)
        layers.AddNewBitmapLayer(ColorAuc{static_cast<unsigned char>(30 * i), 90, 160, 60});
    layers.SetCurrentLayer(0);
    layers.RecompositeAll();

    float const cx = smoke ? 100.0f : 800.0f;
    float const cy = smoke ? 75.0f : 500.0f;
    float const radius = smoke ? 40.0f : 250.0f;
    CircleStroke stroke(cx, cy, radius, 12.0f, 1 + WarmupPasses() + static_cast<int>(state.max_iterations));
    fixture->HoverTo(cx + radius, cy);
    std::vector<double> const times = TimePasses(state, *fixture, stroke);

    double const p50 = Percentile(times, 0.5);
    double const p95 = Percentile(times, 0.95);
    state.counters["p50_ms"] = p50 * 1e3;
    state.counters["p95_ms"] = p95 * 1e3;
    state.counters["budget_p50"] = p50 / kBudgetSeconds;
    state.counters["budget_p95"] = p95 / kBudgetSeconds;

    // The pass's own phases: the canvas's drawing-pass entries and the process-wide ones
    // (cleared when the stroke started).
    StatisticsBunch::Map const canvas = fixture->GetCore().Painter().GetStatistics()->GetEntries();
    for (char const* name :
         {"timer_main_loop_d", "timer_main_loop_part1_d", "timer_main_loop_part2_d",
          "timer_main_loop_part21_d", "timer_main_loop_part22_d", "timer_main_loop_part23_d",
          "timer_main_loop_part25_d", "timer_main_loop_part3_d"})
        state.counters[std::string(name + 6) + "_ms"] = MeanMs(canvas, name);
    StatisticsBunch::Map const process = Singleton<StatisticsBunch>::GetInstance()->GetEntries();
    for (char const* name : {"timer_brush_manager_update", "timer_layer_manager_update",
                             "timer_viewport_update", "timer_loop_process_events_fixed"})
        state.counters[std::string(name + 6) + "_ms"] = MeanMs(process, name);

    stroke.Finish(*fixture);
}

// ---- Cost follows the dirty area ----

double gSmallMedian = 0.0;

void BM_DirtyArea(benchmark::State& state, int width, int height, bool reference)
{
    bool const smoke = vz_bench::Smoke();
    if (smoke) {
        width = reference ? 80 : 400;
        height = reference ? 60 : 400;
    }
    std::unique_ptr<CoreStrokeFixture> fixture = MakeFixture(width, height, 1024, 768);
    // One canvas pixel per window pixel on both sizes: the same stroke covers the same area.
    fixture->SetViewScale(1.0f);
    CircleStroke stroke(512.0f, 384.0f, 20.0f, 4.0f,
                        1 + WarmupPasses() + static_cast<int>(state.max_iterations));
    fixture->HoverTo(532.0f, 384.0f);
    std::vector<double> const times = TimePasses(state, *fixture, stroke);
    double const median = Percentile(times, 0.5);
    state.counters["p50_ms"] = median * 1e3;
    state.counters["p95_ms"] = Percentile(times, 0.95) * 1e3;
    if (reference)
        gSmallMedian = median;
    else if (gSmallMedian > 0.0)
        state.counters["median_ratio"] = median / gSmallMedian;
    stroke.Finish(*fixture);
}

// ---- The completion pass ----

void BM_CompletionPass(benchmark::State& state)
{
    bool const smoke = vz_bench::Smoke();
    int const width = smoke ? 120 : 3000;
    int const height = smoke ? 80 : 2000;
    std::unique_ptr<CoreStrokeFixture> fixture =
        MakeFixture(width, height, smoke ? 200 : 1600, smoke ? 150 : 1000);
    float const cx = smoke ? 100.0f : 800.0f;
    float const cy = smoke ? 75.0f : 500.0f;
    float const radius = smoke ? 30.0f : 150.0f;
    std::size_t const bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u;
    double boxPixels = 0.0;
    double differsFromLayer = 0.0;
    double passSeconds = 0.0;
    double passCpuSeconds = 0.0;
    double boxCopySeconds = 0.0;
    std::vector<unsigned char> boxCopy(bytes);

    for (auto _ : state) {
        // Untimed: a stroke that has just stopped drawing, its step still pending.
        CanvasCore& core = fixture->GetCore();
        fixture->HoverTo(cx + radius, cy);
        fixture->Play(vz_stroke::Circle(cx, cy, radius, 20.0f, smoke ? 5 : 14));
        core.Painter().GetBrushManager()->mpCurrentBrush->FinishDrawingImmediately();

        Clock::time_point const start = Clock::now();
        double const cpuStart = ThreadCpuSeconds();
        fixture->RunPass(PassInput());
        passCpuSeconds += ThreadCpuSeconds() - cpuStart;
        double const seconds = Seconds(start);
        state.SetIterationTime(seconds);
        passSeconds += seconds;
        if (fixture->IsStrokePending()) {
            state.SkipWithError("the pass did not complete the stroke");
            break;
        }

        // Untimed: the snapshot refreshed over the box equals a copy of the whole layer.
        Actions& history = fixture->GetHistory();
        auto const* action =
            dynamic_cast<ActionBrushStrokeBitmap const*>(history.GetAction(history.GetCurrent()));
        if (!action) {
            state.SkipWithError("the completed stroke left no bitmap step");
            break;
        }
        BoundingBox<int> const box = action->GetBox();
        boxPixels = static_cast<double>(box.GetWidth()) * box.GetHeight();
        auto const* layer =
            reinterpret_cast<unsigned char const*>(fixture->GetCurrentLayerImage()->GetPixels());
        unsigned char const* after = core.GetPendingStroke().GetSnapshot();
        for (std::size_t at = 0; at < bytes; at += 4)
            differsFromLayer += std::memcmp(after + at, layer + at, 4) != 0 ? 1.0 : 0.0;

        Clock::time_point const copyStart = Clock::now();
        std::size_t const rowBytes = static_cast<std::size_t>(box.GetWidth()) * 4u;
        for (int y = box.y0; y <= box.y1; ++y) {
            std::size_t const at = (static_cast<std::size_t>(y) * width + box.x0) * 4u;
            std::memcpy(boxCopy.data() + at, layer + at, rowBytes);
        }
        benchmark::ClobberMemory();
        boxCopySeconds += Seconds(copyStart);
    }
    state.counters["box_px"] = boxPixels;
    state.counters["differs_from_layer_px"] = differsFromLayer;
    if (passSeconds > 0.0) {
        double const iterations = static_cast<double>(state.iterations());
        state.counters["budget_fraction"] = passSeconds / iterations / kBudgetSeconds;
        state.counters["budget_fraction_cpu"] = passCpuSeconds / iterations / kBudgetSeconds;
        state.counters["over_box_memcpy"] = boxCopySeconds > 0.0 ? passSeconds / boxCopySeconds : 0.0;
    }
    state.counters["canvas_px"] = static_cast<double>(width) * height;
}

void BM_MemcpyCanvas(benchmark::State& state)
{
    bool const smoke = vz_bench::Smoke();
    std::size_t const bytes = static_cast<std::size_t>(smoke ? 120 : 3000) * (smoke ? 80 : 2000) * 4u;
    std::vector<unsigned char> source(bytes, 7);
    std::vector<unsigned char> target(bytes, 0);
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::ClobberMemory();
        state.SetIterationTime(Seconds(start));
    }
}

// Registration runs before the command line is read; the CTest smoke entry also sets the
// environment variable.
bool SmokeAtRegistration()
{
    char const* smoke = std::getenv("VZ_BENCH_SMOKE");
    return smoke && *smoke == '1';
}

int TimedPasses()
{
    return SmokeAtRegistration() ? 3 : 80;
}

void RegisterAll()
{
    for (int threads : {1, 0}) {
        std::string const name = std::string("core_pass:draw_threads") + (threads == 0 ? "all" : "1");
        benchmark::RegisterBenchmark(name.c_str(),
                                     [threads](benchmark::State& s) { BM_DrawingPass(s, threads); })
            ->UseManualTime()
            ->Iterations(TimedPasses())
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("core_dirty:ref_800x600",
                                 [](benchmark::State& s) { BM_DirtyArea(s, 800, 600, true); })
        ->UseManualTime()
        ->Iterations(TimedPasses())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("core_dirty:8000x8000",
                                 [](benchmark::State& s) { BM_DirtyArea(s, 8000, 8000, false); })
        ->UseManualTime()
        ->Iterations(TimedPasses())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("core_completion:pass", BM_CompletionPass)
        ->UseManualTime()
        ->Iterations(SmokeAtRegistration() ? 2 : 15)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("core_completion:ref_memcpy_canvas", BM_MemcpyCanvas)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

bool const gRegistered = (RegisterAll(), true);

} // namespace
