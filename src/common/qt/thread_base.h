#pragma once

#include <string>

#include <QThread>

#include "common/qt/qmutex_log.h"

// Restartable background worker. A request given while a pass runs either cuts that pass
// short (a restart) or lets it finish; the worker's run() tests the flags between work
// units and asks ShouldFinish at the end of every pass, holding the mutex.
//
// Rules for a subclass that implements run():
// - Its destructor, the most-derived one, calls Stop() first: run() may use the subclass's
//   members, which are gone by the time ~ThreadBase runs.
// - Once ShouldFinish has returned true, run() returns without taking the mutex again,
//   and nothing connected directly to finished() takes it: Start waits for such a thread
//   while holding the mutex.
class ThreadBase : public QThread
{
    Q_OBJECT

public:
    // Holds the thread's mutex for a scope. Lock the mutex through this (or Lock/Unlock),
    // not a bare QMutexLocker: the thread-sanitizer build cannot see inside QMutex.
    class Locker
    {
    public:
        explicit Locker(ThreadBase* thread)
            : mpThread(thread)
        {
            mpThread->Lock();
        }
        ~Locker() { mpThread->Unlock(); }
        Locker(Locker const&) = delete;
        Locker& operator=(Locker const&) = delete;

    private:
        ThreadBase* mpThread;
    };

    explicit ThreadBase(QObject* parent);
    ~ThreadBase() override;

    // When enabled: clears the stop flag and, unless a run is active, starts the thread at
    // low priority with the restart flag cleared. A thread that has passed its final
    // end-of-pass test is waited for and started again, so the request is not lost.
    virtual void Start();

    // Asks the running pass to end and waits, without a time limit, until run() has
    // returned. Must not be called while holding the mutex.
    void Stop();

    bool IsRunning() const;

    // End-of-pass test, called by run() while holding the mutex: true ends run(). True when
    // no restart is pending, else the stop flag; both flags are cleared.
    bool ShouldFinish();

    // Asked when a request arrives while a pass runs and no restart is pending; the answer
    // becomes the restart flag.
    virtual bool CanRestartByStartCall();

    // While disabled, Start and requests do nothing; disabling stops the thread.
    void SetEnabled(bool enabled);

    // The thread's recursive mutex, which guards the flags and the subclass's request.
    void Lock();
    void Unlock();

signals:
    void Started();
    void Finished();
    void Progress(int i, int iMax);

protected:
    // A run has been started and has not yet passed its final end-of-pass test.
    // Call with the mutex held.
    bool IsActive() const;

    QMutexLog mMutex;
    bool mRestart;
    bool mStop;
    bool mEnabled;
    std::string mName;

private:
    // Set by Start, cleared in the same locked section in which ShouldFinish ends the run,
    // so that a request arriving while run() winds down still starts a new run.
    bool mActive;
};

// Number of worker threads of the painting core's parallel loops: the processors this
// process may run on, unless a test or benchmark forced another value (a value <= 0
// restores the default).
int processor_count();
void set_processor_count_override(int threads);
