#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtGlobal>

#include <sys/auxv.h>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/qt/painting_thread.h"
#include "common/qt/thread_base.h"

namespace {

constexpr std::chrono::seconds kPatience(10);

// Counting semaphore the test and the worker share; it can also be left open for good.
class Gate
{
public:
    void Release(int n = 1)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mPermits += n;
        mChanged.notify_all();
    }

    void Open()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

    bool AcquireFor(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mChanged.wait_for(lock, limit, [this] { return mOpen || mPermits > 0; }))
            return false;
        if (!mOpen)
            --mPermits;
        return true;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mPermits = 0;
    bool mOpen = false;
};

// Worker following the pass protocol; each work unit waits for a permit of `units`,
// testing the flags while it waits.
class ScriptedThread final : public PaintingThread
{
public:
    explicit ScriptedThread(int unitsPerPass)
        : PaintingThread(nullptr, nullptr)
        , mUnitsPerPass(unitsPerPass)
    {}

    // The most-derived destructor stops the thread while run() can still use mWork.
    ~ScriptedThread() override { Stop(); }

    void ClearLayer(int) override {}
    void InvalidateLayer(int) override {}

    Gate units;
    // Answer of CanRestartByStartCall and how often it was asked (GUI thread only).
    bool canRestart = true;
    int restartAsked = 0;
    std::vector<int> layersMadeCurrent;
    std::atomic<int> unitsDone{0};

    // Pause between the final ShouldFinish and the end of run until a request arrives.
    std::atomic<bool> pauseWhenWindingDown{false};
    std::atomic<bool> wakeOnRequest{false};
    Gate windingDown;
    Gate requestArrived;

protected:
    bool CanRestartByStartCall() override
    {
        ++restartAsked;
        return canRestart;
    }

    void MakeLayerCurrent(int layerId) override
    {
        layersMadeCurrent.push_back(layerId);
        if (wakeOnRequest)
            requestArrived.Release();
    }

    void run() override
    {
        for (;;) {
            int id;
            bool highQuality;
            bool createAction;
            {
                Locker lock(this);
                id = mLayerId;
                highQuality = mHighQuality;
                createAction = mDoCreateActionAfterRepaint;
                emit RepaintStarted();
            }
            for (int i = 0; i < mUnitsPerPass && WaitForUnit(); ++i) {
                mWork.push_back(i);
                ++unitsDone;
                emit Progress(i + 1, mUnitsPerPass, id, highQuality);
            }
            bool finish;
            {
                Locker lock(this);
                bool const cut = mRestart || mStop;
                if (cut)
                    emit Progress(-1, 1, id, highQuality);
                emit RepaintFinished(highQuality, createAction, cut);
                finish = ShouldFinish();
            }
            if (finish) {
                if (pauseWhenWindingDown) {
                    windingDown.Release();
                    requestArrived.AcquireFor(kPatience);
                }
                return;
            }
        }
    }

private:
    // False when the pass is to end early. The flags are tested again once the permit is
    // there, as a worker without waits would test them right before the unit.
    bool WaitForUnit()
    {
        for (;;) {
            bool const permit = units.AcquireFor(std::chrono::milliseconds(1));
            Locker lock(this);
            if (mRestart || mStop)
                return false;
            if (permit)
                return true;
        }
    }

    int const mUnitsPerPass;
    std::vector<int> mWork;
};

// Collects the thread's signals, delivered directly on the worker thread.
class Recorder
{
public:
    void Attach(PaintingThread& thread, bool withProgress = true)
    {
        QObject::connect(&thread, &PaintingThread::RepaintStarted, [this] { Write("S"); });
        if (withProgress) {
            QObject::connect(&thread, &PaintingThread::Progress, [this](int i, int iMax, int id, bool hq) {
                Write("P" + std::to_string(i) + "/" + std::to_string(iMax) + " id" + std::to_string(id) +
                      " hq" + std::to_string(hq));
            });
        }
        QObject::connect(&thread, &PaintingThread::RepaintFinished,
                         [this](bool hq, bool createAction, bool restart) {
                             Write("F hq" + std::to_string(hq) + " act" + std::to_string(createAction) +
                                   " restart" + std::to_string(restart));
                         });
    }

    bool WaitFor(std::string const& entry)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kPatience, [&] {
            for (auto const& e : mLog)
                if (e == entry)
                    return true;
            return false;
        });
    }

    bool WaitForPasses(int n)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kPatience, [&] {
            int finished = 0;
            for (auto const& e : mLog)
                finished += e[0] == 'F';
            return finished >= n;
        });
    }

    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLog;
    }

private:
    void Write(std::string const& entry)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLog.push_back(entry);
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mLog;
};

using Log = std::vector<std::string>;

Log FullPass(int id, bool hq, bool act)
{
    std::string const tail = " id" + std::to_string(id) + " hq" + std::to_string(hq);
    return {"S", "P1/3" + tail, "P2/3" + tail, "P3/3" + tail,
            "F hq" + std::to_string(hq) + " act" + std::to_string(act) + " restart0"};
}

