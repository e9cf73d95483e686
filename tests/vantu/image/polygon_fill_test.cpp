/*
 * Draws quads with RasterizeQuad, mostly into a 64 × 48 frame, and checks which cells receive how
 * much weight. A quad goes through a scratch tile, and its weights are then added to the frame;
 * the tests read the cells with NonZeroCells and the frame's own list of touched pixels with
 * Listed. A fully covered pixel gets 255 × 256 = 65,280 divided by the quad's area, or by the root
 * of the area when that is below 1. The tile is expected to be clear again after a call, so one
 * tile serves many quads. Reset has to come between kinds, since a cell is a weight in kind 2 but
 * a record index in kind 1.
 */
#include "vantu/image/geometry.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/image/polygon_fill.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using P = Coord2d<float>;
// Three different channels, so that a swapped or repeated one shows in the records.
unsigned char const kRgb[3] = {10, 20, 30};

// The cells that are not 0, keyed by x + y × width: (10, 10) in a 64-wide frame is 650.
std::map<int, std::uint32_t> NonZeroCells(ImageOneFrame const& f)
{
    std::map<int, std::uint32_t> cells;
    for (int i = 0; i < f.GetWidth() * f.GetHeight(); ++i)
        if (f.GetScene()[i] != 0)
            cells[i] = f.GetScene()[i];
    return cells;
}

// Keeps the order and any duplicates of the frame's list, so a pixel listed twice makes this
// longer than NonZeroCells.
std::vector<int> Listed(ImageOneFrame const& f)
{
    ImageOneFrame_PixelsIndicesIterator it(f);
    return std::vector<int>(it.begin(), it.end());
}

// Looks at every byte of the tile, not just the area a quad covered: anything left behind would
// leak into the next quad drawn with it.
bool TileIsClear(PolygonTilePtr const& tile)
{
    unsigned char const* p = PolygonTilePixels(*tile);
    return std::all_of(p, p + POLYGON_TILE_SIZE * POLYGON_TILE_SIZE * POLYGON_TILE_CHANNELS,
                       [](unsigned char b) { return b == 0; });
}

// The corners run around the square from (x, y), so its signed area is side × side up to the sign.
void Square(PolygonTilePtr& tile, ImageOneFrame& f, int kind, float x, float y, float side)
{
    RasterizeQuad(tile, &f, kind, kRgb, {x, y}, {x + side, y}, {x + side, y + side}, {x, y + side});
}

class PolygonFillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A quad needs an allocated tile, so this comes before any drawing. The box corners below
        // are inclusive: 0..63 by 0..47 is the whole frame.
        AllocatePolygonsBuffer(tile);
        frame.SetBoundingBox({0, 0, 63, 47});
        frame.Clear(2);
    }
    // Mixing is what returns the cells to 0 between frames.
    void Reset(int kind)
    {
        // Stands in for mixing: the cells go back to 0 first, then Clear starts the frame in the
        // wanted kind. Weights left over from kind 2 would otherwise be read as record indices in
        // kind 1.
        frame.ClearScene();
        frame.Clear(kind);
    }

    PolygonTilePtr tile;
    ImageOneFrame frame{64, 48, nullptr};
};

TEST_F(PolygonFillTest, AllocationGivesAClearTile)
{
    ASSERT_TRUE(tile);
    EXPECT_TRUE(TileIsClear(tile));
}

