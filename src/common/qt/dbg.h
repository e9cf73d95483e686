#pragma once

#include <QMutex>
#include <QThread>

#include <unordered_map>

// The process-wide debug registry: numbers threads in the order they are first seen (the
// "thr#" of the log) and holds the lock that keeps log lines whole.
class Dbg
{
public:
    static Dbg* GetInstance();

    // Its own registries are for tests; the application uses GetInstance().
    Dbg();
    ~Dbg();

    // The calling thread's number: 0, 1, 2, ... in the order of first sight.
    int GetThreadNumber();

    // Recursive; serialises log output and the thread numbering.
    QMutex& GetMutex();

    // Debug switches, all on at construction. The entry point clears the first
    // ("-disable-debug" too); nothing decides anything by them.
    bool mDebugEnabled = true;
    bool mDebugEnabled2 = true;
    bool mDebugEnabled3 = true;

private:
    std::unordered_map<Qt::HANDLE, int> mThreadNumbers;
    QMutex mMutex;
};
