// One sample into a locked StatisticsBunch, walking the canvas's 20 frame-phase names,
// against the same running update on a bare std::unordered_map without a lock.
#include "common/qt/statistics.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

std::vector<std::string> const& Names()
{
    // Built on the first call and shared by reference afterwards, so neither benchmark's loop pays
    // for constructing the strings.
    static const std::vector<std::string> names = {
        "timer_loop_process_events_fixed",
        "timer_loop_process_events_queue",
        "timer_main_loop_part1",
        "timer_main_loop_part2",
        "timer_main_loop_part21",
        "timer_main_loop_part22",
        "timer_main_loop_part23",
        "timer_main_loop_part24",
        "timer_main_loop_part25",
        "timer_main_loop_part3",
        "timer_brush_manager_update",
        "timer_layer_manager_update",
        "timer_viewport_update",
        "timer_glfinish",
        "timer_main_loop",
        "timer_texture_update",
        "timer_texture_draw",
        "timer_draw_gl",
        "timer_frame_viewport_draw",
        "timer_render_cursor",
    };
    return names;
}

// Samples per iteration: one pass over the 20 names.
void StatsAddBunch(benchmark::State& state)
{
    std::vector<std::string> const& names = Names();
    StatisticsBunch bunch;
    float x = 0.001f;
    for (auto _ : state) {
        for (std::string const& name : names) {
            bunch.Add(name, x);
            // The value drifts so that samples differ: the first name gets 0.001 in pass one and
            // about 0.00102 in pass two, 20 steps later.
            x += 1e-6f;
        }
    }
    benchmark::DoNotOptimize(bunch.GetEntries().size());
    // Counts samples, not passes: 1,000 iterations report 20,000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

void StatsAddRefUnorderedMap(benchmark::State& state)
{
    std::vector<std::string> const& names = Names();
    // Lives outside the timed loop, so only the first pass inserts entries; later passes find the
    // existing 20.
    std::unordered_map<std::string, Statistics<float>> map;
    float x = 0.001f;
    for (auto _ : state) {
        for (std::string const& name : names) {
            Statistics<float>& s = map[name];
            if (x < s.min)
                s.min = x;
            if (x > s.max)
                s.max = x;
            // The count before this sample weights the old mean, so it must be read before the
            // increment below: mean 2 over 3 samples, then x = 6, gives (3 * 2 + 6) / 4 = 3.
            float const n = static_cast<float>(s.count);
            s.mean = (n * s.mean + x) / (n + 1.0f);
            ++s.count;
            x += 1e-6f;
        }
        // Makes the compiler treat the entries' memory as observed, so each pass's writes must
        // really happen.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(map.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

} // namespace

BENCHMARK(StatsAddBunch)->Name("stats_add:bunch");
BENCHMARK(StatsAddRefUnorderedMap)->Name("stats_add:ref_unordered_map");