TEST_F(PolygonFillTest, PixelAlignedSquaresDepositAreaNormalisedWeights)
{
    Square(tile, frame, 2, 10, 10, 1);
    // Area 1, fully covered: 65,280 / 1.
    EXPECT_EQ(NonZeroCells(frame), (std::map<int, std::uint32_t>{{10 + 10 * 64, 65280u}}));
    EXPECT_EQ(Listed(frame), std::vector<int>{10 + 10 * 64});
    EXPECT_TRUE(TileIsClear(tile));

    Reset(2);
    Square(tile, frame, 2, 20, 30, 4);
    // Area 16 spreads the same total over 16 pixels: 65,280 / 16 = 4,080 in each.
    std::map<int, std::uint32_t> expected;
    for (int y = 30; y < 34; ++y)
        for (int x = 20; x < 24; ++x)
            expected[x + y * 64] = 4080u;
    EXPECT_EQ(NonZeroCells(frame), expected);
    EXPECT_EQ(Listed(frame).size(), 16u);

    // Colour records in any other kind: weight and weight × channel.
    Reset(1);
    Square(tile, frame, 1, 5, 6, 1);
    // Records start at index 1, because a cell of 0 means that the pixel is untouched; one pixel
    // therefore gives a length of 2.
    ASSERT_EQ(frame.GetLength(), 2);
    EXPECT_EQ(frame.GetScene()[5 + 6 * 64], 1u);
    ImageOneFrame::EntryRecord const& r = frame.GetRecords()[1];
    EXPECT_EQ(r.weight, 65280u);
    EXPECT_EQ(r.red, 65280u * 10);
    EXPECT_EQ(r.green, 65280u * 20);
    EXPECT_EQ(r.blue, 65280u * 30);
}

TEST_F(PolygonFillTest, SmallQuadUsesRootOfAreaAndOverlapsSum)
{
    // A quarter-pixel square (area 1/4, normaliser 1/2) inside one pixel, twice.
    Square(tile, frame, 2, 7.25f, 8.25f, 0.5f);
    const std::uint32_t once = frame.GetScene()[7 + 8 * 64];
    EXPECT_GT(once, 0u);
    Square(tile, frame, 2, 7.25f, 8.25f, 0.5f);
    // Equal quads add equal integers, so the sum is exact, and the second deposit must not list
    // the pixel again.
    EXPECT_EQ(frame.GetScene()[7 + 8 * 64], 2 * once);
    EXPECT_EQ(Listed(frame), std::vector<int>{7 + 8 * 64});
}

TEST_F(PolygonFillTest, LastRowAndColumnGetNothingWithoutTiling)
{
    // Pixels at x = 63, y = 47 or a coordinate of -1 are dropped, while (62, 46) below is the
    // farthest corner that still receives weight.
    Square(tile, frame, 2, 63, 5, 1);
    Square(tile, frame, 2, 5, 47, 1);
    Square(tile, frame, 2, -1, 5, 1);
    Square(tile, frame, 2, 5, -1, 1);
    EXPECT_TRUE(NonZeroCells(frame).empty());
    // Slot 0 alone: the dropped pixels were not listed either.
    EXPECT_EQ(frame.GetLength(), 1);
    Square(tile, frame, 2, 62, 46, 1);
    EXPECT_EQ(NonZeroCells(frame).size(), 1u);
}

TEST_F(PolygonFillTest, TilingFoldsIntoTheDrawingArea)
{
    frame.SetTiling(true);
    // The last column is accepted, and a 2 × 1 rectangle across the right edge wraps.
    RasterizeQuad(tile, &frame, 2, kRgb, {63, 5}, {65, 5}, {65, 6}, {63, 6});
    // Area 2 halves the weight to 32,640, and x = 64 folds back to column 0.
    EXPECT_EQ(NonZeroCells(frame),
              (std::map<int, std::uint32_t>{{63 + 5 * 64, 32640u}, {0 + 5 * 64, 32640u}}));

    // A smaller drawing area: (5, 5) is 5 left and above of (10, 10)..(49, 49), so it
    // lands 5 before the far edges.
    Reset(2);
    // The box is 40 wide and 30 high, so (5, 5) moves to (5 + 40, 5 + 30) = (45, 35) and (55, 45)
    // to (55 - 40, 45 - 30) = (15, 15).
    frame.SetBoundingBox({10, 10, 49, 39});
    Square(tile, frame, 2, 5, 5, 1);
    Square(tile, frame, 2, 55, 45, 1);
    EXPECT_EQ(NonZeroCells(frame),
              (std::map<int, std::uint32_t>{{45 + 35 * 64, 65280u}, {15 + 15 * 64, 65280u}}));

    // Without a drawing area nothing can be folded: nothing is drawn.
    Reset(2);
    frame.SetBoundingBox(BoundingBox<int>());
    Square(tile, frame, 2, 5, 5, 1);
    EXPECT_TRUE(NonZeroCells(frame).empty());
}

