#include <benchmark/benchmark.h>
// Removed once the library's real benchmarks exist.
static void Placeholder(benchmark::State& state) { for (auto _ : state) benchmark::DoNotOptimize(state.iterations()); }
BENCHMARK(Placeholder);
