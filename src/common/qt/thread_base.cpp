#include "common/qt/thread_base.h"

#include "common/qt/data_location.h"
#include "common/qt/tsan_annotations.h"

#include <QtGlobal>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <climits>
#include <unistd.h>
#endif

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
    if (mDepth++ == 0)
        mOwner.store(QThread::currentThreadId());
}

void ThreadBase::Unlock()
{
    if (--mDepth == 0)
        mOwner.store(nullptr);
    VZ_TSAN_RELEASE(&mMutex);
    mMutex.unlock();
}

bool ThreadBase::IsLockedByCurrentThread() const
{
    return mOwner.load() == QThread::currentThreadId();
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
    // Waiting for run() while holding its mutex would deadlock at its next frame check.
    if (IsLockedByCurrentThread())
        qFatal("ThreadBase::Stop: called holding the thread's mutex");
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

// The painting core's parallel loops hand work to the OpenMP workers several times a pass.
// By default a worker that runs out of work spins on its processor for milliseconds before
// it sleeps: on a machine busy with other work, that spinning takes the processors from
// the very workers it waits for, and a pass takes many times its quiet duration. Waiting
// workers sleep instead (a wake-up costs microseconds).
// The workers stay as many as the processors on a busy machine too: the scheduler shares
// the processors out per runnable thread, so fewer workers would only shrink the pass's
// share, and a sleeping worker takes nothing from the rest (the busy-machine bench runs
// the pass on the spare cores alone beside it).
#if defined(__linux__) && defined(__ELF__)
#if defined(VZ_OPENMP_READS_SETTINGS_AS_IT_LOADS)
// GNU's runtime reads its settings once, as it loads, before any code of the program runs
// but the executable's pre-initialisation array. The environment there is the process's own
// array of the moment: a setting already there is replaced in place (what the C library later
// adopts as the environment); a missing one can only be added by starting the program again
// with it.
constexpr char kWaitPolicy[] = "OMP_WAIT_POLICY=passive";
constexpr std::size_t kWaitPolicyNameLength = sizeof "OMP_WAIT_POLICY=" - 1;

// Whether /proc/self/exe is the program that was started. Started through the dynamic loader
// ("ld-linux-x86-64.so.2 program arguments", as self-contained bundles start their programs),
// it is the loader, which would take the program's first argument for the program to run.
bool started_as_itself()
{
    char self[PATH_MAX];
    char program[PATH_MAX];
    return realpath("/proc/self/exe", self) && resolve_started_file(program) &&
           std::strcmp(self, program) == 0;
}

void choose_parallel_wait_policy(int, char** argv, char** envp)
{
    if (!envp || !argv)
        return;
    std::size_t count = 0;
    for (char** e = envp; *e; ++e, ++count) {
        if (std::strncmp(*e, kWaitPolicy, kWaitPolicyNameLength) == 0) {
            *e = const_cast<char*>(kWaitPolicy);
            return;
        }
    }
    // Where it cannot start again (through the loader, or without /proc), the runtime keeps
    // its defaults.
    if (!started_as_itself())
        return;
    char** const environment = static_cast<char**>(std::malloc((count + 2) * sizeof(char*)));
    if (!environment)
        return;
    std::memcpy(environment, envp, count * sizeof(char*));
    environment[count] = const_cast<char*>(kWaitPolicy);
    environment[count + 1] = nullptr;
    execve("/proc/self/exe", argv, environment);
    std::free(environment);
}

using StartFunction = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) const StartFunction gChooseParallelWaitPolicy =
    &choose_parallel_wait_policy;
#else
// LLVM's runtime reads its settings when the first parallel region or call into it starts it:
// set in the process before the program's own initialisers, the setting is read in time, and
// the program need not start again.
__attribute__((constructor(101))) void choose_parallel_wait_policy()
{
    setenv("OMP_WAIT_POLICY", "passive", 1);
}
#endif
#endif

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
