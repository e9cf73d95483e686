/*
 * Exercises a frame that gathers weighted samples per pixel and then mixes them into an image.
 * Clear picks the kind: with kind 2 a cell holds the summed weight, with kind 1 it leads to a
 * record of weighted colour sums. Deposits also list each newly touched pixel, and DrawOnImage
 * walks that list, mixes the pixels and zeroes their cells, while the list itself lasts until the
 * next Clear. Clear does not zero cells, so a test that reuses a frame without drawing calls
 * ClearScene first. The processor count override and the statistics singleton are shared by the
 * whole process.
 */
#include "vantu/image/image_one_frame.h"

#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "common/qt/thread_base.h"
#include "support/test_env.h"
#include "vantu/image/image.h"

#include <gtest/gtest.h>

#include <QFile>

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Copies the pixels as raw bytes, four per pixel, so the snapshot stays unchanged when the image
// is drawn on later.
std::vector<unsigned char> Bytes(Image const& image)
{
    unsigned char const* p = reinterpret_cast<unsigned char const*>(image.GetPixels());
    return std::vector<unsigned char>(p, p + static_cast<std::size_t>(image.GetCount()) * 4);
}

// Fills the image reproducibly from the seed. About a third of the pixels are opaque and two
// ninths fully transparent, so both extremes are well covered.
void RandomPremultiplied(Image& image, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < image.GetCount(); ++i) {
        unsigned const a = rng() % 3 == 0 ? 255u : (rng() % 3 == 0 ? 0u : rng() % 256);
        // The modulus a + 1 keeps each colour channel at or below alpha, as premultiplied pixels
        // require, and avoids a division by zero when alpha is 0.
        image.GetPixels()[i] = ColorAucP{
            static_cast<unsigned char>(rng() % (a + 1)), static_cast<unsigned char>(rng() % (a + 1)),
            static_cast<unsigned char>(rng() % (a + 1)), static_cast<unsigned char>(a)};
    }
}

// Scans the whole scene rather than the pixel list, so it also finds a cell that was left filled
// but is no longer listed.
bool AllCellsZero(ImageOneFrame const& f)
{
    std::uint32_t const* s = f.GetScene();
    return std::all_of(s, s + static_cast<std::size_t>(f.GetWidth()) * f.GetHeight(),
                       [](std::uint32_t c) { return c == 0; });
}

// Restores the default worker count when a test forced one.
struct ThreadCount
{
    explicit ThreadCount(int n) { set_processor_count_override(n); }
    // Sets 0 rather than the earlier number, so nested instances would end the outer override too.
    ~ThreadCount() { set_processor_count_override(0); }
};

std::string CaptureStderr(std::function<void()> const& run)
{
    std::ostringstream captured;
    // Catches text written through std::cerr, not output sent straight to the C stream. The old
    // buffer is put back before captured is destroyed, or std::cerr would keep a dangling pointer.
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    run();
    std::cerr.rdbuf(old);
    return captured.str();
}

TEST(ImageOneFrameTest, ResponseRampAndStampTable)
{
    ImageOneFrame f(4, 4, nullptr);
    float const* r = f.GetRamp();
    // Each step covers 1/10000 of what is left to 1: 0.0001, then 0.0001 + 0.0001 * 0.9999 =
    // 0.00019999.
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], 0.0001f);
    EXPECT_EQ(r[2], 0.00019999f);
    for (int i = 1; i < ImageOneFrame::RAMP_SIZE; ++i)
        ASSERT_GE(r[i], r[i - 1]) << i;
    // Float storage between the double steps stalls the ramp once a step is below half
    // a unit: it levels off near 0.99970 instead of approaching 1 - 0.9999^i.
    EXPECT_NEAR(r[ImageOneFrame::RAMP_SIZE - 1], 0.99970f, 2e-6f);
    // Just below 1 half a float unit is about 2.98e-8. A step of (1 - r) * 0.0001 falls under that
    // once 1 - r is below about 0.0003, so the later entries are equal.
    EXPECT_EQ(r[90000], r[ImageOneFrame::RAMP_SIZE - 1]);
    EXPECT_NEAR(r[1000], 1.0 - std::pow(0.9999, 1000), 1e-5);

    // The table is 64 by 64, indexed row * 64 + column, with its centre at (31, 31). It is
    // therefore lopsided, with 31 cells before the centre and 32 after it.
    int const* s = f.GetStampTable();
    EXPECT_EQ(s[31 * 64 + 31], 64);
    // Opposite corners lie about 44 and 45 from the centre and still hold 1, not 0 or a negative
    // weight.
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[63 * 64 + 63], 1);
    EXPECT_EQ(s[31 * 64 + 11], 32); // 20 from the centre: 64 × (1 - 1/2)
    EXPECT_EQ(std::count(s, s + 64 * 64, 64), 1);
}

