/*
 * Runs short scripts against two call queues and a one-slot holder and checks the order in which
 * the handed-in calls ran. Each table row gets fresh objects; its script hands in calls that
 * append words to one shared log, runs passes, and the parameterised test compares that log with
 * the row's expected text and checks that no pass is still marked as running. A last test counts
 * shared references to show that destroyed queues release their calls without running them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/function.hpp>

#include "common/qt/delayed_events.h"

namespace {

// The canvas's wiring: the queued queue is linked to the fixed queue and to a parked request.
struct Holders
{
    DelayedEvents fixed{""};
    DelayedEvents queued{""};
    DelayedEvent parked;
    std::string log;

    Holders()
    {
        // The links go one way: queued sees a running pass of fixed or parked, while fixed has no
        // links of its own. The rows that hand in a run-now call across queues depend on this.
        queued.AddLinked(&fixed);
        queued.AddLinked(&parked);
    }

    // Nothing is logged until the returned call runs. It holds a copy of the text but only a
    // pointer to this object, so a Holders must stay in place as long as a queue holds its calls.
    boost::function<void()> Note(std::string const& text)
    {
        return [this, text] { Write(text); };
    }

    void Write(std::string const& text)
    {
        if (!log.empty())
            log += ' ';
        log += text;
    }

    // E cannot be deduced and is named at the call. A script that does not throw leaves "no-throw"
    // in the log and fails the comparison, while an exception of another type passes through.
    template <class E>
    void Expect(std::function<void()> const& run)
    {
        try {
            run();
            Write("no-throw");
        } catch (E const&) {
            Write("caught");
        }
    }
};

struct Scenario
{
    char const* name;
    std::function<void(Holders&)> script;
    char const* expected;
};

const Scenario kScenarios[] = {
    {"two calls run in order at the next Process",
     [](Holders& h) {
         h.fixed.Add(h.Note("a"), false);
         h.fixed.Add(h.Note("b"), false);
         // The bar splits the log in time: words before it ran while calls were handed in, words
         // after it ran in the pass.
         h.Write("|");
         h.fixed.Process();
         h.Write(h.fixed.IsEmpty() ? "empty" : "left");
     },
     "| a b empty"},
    {"a call handed in during a run waits for the next Process",
     [](Holders& h) {
         h.fixed.Add(
             [&h] {
                 h.Write("a");
                 // b arrives while c still waits, yet it goes to the next pass instead of the end
                 // of this one, hence "a c | b".
                 h.fixed.Add(h.Note("b"), false);
             },
             false);
         h.fixed.Add(h.Note("c"), false);
         h.fixed.Process();
         h.Write("|");
         h.fixed.Process();
     },
     "a c | b"},
    {"run-now from the queue's own call runs nested",
     [](Holders& h) {
         h.fixed.Add(
             [&h] {
                 h.Write("a<");
                 // b runs before Add returns, so it lands between "a<" and "a>"; "empty" shows it
                 // was not queued as well.
                 h.fixed.Add(h.Note("b"), true);
                 h.Write("a>");
             },
             false);
         h.fixed.Process();
         h.Write(h.fixed.IsEmpty() ? "empty" : "left");
     },
     "a< b a> empty"},
    {"queued: run-now from a call of the fixed queue runs at once",
     [](Holders& h) {
         h.fixed.Add(
             [&h] {
                 // fixed is running and queued is linked to it, so q is logged before f and queued
                 // needs no Process of its own.
                 h.queued.Add(h.Note("q"), true);
                 h.Write("f");
             },
             false);
         h.fixed.Process();
         h.Write(h.queued.IsEmpty() ? "empty" : "left");
     },
     "q f empty"},
    {"queued: run-now from a parked request's call runs at once",
     [](Holders& h) {
         h.parked.Add([&h] {
             h.queued.Add(h.Note("q"), true);
             h.Write("p");
         });
         h.parked.Process();
         h.Write(h.queued.IsEmpty() ? "empty" : "left");
     },
     "q p empty"},
    {"queued: run-now from anywhere else waits for the next pass",
     [](Holders& h) {
         // Neither queued nor anything linked to it is running here, so the run-now flag alone
         // does not run q.
         h.queued.Add(h.Note("q"), true);
         h.Write("|");
         h.queued.Process();
     },
     "| q"},
    {"queued: without run-now a call from the fixed queue waits",
     [](Holders& h) {
         h.fixed.Add(
             [&h] {
                 h.queued.Add(h.Note("q"), false);
                 h.Write("f");
             },
             false);
         h.fixed.Process();
         h.Write("|");
         h.queued.Process();
     },
     "f | q"},
    {"fixed: run-now from a call of the queued queue is queued (no links)",
     [](Holders& h) {
         h.queued.Add(
             [&h] {
                 h.fixed.Add(h.Note("f"), true);
                 h.Write("q");
             },
             false);
         h.queued.Process();
         h.Write("|");
         h.fixed.Process();
     },
     "q | f"},
    {"a throwing call: earlier ones are gone, later and deferred ones run next time",
     [](Holders& h) {
         h.fixed.Add(h.Note("a"), false);
         h.fixed.Add(
             [&h] {
                 // d is deferred and then the call throws. The second Process runs c, which was
                 // still waiting, before d; "idle" shows that the exception did not leave the
                 // queue marked as running.
                 h.fixed.Add(h.Note("d"), false);
                 throw std::runtime_error("boom");
             },
             false);
         h.fixed.Add(h.Note("c"), false);
         h.Expect<std::runtime_error>([&h] { h.fixed.Process(); });
         h.Write(h.fixed.IsInsidePass() ? "busy" : "idle");
         h.fixed.Process();
         h.Write(h.fixed.IsEmpty() ? "empty" : "left");
     },
     "a caught idle c d empty"},
    {"an empty call throws and is dropped",
     [](Holders& h) {
         h.fixed.Add(boost::function<void()>(), false);
         h.fixed.Add(h.Note("b"), false);
         h.Expect<boost::bad_function_call>([&h] { h.fixed.Process(); });
         h.fixed.Process();
     },
     "caught b"},
    {"a run-now call that throws reaches the caller of Add and is not queued",
     [](Holders& h) {
         h.fixed.Add(
             [&h] {
                 h.Expect<std::runtime_error>(
                     [&h] { h.fixed.Add([] { throw std::runtime_error("boom"); }, true); });
             },
             false);
         h.fixed.Process();
         h.Write(h.fixed.IsEmpty() ? "empty" : "left");
     },
     "caught empty"},
    {"Process from inside the queue's own call does nothing",
     [](Holders& h) {
         h.fixed.Add(
             [&h] {
                 h.Write("a");
                 h.fixed.Process();
             },
             false);
         h.fixed.Add(h.Note("b"), false);
         h.fixed.Process();
     },
     "a b"},
    {"parked: of three calls between passes only the newest runs, once",
     [](Holders& h) {
         h.parked.Add(h.Note("1"));
         h.parked.Add(h.Note("2"));
         h.parked.Add(h.Note("3"));
         h.parked.Process();
         h.parked.Process();
     },
     "3"},
    {"parked: a call handed in from its own running call runs nested",
     [](Holders& h) {
         h.parked.Add([&h] {
             h.Write("p<");
             // DelayedEvent::Add has no run-now flag: from inside its own call it runs n at once,
             // and the second Process finds nothing left.
             h.parked.Add(h.Note("n"));
             h.Write("p>");
         });
         h.parked.Process();
         h.parked.Process();
     },
     "p< n p>"},
    {"parked: Process from inside its own call does nothing",
     [](Holders& h) {
         h.parked.Add([&h] {
             h.Write("p");
             h.parked.Process();
         });
         h.parked.Process();
     },
     "p"},
    {"parked: a throwing call is not retried",
     [](Holders& h) {
         h.parked.Add([] { throw std::runtime_error("boom"); });
         h.Expect<std::runtime_error>([&h] { h.parked.Process(); });
         h.parked.Process();
         h.parked.Add(h.Note("b"));
         h.parked.Process();
     },
     "caught b"},
};

class DelayedEventsScenario : public ::testing::TestWithParam<Scenario>
{};

TEST_P(DelayedEventsScenario, RunsAsExpectedAndEndsIdle)
{
    SCOPED_TRACE(GetParam().name);
    Holders h;
    GetParam().script(h);
    EXPECT_EQ(h.log, GetParam().expected);
    // The queued queue is linked to both others, so this covers every flag.
    EXPECT_FALSE(h.queued.IsInsidePass());
}

INSTANTIATE_TEST_SUITE_P(Table, DelayedEventsScenario, ::testing::ValuesIn(kScenarios),
                         [](::testing::TestParamInfo<Scenario> const& info) {
                             std::string name = "row" + std::to_string(info.index) + "_";
                             // Test names must be unique and hold only letters, digits and
                             // underscores. The index keeps rows apart even when two names agree
                             // up to the 48-character cut; row 0 becomes
                             // row0_two_calls_run_in_order_at_the_next_Process, 47 characters.
                             for (char const* c = info.param.name; *c != 0 && name.size() < 48; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(DelayedEvents, DestroyingQueuesDropsTheirCallsUnrun)
{
    auto witness = std::make_shared<int>(0);
    {
        DelayedEvents queue("");
        DelayedEvent parked;
        auto call = [witness] { ++*witness; };
        queue.Add(call, false);
        // No pass is running, so this run-now call is held like the others and the counter stays
        // 0.
        queue.Add(call, true);
        parked.Add(call);
        EXPECT_EQ(witness.use_count(), 5); // ours, `call` and the three held copies
    }
    EXPECT_EQ(*witness, 0);
    EXPECT_EQ(witness.use_count(), 1);
}

} // namespace
