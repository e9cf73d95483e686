// Start-up to the first frame, measured from outside: the driver reads CLOCK_MONOTONIC, starts
// a child and compares with the time the child prints when its first frame is drawn.
//   startup:vantu_zezuver          the application with its data folder from an earlier start
//   startup:first_run              the same with a fresh data folder (the defaults are copied)
//   startup:ref_minimal_gl_window  a minimal Qt program with one OpenGL window of the main
//                                  window's size (vz_minimal_gl_window)
// The three run interleaved, round after round; each reports its median. bench/app/startup.py
// runs the same children and prints ranges and where the application's time goes.
#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

long long monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Seconds from the start of the child to its first frame; negative on failure.
double run_child(char const* program, QString const& home)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    // A closed port: the news request fails at once and holds nothing up.
    env.insert("VZ_WEB_SITE", "http://127.0.0.1:9");
    env.remove("QT_QPA_PLATFORM");
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(QProcess::nullDevice());
    long long const start = monotonic_ns();
    child.start(QString::fromLocal8Bit(program), QStringList());
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(10000);
        return -1.0;
    }
    for (QByteArray const& line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith("VZ_FIRST_FRAME "))
            return double(line.mid(15).toLongLong() - start) * 1e-9;
    return -1.0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}

// Medians by name, measured once for all three benchmarks.
std::map<std::string, double> const& results()
{
    static std::map<std::string, double> const medians = [] {
        std::map<std::string, std::vector<double>> times;
        QTemporaryDir warm;
        QTemporaryDir fresh;
        // One start seeds the warm data folder and fills the caches of the file system.
        run_child(VZ_STARTUP_PROBE, warm.path());
        int const rounds = vz_bench::Smoke() ? 1 : 7;
        for (int i = 0; i < rounds; ++i) {
            times["vantu_zezuver"].push_back(run_child(VZ_STARTUP_PROBE, warm.path()));
            QDir(fresh.path()).removeRecursively();
            QDir().mkpath(fresh.path());
            times["first_run"].push_back(run_child(VZ_STARTUP_PROBE, fresh.path()));
            times["ref_minimal_gl_window"].push_back(run_child(VZ_MINIMAL_GL_WINDOW, fresh.path()));
        }
        std::map<std::string, double> out;
        for (auto const& entry : times)
            out[entry.first] = median(entry.second);
        return out;
    }();
    return medians;
}

void Startup(benchmark::State& state, std::string const& name)
{
    double const seconds = results().at(name);
    if (seconds < 0) {
        state.SkipWithError("the child never reported its first frame");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
}

} // namespace

BENCHMARK_CAPTURE(Startup, startup
                  : vantu_zezuver, std::string("vantu_zezuver"))
    ->Name("startup:vantu_zezuver")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Startup, startup
                  : first_run, std::string("first_run"))
    ->Name("startup:first_run")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Startup, startup
                  : ref_minimal_gl_window, std::string("ref_minimal_gl_window"))
    ->Name("startup:ref_minimal_gl_window")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