TEST(ImageOneFrameTest, MixingRows)
{
    struct Deposit
    {
        std::uint32_t w;
        unsigned char r, g, b;
    };
    // One case: the samples to deposit into a single pixel, the frame's settings, and that pixel
    // before and after mixing.
    struct Row
    {
        char const* name;
        int kind;
        std::vector<Deposit> deposits;
        int intensity;
        bool fill, aa;
        int mode;
        ColorAucP color; // brush colour of kind 2 (alpha unused)
        ColorAucP dst;
        ColorAucP expected;
    };
    const ColorAucP red{255, 0, 0, 0};
    // With fill on, the weight times the intensity is divided by 32 to index the ramp, so 3199999
    // reaches entry 99999 and 3200000 is past the end. For "normal over half transparent", 32000 /
    // 32 = 1000 gives J = 0.09516. Red becomes 30 * 0.90484 + 255 * 0.09516 = 51.4, stored as 51,
    // and alpha 128 becomes 140 in the same way.
    const Row rows[] = {
        {"weight 64 gives ramp[2]",
         2,
         {{64, 0, 0, 0}},
         1,
         true,
         false,
         0,
         red,
         {0, 0, 255, 255},
         {0, 0, 254, 255}},
        {"fill off divides by 128: J = 0",
         2,
         {{64, 0, 0, 0}},
         1,
         false,
         false,
         0,
         red,
         {0, 0, 255, 255},
         {0, 0, 255, 255}},
        {"fill with anti-aliasing divides by 100",
         2,
         {{6400, 0, 0, 0}},
         1,
         true,
         true,
         0,
         red,
         {0, 0, 255, 255},
         {0, 0, 254, 255}},
        {"intensity multiplies the weight",
         2,
         {{32, 0, 0, 0}},
         2,
         true,
         false,
         0,
         red,
         {0, 0, 255, 255},
         {0, 0, 254, 255}},
        {"ramp index past its end: J = 1",
         2,
         {{3200000, 0, 0, 0}},
         1,
         true,
         false,
         0,
         red,
         {0, 0, 0, 0},
         {255, 0, 0, 255}},
        {"saturated cell: J = 1",
         2,
         {{0xf0000000u, 0, 0, 0}, {0xf0000000u, 0, 0, 0}},
         1,
         true,
         false,
         0,
         red,
         {9, 9, 9, 9},
         {255, 0, 0, 255}},
        {"last ramp entry stays below 1",
         2,
         {{3199999, 0, 0, 0}},
         1,
         true,
         false,
         0,
         red,
         {0, 0, 0, 255},
         {254, 0, 0, 255}},
        {"normal over half transparent",
         2,
         {{32000, 0, 0, 0}},
         1,
         true,
         false,
         0,
         {255, 255, 255, 0},
         {30, 100, 20, 128},
         {51, 114, 42, 140}},
        {"lighten: black still adds 10 K, clamps at 255",
         2,
         {{625000, 0, 0, 0}},
         1,
         true,
         false,
         1,
         {0, 0, 0, 0},
         {100, 50, 250, 255},
         {110, 60, 255, 255}},
        {"lighten: colour above the floor",
         2,
         {{625000, 0, 0, 0}},
         1,
         true,
         false,
         1,
         {200, 5, 0, 0},
         {20, 50, 250, 255},
         {220, 60, 255, 255}},
        {"lighten over half transparent",
         2,
         {{32000, 0, 0, 0}},
         1,
         true,
         false,
         1,
         {255, 255, 255, 0},
         {30, 100, 20, 128},
         {43, 113, 33, 140}},
        {"darken from transparent black starts at the colour",
         2,
         {{32000, 0, 0, 0}},
         1,
         true,
         false,
         2,
         {200, 150, 100, 0},
         {0, 0, 0, 0},
         {18, 13, 8, 24}},
        {"darken from transparent colour starts at it",
         2,
         {{32000, 0, 0, 0}},
         1,
         true,
         false,
         2,
         {200, 150, 100, 0},
         {100, 0, 0, 0},
         {8, 0, 0, 24}},
        {"darken opaque",
         2,
         {{32000, 0, 0, 0}},
         1,
         true,
         false,
         2,
         {100, 100, 100, 0},
         {60, 200, 90, 255},
         {54, 185, 84, 255}},
        {"darken half transparent",
         2,
         {{32000, 0, 0, 0}},
         1,
         true,
         false,
         2,
         {100, 100, 100, 0},
         {30, 100, 20, 128},
         {29, 96, 18, 140}},
        {"mode 3 writes black",
         2,
         {{64, 0, 0, 0}},
         1,
         true,
         false,
         3,
         red,
         {100, 100, 100, 255},
         {0, 0, 0, 255}},
        {"mode 3 keeps the computed opacity",
         2,
         {{32000, 0, 0, 0}},
         1,
         true,
         false,
         3,
         red,
         {0, 0, 0, 0},
         {0, 0, 0, 24}},
        {"kind 1 averages the sample colours",
         1,
         {{1600000, 100, 40, 0}, {1600000, 200, 80, 255}},
         1,
         true,
         false,
         0,
         {0, 0, 0, 0},
         {0, 0, 255, 255},
         {150, 60, 127, 255}},
        {"kind 1 weight 64 gives ramp[2]",
         1,
         {{64, 255, 0, 0}},
         1,
         true,
         false,
         0,
         {0, 0, 0, 0},
         {0, 0, 255, 255},
         {0, 0, 254, 255}},
        {"intensity 0 writes nothing",
         2,
         {{3200000, 0, 0, 0}},
         0,
         true,
         false,
         0,
         red,
         {1, 2, 3, 4},
         {1, 2, 3, 4}},
        {"negative intensity writes nothing",
         1,
         {{3200000, 9, 9, 9}},
         -1,
         true,
         false,
         0,
         red,
         {1, 2, 3, 4},
         {1, 2, 3, 4}},
    };
    // The pixel lies more than 10 from each edge, so the widened box checked below is not clipped.
    int const w = 40, h = 30, px = 17, py = 12;
    ImageOneFrame f(w, h, nullptr);
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Image target(w, h);
        // A uniform background makes a stray write to a neighbouring pixel visible.
        target.Fill(ColorAucP{7, 7, 7, 7});
        target.GetPixels()[px + py * w] = row.dst;
        auto const before = Bytes(target);
        // Filling the target may itself mark it as modified, so the mark is reset just before the
        // part under test.
        target.ResetModified();

        // One frame serves all the rows, so the kind, colour, intensity and both flags are set
        // anew each time and nothing carries over.
        f.Clear(row.kind);
        f.SetColor(row.color.r, row.color.g, row.color.b);
        f.SetIntensity(row.intensity);
        f.SetFill(row.fill);
        f.SetAntiAliasing(row.aa);
        for (Deposit const& d : row.deposits) {
            if (row.kind == 2)
                f.DepositWeight(px + py * w, d.w);
            else
                f.DepositColor(px + py * w, d.w, d.r, d.g, d.b);
        }
        // Entry 0 is a sentinel, so the length is 2 for one pixel, even where a row deposits into
        // it twice.
        ASSERT_EQ(f.GetLength(), 2);
        BoundingBox<int> const box =
            f.DrawOnImage(&target, static_cast<ImageOneFrameMixMode::Enum>(row.mode));

        EXPECT_EQ(target.GetPixels()[px + py * w], row.expected);
        auto after = Bytes(target);
        // Puts the old bytes of the tested pixel back into the copy, so one comparison covers the
        // rest of the image.
        std::memcpy(&after[4 * (px + py * w)], &before[4 * (px + py * w)], 4);
        EXPECT_EQ(after, before) << "only the listed pixel changes";
        EXPECT_TRUE(AllCellsZero(f));
        // The box is the listed pixel widened by 10 on each side. It is reported even for the rows
        // whose intensity writes nothing.
        EXPECT_EQ(box, (BoundingBox<int>{px - 10, py - 10, px + 10, py + 10}));
        EXPECT_EQ(target.GetModifiedBox(), box);
        EXPECT_EQ(f.GetLength(), 2) << "the list stays until Clear";
    }
}

