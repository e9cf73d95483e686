#pragma once
// Benchmarks name themselves "group:variant"; a variant starting with "ref_" is a reference
// measured in the same run, and bench/ratios.py prints every other variant of the group
// as "our speed / reference speed" against each reference.

#include <cstddef>

namespace benchmark {
class State;
}

namespace vz_bench {
// True when the binary runs as a CTest smoke entry: use tiny sizes, time nothing.
bool Smoke();

// The processors the benchmarks' parallel loops may use.
int AllCores();

// Seconds a memcpy of `bytes` bytes takes on `threads` threads, each copying its own band:
// the fastest of several copies of buffers larger than the last-level cache (so neither
// side is cache-resident), scaled to `bytes`. Measured once per thread count.
double MemcpySeconds(std::size_t bytes, int threads);

// A memcpy reference entry reporting MemcpySeconds(bytes, threads) per iteration; register
// it with UseManualTime().
void MemcpyReference(benchmark::State& state, std::size_t bytes, int threads);

// Runs f when the benchmarks have ended, before main returns, the last registered first.
void AtEnd(void (*f)());

// The process's resident memory, and its peak since the last ResetPeakResident, in KiB (-1
// where the system does not say). ResetPeakResident makes the peak the present; false where
// the system does not let it.
long ResidentKb();
long PeakResidentKb();
bool ResetPeakResident();
} // namespace vz_bench