TEST_F(PolygonFillTest, FaultyQuadsAddNothingOrSaturate)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    // Non-finite corners, first or later.
    RasterizeQuad(tile, &frame, 2, kRgb, {nan, 5}, {20, 5}, {20, 20}, {5, 20});
    RasterizeQuad(tile, &frame, 2, kRgb, {5, 5}, {20, 5}, {20, nan}, {5, 20});
    RasterizeQuad(tile, &frame, 2, kRgb, {5, 5}, {inf, 5}, {20, 20}, {5, 20});
    // Zero area, and a symmetric bow-tie (covers pixels, signed area 0).
    RasterizeQuad(tile, &frame, 2, kRgb, {5, 5}, {20, 5}, {30, 5}, {10, 5});
    // The two triangles wind in opposite directions and their areas cancel, which would leave a
    // division by 0 if the weight were computed.
    RasterizeQuad(tile, &frame, 2, kRgb, {10, 10}, {20, 20}, {20, 10}, {10, 20});
    EXPECT_TRUE(NonZeroCells(frame).empty());
    EXPECT_TRUE(TileIsClear(tile));

    // Far finite corners are clipped to the tile before the fixed-point conversion.
    for (float far : {1e9f, -1e9f, 3e38f}) {
        RasterizeQuad(tile, &frame, 2, kRgb, {10, 10}, {far, 10}, {far, 30}, {10, 30});
        RasterizeQuad(tile, &frame, 2, kRgb, {10, 10}, {30, 10}, {30, far}, {far, far});
        RasterizeQuad(tile, &frame, 2, kRgb, {far, far}, {30, 10}, {30, 30}, {10, 30});
        EXPECT_TRUE(TileIsClear(tile));
    }
    // Overlapping quads must still list a pixel once: the list has no duplicates and is as long as
    // the set of cells that hold weight.
    auto const listed = Listed(frame);
    EXPECT_EQ(std::set<int>(listed.begin(), listed.end()).size(), listed.size());
    EXPECT_EQ(listed.size(), NonZeroCells(frame).size());

    // A nearly symmetric bow-tie: tiny signed area, full coverage, huge weights. Repeated
    // deposits saturate the cells instead of wrapping.
    Reset(2);
    // Moving one corner by 0.001 leaves a signed area of about 0.005. Its root is about 0.071, so
    // a fully covered pixel gets roughly 923,000 per quad.
    const P bow[4] = {{10, 10}, {20, 20}, {20, 10}, {10, 20.001f}};
    float const area = std::fabs(PolygonArea({bow[0], bow[1], bow[2], bow[3]}));
    ASSERT_GT(area, 0.0f);
    ASSERT_LT(area, 1.0f);
    double const full = std::min(std::floor(255.0 * 256.0 / std::sqrt(area)), 2147483520.0);
    // Truncating the quotient and adding 1 already passes the 32-bit maximum; the second extra
    // quad is margin.
    int const repeats = static_cast<int>(4294967295.0 / full) + 2;
    for (int i = 0; i < repeats; ++i)
        RasterizeQuad(tile, &frame, 2, kRgb, bow[0], bow[1], bow[2], bow[3]);
    std::uint32_t top = 0;
    for (auto const& [p, w] : NonZeroCells(frame))
        top = std::max(top, w);
    EXPECT_EQ(top, 0xffffffffu);

    Reset(1);
    for (int i = 0; i < repeats; ++i)
        RasterizeQuad(tile, &frame, 1, kRgb, bow[0], bow[1], bow[2], bow[3]);
    std::uint32_t topWeight = 0, topBlue = 0;
    for (int e = 1; e < frame.GetLength(); ++e) {
        topWeight = std::max(topWeight, frame.GetRecords()[e].weight);
        topBlue = std::max(topBlue, frame.GetRecords()[e].blue);
    }
    // Blue adds 30 times the weight, so it reaches the ceiling long before the weight does; of the
    // weight it is only asked that it grew past one deposit.
    EXPECT_EQ(topBlue, 0xffffffffu);
    EXPECT_GT(topWeight, static_cast<std::uint32_t>(full));
}