TEST(ImageOneFrameTest, SaturatingDeposits)
{
    ImageOneFrame f(8, 8, nullptr);
    f.Clear(2);
    f.DepositWeight(3, 0xf0000000u);
    // The true sum is 0x1e0000000, which would wrap to 0xe0000000 in 32 bits. The cell must stop
    // at the largest value instead.
    f.DepositWeight(3, 0xf0000000u);
    f.DepositWeight(4, 0); // nothing: weights are at least 1
    EXPECT_EQ(f.GetScene()[3], 0xffffffffu);
    EXPECT_EQ(f.GetScene()[4], 0u);
    EXPECT_EQ(f.GetLength(), 2);
    // Without this the saturated cell would survive into kind 1, where cell contents stand for
    // records, not weights.
    f.ClearScene();

    f.Clear(1);
    f.DepositColor(5, 0x80000000u, 255, 1, 0);
    f.DepositColor(5, 0x80000000u, 255, 1, 0);
    // Record 1 belongs to the first listed pixel, as entry 0 is the sentinel. The records add up
    // weight times channel: green, 1 * 0x80000000 twice, would wrap to exactly 0 if it did not
    // saturate.
    ImageOneFrame::EntryRecord const& r = f.GetRecords()[1];
    EXPECT_EQ(r.weight, 0xffffffffu);
    EXPECT_EQ(r.red, 0xffffffffu);
    EXPECT_EQ(r.green, 0xffffffffu);
    EXPECT_EQ(r.blue, 0u);
}

