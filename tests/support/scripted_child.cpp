/*
 * Starts a child program with its own home folders and follows it through its standard output.
 * ReadMore moves complete lines from the process into mLines, and WaitFor searches them from mNext
 * onwards, so the two share one growing record. Finish collects what is left after a normal end,
 * while the kill methods stop the child early.
 */
#include "support/scripted_child.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <cstdint>

namespace vz_test {

namespace {

int SleepSeeded(std::mt19937& random, int minMs, int maxMs)
{
    // Both ends are included: for 5 to 20 the span is 16, so a draw of 37 gives 5 + 37 % 16 = 10
    // ms.
    int const ms = minMs + static_cast<int>(random() % static_cast<std::uint32_t>(maxMs - minMs + 1));
    QThread::msleep(static_cast<unsigned long>(ms));
    return ms;
}

} // namespace

int KillAfter(QProcess& process, std::mt19937& random, int minMs, int maxMs)
{
    int const ms = SleepSeeded(random, minMs, maxMs);
    process.kill();
    process.waitForFinished(-1);
    return ms;
}

ScriptedChild::ScriptedChild(QString const& program, QString const& home, QStringList const& steps)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    // The test's own platform choice, such as offscreen, must not pass to the child.
    env.remove("QT_QPA_PLATFORM");
    mProcess.setProcessEnvironment(env);
    mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mProcess.start(program, steps);
}

ScriptedChild::~ScriptedChild()
{
    if (mProcess.state() != QProcess::NotRunning)
        Kill();
}

QString ScriptedChild::WaitFor(QString const& prefix, int ms)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // A line is used up even when it does not match, so a later call cannot find it again.
        while (mNext < mLines.size()) {
            QString const line = mLines[mNext++];
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        // Each read gets only the time left: after 400 of 1000 ms it may wait 600.
        if (timer.elapsed() > ms || !ReadMore(ms - static_cast<int>(timer.elapsed())))
            return QString();
    }
}

void ScriptedChild::Kill()
{
    mProcess.kill();
    mProcess.waitForFinished(10000);
}

int ScriptedChild::KillAfter(std::mt19937& random, int minMs, int maxMs)
{
    int const ms = SleepSeeded(random, minMs, maxMs);
    Kill();
    return ms;
}

int ScriptedChild::Finish()
{
    if (mProcess.state() != QProcess::NotRunning && !mProcess.waitForFinished(60000))
        return -1;
    while (ReadMore(0)) {}
    return mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : -1;
}

bool ScriptedChild::ReadMore(int ms)
{
    // A negative time would make Qt wait without limit.
    if (!mProcess.canReadLine() && !mProcess.waitForReadyRead(std::max(ms, 0)))
        return false;
    while (mProcess.canReadLine())
        mLines << QString::fromUtf8(mProcess.readLine()).trimmed();
    return true;
}

} // namespace vz_test