TEST_F(PolygonFillTest, QuadFartherThanHalfATileIsCutAtTheTileEdge)
{
    // 400 pixels wide from x = 0: only the part within 300 pixels (x < 300) lands in the
    // tile; on a 64-wide frame that is all of columns 0..62 of the rows it covers.
    ImageOneFrame wide(700, 8, nullptr);
    // At 700 columns the frame has room for the whole quad, so the stop at column 299 comes from
    // the tile.
    wide.Clear(2);
    RasterizeQuad(tile, &wide, 2, kRgb, {0, 2}, {400, 2}, {400, 3}, {0, 3});
    std::set<int> columns;
    for (auto const& [p, w] : NonZeroCells(wide)) {
        EXPECT_EQ(p / 700, 2);
        // The divisor is the area of the uncut quad, 400 and not 300: 65,280 / 400 = 163.2,
        // truncated to 163.
        EXPECT_EQ(w, static_cast<std::uint32_t>(255 * 256 / 400.0f));
        columns.insert(p % 700);
    }
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(*columns.begin(), 0);
    EXPECT_EQ(*columns.rbegin(), 299);
    EXPECT_EQ(columns.size(), 300u);
    wide.ClearScene();
}

// Many workers drawing overlapping quads into one kind-2 frame give the cells of one
// worker, and list every touched pixel exactly once.
TEST_F(PolygonFillTest, ParallelWorkersMatchOneWorker)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(2.0f, 40.0f), size(0.3f, 6.0f);
    std::vector<std::array<P, 4>> quads;
    for (int i = 0; i < 3000; ++i) {
        // With these ranges the corners stay within about 1.4..46 by 1.8..42, clear of the frame's
        // edges, so dropped pixels play no part.
        float const x = pos(rng), y = pos(rng) * 0.9f, s = size(rng), t = size(rng);
        quads.push_back(
            {P{x, y}, P{x + s, y + 0.3f * t}, P{x + s - 0.2f * t, y + t}, P{x - 0.1f * s, y + t}});
    }
    for (auto const& q : quads)
        RasterizeQuad(tile, &frame, 2, kRgb, q[0], q[1], q[2], q[3]);
    auto const serial = NonZeroCells(frame);
    ASSERT_GT(serial.size(), 500u);

    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        Reset(2);
#pragma omp parallel num_threads(threads)
        {
            // The tile is written during a call, so each worker needs its own; the frame is what
            // they share.
            PolygonTilePtr own;
            AllocatePolygonsBuffer(own);
#pragma omp for schedule(guided, 1)
            for (int i = 0; i < static_cast<int>(quads.size()); ++i)
                RasterizeQuad(own, &frame, 2, kRgb, quads[i][0], quads[i][1], quads[i][2], quads[i][3]);
        }
        // Integer sums do not depend on the order of the deposits, so the cells can be compared
        // exactly; a lost update would leave one too small.
        EXPECT_EQ(NonZeroCells(frame), serial);
        auto const listed = Listed(frame);
        EXPECT_EQ(listed.size(), serial.size());
        EXPECT_EQ(std::set<int>(listed.begin(), listed.end()).size(), listed.size());
    }
    frame.ClearScene();
}

} // namespace
