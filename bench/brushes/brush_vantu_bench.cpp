// The generative brush's pass (brush plus mixing, not compositing) through the stroke
// fixture on a 3000 × 2000 layer, the pointer going round a circle of radius 200 px at
// 15 px a pass. Each row times single passes and reports:
//   p50_ms, p95_ms      pass time percentiles;
//   budget_p50/_p95     the same as a fraction of the 25 ms main-loop period;
//   x_memcpy            total pass time over the time of a memcpy of the box each pass
//                       dirtied (the bandwidth floor of writing those pixels).
// "steady" rows paint at full intensity; "fading" rows only time passes during a fade
// (the brush is re-pressed and released around them, untimed). The label of the
// all-threads row holds the 1-vs-N check: the layer hash of one fixed stroke on one and
// on all threads.
// vantu_pass_busy times the default brush's steady pass on all threads while half the
// cores run busy threads of another kind of work (a loop of arithmetic that never waits),
// against the same pass on a machine left as it is: each entry's time is the p95 of its
// passes, so the ratio is the quiet p95 over the busy p95.
#include "support/bench_support.h"
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush_vantu.h"

#include <benchmark/benchmark.h>

#include <QColor>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace vz_stroke;
using Ids = BrushVantuParameterIds::Enum;
using Clock = std::chrono::steady_clock;

constexpr double kBudgetSeconds = 0.025;

int LayerWidth()
{
    return vz_bench::Smoke() ? 300 : 3000;
}
int LayerHeight()
{
    return vz_bench::Smoke() ? 200 : 2000;
}
// Benchmarks are registered before main reads its arguments: the smoke run's environment
// variable tells the count then.
int TimedPasses()
{
    char const* smoke = std::getenv("VZ_BENCH_SMOKE");
    return vz_bench::Smoke() || (smoke && *smoke == '1') ? 3 : 200;
}
int WarmupPasses()
{
    return vz_bench::Smoke() ? 2 : 40;
}

struct Config
{
    char const* name;
    std::function<void(StrokeFixture&, BrushVantu*)> setup;
};

void rainbow(Palette& palette)
{
    for (int j = 0; j < Palette::RAMP_LENGTH; ++j) {
        const QColor c = QColor::fromHsvF(j / 3200.0, 0.9, 1.0);
        palette.mRamp[static_cast<std::size_t>(j)] =
            ColorAuc{static_cast<unsigned char>(c.red()), static_cast<unsigned char>(c.green()),
                     static_cast<unsigned char>(c.blue()), 255};
    }
}

void gradient(StrokeFixture& fx, bool timing)
{
    rainbow(fx.GetPalette());
    fx.GetPalette().mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->SetValue(true);
    fx.GetPalette().mParameters.GetBool(PaletteParameterIds::USE_GRADIENT_TIMING)->SetValue(timing);
}

void polygons(BrushVantu* b, int detail)
{
    b->mParameters.GetBool(Ids::DO_FILL_POLYGONS)->SetValue(true);
    b->mParameters.GetInt(Ids::FILL_POLYGONS_DETAIL)->SetOutputValue(static_cast<float>(detail));
}

void part_num(BrushVantu* b, int n)
{
    b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(static_cast<float>(n));
}

std::vector<Config> const& configs()
{
    static const std::vector<Config> list = {
        {"default", [](StrokeFixture&, BrushVantu*) {}},
        {"part300_detail4",
         [](StrokeFixture&, BrushVantu* b) {
             part_num(b, 300);
             b->mParameters.GetInt(Ids::DETAIL)->SetOutputValue(4.0f);
         }},
        {"gradient_timed", [](StrokeFixture& fx, BrushVantu*) { gradient(fx, true); }},
        {"gradient_untimed", [](StrokeFixture& fx, BrushVantu*) { gradient(fx, false); }},
        {"lines_part300",
         [](StrokeFixture&, BrushVantu* b) {
             part_num(b, 300);
             b->mParameters.GetBool(Ids::DO_FILL)->SetValue(false);
         }},
        {"polygons_d1", [](StrokeFixture&, BrushVantu* b) { polygons(b, 1); }},
        {"polygons_d2", [](StrokeFixture&, BrushVantu* b) { polygons(b, 2); }},
        {"polygons_d3", [](StrokeFixture&, BrushVantu* b) { polygons(b, 3); }},
        {"quick_preview", [](StrokeFixture&, BrushVantu* b) { b->mHighQuality = false; }},
    };
    return list;
}

