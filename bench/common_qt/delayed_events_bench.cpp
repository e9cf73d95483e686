// Handing 1,000 deferred calls to a DelayedEvents queue and running them, against the same
// boost::functions pushed onto and popped off a bare std::deque: the queue's flags and
// guards should cost little next to the calls themselves.
#include "common/qt/delayed_events.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>

#include <deque>
#include <vector>

namespace {

int CallCount()
{
    return vz_bench::Smoke() ? 10 : 1000;
}

// A call binds its target object and a copy of its argument, as requesters do.
struct Target
{
    long sum = 0;
    void Apply(int value) { sum += value; }
};

std::vector<boost::function<void()>> MakeCalls(Target* target)
{
    std::vector<boost::function<void()>> calls;
    for (int i = 0; i < CallCount(); ++i)
        calls.push_back(boost::bind(&Target::Apply, target, i));
    return calls;
}

void Queue(benchmark::State& state)
{
    Target target;
    auto const calls = MakeCalls(&target);
    DelayedEvents queue("");
    for (auto _ : state) {
        for (auto const& call : calls)
            queue.Add(call, false);
        queue.Process();
        benchmark::DoNotOptimize(target.sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CallCount());
}

void RefDeque(benchmark::State& state)
{
    Target target;
    auto const calls = MakeCalls(&target);
    std::deque<boost::function<void()>> queue;
    for (auto _ : state) {
        for (auto const& call : calls)
            queue.push_back(call);
        while (!queue.empty()) {
            queue.front()();
            queue.pop_front();
        }
        benchmark::DoNotOptimize(target.sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CallCount());
}

BENCHMARK(Queue)->Name("delayed_events:queue");
BENCHMARK(RefDeque)->Name("delayed_events:ref_deque");

} // namespace
