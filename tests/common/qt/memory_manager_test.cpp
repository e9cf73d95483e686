/*
 * Checks how retry_on_bad_alloc and MemoryManager work together: a failed allocation asks the
 * manager to free memory, the manager asks the history set on it, and the work runs again as long
 * as the answer is true. The manager is one shared instance, so a test sets its own local history
 * and the fixture clears it afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/qt/memory_manager.h"

namespace {

// An undo history of n steps at current index c that frees like the real one: the
// oldest fifth (rounded, at least 1, at most c), only with two or more steps and c >= 2.
class HistoryDouble : public FreeMemoryInterface
{
public:
    HistoryDouble(int steps, int current)
        : mSteps(steps)
        , mCurrent(current)
    {}

    bool FreeMemory() override
    {
        int k = static_cast<int>(std::lround(0.2f * static_cast<float>(mSteps)));
        if (k == 0)
            k = 1;
        if (k > mCurrent)
            k = mCurrent;
        if (k <= 0 || mSteps < 2 || mCurrent < 2)
            return false;
        // Steps go from the old end, so the current index moves down by the same amount and still
        // points at the same step.
        mSteps -= k;
        mCurrent -= k;
        mDropped.push_back(k);
        return true;
    }

    int mSteps;
    int mCurrent;
    std::vector<int> mDropped;
};

class MemoryManagerTest : public ::testing::Test
{
protected:
    // The history is a local of the test body and is already destroyed here; a pointer left in the
    // shared instance would let the next test reach a dead object.
    void TearDown() override { MemoryManager::GetInstance().SetHistory(nullptr); }
};

TEST_F(MemoryManagerTest, RetryDropsAFifthEachPassUntilNothingIsLeftToFree)
{
    HistoryDouble history(10, 9);
    MemoryManager::GetInstance().SetHistory(&history);
    int runs = 0;
    bool const ok = retry_on_bad_alloc([&] {
        ++runs;
        throw std::bad_alloc();
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(runs, 7);
    // At 10, 8, 6, 5, 4 and 3 steps k is 2, 2, 1, 1, 1, 1 (1.6 rounds up, 1.2 down). At 2 steps
    // and index 1 freeing is refused, so six frees make seven runs.
    EXPECT_EQ(history.mDropped, (std::vector<int>{2, 2, 1, 1, 1, 1}));
    EXPECT_EQ(history.mSteps, 2);
    EXPECT_EQ(history.mCurrent, 1);
}

TEST_F(MemoryManagerTest, RetrySucceedsOnceTheWorkCompletes)
{
    HistoryDouble history(10, 9);
    MemoryManager::GetInstance().SetHistory(&history);
    int runs = 0;
    bool const ok = retry_on_bad_alloc([&] {
        if (++runs < 3)
            throw std::bad_alloc();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(history.mDropped, (std::vector<int>{2, 2}));
}

TEST_F(MemoryManagerTest, WithoutHistoryRetryGivesUpAfterOneRun)
{
    int runs = 0;
    EXPECT_FALSE(MemoryManager::GetInstance().FreeMemory());
    EXPECT_FALSE(retry_on_bad_alloc([&] {
        ++runs;
        throw std::bad_alloc();
    }));
    EXPECT_EQ(runs, 1);
}

TEST_F(MemoryManagerTest, OtherExceptionsPassThroughWithoutFreeing)
{
    HistoryDouble history(10, 9);
    MemoryManager::GetInstance().SetHistory(&history);
    int runs = 0;
    EXPECT_THROW(retry_on_bad_alloc([&] {
                     ++runs;
                     throw std::runtime_error("disk full");
                 }),
                 std::runtime_error);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(history.mDropped.empty());
}

TEST_F(MemoryManagerTest, FreeMemoryForwardsTheHistorysAnswer)
{
    // One step at index 0: k is raised to 1, then capped to 0, so nothing is freed.
    HistoryDouble small(1, 0);
    MemoryManager::GetInstance().SetHistory(&small);
    EXPECT_FALSE(MemoryManager::GetInstance().FreeMemory());

    HistoryDouble large(5, 4);
    MemoryManager::GetInstance().SetHistory(&large);
    EXPECT_TRUE(MemoryManager::GetInstance().FreeMemory());
    EXPECT_EQ(large.mSteps, 4);
}

} // namespace
