#pragma once

// The one application object of the panels' benchmarks, made offscreen by the first that
// needs it (an inline function: one static for every source file of the binary).

#include <QApplication>
#include <QByteArray>

namespace vz_bench {

inline void EnsurePanelsApplication()
{
    static int argc = 1;
    static char name[] = "bench_panels";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}

} // namespace vz_bench
