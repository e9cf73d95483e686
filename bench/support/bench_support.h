#pragma once
// Benchmarks name themselves "group:variant"; a variant starting with "ref_" is a reference
// measured in the same run, and bench/ratios.py prints every other variant of the group
// as a ratio to each reference.

namespace vz_bench {
// True when the binary runs as a CTest smoke entry: use tiny sizes, time nothing.
bool Smoke();
} // namespace vz_bench