TEST(ImageOneFrameTest, BoxIsListBoxWidenedAndClipped)
{
    struct Row
    {
        // Coordinates as a flat run of x, y pairs. An empty run stands for a frame without
        // deposits.
        std::vector<int> xy;
        BoundingBox<int> expected;
    };
    int const w = 100, h = 80;
    const Row rows[] = {
        {{30, 40, 50, 60}, {20, 30, 60, 70}},
        {{3, 4, 95, 75}, {0, 0, 99, 79}},
        {{0, 79}, {0, 69, 10, 79}},
        {{}, BoundingBox<int>()},
    };
    ImageOneFrame f(w, h, nullptr);
    for (Row const& row : rows) {
        f.Clear(2);
        f.SetFill(true);
        for (std::size_t i = 0; i < row.xy.size(); i += 2)
            f.DepositWeight(row.xy[i] + row.xy[i + 1] * w, 500);
        // Read before drawing and not yet cut to the canvas. For the points (3, 4) and (95, 75) it
        // runs from (-7, -6) to (105, 85), and Clip turns that into 0..99 by 0..79.
        BoundingBox<int> unclipped = f.GetPixelsBoundingBox();
        Image target(w, h);
        target.ResetModified();
        BoundingBox<int> const box = f.DrawOnImage(&target, ImageOneFrameMixMode::NORMAL);
        EXPECT_EQ(box, row.expected);
        EXPECT_TRUE(AllCellsZero(f));
        unclipped.Clip(w, h);
        // With nothing listed the two boxes need not match: drawing returns the default box, while
        // the list box is built from integer extremes, as checked at the end.
        if (!row.xy.empty()) {
            EXPECT_EQ(unclipped, box);
        }
        EXPECT_EQ(target.IsModified(), !row.xy.empty());
    }
    f.Clear(2);
    // An empty list leaves the minimum at INT_MAX and the maximum at INT_MIN. Widening moves both
    // inwards, so it cannot overflow.
    EXPECT_EQ(f.GetPixelsBoundingBox(),
              (BoundingBox<int>{INT_MAX - 10, INT_MAX - 10, INT_MIN + 10, INT_MIN + 10}));
}

// A frame of distinct pixels with weights spread over the whole ramp.
void FillFrame(ImageOneFrame& f, int kind, int entries, unsigned seed)
{
    std::mt19937 rng(seed);
    // Shuffling all pixel numbers and taking the first ones gives distinct pixels in random order.
    // entries must therefore not exceed width times height.
    std::vector<int> pixels(static_cast<std::size_t>(f.GetWidth()) * f.GetHeight());
    std::iota(pixels.begin(), pixels.end(), 0);
    std::shuffle(pixels.begin(), pixels.end(), rng);
    f.Clear(kind);
    for (int i = 0; i < entries; ++i) {
        // The random shift spreads weights over many magnitudes, from 1 up to 4194304, which with
        // fill on lies past the end of the ramp.
        const std::uint32_t w = 1u + rng() % (1u << (rng() % 23));
        if (kind == 2)
            f.DepositWeight(pixels[i], w);
        else
            f.DepositColor(pixels[i], w, rng() & 0xff, rng() & 0xff, rng() & 0xff);
    }
}

