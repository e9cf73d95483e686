#pragma once

// A window manager (openbox) on the test screen while the object lives: it frames, places and
// focuses the windows, and takes over those already up, as a person's desktop does.

#include <QProcess>
#include <QString>

namespace vz_test {

class WindowManager
{
public:
    // Its settings and caches under home.
    explicit WindowManager(QString const& home);
    ~WindowManager();
    WindowManager(WindowManager const&) = delete;
    WindowManager& operator=(WindowManager const&) = delete;
    // Whether the process started (it takes the windows over a moment later).
    bool Started();

private:
    QProcess mProcess;
};

} // namespace vz_test
