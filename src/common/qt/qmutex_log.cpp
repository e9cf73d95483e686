/*
 * Provides a named QMutex that writes one line with its name and recursion mode to std::cerr when
 * constructed; a later SetName changes the name without logging.
 */
#include "common/qt/qmutex_log.h"

#include <iomanip>
#include <iostream>

#include "common/qt/dbg.h"

namespace {

// The line is the same for every mutex whatever the build tree looks like.
char const* const kLogSource = "../src/common/qt/qmutex_log";
int const kLogLine = 26;

} // namespace

void write_mutex_log_line(std::ostream& out, Dbg& registry, QString const& name, QMutex::RecursionMode mode)
{
    // Held for the whole line, so threads that construct mutexes at the same time do not mix their
    // output.
    QMutexLocker lock(&registry.GetMutex());
    const std::ios::fmtflags flags = out.flags();
    out << "thr#" << registry.GetThreadNumber() << " " << std::left << std::setw(40) << kLogSource << ":"
        << std::right << std::setw(5) << kLogLine << "> "
        << "mutex_" << name.toUtf8().toStdString() << " "
        << "QMutexLog"
        << "(): "
        << "mode: " << (mode == QMutex::Recursive ? "Recursive" : "NonRecursive") << "\n"
        << std::flush;
    // setw lasts for one field, but left and right persist in the stream, so the caller's flags
    // are put back.
    out.flags(flags);
}

QMutexLog::QMutexLog(QString const& name, QMutex::RecursionMode mode)
    : QMutex(mode)
    , mName(name)
{
    write_mutex_log_line(std::cerr, *Dbg::GetInstance(), mName, mode);
}

QMutexLog::~QMutexLog() = default;

void QMutexLog::SetName(QString const& name)
{
    mName = name;
}

QString const& QMutexLog::GetName() const
{
    return mName;
}
