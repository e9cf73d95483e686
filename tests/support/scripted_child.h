#pragma once

// A child process driven by a script of steps given as arguments, with the home and XDG
// folders of the test; it announces each step on its standard output, one line each, so
// that the test can wait for a line and kill it at a chosen moment.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <random>

namespace vz_test {

// The kill loops' seeded moments: sleeps from minMs to maxMs (drawn from random, the same
// moments for a seed on every machine), then SIGKILLs the process and waits for its end.
// Returns the milliseconds slept.
int KillAfter(QProcess& process, std::mt19937& random, int minMs, int maxMs);

class ScriptedChild
{
public:
    ScriptedChild(QString const& program, QString const& home, QStringList const& steps);
    // Killed when still running.
    ~ScriptedChild();

    // The first line from here on that starts with prefix (without it), or a null string.
    QString WaitFor(QString const& prefix, int ms = 60000);
    // SIGKILL, and waits for the end.
    void Kill();
    // Kill after a seeded moment, as the free KillAfter; returns the milliseconds slept.
    int KillAfter(std::mt19937& random, int minMs, int maxMs);
    // The exit status of a child that ends by itself; -1 when it does not.
    int Finish();
    QStringList const& Lines() const { return mLines; }

private:
    bool ReadMore(int ms);

    QProcess mProcess;
    QStringList mLines;
    int mNext = 0;
};

} // namespace vz_test
