#pragma once

#include <functional>

class Application;
class MainWindow;

// Calls into the start-up for tests and the benchmark; each may be empty.
struct StartupHooks
{
    // Right after the application object exists (before the OpenGL check).
    std::function<void(Application&)> mAfterApplication;
    // At the start of the guarded stretch: what it throws is handled as a start-up failure.
    std::function<void(Application&)> mGuardedStart;
    // Immediately before the event loop, with the window in place.
    std::function<void(Application&, MainWindow&)> mBeforeExec;
};

// The whole life of the application: start-up, event loop and teardown. Returns the exit
// status: the event loop's result, 1 after a fatal error, 0 without OpenGL or after another
// failure of the start-up.
int RunApplication(int& argc, char** argv, StartupHooks const& hooks = {});