TEST(ImageOneFrameTest, OneAndAllThreadsGiveTheSameBytes)
{
    // The canvas has 307,200 pixels, enough for the largest case of 250,000 distinct entries.
    int const w = 640, h = 480;
    ImageOneFrame f(w, h, nullptr);
    f.SetColor(200, 30, 90);
    f.SetFill(true);
    // 998 and 999 entries straddle the switch to all processors (mLength 999 and 1000).
    for (int entries : {998, 999, 1000, 20000, 250000}) {
        for (int kind : {1, 2}) {
            for (int mode : {0, 1, 2, 3}) {
                SCOPED_TRACE(::testing::Message()
                             << entries << " entries, kind " << kind << ", mode " << mode);
                std::vector<unsigned char> reference;
                BoundingBox<int> referenceBox;
                // One thread has to come first, since its result is the reference for the other
                // two counts.
                for (int threads : {1, 3, 8}) {
                    ThreadCount forced(threads);
                    Image target(w, h);
                    RandomPremultiplied(target, 5);
                    // Refilled for each draw, because drawing zeroes the cells. The seed does not
                    // depend on the thread count, and the deposits are made serially, so just the
                    // mixing varies.
                    FillFrame(f, kind, entries, static_cast<unsigned>(entries + kind));
                    ASSERT_EQ(f.GetLength(), entries + 1);
                    BoundingBox<int> const box =
                        f.DrawOnImage(&target, static_cast<ImageOneFrameMixMode::Enum>(mode));
                    ASSERT_TRUE(AllCellsZero(f));
                    if (threads == 1) {
                        reference = Bytes(target);
                        referenceBox = box;
                    } else {
                        EXPECT_EQ(Bytes(target), reference) << threads << " threads";
                        EXPECT_EQ(box, referenceBox) << threads << " threads";
                    }
                }
            }
        }
    }
}

// The same multiset of samples deposited by T threads in shuffled orders, each new pixel
// listed at once or through per-thread pending blocks, gives the same cells, each touched
// pixel listed once, and the same mixed bytes.
TEST(ImageOneFrameTest, ParallelDepositsListEachPixelOnce)
{
    int const w = 300, h = 200;
    // One generator makes the samples and later reshuffles them, so each round sees another order
    // of the same samples.
    std::mt19937 rng(11);
    std::vector<std::pair<int, std::uint32_t>> samples;
    for (int i = 0; i < 400000; ++i) {
        // Crowded onto few pixels so that threads meet on fresh cells.
        int const p = static_cast<int>(rng() % 20000) * 3;
        // The largest pixel number is 19999 * 3 = 59997, inside the 60,000 pixels, and each used
        // pixel gets about 20 samples.
        samples.push_back({p, 1 + rng() % 64});
    }
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(w) * h, 0);
    for (auto const& s : samples)
        expected[s.first] += s.second;
    // Weights are at least 1 and the sums stay far below 32 bits, so a nonzero sum means exactly
    // that the pixel was touched.
    const std::size_t touched = static_cast<std::size_t>(
        std::count_if(expected.begin(), expected.end(), [](std::uint32_t c) { return c != 0; }));

    ImageOneFrame f(w, h, nullptr);
    f.SetColor(10, 250, 40);
    f.SetFill(true);
    f.SetAntiAliasing(true);
    std::vector<unsigned char> reference;
    for (int threads : {1, 2, 4, 8}) {
        for (int round = 0; round < 4; ++round) {
            // Thousands of new pixels a thread: the pending blocks fill and flush many times.
            bool const pending = round % 2 == 1;
            SCOPED_TRACE(::testing::Message() << threads << " threads, round " << round);
            std::shuffle(samples.begin(), samples.end(), rng);
            // Empties the list. The cells are already zero, because the previous round ended with
            // a draw.
            f.Clear(2);
#pragma omp parallel num_threads(threads)
            {
                // Each thread owns one waiting block for the whole loop. There is no explicit
                // flush, so its last pixels must reach the list by the time it is destroyed at the
                // end of the parallel region, before the checks.
                ImageOneFrame_PendingPixels waiting(f);
#pragma omp for schedule(dynamic, 64)
                for (int i = 0; i < static_cast<int>(samples.size()); ++i) {
                    if (pending)
                        f.DepositWeight(samples[i].first, samples[i].second, waiting);
                    else
                        f.DepositWeight(samples[i].first, samples[i].second);
                }
            }
            // Integer sums do not depend on the order of deposits, so the cells must match
            // exactly. A lost update between threads would show here.
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), f.GetScene()));
            ImageOneFrame_PixelsIndicesIterator it(f);
            const std::set<int> distinct(it.begin(), it.end());
            EXPECT_EQ(static_cast<std::size_t>(it.end() - it.begin()), touched);
            // Both counts are needed: the length alone would miss a pixel listed twice in place of
            // a missing one, and the set alone would miss an extra duplicate.
            EXPECT_EQ(distinct.size(), touched);

            Image target(w, h);
            RandomPremultiplied(target, 3);
            f.DrawOnImage(&target, ImageOneFrameMixMode::NORMAL);
            // The first round, with one thread and direct listing, sets the bytes that later
            // rounds must reproduce.
            if (reference.empty())
                reference = Bytes(target);
            else
                EXPECT_EQ(Bytes(target), reference);
        }
    }
}

