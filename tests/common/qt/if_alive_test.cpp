#include "common/qt/if_alive.h"

#include <gtest/gtest.h>

#include <QObject>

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

} // namespace