// The pointer going round the circle, one position per pass, forever.
class CirclePointer
{
public:
    PassInput Next()
    {
        PassInput in;
        in.index = mIndex;
        in.timeMs = 25LL * mIndex;
        in.move = true;
        double const angle = mIndex * (15.0 / 200.0);
        in.x = static_cast<float>(LayerWidth() * 0.5 +
                                  200.0 * std::cos(angle) * (vz_bench::Smoke() ? 0.2 : 1.0));
        in.y = static_cast<float>(LayerHeight() * 0.5 +
                                  200.0 * std::sin(angle) * (vz_bench::Smoke() ? 0.2 : 1.0));
        in.pressure = 1.0f;
        ++mIndex;
        return in;
    }

private:
    int mIndex = 0;
};

struct Rig
{
    std::unique_ptr<StrokeFixture> fx;
    BrushVantu* brush = nullptr;
};

Rig make_rig(Config const& config, int threads)
{
    Rig r;
    r.fx = std::make_unique<StrokeFixture>(LayerWidth(), LayerHeight());
    r.fx->SetThreadCount(threads);
    r.brush = r.fx->AddBrush(BrushId::VANTU,
                             std::make_unique<BrushVantu>(&r.fx->GetMouse(), &r.fx->GetViewport(),
                                                          &r.fx->GetPalette(), &r.fx->GetPainter()));
    config.setup(*r.fx, r.brush);
    return r;
}

// Places the mouse at the pointer's first position, resets the strings and presses there
// in one pass.
void press_at_start(Rig& r, CirclePointer& pointer)
{
    PassInput first = pointer.Next();
    r.fx->PlaceMouse(first.x, first.y);
    r.brush->mStrings.Reset();
    first.press = true;
    first.pressX = first.x;
    first.pressY = first.y;
    r.fx->RunPass(first);
}

// Layer hash of one fixed stroke (half a circle, then the fade-out).
QString stroke_hash(Config const& config, int threads)
{
    Rig r = make_rig(config, threads);
    CirclePointer pointer;
    press_at_start(r, pointer);
    int const passes = vz_bench::Smoke() ? 3 : 40;
    for (int i = 1; i < passes; ++i) {
        PassInput in = pointer.Next();
        in.release = i == passes - 1;
        r.fx->RunPass(in);
    }
    r.fx->RunUntilIdle(200);
    return r.fx->LayerHash();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// Time of copying the rows of box out of the layer.
double memcpy_seconds(Image const& layer, BoundingBox<int> box, std::vector<unsigned char>& scratch)
{
    if (box.IsEmpty())
        return 0.0;
    box.Clip(layer.GetWidth(), layer.GetHeight());
    if (box.IsEmpty())
        return 0.0;
    const std::size_t row = static_cast<std::size_t>(box.GetWidth()) * 4;
    scratch.resize(row * static_cast<std::size_t>(box.GetHeight()));
    const Clock::time_point t0 = Clock::now();
    for (int y = box.y0; y <= box.y1; ++y) {
        std::memcpy(scratch.data() + row * static_cast<std::size_t>(y - box.y0),
                    layer.GetPixels() + box.x0 + static_cast<std::size_t>(y) * layer.GetWidth(), row);
    }
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool fading(BrushVantu const* b)
{
    return b->mFadeFactor > 0.0f && ((b->mFinishRequested && b->mFadeIntensity > 0.0f) ||
                                     (!b->mFinishRequested && b->mFadeIntensity < 1.0f));
}

void BM_Pass(benchmark::State& state, Config const& config, int threads, bool fade)
{
    Rig r = make_rig(config, threads);
    CirclePointer pointer;
    press_at_start(r, pointer);
    for (int i = 0; i < WarmupPasses(); ++i)
        r.fx->RunPass(pointer.Next());

    std::vector<double> times;
    std::vector<unsigned char> scratch;
    double passTotal = 0.0;
    double copyTotal = 0.0;
    for (auto _ : state) {
        if (fade) {
            // Untimed: keep the brush inside a fade (fading in after a press, out after a release).
            if (!r.brush->IsDrawing())
                r.brush->StartDrawing();
            else if (!fading(r.brush))
                r.brush->FinishDrawing();
        }
        const PassInput in = pointer.Next();
        const Clock::time_point t0 = Clock::now();
        r.fx->RunPass(in);
        double const seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        passTotal += seconds;
        copyTotal += memcpy_seconds(r.fx->GetLayer(), r.brush->mDirtyBox, scratch);
    }
    double const p50 = percentile(times, 0.5);
    double const p95 = percentile(times, 0.95);
    state.counters["p50_ms"] = p50 * 1e3;
    state.counters["p95_ms"] = p95 * 1e3;
    state.counters["budget_p50"] = p50 / kBudgetSeconds;
    state.counters["budget_p95"] = p95 / kBudgetSeconds;
    state.counters["x_memcpy"] = copyTotal > 0.0 ? passTotal / copyTotal : 0.0;
    if (threads == 0) {
        const QString one = stroke_hash(config, 1);
        const QString all = stroke_hash(config, 0);
        state.SetLabel(std::string("hash 1 thread ") + one.toStdString() + (one == all ? " == " : " != ") +
                       "all threads " + all.toStdString() + (one == all ? " ok" : " DIFFER"));
    }
}

// Threads that keep `count` processors busy until destroyed.
class BusyThreads
{
public:
    explicit BusyThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            mThreads.emplace_back([this, i] {
                unsigned x = 2463534242u + static_cast<unsigned>(i);
                while (!mStop.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 4096; ++k) {
                        x ^= x << 13;
                        x ^= x >> 17;
                        x ^= x << 5;
                    }
                    mSink.fetch_add(x & 1u, std::memory_order_relaxed);
                }
            });
    }
    ~BusyThreads()
    {
        mStop = true;
        for (std::thread& t : mThreads)
            t.join();
    }
    BusyThreads(BusyThreads const&) = delete;
    BusyThreads& operator=(BusyThreads const&) = delete;

private:
    std::atomic<bool> mStop{false};
    std::atomic<unsigned> mSink{0};
    std::vector<std::thread> mThreads;
};

