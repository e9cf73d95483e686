/*
 * Checks the plane geometry helpers: signed polygon area, distance from a point to a line, the
 * side-of-line test and the bounding box of turned points. Most cases are small figures whose
 * answers can be worked out by hand, together with degenerate input such as empty lists and
 * coincident points. The rotated box is built in steps: construct it with a centre and an angle,
 * include the points one by one, then read the box.
 */
#include "vantu/image/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using P = Coord2d<float>;

TEST(GeometryTest, PolygonAreaIsSignedByOrientation)
{
    // The sign is the reverse of the usual shoelace formula, where this order of corners gives +1.
    // Reversing the order flips the sign.
    EXPECT_FLOAT_EQ(PolygonArea({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), -1.0f);
    EXPECT_FLOAT_EQ(PolygonArea({{0, 1}, {1, 1}, {1, 0}, {0, 0}}), 1.0f);
    // Half of 4 * 2 for the legs of the right triangle. It lies away from the origin, so a missing
    // closing edge would show.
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
        // The overload taking six floats must agree exactly with the one taking points, hence no
        // tolerance here.
        EXPECT_EQ(DistancePointToLine(r.a, r.b, r.p),
                  DistancePointToLine(r.a.x, r.a.y, r.b.x, r.b.y, r.p.x, r.p.y));
    }
}

TEST(GeometryTest, AreOnSameSideOfLine)
{
    // The line is y = x, so (0, 5) and (2, 9) lie above it and (5, 0) and (9, 2) below it.
    const P l1{0, 0}, l2{10, 10};
    EXPECT_TRUE(AreOnSameSideOfLine({0, 5}, {2, 9}, l1, l2));
    EXPECT_TRUE(AreOnSameSideOfLine({5, 0}, {9, 2}, l1, l2));
    EXPECT_FALSE(AreOnSameSideOfLine({0, 5}, {5, 0}, l1, l2));
    // A point on the line counts as either side.
    EXPECT_TRUE(AreOnSameSideOfLine({3, 3}, {0, 5}, l1, l2));
    EXPECT_TRUE(AreOnSameSideOfLine({3, 3}, {5, 0}, l1, l2));
    // Both points lie on the line but beyond its two defining points, which do not bound it.
    EXPECT_TRUE(AreOnSameSideOfLine({20, 20}, {-4, -4}, l1, l2));
}

// The box of points turned about a whole-pixel centre, in the turned frame. The exact rows
// hold the bytes the placing boxes have always had: turned in double, rounded to float once
// (a float turn gives 84.153595 for the last y1).
TEST(GeometryTest, RotatedBoundingBox)
{
    // With centred set, the expected box keeps its size but is moved to be symmetric about zero:
    // -8..2 by -13..10 becomes -5..5 by -11.5..11.5. An empty box stays the default one.
    struct Row
    {
        char const* what;
        std::vector<P> points;
        Coord2d<int> centre;
        float angle;
        bool centred;
        BoundingBox<float> expected;
        bool exact;
    };
    // Pi rounded to float is not an exact quarter or half turn, so the cosine or sine is slightly
    // off zero and those rows compare with a tolerance. A quarter turn maps an offset (x, y) to
    // (-y, x): (20, 4) becomes (-4, 20).
    float const quarter = static_cast<float>(M_PI / 2);
    std::vector<P> const four = {{13, -7}, {101.5f, 33.25f}, {-45, 260}, {3, 7}};
    Row const rows[] = {
        {"no points", {}, {3, 4}, 0.7f, false, BoundingBox<float>(), true},
        {"no points, centred", {}, {3, 4}, 0.7f, true, BoundingBox<float>(), true},
        {"unturned: moved to the centre", {{12, 7}, {2, 30}}, {10, 20}, 0.0f, false, {-8, -13, 2, 10}, true},
        {"unturned, centred", {{12, 7}, {2, 30}}, {10, 20}, 0.0f, true, {-5, -11.5f, 5, 11.5f}, true},
        {"one point is a one-point box", {{5, 6}}, {0, 0}, 0.0f, false, {5, 6, 5, 6}, true},
        {"a quarter turn", {{10, 5}, {30, 5}, {30, 9}}, {10, 5}, quarter, false, {-4, 0, 0, 20}, false},
        {"a quarter turn, centred",
         {{10, 5}, {30, 5}, {30, 9}},
         {10, 5},
         quarter,
         true,
         {-2, -10, 2, 10},
         false},
        {"a half turn",
         {{12, 7}, {2, 30}},
         {10, 20},
         static_cast<float>(M_PI),
         false,
         {-2, -10, 8, 13},
         false},
        {"one radian",
         four,
         {10, 20},
         1.0f,
         false,
         {-231.669662f, -12.9142265f, 38.2881699f, 84.1536026f},
         true},
        {"one radian, centred",
         four,
         {10, 20},
         1.0f,
         true,
         {-134.978912f, -48.5339165f, 134.978912f, 48.5339127f},
         true},
    };
    for (Row const& r : rows) {
        SCOPED_TRACE(r.what);
        RotatedBoundingBox box(r.centre, r.angle);
        for (P const& p : r.points)
            box.Include(p.x, p.y);
        BoundingBox<float> const got = box.Get(r.centred);
        if (r.exact) {
            EXPECT_EQ(got.x0, r.expected.x0);
            EXPECT_EQ(got.y0, r.expected.y0);
            EXPECT_EQ(got.x1, r.expected.x1);
            EXPECT_EQ(got.y1, r.expected.y1);
        } else {
            EXPECT_NEAR(got.x0, r.expected.x0, 1e-5f);
            EXPECT_NEAR(got.y0, r.expected.y0, 1e-5f);
            EXPECT_NEAR(got.x1, r.expected.x1, 1e-5f);
            EXPECT_NEAR(got.y1, r.expected.y1, 1e-5f);
        }
    }
}

} // namespace
