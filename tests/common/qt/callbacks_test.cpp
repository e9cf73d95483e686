#include "common/qt/callbacks.h"
#include "common/qt/scoped_guard.h"
#include "common/qt/singleton.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(Callbacks, RunsListenersInOrderWithArgumentsAndDuplicates)
{
    Callbacks<int, std::string const&> list;
    std::vector<std::string> seen;
    auto a = [&](int n, std::string const& s) { seen.push_back("a" + std::to_string(n) + s); };
    list.Add(a);
    list.Add([&](int n, std::string const& s) { seen.push_back("b" + std::to_string(n) + s); });
    list.Add(a);

    list.Process(7, "x");

    EXPECT_EQ(seen, (std::vector<std::string>{"a7x", "b7x", "a7x"}));
    EXPECT_FALSE(list.IsProcessing());
}

TEST(Callbacks, ThrowingListenerEndsPassAndLeavesListIdle)
{
    Callbacks<> list;
    std::vector<int> seen;
    bool processingInside = false;
    list.Add([&] {
        seen.push_back(1);
        processingInside = list.IsProcessing();
    });
    list.Add([&] { throw std::runtime_error("boom"); });
    list.Add([&] { seen.push_back(3); });

    EXPECT_THROW(list.Process(), std::runtime_error);
    EXPECT_TRUE(processingInside);
    EXPECT_FALSE(list.IsProcessing());
    EXPECT_EQ(seen, (std::vector<int>{1}));

    // Idle again: a later change applies at once and a later pass starts normally.
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    list.Add([&] { seen.push_back(4); });
    list.Process();
    EXPECT_EQ(seen, (std::vector<int>{1, 4}));
}

TEST(Callbacks, EmptyFunctionThrowsBadFunctionCall)
{
    Callbacks<int> list;
    list.Add(std::function<void(int)>());
    EXPECT_THROW(list.Process(1), std::bad_function_call);
    EXPECT_FALSE(list.IsProcessing());
}

TEST(Callbacks, NestedProcessRunsWholeListAgain)
{
    Callbacks<int> list;
    std::vector<std::string> seen;
    bool processingAfterNested = false;
    list.Add([&](int depth) {
        seen.push_back("a" + std::to_string(depth));
        if (depth == 0) {
            list.Process(1);
            processingAfterNested = list.IsProcessing();
        }
    });
    list.Add([&](int depth) { seen.push_back("b" + std::to_string(depth)); });

    list.Process(0);

    EXPECT_EQ(seen, (std::vector<std::string>{"a0", "a1", "b1", "b0"}));
    EXPECT_TRUE(processingAfterNested); // the outer pass is still running
    EXPECT_FALSE(list.IsProcessing());
}

// The running listener keeps its state inside the std::function (small and trivially
// copyable, so stored in the list's own storage). Growing or clearing the list under it
// would free that state while it runs; ASan reports it.
struct SelfChanging
{
    Callbacks<>* list;
    int* runs;
    void operator()() const
    {
        for (int i = 0; i < 64; ++i)
            list->Add([r = runs] { *r += 1000; });
        *runs += 1; // reads its own state after the adds
    }
};

TEST(Callbacks, AddingDuringPassIsDeferredToNextPass)
{
    Callbacks<> list;
    int runs = 0;
    int secondRuns = 0;
    list.Add(SelfChanging{&list, &runs});
    list.Add([&] { ++secondRuns; });

    list.Process();
    EXPECT_EQ(runs, 1); // none of the 64 added ran in this pass
    EXPECT_EQ(secondRuns, 1);
    EXPECT_EQ(list.Size(), 66u);

    runs = 0;
    list.Clear();
    list.Add([&] { ++runs; });
    list.Process();
    EXPECT_EQ(runs, 1);
}

TEST(Callbacks, AddedDuringNestedPassWaitsForOutermostEnd)
{
    Callbacks<int> list;
    std::vector<std::string> seen;
    list.Add([&](int depth) {
        seen.push_back("a" + std::to_string(depth));
        if (depth == 0) {
            list.Process(1);
        } else {
            list.Add([&](int d) { seen.push_back("new" + std::to_string(d)); });
        }
    });

    list.Process(0);
    EXPECT_EQ(seen, (std::vector<std::string>{"a0", "a1"}));
    seen.clear();
    list.Process(5);
    EXPECT_EQ(seen, (std::vector<std::string>{"a5", "new5"}));
}

struct SelfClearing
{
    Callbacks<>* list;
    int* runs;
    void operator()() const
    {
        list->Clear();
        *runs += 1; // reads its own state after the clear
    }
};

TEST(Callbacks, ClearingDuringPassIsDeferredAndKeepsLaterAdds)
{
    Callbacks<> list;
    int runs = 0;
    int laterRuns = 0;
    int beforeClearRuns = 0;
    list.Add([&] { list.Add([&] { ++beforeClearRuns; }); });
    list.Add(SelfClearing{&list, &runs});
    list.Add([&] {
        ++laterRuns;
        list.Add([&] { laterRuns += 100; });
    });

    list.Process();
    // The pass ran to its end over the list as it began.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(laterRuns, 1);
    // Cleared at the end of the pass; only what was added after the clear remains.
    EXPECT_EQ(list.Size(), 1u);
    list.Process();
    EXPECT_EQ(laterRuns, 101);
    EXPECT_EQ(beforeClearRuns, 0);
    EXPECT_EQ(runs, 1);
}

TEST(Callbacks, CopyDuringPassHoldsListAsItWillStand)
{
    Callbacks<> list;
    Callbacks<> copy;
    int runs = 0;
    list.Add([&] {
        list.Clear();
        list.Add([&] { runs += 10; });
        copy = list;
    });

    list.Process();
    EXPECT_FALSE(copy.IsProcessing());
    ASSERT_EQ(copy.Size(), 1u);
    copy.Process();
    EXPECT_EQ(runs, 10);
}

TEST(ScopedGuard, RunsOnNormalExitAndOnException)
{
    int calls = 0;
    {
        ScopedGuard guard([&] { ++calls; });
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);
    try {
        ScopedGuard guard([&] { ++calls; });
        throw std::runtime_error("x");
    } catch (std::runtime_error const&) {}
    EXPECT_EQ(calls, 2);
}

TEST(ScopedGuard, EmptyFunctionThrowsBadFunctionCall)
{
    auto leave = [] { ScopedGuard guard{std::function<void()>()}; };
    EXPECT_THROW(leave(), std::bad_function_call);
}

struct Counted
{
    static int constructions;
    Counted() { ++constructions; }
};
int Counted::constructions = 0;

TEST(Singleton, BuildsOneInstanceOnce)
{
    Counted* a = Singleton<Counted>::GetInstance();
    Counted* b = Singleton<Counted>::GetInstance();
    EXPECT_EQ(a, b);
    EXPECT_EQ(Counted::constructions, 1);
}

} // namespace
