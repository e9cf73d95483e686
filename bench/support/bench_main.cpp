/*
 * Takes its own smoke switch out of the command line, settles smoke mode before the library parses
 * the rest, then runs the benchmarks and, after them, the calls registered through AtEnd.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace vz_bench {
static bool gSmoke = false;
bool Smoke()
{
    return gSmoke;
}

static std::vector<void (*)()>& EndCalls()
{
    // Built on first use, so a call can be registered even during static initialisation.
    static std::vector<void (*)()> calls;
    return calls;
}
void AtEnd(void (*f)())
{
    EndCalls().push_back(f);
}
} // namespace vz_bench

int main(int argc, char** argv)
{
    std::vector<char*> args;
    static char kMinTime[] = "--benchmark_min_time=0.000001";
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vz_smoke") == 0) {
            vz_bench::gSmoke = true;
            continue;
        }
        args.push_back(argv[i]);
    }
    if (char const* e = std::getenv("VZ_BENCH_SMOKE"); e && *e == '1')
        vz_bench::gSmoke = true;
    // Appended last, so it overrides a minimum time given earlier.
    if (vz_bench::gSmoke)
        args.push_back(kMinTime);
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto call = vz_bench::EndCalls().rbegin(); call != vz_bench::EndCalls().rend(); ++call)
        (*call)();
    return 0;
}
