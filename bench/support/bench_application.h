#pragma once

// The one application object of a benchmark binary, made offscreen by the first benchmark
// that needs it. It is deleted when the benchmarks end, before main returns: as a static
// object it would outlive Qt's own globals, and the font caches they hold would leak.

#include "bench_support.h"

#include <QApplication>
#include <QByteArray>

namespace vz_bench {

inline QApplication& EnsureApplication(char const* name)
{
    static QApplication* app = nullptr;
    if (!app) {
        static int argc = 1;
        static QByteArray storedName(name);
        static char* argv[] = {storedName.data(), nullptr};
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QApplication(argc, argv);
        AtEnd([] {
            delete app;
            app = nullptr;
        });
    }
    return *app;
}

inline void EnsurePanelsApplication()
{
    EnsureApplication("bench_panels");
}

} // namespace vz_bench