// More pixels touched than the fixed list of 2,100,000 entries would hold.
TEST(ImageOneFrameTest, FrameLargerThanTheFixedList)
{
    int const w = 1600, h = 1400; // 2,240,000 pixels
    ImageOneFrame f(w, h, nullptr);
    // One entry more than there are pixels, for the sentinel.
    EXPECT_EQ(f.GetListCapacity(), static_cast<std::size_t>(w) * h + 1);
    f.Clear(2);
    f.SetColor(255, 128, 0);
    f.SetFill(true);
#pragma omp parallel for num_threads(processor_count())
    // Each pixel is touched once, so the threads compete for places in the list rather than for
    // cells.
    for (int p = 0; p < w * h; ++p)
        f.DepositWeight(p, 3200000);
    ASSERT_EQ(f.GetLength(), w * h + 1);
    Image target(w, h);
    BoundingBox<int> const box = f.DrawOnImage(&target, ImageOneFrameMixMode::NORMAL);
    EXPECT_EQ(box, (BoundingBox<int>{0, 0, w - 1, h - 1}));
    EXPECT_TRUE(AllCellsZero(f));
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(target.GetPixels()[i], (ColorAucP{255, 128, 0, 255})) << i;

    // Colour records stop at the fixed count: later new pixels are refused, their cells
    // untouched, the samples counted as lost and reported as a statistic when mixed.
    Singleton<StatisticsBunch>::GetInstance()->Clear();
    f.Clear(1);
    for (int p = 0; p < w * h; ++p)
        f.DepositColor(p, 3200000, 0, 0, 255);
    // A second sample for a pixel that was already refused. It finds the cell still zero and is
    // refused and counted again.
    f.DepositColor(w * h - 1, 5, 0, 0, 255);
    ASSERT_EQ(f.GetLength(), ImageOneFrame::MAX_PIXELS);
    // The sentinel takes one place, leaving MAX_PIXELS - 1 usable records. With a count of
    // 2,100,000 that is 2,240,000 - 2,099,999 + 1 = 140,002, the last 1 being the repeated sample.
    const std::uint64_t lost = static_cast<std::uint64_t>(w) * h - (ImageOneFrame::MAX_PIXELS - 1) + 1;
    EXPECT_EQ(f.GetLostSamples(), lost);
    EXPECT_EQ(f.GetScene()[w * h - 1], 0u);
    f.DrawOnImage(&target, ImageOneFrameMixMode::NORMAL);
    EXPECT_TRUE(AllCellsZero(f));
    EXPECT_EQ(target.GetPixels()[0], (ColorAucP{0, 0, 255, 255}));
    // The last pixel had no record, so it keeps the orange of the earlier draw.
    EXPECT_EQ(target.GetPixels()[w * h - 1], (ColorAucP{255, 128, 0, 255}));
    auto const entries = Singleton<StatisticsBunch>::GetInstance()->GetEntries();
    ASSERT_EQ(entries.count("count_one_frame_lost_samples"), 1u);
    // The statistics were cleared beforehand and the loss is recorded once, so the mean equals
    // that one number.
    EXPECT_EQ(entries.at("count_one_frame_lost_samples").mean, static_cast<float>(lost));
    EXPECT_EQ(entries.count("timer_one_frame_draw_on_img"), 1u);
    // Drawing reports the loss and resets the counter, so the same samples are not reported twice.
    EXPECT_EQ(f.GetLostSamples(), 0u);
}

