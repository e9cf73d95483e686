// The stroke re-render thread with the real generative brush on a 940 × 740 artwork, for a
// stroke of 300 and of 2000 points painted live through the stroke fixture, on one OpenMP
// thread and on all:
//
// - "repaint_final_<n>_threads<t>:pass" against ":ref_live_paint": a final re-render of the
//   stroke (request to the end of the pass) against painting the same samples live, pass by
//   pass, until the brush stopped (aim: the re-render takes at most 1.2 times as long).
// - "repaint_preview_<n>_threads<t>:pass" against ":ref_final_pass": the preview pass that a
//   request during a final pass brings, against the final pass that follows it (long
//   strokes must preview far cheaper).
// - "repaint_abort_<n>_threads<t>:request_to_finished" against ":ref_frame": the time from a
//   request made during a final pass to that pass's aborted RepaintFinished, against the
//   pass's mean frame time (aim: at most 2 frames, a ratio of at least 0.5).
//
// Each figure is the median of a few runs of one measurement per stroke and thread count,
// taken from the thread's own signals (direct connections, stamped on the worker).
#include "repaint_bench_support.h"
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/canvas.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using vz_repaint_bench::Clock;
using vz_repaint_bench::median;
using vz_repaint_bench::seconds_between;
using vz_repaint_bench::SignalLog;
using vz_stroke::CoreStrokeFixture;

// The figures of one stroke length and thread count, in seconds.
struct Figures
{
    double livePaint = 0.0;
    double finalPass = 0.0;
    double previewPass = 0.0;
    double finalAfterPreview = 0.0;
    double abortLatency = 0.0;
    double frame = 0.0;
    int points = 0;
};

// A request of the layer's stroke through the canvas, as the controls panel makes it.
void request(CanvasCore& core, LayerEditable* layer)
{
    core.Rerender().Run(true, layer->mpPath.get(), layer->GetId(), false);
}

// The first pass of a kind after `from`, as (started, finished) entries.
std::pair<SignalLog::Entry, SignalLog::Entry> pass_of(std::vector<SignalLog::Entry> const& entries,
                                                      bool highQuality, bool restart, std::size_t from = 0)
{
    for (std::size_t k = from; k < entries.size(); ++k) {
        SignalLog::Entry const& e = entries[k];
        if (e.kind != SignalLog::Entry::FINISHED || e.highQuality != highQuality || e.restart != restart)
            continue;
        for (std::size_t j = k; j-- > from;) {
            if (entries[j].kind == SignalLog::Entry::STARTED)
                return {entries[j], e};
        }
    }
    return {};
}

Figures measure(int samples, int threads)
{
    bool const smoke = vz_bench::Smoke();
    int const width = smoke ? 120 : 940;
    int const height = smoke ? 90 : 740;
    std::unique_ptr<CoreStrokeFixture> fixture = vz_repaint_bench::QuietFixture(width, height);
    fixture->SetThreadCount(threads);
    CanvasCore& core = fixture->GetCore();
    Clock::time_point const liveStart = Clock::now();
    LayerEditable* layer = vz_repaint_bench::PaintEditableCircle(*fixture, width, height, samples);
    Figures f;
    f.livePaint = seconds_between(liveStart, Clock::now());
    f.points = static_cast<int>(layer->mpPath->mPoints.size());

    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    SignalLog log(thread);
    int const runs = smoke ? 1 : 3;
    std::vector<double> finals, previews, finalsAfter, latencies, frames;
    for (int run = 0; run < runs; ++run) {
        // A final pass alone, from the request on.
        log.Clear();
        Clock::time_point const asked = Clock::now();
        request(core, layer);
        thread->wait();
        finals.push_back(seconds_between(asked, pass_of(log.Entries(), true, false).second.at));

        // A request during a final pass: it is cut short, a preview follows, then a final.
        log.Clear();
        request(core, layer);
        log.WaitForFrame(2);
        request(core, layer);
        thread->wait();
        std::vector<SignalLog::Entry> const entries = log.Entries();
        auto const preview = pass_of(entries, false, false);
        auto const after = pass_of(entries, true, false);
        previews.push_back(seconds_between(preview.first.at, preview.second.at));
        finalsAfter.push_back(seconds_between(after.first.at, after.second.at));

        // A request a quarter into a final pass, to that pass's aborted finish.
        log.Clear();
        request(core, layer);
        int const quarter = std::max(3, f.points / 4);
        log.WaitForFrame(quarter);
        Clock::time_point const interrupt = Clock::now();
        request(core, layer);
        // The pass after the cut-short one is not measured.
        thread->Stop();
        std::vector<SignalLog::Entry> const cut = log.Entries();
        auto const aborted = pass_of(cut, true, true);
        latencies.push_back(seconds_between(interrupt, aborted.second.at));
        frames.push_back(vz_repaint_bench::MeanFrameBefore(cut, interrupt));
    }
    f.finalPass = median(finals);
    f.previewPass = median(previews);
    f.finalAfterPreview = median(finalsAfter);
    f.abortLatency = median(latencies);
    f.frame = median(frames);
    return f;
}

// One measurement per stroke length and thread count, shared by the entries that report it.
Figures const& cached(int samples, int threads)
{
    static std::map<std::pair<int, int>, Figures> cache;
    auto const key = std::make_pair(samples, threads);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, measure(samples, threads)).first;
    return it->second;
}

using Pick = double (*)(Figures const&);

void report(benchmark::State& state, int samples, int threads, Pick pick)
{
    Figures const& f = cached(samples, vz_bench::Smoke() ? 1 : threads);
    for (auto _ : state)
        state.SetIterationTime(pick(f));
    state.counters["points"] = f.points;
    if (f.frame > 0.0)
        state.counters["frames_to_abort"] = f.abortLatency / f.frame;
}

bool smoke_at_registration()
{
    char const* smoke = std::getenv("VZ_BENCH_SMOKE");
    return smoke && *smoke == '1';
}

void register_all()
{
    bool const smoke = smoke_at_registration();
    struct Entry
    {
        char const* group;
        char const* variant;
        Pick pick;
    };
    Entry const entries[] = {
        {"repaint_final", "pass", [](Figures const& f) { return f.finalPass; }},
        {"repaint_final", "ref_live_paint", [](Figures const& f) { return f.livePaint; }},
        {"repaint_preview", "pass", [](Figures const& f) { return f.previewPass; }},
        {"repaint_preview", "ref_final_pass", [](Figures const& f) { return f.finalAfterPreview; }},
        {"repaint_abort", "request_to_finished", [](Figures const& f) { return f.abortLatency; }},
        {"repaint_abort", "ref_frame", [](Figures const& f) { return f.frame; }},
    };
    for (int samples : {300, 2000}) {
        int const played = smoke ? 12 : samples;
        for (int threads : {1, 0}) {
            for (Entry const& e : entries) {
                std::string const name = std::string(e.group) + "_" + std::to_string(samples) + "_threads" +
                                         (threads == 0 ? "all" : "1") + ":" + e.variant;
                Pick const pick = e.pick;
                benchmark::RegisterBenchmark(
                    name.c_str(),
                    [played, threads, pick](benchmark::State& s) { report(s, played, threads, pick); })
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

bool const gRegistered = (register_all(), true);

} // namespace
