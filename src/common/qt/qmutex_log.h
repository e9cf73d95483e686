#pragma once

#include <QMutex>
#include <QString>

#include <iosfwd>

class Dbg;

// A QMutex with a name that logs one line to the standard error stream when it is
// created, so the log shows which locks exist and on which thread they were made.
class QMutexLog : public QMutex
{
public:
    QMutexLog(QString const& name, QMutex::RecursionMode mode);
    ~QMutexLog();

    // Renaming writes no line.
    void SetName(QString const& name);
    QString const& GetName() const;

private:
    QString mName;
};

// Writes the creation line of a mutex made on the calling thread, numbered by the
// registry, under the registry's lock:
// "thr#0 ../src/common/qt/qmutex_log<padded to 40>:   26> mutex_<name> QMutexLog(): mode: Recursive"
void write_mutex_log_line(std::ostream& out, Dbg& registry, QString const& name, QMutex::RecursionMode mode);