TEST(ImageOneFrameTest, EntriesOutsideTheTargetGetOneDiagnostic)
{
    ImageOneFrame f(10, 10, nullptr);
    Image small(5, 5);
    f.Clear(2);
    f.SetFill(true);
    // The target has 25 pixels, so 3 and 24 fit while 30, 60 and 99 do not. Pixel numbers are used
    // as they are, not converted between the two widths: 24 is (4, 2) in the frame but (4, 4) in
    // the target.
    for (int p : {3, 30, 60, 99, 24})
        f.DepositWeight(p, 3200000);
    f.SetColor(1, 2, 3);
    std::string log;
    BoundingBox<int> box;
    log = CaptureStderr([&] { box = f.DrawOnImage(&small, ImageOneFrameMixMode::NORMAL); });
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("skipped 3 entries"), std::string::npos) << log;
    EXPECT_TRUE(AllCellsZero(f)) << "skipped cells must not stay behind unlisted";
    EXPECT_EQ(small.GetPixels()[3], (ColorAucP{1, 2, 3, 255}));
    EXPECT_EQ(small.GetPixels()[24], (ColorAucP{1, 2, 3, 255}));
    EXPECT_EQ(box, (BoundingBox<int>{0, 0, 4, 4}));
}

TEST(ImageOneFrameTest, ResizeIsAllOrNothing)
{
    ImageOneFrame f(20, 10, nullptr);
    f.Clear(2);
    // 65536 * 65537 is 65536 in 32-bit arithmetic, so a narrow product would pass as a small
    // canvas. The other sizes are negative or overflow int.
    for (auto [w, h] : {std::pair<int, int>{65536, 65537}, {-1, 10}, {10, -1}, {INT_MAX, 2}}) {
        EXPECT_THROW(f.Resize(w, h), std::bad_alloc) << w << "x" << h;
        EXPECT_EQ(f.GetWidth(), 20);
        EXPECT_EQ(f.GetHeight(), 10);
        EXPECT_EQ(f.GetKind(), 2);
    }
    EXPECT_THROW(ImageOneFrame(65536, 65537, nullptr), std::bad_alloc);
    // Pixel 199 is the last of 20 by 10, so this also shows that the old buffers are still usable
    // after the failed calls.
    f.DepositWeight(199, 7);
    EXPECT_EQ(f.GetScene()[199], 7u);
    f.ClearScene();

    f.Resize(30, 40);
    EXPECT_EQ(f.GetKind(), 0);
    // The list and the records of a small canvas are its own size, not the largest.
    EXPECT_EQ(f.GetListCapacity(), 30u * 40 + 1);
    EXPECT_TRUE(AllCellsZero(f));
    // The terms are 1200 cells of 4 bytes, 1201 list entries of 4, 1201 records of 16, the ramp's
    // floats and the 64 by 64 stamp table of ints.
    EXPECT_EQ(f.GetMemoryBytes(), 30u * 40 * 4 + 1201u * 4 + 1201u * 16 + 400000 + 16384);
}

TEST(ImageOneFrameTest, ASmallCanvasRecordsEveryPixelAndRefusesCellsOfTheOtherKind)
{
    // 12 x 10: 121 records. Every pixel deposited twice in colour: each is listed once, none lost.
    int const w = 12, h = 10;
    ImageOneFrame f(w, h, nullptr);
    f.Clear(1);
    for (int round = 0; round < 2; ++round)
        for (int p = 0; p < w * h; ++p)
            f.DepositColor(p, 100, 0, 200, 0);
    EXPECT_EQ(f.GetLength(), w * h + 1);
    EXPECT_EQ(f.GetLostSamples(), 0u);
    // Both rounds add to the same record, 100 + 100. The last pixel uses record 120, the highest
    // index of the 121.
    EXPECT_EQ(f.GetRecords()[w * h].weight, 200u) << "the last pixel's record";
    Image target(w, h);
    f.DrawOnImage(&target, ImageOneFrameMixMode::NORMAL);
    EXPECT_TRUE(AllCellsZero(f));

    // A weight left in a cell by the other kind, beyond the records: refused and counted as
    // lost, never taken for a record.
    f.Clear(2);
    f.DepositWeight(7, 5000);
    // Deliberately no ClearScene before the change of kind, so the 5000 stays in the cell.
    f.Clear(1);
    f.DepositColor(7, 100, 10, 20, 30);
    EXPECT_EQ(f.GetLostSamples(), 1u);
    EXPECT_EQ(f.GetScene()[7], 5000u);
    f.ClearScene();
}

