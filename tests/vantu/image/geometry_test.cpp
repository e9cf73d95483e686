#include "vantu/image/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using P = Coord2d<float>;

TEST(GeometryTest, PolygonAreaIsSignedByOrientation)
{
    EXPECT_FLOAT_EQ(PolygonArea({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), -1.0f);
    EXPECT_FLOAT_EQ(PolygonArea({{0, 1}, {1, 1}, {1, 0}, {0, 0}}), 1.0f);
    EXPECT_FLOAT_EQ(PolygonArea({{2, 3}, {6, 3}, {6, 5}}), -4.0f);
    EXPECT_EQ(PolygonArea({}), 0.0f);
    EXPECT_EQ(PolygonArea({{5, 7}}), 0.0f);
    EXPECT_EQ(PolygonArea({{5, 7}, {9, 1}}), 0.0f);
    // A symmetric bow-tie has coverage but no signed area.
    EXPECT_EQ(PolygonArea({{0, 0}, {2, 2}, {2, 0}, {0, 2}}), 0.0f);
}

TEST(GeometryTest, DistancePointToLine)
{
    struct Row
    {
        P a, b, p;
        float expected;
    };
    const Row rows[] = {
        {{0, 0}, {10, 0}, {3, 4}, 4.0f},
        {{0, 0}, {10, 0}, {-20, -2}, 2.0f}, // the line is infinite
        {{0, 0}, {3, 3}, {0, 2}, std::sqrt(2.0f)},
        {{1, 1}, {1, 1}, {4, 5}, 5.0f}, // a = b: distance to a
        {{1, 1}, {1, 1}, {1, 1}, 0.0f},
    };
    for (Row const& r : rows) {
        EXPECT_NEAR(DistancePointToLine(r.a, r.b, r.p), r.expected, 1e-5f);
        EXPECT_EQ(DistancePointToLine(r.a, r.b, r.p),
                  DistancePointToLine(r.a.x, r.a.y, r.b.x, r.b.y, r.p.x, r.p.y));
    }
}

TEST(GeometryTest, AreOnSameSideOfLine)
{
    const P l1{0, 0}, l2{10, 10};
    EXPECT_TRUE(AreOnSameSideOfLine({0, 5}, {2, 9}, l1, l2));
    EXPECT_TRUE(AreOnSameSideOfLine({5, 0}, {9, 2}, l1, l2));
    EXPECT_FALSE(AreOnSameSideOfLine({0, 5}, {5, 0}, l1, l2));
    // A point on the line counts as either side.
    EXPECT_TRUE(AreOnSameSideOfLine({3, 3}, {0, 5}, l1, l2));
    EXPECT_TRUE(AreOnSameSideOfLine({3, 3}, {5, 0}, l1, l2));
    EXPECT_TRUE(AreOnSameSideOfLine({20, 20}, {-4, -4}, l1, l2));
}

} // namespace