Log operator+(Log a, Log const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RequestWhileRunning
{
    char const* name;
    bool canRestart;
    int restartAsked;
    Log expected;
};

class ThreadRequestWhileRunning : public ::testing::TestWithParam<RequestWhileRunning>
{};

// Request 1 starts a pass; after its first unit, requests 2 and 3 arrive together (the
// owner holds the mutex around them, as the canvas does).
TEST_P(ThreadRequestWhileRunning, EndsWithOneHighQualityPassOfTheNewestRequest)
{
    RequestWhileRunning const& row = GetParam();
    Recorder recorder;
    ScriptedThread thread(3);
    recorder.Attach(thread);
    thread.canRestart = row.canRestart;

    thread.StartRepaint(1, true);
    thread.units.Release(1);
    ASSERT_TRUE(recorder.WaitFor("P1/3 id1 hq1"));
    {
        ThreadBase::Locker lock(&thread);
        thread.StartRepaint(2, false);
        thread.StartRepaint(3, false);
    }
    thread.units.Open();
    ASSERT_TRUE(thread.wait(10000));

    EXPECT_EQ(recorder.Log(), row.expected);
    EXPECT_EQ(thread.restartAsked, row.restartAsked);
    EXPECT_EQ(thread.layersMadeCurrent, (std::vector<int>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadRequestWhileRunning,
    ::testing::Values(
        // The pass is cut short, the newest request is previewed, then rendered well. A
        // pending restart is not asked about again.
        RequestWhileRunning{"Restart", true, 1,
                            Log{"S", "P1/3 id1 hq1", "P-1/1 id1 hq1", "F hq1 act1 restart1"} +
                                FullPass(3, false, false) + FullPass(3, true, false)},
        // The pass may finish; one high-quality pass of the newest request follows.
        RequestWhileRunning{"NoRestart", false, 2, FullPass(1, true, true) + FullPass(3, true, false)}),
    [](::testing::TestParamInfo<RequestWhileRunning> const& info) { return info.param.name; });

TEST(ThreadBase, StopMidPassCutsItShortAndAStaleStopDoesNotCutTheNextRequest)
{
    Recorder recorder;
    ScriptedThread thread(3);
    recorder.Attach(thread);

    thread.StartRepaint(1, true);
    thread.units.Release(1);
    ASSERT_TRUE(recorder.WaitFor("P1/3 id1 hq1"));
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(recorder.Log(), (Log{"S", "P1/3 id1 hq1", "P-1/1 id1 hq1", "F hq1 act1 restart1"}));

    // Stop on an idle thread leaves its stop flag set; the next request clears it.
    thread.Stop();
    thread.units.Open();
    thread.StartRepaint(4, true);
    ASSERT_TRUE(thread.wait(10000));
    EXPECT_EQ(recorder.Log(),
              (Log{"S", "P1/3 id1 hq1", "P-1/1 id1 hq1", "F hq1 act1 restart1"} + FullPass(4, true, true)));
}

TEST(ThreadBase, DisabledThreadIgnoresRequestsAndDisablingStopsIt)
{
    Recorder recorder;
    ScriptedThread thread(3);
    recorder.Attach(thread);

    thread.StartRepaint(1, true);
    ASSERT_TRUE(recorder.WaitFor("S"));
    thread.SetEnabled(false);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(recorder.Log(), (Log{"S", "P-1/1 id1 hq1", "F hq1 act1 restart1"}));

    thread.StartRepaint(2, true);
    thread.Start();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.layersMadeCurrent, (std::vector<int>{1}));

    thread.SetEnabled(true);
    thread.units.Open();
    thread.StartRepaint(3, true);
    ASSERT_TRUE(thread.wait(10000));
    EXPECT_EQ(recorder.Log(), (Log{"S", "P-1/1 id1 hq1", "F hq1 act1 restart1"} + FullPass(3, true, true)));
}

// A request that arrives after run's final ShouldFinish, while the thread is still winding
// down, must start a new run instead of being lost.
TEST(ThreadBase, RequestWhileWindingDownIsServed)
{
    Recorder recorder;
    ScriptedThread thread(3);
    recorder.Attach(thread);
    thread.units.Open();
    thread.pauseWhenWindingDown = true;

    thread.StartRepaint(1, true);
    ASSERT_TRUE(thread.windingDown.AcquireFor(kPatience));
    ASSERT_TRUE(thread.IsRunning());
    thread.pauseWhenWindingDown = false;
    thread.wakeOnRequest = true;

    // MakeLayerCurrent releases the paused worker while the request is being made.
    thread.StartRepaint(2, true);
    ASSERT_TRUE(recorder.WaitForPasses(2));
    ASSERT_TRUE(thread.wait(10000));
    EXPECT_EQ(recorder.Log(), FullPass(1, true, true) + FullPass(2, true, true));
}

// The worker uses members of the most-derived class on every unit; destroying it mid-pass
// must end the pass before those members go (checked by the sanitizer builds).
TEST(ThreadBase, DestroyingARunningThreadEndsThePassFirst)
{
    Recorder recorder;
    auto thread = std::make_unique<ScriptedThread>(1 << 30);
    recorder.Attach(*thread, false);
    thread->units.Open();
    thread->StartRepaint(1, true);
    for (int tries = 0; thread->unitsDone < 1000 && tries < 10000; ++tries)
        QThread::usleep(1000);
    ASSERT_GE(thread->unitsDone, 1000);

    thread.reset();
    EXPECT_EQ(recorder.Log(), (Log{"S", "F hq1 act1 restart1"}));
}

// The value the OpenMP runtime reports for how long a waiting worker spins before it
// sleeps (libgomp's spin count, or the LLVM runtime's block time), as text.
std::string ParallelSpinSetting()
{
    testing::internal::CaptureStderr();
    omp_display_env(1);
    std::fflush(stderr);
    const std::string settings = testing::internal::GetCapturedStderr();
    for (char const* name : {"GOMP_SPINCOUNT", "KMP_BLOCKTIME"}) {
        const std::size_t at = settings.find(name);
        if (at != std::string::npos)
            return settings.substr(at, settings.find('\n', at) - at);
    }
    return "no spin setting in: " + settings;
}

// The painting core's workers sleep as soon as they wait: spinning would take the
// processors from the workers they wait for when other work keeps the machine busy.
TEST(ProcessorCount, ParallelWorkersSleepWhenTheyWait)
{
    EXPECT_GE(processor_count(), 1);
    const std::string setting = ParallelSpinSetting();
    EXPECT_NE(setting.find("'0'"), std::string::npos) << setting;
}

// How this process started, for ProcessorCount.TheWaitPolicyDoesNotComeFromTheEnvironment:
// whether it started again through /proc/self/exe (the file it was started with then is that
// link), and its workers' spin setting.
TEST(ProcessorCount, SaysHowItStarted)
{
    if (qEnvironmentVariableIsEmpty("VZ_SAY_HOW_IT_STARTED"))
        GTEST_SKIP() << "runs inside ProcessorCount.TheWaitPolicyDoesNotComeFromTheEnvironment";
    auto const* started = reinterpret_cast<char const*>(getauxval(AT_EXECFN));
    std::cout << "started again " << (started && std::strcmp(started, "/proc/self/exe") == 0) << "\n"
              << "spin " << ParallelSpinSetting() << std::endl;
}

// The program chooses the policy, not the environment it was started from: started with an
// active policy or none, the runtime waits passively. LLVM's runtime reads the setting when it is
// first used, so the program sets it in the process; GNU's reads it as it loads, so a program
// started without it starts again with it, through /proc/self/exe. Started through the dynamic
// loader, as self-contained bundles start their programs, that link is the loader: the program
// does not start again and runs with its arguments, and under GNU's runtime without a policy
// of its own the runtime keeps its defaults.
TEST(ProcessorCount, TheWaitPolicyDoesNotComeFromTheEnvironment)
{
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    ASSERT_FALSE(self.isEmpty());
    const QString loader = QStringLiteral("/lib64/ld-linux-x86-64.so.2");
    bool const gnu = ParallelSpinSetting().find("GOMP_SPINCOUNT") != std::string::npos;
    struct Case
    {
        char const* name;
        bool throughLoader;
        char const* policy; // nullptr: none in the environment
        bool startedAgain;
        bool passive; // false: either
    };
    const Case cases[] = {
        {"directly, no policy", false, nullptr, gnu, true},
        {"directly, active policy", false, "active", false, true},
        {"through the loader, no policy", true, nullptr, false, !gnu},
        {"through the loader, active policy", true, "active", false, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throughLoader && !QFile::exists(loader)) {
            ADD_FAILURE() << "no dynamic loader at " << loader.toStdString();
            continue;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("OMP_WAIT_POLICY"));
        if (c.policy)
            environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QString::fromLatin1(c.policy));
        environment.insert(QStringLiteral("VZ_SAY_HOW_IT_STARTED"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList arguments = {QStringLiteral("--gtest_filter=ProcessorCount.SaysHowItStarted")};
        if (c.throughLoader)
            child.start(loader, QStringList{self} + arguments);
        else
            child.start(self, arguments);
        ASSERT_TRUE(child.waitForFinished(120000));
        const std::string output = child.readAll().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output;
        // The test named by the argument ran: the arguments reached the program.
        EXPECT_NE(output.find("[       OK ] ProcessorCount.SaysHowItStarted"), std::string::npos) << output;
        EXPECT_NE(output.find(std::string("started again ") + (c.startedAgain ? "1" : "0")),
                  std::string::npos)
            << output;
        const std::size_t spin = output.find("spin ");
        ASSERT_NE(spin, std::string::npos) << output;
        const std::string setting = output.substr(spin, output.find('\n', spin) - spin);
        if (c.passive)
            EXPECT_NE(setting.find("'0'"), std::string::npos) << setting;
    }
}

} // namespace
