/*
 * Feeds samples into named records and checks the count, minimum, maximum and mean that come out,
 * first for single bunches, then for merges, the text report and a process-wide bunch used by
 * several threads. Results are mostly read through entry, which looks a name up in a snapshot of
 * the records.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/qt/singleton.h"
#include "common/qt/statistics.h"

namespace {

// A missing name records a test failure and yields a fresh record, so the caller's remaining
// checks run without dereferencing an end iterator.
Statistics<float> entry(StatisticsBunch const& bunch, std::string const& name)
{
    const StatisticsBunch::Map entries = bunch.GetEntries();
    auto const it = entries.find(name);
    EXPECT_NE(it, entries.end()) << name;
    return it == entries.end() ? Statistics<float>() : it->second;
}

TEST(StatisticsTest, FreshRecord)
{
    Statistics<float> const s;
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.min, FLT_MAX);
    EXPECT_EQ(s.max, FLT_MIN);
    EXPECT_EQ(s.mean, 0.0f);
}

TEST(StatisticsTest, SamplesGiveCountMinMaxAndMean)
{
    struct Case
    {
        std::vector<float> samples;
        int count;
        float min, max, mean;
    };
    const Case cases[] = {
        {{1, 2, 3}, 3, 1, 3, 2},
        {{3, 1, 2}, 3, 1, 3, 2},
        {{5}, 1, 5, 5, 5},
        // The maximum starts at the smallest positive float, so a lone 0 leaves it there.
        {{0}, 1, 0, FLT_MIN, 0},
        {{-2, -4}, 2, -4, FLT_MIN, -3},
    };
    for (Case const& c : cases) {
        StatisticsBunch bunch;
        for (float x : c.samples)
            bunch.Add("timer_x", x);
        Statistics<float> const s = entry(bunch, "timer_x");
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.min, c.min);
        EXPECT_EQ(s.max, c.max);
        EXPECT_FLOAT_EQ(s.mean, c.mean);
    }
}

TEST(StatisticsTest, MergeWeighsMeansByCount)
{
    StatisticsBunch into;
    into.Add("timer_a", 1);
    StatisticsBunch from;
    from.Add("timer_a", 3);
    from.Add("timer_a", 5);
    from.Add("count_b", 7);

    // The target holds mean 1 over one sample, the source mean 4 over two: (1*1 + 4*2) / 3 = 3,
    // where averaging the two means would give 2.5. "count_b" exists only in the source, so the
    // merge has to create it.
    into.Add(from);
    Statistics<float> const a = entry(into, "timer_a");
    EXPECT_EQ(a.count, 3);
    EXPECT_FLOAT_EQ(a.mean, 3);
    EXPECT_EQ(a.min, 1);
    EXPECT_EQ(a.max, 5);
    Statistics<float> const b = entry(into, "count_b");
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.mean, 7);
    // The source is unchanged.
    EXPECT_EQ(entry(from, "timer_a").count, 2);
}

TEST(StatisticsTest, MergeIntoItselfAndClear)
{
    StatisticsBunch bunch;
    bunch.Add("timer_a", 2);
    bunch.Add("timer_a", 4);
    // Source and target are the same object, so each sample counts twice: the count goes from 2 to
    // 4 and the mean stays 3.
    bunch.Add(bunch);
    Statistics<float> const a = entry(bunch, "timer_a");
    EXPECT_EQ(a.count, 4);
    EXPECT_FLOAT_EQ(a.mean, 3);

    bunch.Clear();
    EXPECT_TRUE(bunch.GetEntries().empty());
    StatisticsBunch empty;
    bunch.Add(empty);
    EXPECT_TRUE(bunch.GetEntries().empty());
}

TEST(StatisticsTest, ReportGolden)
{
    StatisticsBunch bunch;
    bunch.Add("timer_b", 0.5f);
    bunch.Add("timer_b", 1.5f);
    bunch.Add("count_frames", 3);
    bunch.Add("timer_a_name_longer_than_thirty_chars", 2);
    bunch.Add("Timer_upper", 1e-7f); // byte order puts upper case first

    std::ostringstream out;
    // With this format 1e-07 would print as 0.00; the text expected below requires the report to
    // use its own number format.
    out << std::fixed;
    out.precision(2);
    bunch.WriteReport(out);
    // SUM adds each record once, not weighted by its count: the averages 1e-07, 3, 2 and 1 print
    // as 6, the tiny term being lost in rounding. Short names are padded to 30 characters, and a
    // longer one is kept whole.
    EXPECT_EQ(out.str(),
              "Vantu Zezuver Statistics:\n"
              "Timer_upper                   : avg: 1e-07        min: 1e-07        max: 1e-07        count: "
              "1           \n"
              "count_frames                  : avg: 3            min: 3            max: 3            count: "
              "1           \n"
              "timer_a_name_longer_than_thirty_chars: avg: 2            min: 2            max: 2            "
              "count: 1           \n"
              "timer_b                       : avg: 1            min: 0.5          max: 1.5          count: "
              "2           \n"
              "SUM                           : min: 5.5          max: 6.5          avg: 6           \n");
    // The caller's format is back.
    EXPECT_TRUE(out.flags() & std::ios::fixed);
    EXPECT_EQ(out.precision(), 2);
}

TEST(StatisticsTest, ReportOfAnEmptyBunch)
{
    std::ostringstream out;
    StatisticsBunch().WriteReport(out);
    EXPECT_EQ(out.str(),
              "Vantu Zezuver Statistics:\n"
              "SUM                           : min: 0            max: 0            avg: 0           \n");
}

TEST(StatisticsTest, ProcessWideBunchTakesTwoWritersAndAMerger)
{
    StatisticsBunch* shared = Singleton<StatisticsBunch>::GetInstance();
    EXPECT_EQ(shared, Singleton<StatisticsBunch>::GetInstance());
    // Other code in the process may have added to this bunch, and leftovers would spoil the exact
    // counts below.
    shared->Clear();

    int const samples = 20000;
    auto writer = [&](std::string const& own) {
        for (int i = 0; i < samples; ++i) {
            shared->Add("timer_shared", 1.0f);
            shared->Add(own, static_cast<float>(i % 7));
        }
    };
    StatisticsBunch canvas;
    std::thread gui([&] { writer("timer_gui"); });
    std::thread repaint([&] { writer("timer_repaint"); });
    // How much lands in canvas depends on timing, so its contents are not checked; the merger is
    // there to read the shared bunch while both writers change it.
    std::thread merger([&] {
        for (int i = 0; i < 200; ++i)
            canvas.Add(*shared);
    });
    // The threads use locals by reference, and the counts are final only once both writers have
    // ended, so the joins come before the checks.
    gui.join();
    repaint.join();
    merger.join();

    Statistics<float> const s = entry(*shared, "timer_shared");
    EXPECT_EQ(s.count, 2 * samples);
    EXPECT_EQ(s.mean, 1.0f);
    EXPECT_EQ(entry(*shared, "timer_gui").count, samples);
    EXPECT_EQ(entry(*shared, "timer_repaint").count, samples);
    EXPECT_EQ(entry(*shared, "timer_gui").max, 6.0f);
    shared->Clear();
    EXPECT_TRUE(shared->GetEntries().empty());
}

} // namespace
