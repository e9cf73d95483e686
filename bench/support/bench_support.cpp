/*
 * Measures memcpy speed as a yardstick for the benchmarks and reads the process's memory figures
 * from /proc. A reference request looks up the seconds per byte for its thread count, measuring
 * them on first use, and scales them by the byte count; the benchmark loop then merely reports
 * that time. The resident and peak figures share one parser of the status file, and smoke mode
 * shrinks both the buffers and the repetitions.
 */
#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace vz_bench {

namespace {

// Bytes of each memcpy buffer: a quarter more than the last-level cache, at least 64 MB.
std::size_t ReferenceBytes()
{
    if (Smoke())
        return std::size_t(1) << 20;
    long cache = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (cache <= 0)
        cache = sysconf(_SC_LEVEL2_CACHE_SIZE);
    const std::size_t llc = cache > 0 ? static_cast<std::size_t>(cache) : std::size_t(32) << 20;
    // A 32 MB cache gives 40 MB, so the 64 MB floor wins; a 96 MB cache gives 120 MB. The result
    // is cut to a multiple of 4096.
    return std::max(llc + llc / 4, std::size_t(64) << 20) / 4096 * 4096;
}

// A "<key> <n> kB" line of /proc/self/status.
long StatusKb(char const* key)
{
    std::ifstream status("/proc/self/status");
    std::string word;
    // The key must carry its colon to match a whole word; a failed number read ends the loop and
    // gives -1.
    long kb = -1;
    while (status >> word)
        if (word == key && status >> kb)
            return kb;
    return -1;
}

double MeasureSecondsPerByte(int threads)
{
    const std::size_t bytes = ReferenceBytes();
    std::unique_ptr<unsigned char[]> from(new unsigned char[bytes]);
    std::unique_ptr<unsigned char[]> to(new unsigned char[bytes]);
    // Every page touched before the timing.
    std::memset(from.get(), 1, bytes);
    std::memset(to.get(), 2, bytes);
    int const repetitions = Smoke() ? 1 : 7;
    double best = 0.0;
    for (int r = 0; r < repetitions; ++r) {
        auto const start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads)
        {
            const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
            const std::size_t n = static_cast<std::size_t>(omp_get_num_threads());
            // Bands start on multiples of 64 and the last takes the remainder: 1048576 bytes on 3
            // threads split at 349504 and 699008.
            const std::size_t b0 = bytes * t / n / 64 * 64;
            const std::size_t b1 = t + 1 == n ? bytes : bytes * (t + 1) / n / 64 * 64;
            std::memcpy(to.get() + b0, from.get() + b0, b1 - b0);
        }
        benchmark::ClobberMemory();
        double const seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = r == 0 ? seconds : std::min(best, seconds);
    }
    return best / static_cast<double>(bytes);
}

} // namespace

long ResidentKb()
{
    return StatusKb("VmRSS:");
}

long PeakResidentKb()
{
    return StatusKb("VmHWM:");
}

bool ResetPeakResident()
{
    std::ofstream refs("/proc/self/clear_refs");
    // Flushing forces the write now, so a refusal shows in the stream's state.
    return static_cast<bool>(refs << "5" << std::flush);
}

int AllCores()
{
    return std::max(1, omp_get_num_procs());
}

double MemcpySeconds(std::size_t bytes, int threads)
{
    static std::map<int, double> perByte;
    auto it = perByte.find(threads);
    if (it == perByte.end())
        it = perByte.emplace(threads, MeasureSecondsPerByte(threads)).first;
    return it->second * static_cast<double>(bytes);
}

void MemcpyReference(benchmark::State& state, std::size_t bytes, int threads)
{
    double const seconds = MemcpySeconds(bytes, threads);
    for (auto _ : state)
        state.SetIterationTime(seconds);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

} // namespace vz_bench
