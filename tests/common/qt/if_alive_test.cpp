#include "common/qt/if_alive.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A listener's target: records what reached it.
class Target : public QObject
{
public:
    void Take(int value, std::string const& text) { calls.push_back(std::to_string(value) + text); }
    std::vector<std::string> calls;
};

// {object alive, gone} x {called on the GUI thread, on a worker} x {either guard}.
TEST(IfAlive, CallsOnlyWhileTheObjectExistsAndOnTheAllowedThread)
{
    struct Case
    {
        bool alive;
        bool onWorker;
        bool guiThreadOnly;
        bool called;
    };
    Case const cases[] = {
        {true, false, false, true},  {true, true, false, true},  {false, false, false, false},
        {false, true, false, false}, {true, false, true, true},  {true, true, true, false},
        {false, false, true, false}, {false, true, true, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.alive ? "alive" : "gone") + (c.onWorker ? " worker" : " gui") +
                     (c.guiThreadOnly ? " gui-only" : " any"));
        auto target = std::make_unique<Target>();
        Target* seen = target.get();
        std::vector<std::string> record;
        // A callable taking the object first; the record outlives the object.
        auto body = [&record](Target& t, int value, std::string const& text) {
            t.Take(value, text);
            record = t.calls;
        };
        std::function<void(int, std::string const&)> listener;
        if (c.guiThreadOnly)
            listener = if_alive_on_gui_thread(seen, body);
        else
            listener = if_alive(seen, body);
        if (!c.alive)
            target.reset();
        if (c.onWorker) {
            std::thread worker([&] { listener(7, "x"); });
            worker.join();
        } else {
            listener(7, "x");
        }
        EXPECT_EQ(record, c.called ? std::vector<std::string>{"7x"} : std::vector<std::string>{});
    }
}

TEST(IfAlive, MemberFunctionsTakeTheListenersArguments)
{
    Target target;
    std::function<void(int, std::string const&)> listener = if_alive(&target, &Target::Take);
    listener(1, "a");
    listener(2, "b");
    EXPECT_EQ(target.calls, (std::vector<std::string>{"1a", "2b"}));
}

// Jobs posted from a worker run later on the context's thread, in order, with what they
// captured; the worker is still posting while the first of them run, which is where the
// thread sanitizer would find captures handed over unseen inside Qt's queue. A job whose
// context is gone by then runs nowhere.
TEST(PostQueued, AWorkersJobsRunInOrderOnTheContextsThreadWithTheirCaptures)
{
    int const count = 2000;
    for (bool const contextGone : {false, true}) {
        SCOPED_TRACE(contextGone ? "context gone" : "context alive");
        auto context = std::make_unique<QObject>();
        std::vector<int> received;
        bool allOnGuiThread = true;
        std::atomic<bool> posted{false};
        std::atomic<bool> release{false};
        std::thread worker([&] {
            for (int i = 0; i < count; ++i) {
                auto value = std::make_shared<int>(i);
                post_queued(context.get(), [value, &received, &allOnGuiThread] {
                    received.push_back(*value);
                    allOnGuiThread = allOnGuiThread && is_gui_thread();
                });
            }
            posted.store(true);
            // Still running while the jobs run, so that no join orders the two threads.
            while (!release.load())
                std::this_thread::yield();
        });
        if (contextGone) {
            while (!posted.load())
                std::this_thread::yield();
            context.reset();
            QCoreApplication::processEvents();
        } else {
            // Not waiting on the worker's flag: only the hand-over orders each job after it.
            auto const cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (received.size() < static_cast<size_t>(count) && std::chrono::steady_clock::now() < cap)
                QCoreApplication::processEvents();
        }
        release.store(true);
        worker.join();
        std::vector<int> expected;
        if (!contextGone) {
            for (int i = 0; i < count; ++i)
                expected.push_back(i);
        }
        EXPECT_EQ(received, expected);
        EXPECT_TRUE(allOnGuiThread);
    }
}

} // namespace