TEST(ImageOneFrameTest, DrawingAreaSize)
{
    ImageOneFrame f(50, 50, nullptr);
    EXPECT_TRUE(f.GetBoundingBox().IsEmpty());
    f.SetBoundingBox({5, 6, 44, 40});
    // Both ends of the box belong to the area: 44 - 5 + 1 = 40 and 40 - 6 + 1 = 35.
    EXPECT_EQ(f.GetAreaWidth(), 40);
    EXPECT_EQ(f.GetAreaHeight(), 35);
    f.SetBoundingBox({5, 6, 4, 40});
    // The right edge lies left of the left edge, which makes the whole area empty: the height is 0
    // too, although the y range alone would give 35.
    EXPECT_EQ(f.GetAreaWidth(), 0);
    EXPECT_EQ(f.GetAreaHeight(), 0);
}

TEST(ImageOneFrameTest, TextDumpsAndHelpers)
{
    ImageOneFrame f(3, 2, nullptr);
    f.Clear(2);
    f.DepositWeight(1, 5);
    // Pixel 5 is row 1, column 2 of the 3 by 2 canvas, hence the last number of the second line.
    f.DepositWeight(5, 100);
    const QString path = vz_test::ScratchDir() + "/one_frame.txt";
    ASSERT_TRUE(f.SaveAsText(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "0 5 0\n0 0 100\n");
    EXPECT_FALSE(f.SaveAsText(vz_test::ScratchDir() + "/no/such/folder/x.txt"));

    std::ostringstream text;
    text << f;
    // The stream form pads its numbers and adds the list of touched pixels without the sentinel.
    // The file form has just the cells, with no space at the end of a line.
    EXPECT_EQ(text.str(), " mpScene:\n  0   5   0 \n  0   0 100 \n mpPixels:\n 1 5\n");

    f.CompressScene();
    EXPECT_EQ(f.GetScene()[1], 10u); // 5 × trunc(√5)
    EXPECT_EQ(f.GetScene()[5], 50u); // 5 × 10
    f.ClearScene();
    EXPECT_TRUE(AllCellsZero(f));
}

TEST(ImageOneFrameTest, CopyPixelsCopiesTheListedPixelsOnly)
{
    int const w = 6, h = 5;
    Image source(w, h), target(w, h);
    // Different seeds make the two images differ, so a copied pixel can be told from an untouched
    // one.
    RandomPremultiplied(source, 1);
    RandomPremultiplied(target, 2);
    auto const before = Bytes(target);
    int const entries[] = {12345, 4, -1, 29, 0, 4}; // entry 0 is the sentinel
    // The count 6 includes the sentinel, whose 12345 must not be used as a pixel. The -1 is
    // skipped and the second 4 does no harm.
    target.CopyPixels(source, ImageOneFrame_PixelsIndicesIterator(entries, 6, w, h));
    for (int i = 0; i < w * h; ++i) {
        bool const listed = i == 4 || i == 29 || i == 0;
        ColorAucP const& expected =
            listed ? source.GetPixels()[i] : reinterpret_cast<ColorAucP const*>(before.data())[i];
        EXPECT_EQ(target.GetPixels()[i], expected) << i;
    }
    // Another size writes nothing.
    Image other(w + 1, h);
    auto const unchanged = Bytes(target);
    // Captures std::cerr so that a message about the mismatched sizes does not clutter the test
    // output.
    CaptureStderr([&] { target.CopyPixels(other, ImageOneFrame_PixelsIndicesIterator(entries, 6, w, h)); });
    EXPECT_EQ(Bytes(target), unchanged);
}

} // namespace
