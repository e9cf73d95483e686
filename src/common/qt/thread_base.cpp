#include "common/qt/thread_base.h"

#include "common/qt/tsan_annotations.h"

#include <QtGlobal>

#include <omp.h>

#include <algorithm>
#include <atomic>

ThreadBase::ThreadBase(QObject* parent)
    : QThread(parent)
    , mMutex(QStringLiteral("PaintingThreadMutex"), QMutex::Recursive)
    , mRestart(false)
    , mStop(false)
    , mEnabled(true)
    , mActive(false)
{
#if defined(VZ_TSAN)
    // Emitted on the worker after run() has returned; Stop acquires it after wait().
    connect(
        this, &QThread::finished, this, [this] { VZ_TSAN_RELEASE(&mMutex); }, Qt::DirectConnection);
#endif
}

ThreadBase::~ThreadBase()
{
    if (isRunning())
        qWarning("ThreadBase: destroyed while running; the most-derived destructor must call Stop()");
    Stop();
}

void ThreadBase::Lock()
{
    mMutex.lock();
    VZ_TSAN_ACQUIRE(&mMutex);
}

void ThreadBase::Unlock()
{
    VZ_TSAN_RELEASE(&mMutex);
    mMutex.unlock();
}

bool ThreadBase::IsActive() const
{
    // A run that returned without its final test no longer counts.
    return mActive && isRunning();
}

void ThreadBase::Start()
{
    Locker lock(this);
    if (!mEnabled)
        return;
    mStop = false;
    if (IsActive())
        return;
    if (isRunning()) {
        // Past its final ShouldFinish: it takes the mutex no more, so waiting here is safe.
        wait();
        VZ_TSAN_ACQUIRE(&mMutex);
    }
    mRestart = false;
    mActive = true;
    start(QThread::LowPriority);
}

void ThreadBase::Stop()
{
    {
        Locker lock(this);
        mStop = true;
    }
    wait();
    VZ_TSAN_ACQUIRE(&mMutex);
}

bool ThreadBase::IsRunning() const
{
    return isRunning();
}

bool ThreadBase::ShouldFinish()
{
    Locker lock(this);
    bool const finish = mRestart ? mStop : true;
    mStop = false;
    mRestart = false;
    if (finish)
        mActive = false;
    return finish;
}

bool ThreadBase::CanRestartByStartCall()
{
    return true;
}

void ThreadBase::SetEnabled(bool enabled)
{
    {
        Locker lock(this);
        mEnabled = enabled;
    }
    if (!enabled)
        Stop();
}

namespace {

std::atomic<int> gProcessorCountOverride{0};

} // namespace

int processor_count()
{
    int const forced = gProcessorCountOverride.load(std::memory_order_relaxed);
    if (forced > 0)
        return forced;
    return std::max(1, omp_get_num_procs());
}

void set_processor_count_override(int threads)
{
    gProcessorCountOverride.store(threads > 0 ? threads : 0, std::memory_order_relaxed);
}
