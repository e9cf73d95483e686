/*
 * Runs openbox as a child process whose home, configuration and cache folders are redirected, from
 * construction to destruction.
 */
#include "support/window_manager.h"

#include "support/test_env.h"

#include <QProcessEnvironment>

namespace vz_test {

WindowManager::WindowManager(QString const& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    mProcess.setProcessEnvironment(env);
    mProcess.start("openbox", QStringList());
}

WindowManager::~WindowManager()
{
    // terminate only asks the process to quit; kill forces it after ten seconds, and the second
    // wait lets it end before mProcess is destroyed.
    mProcess.terminate();
    if (!mProcess.waitForFinished(10000)) {
        mProcess.kill();
        mProcess.waitForFinished(10000);
    }
}

bool WindowManager::Started()
{
    return mProcess.waitForStarted(WAIT_CAP_MS);
}

} // namespace vz_test