// One iteration: the default brush's passes on `threads` threads (0: the program's
// choice), with `busy` busy threads running from before the warm-up to the end; the
// iteration's time is the p95.
void BM_PassBusy(benchmark::State& state, int busy, int threads)
{
    Config const& config = configs().front();
    for (auto _ : state) {
        BusyThreads load(busy);
        Rig r = make_rig(config, threads);
        CirclePointer pointer;
        press_at_start(r, pointer);
        for (int i = 0; i < WarmupPasses(); ++i)
            r.fx->RunPass(pointer.Next());
        std::vector<double> times;
        for (int i = 0; i < TimedPasses(); ++i) {
            const PassInput in = pointer.Next();
            const Clock::time_point t0 = Clock::now();
            r.fx->RunPass(in);
            times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        double const p95 = percentile(times, 0.95);
        state.SetIterationTime(p95);
        state.counters["p50_ms"] = percentile(times, 0.5) * 1e3;
        state.counters["p95_ms"] = p95 * 1e3;
        state.counters["budget_p95"] = p95 / kBudgetSeconds;
        state.counters["busy_threads"] = busy;
    }
}

void register_all()
{
    // Beside the program's thread count, the pass on only the cores the busy threads leave.
    int const busy = std::max(1, vz_bench::AllCores() / 2);
    int const spare = std::max(1, vz_bench::AllCores() - busy);
    const std::pair<std::string, std::pair<int, int>> busyRows[] = {
        {"busy_half_cores_p95", {busy, 0}},
        {"busy_half_cores_p95_threads" + std::to_string(spare), {busy, spare}},
        {"ref_quiet_p95", {0, 0}},
    };
    for (auto const& row : busyRows) {
        int const b = row.second.first, t = row.second.second;
        benchmark::RegisterBenchmark(("vantu_pass_busy:" + row.first).c_str(),
                                     [b, t](benchmark::State& s) { BM_PassBusy(s, b, t); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }

    for (Config const& c : configs()) {
        bool const isDefault = std::string(c.name) == "default";
        for (int fade = 0; fade < (isDefault ? 2 : 1); ++fade) {
            for (int threads : {1, 2, 0}) {
                const std::string name = std::string("vantu_pass_") + c.name + ":" +
                                         (fade ? "fading" : "steady") + "_threads" +
                                         (threads == 0 ? std::string("all") : std::to_string(threads));
                benchmark::RegisterBenchmark(
                    name.c_str(),
                    [&c, threads, fade](benchmark::State& s) { BM_Pass(s, c, threads, fade != 0); })
                    ->UseManualTime()
                    ->Iterations(TimedPasses())
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

bool const gRegistered = (register_all(), true);

} // namespace
