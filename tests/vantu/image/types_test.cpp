#include "vantu/image/bounding_box.h"
#include "vantu/image/color.h"
#include "vantu/image/coord2d.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ostream>

namespace {

struct PremultiplyCase
{
    ColorAuc in;
    ColorAucP out;
};

} // namespace

static void PrintTo(BoundingBox<int> const& b, std::ostream* os)
{
    *os << "(" << b.x0 << ", " << b.y0 << ", " << b.x1 << ", " << b.y1 << ")";
}

TEST(ColorATest, PremultiplyingAssignmentExamples)
{
    const PremultiplyCase cases[] = {
        {{255, 128, 0, 128}, {128, 64, 0, 128}},      {{10, 20, 30, 0}, {0, 0, 0, 0}},
        {{200, 100, 50, 255}, {200, 100, 50, 255}},   {{200, 100, 50, 1}, {0, 0, 0, 1}},
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
    };
    for (auto const& c : cases) {
        ColorAucP p{9, 9, 9, 9};
        p = c.in;
        EXPECT_EQ(p, c.out) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b) << "," << int(c.in.a);
        EXPECT_EQ(Premultiplied(c.in), c.out);
    }
}

TEST(ColorATest, PremultipliedChannelNeverExceedsAlphaAndTruncates)
{
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            const ColorAuc s{static_cast<unsigned char>(c), static_cast<unsigned char>(255 - c), 0,
                             static_cast<unsigned char>(a)};
            ColorAucP p;
            p = s;
            ASSERT_LE(p.r, a);
            ASSERT_LE(p.g, a);
            ASSERT_EQ(p.b, 0);
            ASSERT_EQ(p.a, a);
            // Truncation of c × a / 255: never above it, less than one below it.
            double const exact = c * a / 255.0;
            ASSERT_LE(p.r, exact + 1e-4) << c << " " << a;
            ASSERT_GE(p.r, exact - 1.0 - 1e-4) << c << " " << a;
            if (a == 255) {
                ASSERT_EQ(p.r, c);
            }
        }
    }
}

TEST(ColorATest, EqualityComparesAllFourChannels)
{
    const ColorAucP base{1, 2, 3, 4};
    EXPECT_TRUE(base == (ColorAucP{1, 2, 3, 4}));
    EXPECT_FALSE(base == (ColorAucP{0, 2, 3, 4}));
    EXPECT_FALSE(base == (ColorAucP{1, 0, 3, 4}));
    EXPECT_FALSE(base == (ColorAucP{1, 2, 0, 4}));
    EXPECT_FALSE(base == (ColorAucP{1, 2, 3, 0}));
    EXPECT_TRUE(base != (ColorAucP{1, 2, 3, 0}));
}

TEST(ColorATest, LayoutIsFourBytesRedFirst)
{
    const ColorAucP c{1, 2, 3, 4};
    unsigned char const* bytes = reinterpret_cast<unsigned char const*>(&c);
    EXPECT_EQ(sizeof(c), 4u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
}

TEST(BoundingBoxTest, DefaultIsTheCanonicalEmptyBox)
{
    BoundingBox<int> const b;
    EXPECT_EQ(b, (BoundingBox<int>{INT_MAX, INT_MAX, INT_MIN, INT_MIN}));
    EXPECT_TRUE(b.IsEmpty());
    // Would overflow int if computed before the emptiness test (UBSan build).
    EXPECT_EQ(b.GetWidth(), 0);
    EXPECT_EQ(b.GetHeight(), 0);
    BoundingBox<int> c{1, 2, 3, 4};
    c.Reset();
    EXPECT_EQ(c, b);
    EXPECT_TRUE(BoundingBox<float>().IsEmpty());
}

TEST(BoundingBoxTest, WidthHeightAndEmptiness)
{
    struct Case
    {
        BoundingBox<int> box;
        bool empty;
        int width;
        int height;
    };
    const Case cases[] = {
        {{5, 0, 4, 0}, true, 0, 0},
        {{5, 0, 5, 0}, false, 1, 1},
        {{0, 3, 9, 2}, true, 0, 0},
        {{-3, -2, 3, 2}, false, 7, 5},
        {{INT_MIN, 0, INT_MAX, 0}, false, INT_MAX, 1}, // saturates instead of overflowing
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.box));
        EXPECT_EQ(c.box.IsEmpty(), c.empty);
        EXPECT_EQ(c.box.GetWidth(), c.width);
        EXPECT_EQ(c.box.GetHeight(), c.height);
    }
}

TEST(BoundingBoxTest, Union)
{
    BoundingBox<int> b;
    b.Union(BoundingBox<int>{3, 4, 5, 6});
    EXPECT_EQ(b, (BoundingBox<int>{3, 4, 5, 6}));
    b.Union(BoundingBox<int>{-1, 5, 4, 10});
    EXPECT_EQ(b, (BoundingBox<int>{-1, 4, 5, 10}));
    // An empty box adds nothing, whatever its corners.
    b.Union(BoundingBox<int>{-100, -100, -200, 100});
    EXPECT_EQ(b, (BoundingBox<int>{-1, 4, 5, 10}));
    b.Union(BoundingBox<int>());
    EXPECT_EQ(b, (BoundingBox<int>{-1, 4, 5, 10}));
}

TEST(BoundingBoxTest, IncludeGrowsToThePoint)
{
    struct Case
    {
        BoundingBox<int> box;
        int x, y;
        BoundingBox<int> expected;
    } const cases[] = {
        {BoundingBox<int>(), 3, -4, {3, -4, 3, -4}}, // an empty box becomes the point
        {{0, 0, 5, 5}, 2, 3, {0, 0, 5, 5}},          // a point inside changes nothing
        {{0, 0, 5, 5}, -1, 3, {-1, 0, 5, 5}},        {{0, 0, 5, 5}, 2, -7, {0, -7, 5, 5}},
        {{0, 0, 5, 5}, 9, 3, {0, 0, 9, 5}},          {{0, 0, 5, 5}, 2, 8, {0, 0, 5, 8}},
        {{0, 0, 5, 5}, -2, 9, {-2, 0, 5, 9}},
    };
    for (Case const& c : cases) {
        BoundingBox<int> box = c.box;
        box.Include(c.x, c.y);
        EXPECT_EQ(box, c.expected) << ::testing::PrintToString(c.box) << " + " << c.x << ", " << c.y;
    }
}

TEST(BoundingBoxTest, ClipToImage)
{
    struct Case
    {
        BoundingBox<int> in;
        BoundingBox<int> out;
        bool empty;
    };
    const Case cases[] = {
        {{-5, -5, 2, 2}, {0, 0, 2, 2}, false},
        {{12, 0, 20, 3}, {12, 0, 9, 3}, true},
        {{-20, -20, -1, -1}, {0, 0, -1, -1}, true},
        {{3, 3, 100, 100}, {3, 3, 9, 9}, false},
        {{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN}, true},
    };
    for (auto const& c : cases) {
        BoundingBox<int> b = c.in;
        b.Clip(10, 10);
        EXPECT_EQ(b, c.out) << ::testing::PrintToString(c.in);
        EXPECT_EQ(b.IsEmpty(), c.empty);
    }
}

TEST(Coord2dTest, AggregateOfTwoFields)
{
    Coord2d<float> const p{1.5f, -2.0f};
    Coord2d<int> const q{3, 4};
    EXPECT_EQ(p.x, 1.5f);
    EXPECT_EQ(p.y, -2.0f);
    EXPECT_EQ(q.x + q.y, 7);
    EXPECT_EQ(sizeof(Coord2d<float>), 2 * sizeof(float));
}
