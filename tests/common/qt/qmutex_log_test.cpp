/*
 * Checks the line a logging mutex writes when it is created, and the registry that numbers threads
 * for that line. Most tests write into a local stream with a registry of their own, so thread
 * numbers start at 0 whatever ran before. The creation test has to go through std::cerr and the
 * shared registry instead, because the mutex constructor uses those.
 */
#include <gtest/gtest.h>

#include <QMutexLocker>

#include <iostream>
#include <sstream>
#include <thread>

#include "common/qt/dbg.h"
#include "common/qt/qmutex_log.h"

namespace {

// Collects what is written to std::cerr while it lives.
class CerrCapture
{
public:
    // mBuffer is declared before mOld, so it already exists when this initialiser hands its buffer
    // to std::cerr. Swapping the two members would break that.
    CerrCapture()
        : mOld(std::cerr.rdbuf(mBuffer.rdbuf()))
    {}
    // The old buffer has to be put back before mBuffer is destroyed, or std::cerr would keep
    // writing into a dead one.
    ~CerrCapture() { std::cerr.rdbuf(mOld); }
    std::string Text() const { return mBuffer.str(); }

private:
    std::ostringstream mBuffer;
    std::streambuf* mOld;
};

std::string line_of_thread(Dbg& registry, QString const& name, QMutex::RecursionMode mode)
{
    std::ostringstream out;
    write_mutex_log_line(out, registry, name, mode);
    return out.str();
}

TEST(QMutexLogTest, ThreadsAreNumberedInTheOrderOfFirstSight)
{
    Dbg registry;
    std::string first, second, third;
    first = line_of_thread(registry, "MainLoopMutex", QMutex::NonRecursive);
    // The worker logs twice and must get the same number both times. It is joined before the main
    // thread logs again, so number 0 there proves that a known thread is recognised and not
    // counted anew.
    std::thread worker([&] {
        second = line_of_thread(registry, "PaintingThreadMutex", QMutex::Recursive);
        third = line_of_thread(registry, "ViewportMutex", QMutex::Recursive);
    });
    worker.join();
    const std::string again = line_of_thread(registry, "x", QMutex::NonRecursive);

    EXPECT_EQ(first, "thr#0 ../src/common/qt/qmutex_log             :   26> mutex_MainLoopMutex QMutexLog(): "
                     "mode: NonRecursive\n");
    EXPECT_EQ(second, "thr#1 ../src/common/qt/qmutex_log             :   26> mutex_PaintingThreadMutex "
                      "QMutexLog(): mode: Recursive\n");
    EXPECT_EQ(third, "thr#1 ../src/common/qt/qmutex_log             :   26> mutex_ViewportMutex QMutexLog(): "
                     "mode: Recursive\n");
    EXPECT_EQ(
        again,
        "thr#0 ../src/common/qt/qmutex_log             :   26> mutex_x QMutexLog(): mode: NonRecursive\n");
}

TEST(QMutexLogTest, CreationWritesOneLineAndRenamingNone)
{
    // 300 letters and a non-ASCII character at the end: a name cut to a fixed length or converted
    // to something other than UTF-8 would fail the comparison.
    const QString longName = QString(300, 'n') + QString::fromWCharArray(L"\u00e9");
    std::string written;
    {
        CerrCapture capture;
        QMutexLog mutex(longName, QMutex::Recursive);
        const std::string atCreation = capture.Text();
        mutex.SetName("StrokeRepaintThreadMutex");
        EXPECT_EQ(capture.Text(), atCreation);
        EXPECT_EQ(mutex.GetName(), QString("StrokeRepaintThreadMutex"));
        // Still a recursive mutex.
        QMutexLocker outer(&mutex);
        // The locker already holds the mutex on this thread, so a second lock succeeds only if it
        // is recursive. The unlock below balances this one, and the locker releases its own.
        EXPECT_TRUE(mutex.tryLock());
        mutex.unlock();
        written = capture.Text();
    }
    // The shared registry may have seen other threads in earlier tests, so the number is asked for
    // and not assumed to be 0.
    int const number = Dbg::GetInstance()->GetThreadNumber();
    EXPECT_EQ(written, "thr#" + std::to_string(number) +
                           " ../src/common/qt/qmutex_log             :   26> mutex_" +
                           longName.toUtf8().toStdString() + " QMutexLog(): mode: Recursive\n");
}

TEST(QMutexLogTest, LineLeavesTheStreamFormatAlone)
{
    Dbg registry;
    std::ostringstream out;
    // The log line prints its line number in decimal. If it left the stream in that state, 255
    // would come out as 255 and not as ff.
    out << std::hex << std::right;
    write_mutex_log_line(out, registry, "m", QMutex::NonRecursive);
    out << 255;
    EXPECT_EQ(out.str().substr(out.str().size() - 2), "ff");
}

TEST(QMutexLogTest, RegistryIsOneAndStartsWithSwitchesOn)
{
    Dbg* registry = Dbg::GetInstance();
    EXPECT_EQ(registry, Dbg::GetInstance());
    Dbg fresh;
    EXPECT_TRUE(fresh.mDebugEnabled);
    EXPECT_TRUE(fresh.mDebugEnabled2);
    EXPECT_TRUE(fresh.mDebugEnabled3);
    EXPECT_EQ(registry->GetThreadNumber(), registry->GetThreadNumber());
}

} // namespace
