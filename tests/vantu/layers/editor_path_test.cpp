// Editable stroke path: curve sampling, snap detection, soft drags, transforms and resize.
#include "vantu/layers/editor_path.h"

#include "vantu/view/canvas.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// A viewport over a canvas, at a chosen zoom and offset.
struct PathView
{
    // The default is zoom 1 without offset, where canvas and screen coordinates coincide and
    // expected distances can be read straight from the points.
    explicit PathView(float zoom = 1.0f, Coord2d<float> offset = {0.0f, 0.0f})
        : canvas(800, 600)
        , renderer(200, 200)
        , viewport(&canvas, &renderer)
    {
        // Scale and inverse are separate fields and have to be set together. Zoom 2 needs an
        // inverse of 0.5, otherwise conversions in the two directions disagree.
        viewport.mScale = zoom;
        viewport.mInverseScale = 1.0f / zoom;
        viewport.mOffset = offset;
    }
    // Canvas and renderer come before the viewport because its constructor receives their
    // addresses.
    Canvas canvas;
    RendererSoftware renderer;
    Viewport viewport;
};

// Fields not set here keep the defaults of EditorPoint, among them is_snap and the angles that
// some tests expect to start at 0.
EditorPoint point(float x, float y)
{
    EditorPoint p;
    p.x = x;
    p.y = y;
    p.type = 1;
    p.mbut = 1;
    return p;
}

std::vector<EditorPoint> points_from(std::vector<Coord2d<float>> const& xy)
{
    std::vector<EditorPoint> out;
    for (auto const& c : xy)
        out.push_back(point(c.x, c.y));
    return out;
}

// n points along x, spacing apart.
std::vector<Coord2d<float>> line(int n, float spacing, float y = 100.0f)
{
    // The first point lies at x = 10, so line(61, 10) runs from 10 to 610 and is 600 canvas units
    // long.
    std::vector<Coord2d<float>> out;
    for (int i = 0; i < n; ++i)
        out.push_back({10.0f + i * spacing, y});
    return out;
}

// Indices of the flagged points as a set, so a whole detection result can be compared with a
// literal and a failure prints both.
std::set<int> snaps(EditorPath const& path)
{
    std::set<int> out;
    for (int i = 0; i < static_cast<int>(path.mPoints.size()); ++i) {
        if (path.mPoints[i].is_snap)
            out.insert(i);
    }
    return out;
}

TEST(EditorPathCurve, SampleCountsAndExactEnds)
{
    PathView view;
    struct Case
    {
        int n;
        std::size_t samples;
    };
    // From two points on, each segment gives 10 samples and the last point adds one: 10 (n - 1) +
    // 1, so 5 points give 41. Fewer than two points have no segment and no samples.
    for (Case c : {Case{0, 0}, Case{1, 0}, Case{2, 11}, Case{5, 41}, Case{12, 111}}) {
        SCOPED_TRACE(c.n);
        EditorPath path(&view.viewport);
        for (int i = 0; i < c.n; ++i)
            path.mPoints.push_back(point(3.25f + 7.0f * i, 11.5f - 3.0f * i * i));
        path.UpdateCurve();
        // Must hold before the loop below, which reads up to index 10 (n - 1), the last sample.
        ASSERT_EQ(c.samples, path.mCurve.size());
        // Every tenth sample is a control point, exactly; the last one is the last point.
        for (int i = 0; i < c.n && c.n >= 2; ++i) {
            // Compared without tolerance: a curve that met its control points only approximately
            // would fail here.
            EXPECT_EQ(path.mPoints[i].x, path.mCurve[10 * i].x);
            EXPECT_EQ(path.mPoints[i].y, path.mCurve[10 * i].y);
        }
    }
}

TEST(EditorPathCurve, CatmullRomWithClampedEnds)
{
    PathView view;
    EditorPath path(&view.viewport);
    path.mPoints = points_from({{0, 0}, {10, 0}, {20, 0}, {30, 0}});
    path.UpdateCurve();
    // Three segments of 10 samples plus the end. Sample 15 is therefore the middle of the second
    // segment, 5 of the first and 25 of the third.
    ASSERT_EQ(31u, path.mCurve.size());
    // Inner segment of evenly spaced points: straight interpolation.
    EXPECT_NEAR(15.0f, path.mCurve[15].x, 1e-4);
    // First segment repeats the first point as its predecessor:
    // 0.5 (10 t + 20 t^2 - 10 t^3) at t = 0.5.
    EXPECT_NEAR(4.375f, path.mCurve[5].x, 1e-4);
    // The last segment repeats the last point as its successor, so it mirrors the first one: 30 -
    // 4.375 = 25.625.
    EXPECT_NEAR(30.0f - 4.375f, path.mCurve[25].x, 1e-4);
    for (auto const& s : path.mCurve)
        EXPECT_EQ(0.0f, s.y);
}

TEST(EditorPathSnap, FewerThanThreePointsChangeNothing)
{
    PathView view;
    // Spacing 0.5 is below the 1-pixel limit of the short-segment rule, so these points would
    // become snap points if the rules ran at all.
    for (int n : {1, 2}) {
        EditorPath path(&view.viewport);
        path.mPoints = points_from(line(n, 0.5f));
        path.DetectSnapPoints();
        EXPECT_TRUE(snaps(path).empty());
        // The early exit comes before the curve and the segment lengths are built, so callers with
        // one or two points get neither from DetectSnapPoints().
        EXPECT_TRUE(path.mCurve.empty()) << "no curve rebuilt for " << n;
        EXPECT_TRUE(path.mSegmentLengths.empty());
    }
}

struct SnapCase
{
    std::string name;
    // In canvas units. The distance rules work on screen pixels, so the same points can give
    // different snap points at another zoom.
    std::vector<Coord2d<float>> points;
    float zoom;
    std::set<int> expected;
};

// The corner has index `along` and the total is along + down + 1 points: l_shape(5, 5) has 11
// points with the corner at 5.
std::vector<Coord2d<float>> l_shape(int along, int down)
{
    std::vector<Coord2d<float>> out;
    for (int i = 0; i <= along; ++i)
        out.push_back({10.0f + 10.0f * i, 10.0f});
    // Starts at 1 because the corner is already the last point of the horizontal run. A repeated
    // point would make a zero-length segment.
    for (int j = 1; j <= down; ++j)
        out.push_back({10.0f + 10.0f * along, 10.0f + 10.0f * j});
    return out;
}

// All points share one y, so a segment's length is simply the difference of two neighbouring x
// values.
std::vector<Coord2d<float>> with_xs(std::vector<float> const& xs)
{
    std::vector<Coord2d<float>> out;
    for (float x : xs)
        out.push_back({x, 50.0f});
    return out;
}

TEST(EditorPathSnap, RulesTable)
{
    // Lengths are summed in screen pixels and reaching 150 is enough. At zoom 2 a segment is 20
    // pixels: seven make 140, eight make 160, so the first snap is point 8 and the sum starts
    // again there. In "corner resets the count" the corner at 10 restarts the sum, so the next
    // snap is 10 + 15 = 25 and not 15.
    const std::vector<SnapCase> cases = {
        // 600 screen pixels in 10-pixel steps: a snap point every 150 pixels plus both ends.
        {"straight 600 px", line(61, 10.0f), 1.0f, {0, 15, 30, 45, 60}},
        // The same stroke zoomed in twice: segments of 20 screen pixels.
        {"straight, doubled zoom", line(61, 10.0f), 2.0f, {0, 8, 16, 24, 32, 40, 48, 56, 60}},
        // Zoomed out by half: 5-pixel segments, 30 of them to 150.
        {"straight, half zoom", line(61, 10.0f), 0.5f, {0, 30, 60}},
        // A right angle at point 5 of 11.
        {"corner, 11 points", l_shape(5, 5), 1.0f, {0, 5, 10}},
        // The same corner with 7 points: too short for the corner rule.
        {"corner, 7 points", l_shape(3, 3), 1.0f, {0, 6}},
        // A 135 degree bend is not a corner.
        {"obtuse bend",
         {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}, {60, 10}, {70, 20}, {80, 30}, {90, 40}},
         1.0f,
         {0, 9}},
        // The 150-pixel count restarts after a corner.
        {"corner resets the count", l_shape(10, 20), 1.0f, {0, 10, 25, 30}},
        // A 1-pixel segment anchors both its ends.
        {"short segment", with_xs({0, 10, 20, 30, 31, 41, 51, 61, 71}), 1.0f, {0, 3, 4, 8}},
        // ... but not when it is the last segment.
        {"short last segment", with_xs({0, 10, 20, 30, 40, 41}), 1.0f, {0, 5}},
        // Doubled zoom: the 1-pixel segment is 2 screen pixels.
        {"short segment, doubled zoom", with_xs({0, 10, 20, 30, 31, 41, 51, 61, 71}), 2.0f, {0, 8}},
        // Slow drawing: every segment at most 1 pixel.
        {"slow stroke", line(8, 0.75f), 1.0f, {0, 1, 2, 3, 4, 5, 6, 7}},
        // Coincident points (NaN point angles) are short segments, never corners.
        {"NaN angles", with_xs({0, 10, 20, 30, 40, 50, 50, 60, 70, 80, 90}), 1.0f, {0, 5, 6, 10}},
        // Coincident last pair: NaN angle at the second-last point, no rule applies.
        {"NaN angle at the end", with_xs({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 90}), 1.0f, {0, 10}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The offset is not zero on purpose of the table: lengths and angles depend on differences
        // between points, so panning must not alter a result.
        PathView view(c.zoom, {5.0f, -3.0f});
        EditorPath path(&view.viewport);
        path.mPoints = points_from(c.points);
        // Stale flags are recomputed.
        for (auto& p : path.mPoints)
            p.is_snap = true;
        path.DetectSnapPoints();
        EXPECT_EQ(c.expected, snaps(path));
        // The same count as 10 (n - 1) + 1, which gives 601 samples for 61 points. It shows that
        // detection also rebuilds the curve.
        EXPECT_EQ(c.points.size() * 10 - 9, path.mCurve.size());
        EXPECT_EQ(c.points.size() - 1, path.mSegmentLengths.size());
    }
}

TEST(EditorPathSnap, AnglesWithCoincidentPoints)
{
    PathView view;
    EditorPath path(&view.viewport);
    // Point 5 sits on point 4 at the corner of an L.
    path.mPoints = points_from({{0, 0},
                                {10, 0},
                                {20, 0},
                                {30, 0},
                                {40, 0},
                                {40, 0},
                                {40, 10},
                                {40, 20},
                                {40, 30},
                                {40, 40},
                                {40, 50}});
    // Point angles come first: the corner angles look at neighbouring point angles to decide when
    // the wide angle has to be used.
    path.ComputePointAngles();
    path.ComputeCornerAngles();
    // The ends have a neighbour on one side only and are given 180 degrees, the value of a
    // straight run, so they do not look like corners.
    EXPECT_EQ(180.0f, path.mPoints.front().angle);
    EXPECT_EQ(180.0f, path.mPoints.back().angle);
    // Points 4 and 5 share a segment of length zero, which has no direction. NaN is unequal to
    // itself, so an equality check could not be used.
    EXPECT_TRUE(std::isnan(path.mPoints[4].angle));
    EXPECT_TRUE(std::isnan(path.mPoints[5].angle));
    EXPECT_NEAR(180.0f, path.mPoints[2].angle, 1e-3);
    // The corner angle of a point with a NaN neighbour angle comes from the wide angle.
    EXPECT_NEAR(90.0f, path.mPoints[5].corner_angle, 1e-3);
    EXPECT_NEAR(90.0f, path.mPoints[4].corner_angle, 1e-3);
    // Outside 4 .. n-5 the corner angle is left as it was.
    EXPECT_EQ(0.0f, path.mPoints[3].corner_angle);
    // With 11 points the range 4 .. n-5 is 4 to 6, so points 3 and 7 are the nearest ones outside
    // it on either side.
    EXPECT_EQ(0.0f, path.mPoints[7].corner_angle);
}

// 11 points on a line, 10 pixels apart, snap points 0, 5 and 10.
struct FalloffPath
{
    FalloffPath()
        : path(&view.viewport)
    {
        // Point i lies at x = 10 + 10 i on y = 0, so at zoom 1 the distance between two points is
        // ten times their index difference.
        path.mPoints = points_from(line(11, 10.0f, 0.0f));
        for (int i : {0, 5, 10})
            path.mPoints[i].is_snap = true;
        path.UpdateCurve();
    }
    // Flattens the entries to index and distance pairs, which can be compared with a literal list.
    std::vector<std::pair<int, float>> List(int index)
    {
        std::vector<EditorPathDistPoint> list;
        path.ComputeFalloffList(index, list);
        std::vector<std::pair<int, float>> out;
        for (auto const& e : list)
            out.push_back({e.index, e.distance});
        return out;
    }
    // The view is declared before the path because the path receives the address of its viewport.
    PathView view;
    EditorPath path;
};

TEST(EditorPathFalloff, ListRunsFromAnchorToAnchor)
{
    FalloffPath f;
    using L = std::vector<std::pair<int, float>>;
    // Point 2 lies between the anchors 0 and 5. Distances grow away from it on both sides,
    // reaching 20 at the left anchor and 30 at the right.
    EXPECT_EQ((L{{0, 20}, {1, 10}, {2, 0}, {3, 10}, {4, 20}, {5, 30}}), f.List(2));
    // An end point has neighbours on one side only, so its list covers a single stretch up to the
    // next anchor.
    EXPECT_EQ((L{{0, 0}, {1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}}), f.List(0));
    EXPECT_EQ((L{{5, 50}, {6, 40}, {7, 30}, {8, 20}, {9, 10}, {10, 0}}), f.List(10));
    // A snap point grabbed: its neighbours' anchors.
    EXPECT_EQ((L{{0, 50},
                 {1, 40},
                 {2, 30},
                 {3, 20},
                 {4, 10},
                 {5, 0},
                 {6, 10},
                 {7, 20},
                 {8, 30},
                 {9, 40},
                 {10, 50}}),
              f.List(5));
    // Indices just outside 0 .. 10 are accepted and give an empty list.
    EXPECT_TRUE(f.List(-1).empty());
    EXPECT_TRUE(f.List(11).empty());

    // Without a snap point before, the list starts at point 0; without one after, it
    // ends with the grabbed point.
    f.path.mPoints[0].is_snap = false;
    f.path.mPoints[10].is_snap = false;
    // Going back from 7 the anchor 5 is found. Going forward no snap point is left, so points 8 to
    // 10 are not listed.
    EXPECT_EQ((L{{5, 20}, {6, 10}, {7, 0}}), f.List(7));
    // Point 0 is no longer an anchor, yet the list still reaches it, while the snap point 5 closes
    // the list on the other side.
    EXPECT_EQ((L{{0, 30}, {1, 20}, {2, 10}, {3, 0}, {4, 10}, {5, 20}}), f.List(3));

    // Distances are screen pixels.
    f.view.viewport.mScale = 2.0f;
    EXPECT_EQ((L{{5, 40}, {6, 20}, {7, 0}}), f.List(7));
}

TEST(EditorPathFalloff, AnchorsStayGrabbedPointMovesFully)
{
    FalloffPath f;
    std::vector<EditorPathDistPoint> list;
    f.path.ComputeFalloffList(2, list);
    // A full copy, because the move changes mPoints in place and the expected positions are
    // computed from the old ones.
    const std::vector<EditorPoint> before = f.path.mPoints;
    f.path.MovePointWithFalloff(list, 2, {4.0f, 10.0f});

    // Expected weights: 1 at the grabbed point, cosine falloff by distance / end distance.
    const std::vector<float> weight = {0.0f, 0.5f, 1.0f, 0.75f, 0.25f, 0.0f, 0, 0, 0, 0, 0};
    // Each side is scaled by its own end distance with 0.5 (1 + cos(pi r)). Point 1 has r = 10/20
    // and weight 0.5, point 3 has r = 10/30 and weight 0.75, point 4 has r = 20/30 and weight
    // 0.25.
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(before[i].x + 4.0f * weight[i], f.path.mPoints[i].x, 1e-5);
        EXPECT_NEAR(before[i].y + 10.0f * weight[i], f.path.mPoints[i].y, 1e-5);
    }
    // Stricter than the loop above: the anchors must not drift at all, not even by rounding, or
    // repeated drags would slowly shift them.
    EXPECT_EQ(before[0].y, f.path.mPoints[0].y);
    EXPECT_EQ(before[5].y, f.path.mPoints[5].y);
    EXPECT_EQ(before[2].y + 10.0f, f.path.mPoints[2].y);
    // The curve follows the points.
    EXPECT_EQ(f.path.mPoints[2].y, f.path.mCurve[20].y);
}

TEST(EditorPathFalloff, EndPointsAndOpenEndsMoveTheGrabbedPoint)
{
    struct Case
    {
        char const* name;
        int index;
        bool lastIsSnap;
        std::vector<int> fixed; // points that must not move
    };
    // With the first point grabbed the list ends at anchor 5, which has weight 0, so 5 to 10 stay.
    // With point 7 and no snap after it, the list is 5, 6, 7, so only 6 and 7 move.
    for (Case c :
         {Case{"first point", 0, true, {5, 6, 7, 8, 9, 10}}, Case{"last point", 10, true, {0, 1, 2, 3, 4, 5}},
          Case{"no snap after", 7, false, {0, 1, 2, 3, 4, 5, 8, 9, 10}}}) {
        SCOPED_TRACE(c.name);
        FalloffPath f;
        // Set before the list is computed, since ComputeFalloffList() reads the flags to find
        // where the stretch ends.
        f.path.mPoints[10].is_snap = c.lastIsSnap;
        std::vector<EditorPathDistPoint> list;
        f.path.ComputeFalloffList(c.index, list);
        const std::vector<EditorPoint> before = f.path.mPoints;
        f.path.MovePointWithFalloff(list, c.index, {0.0f, -6.0f});
        // The grabbed point takes the full offset even where it is the end of its own list and
        // there is no distance beyond it.
        EXPECT_EQ(before[c.index].y - 6.0f, f.path.mPoints[c.index].y);
        for (int i : c.fixed)
            EXPECT_EQ(before[i].y, f.path.mPoints[i].y) << "point " << i;
    }
}

TEST(EditorPathFalloff, CosineWeights)
{
    Coord2d<float> const d{8.0f, -4.0f};
    // Ratio 0 keeps the whole offset, 0.5 halves it and 1 removes it. Both components are scaled
    // by the same weight, so the direction does not change.
    EXPECT_EQ(8.0f, CosineFalloff(d, 0.0f).x);
    EXPECT_EQ(-4.0f, CosineFalloff(d, 0.0f).y);
    EXPECT_FLOAT_EQ(4.0f, CosineFalloff(d, 0.5f).x);
    EXPECT_FLOAT_EQ(-2.0f, CosineFalloff(d, 0.5f).y);
    // A tolerance is used because the cosine of a rounded pi need not cancel to an exact zero.
    EXPECT_NEAR(0.0f, CosineFalloff(d, 1.0f).x, 1e-6);
}

TEST(EditorPathFind, PointsNearInScreenSpace)
{
    PathView view;
    EditorPath path(&view.viewport);
    path.mPoints = points_from(line(5, 10.0f, 0.0f)); // x = 10, 20, 30, 40, 50
    path.mPoints[2].is_snap = true;
    // The leftover 99 shows that the search empties the output list first and does not append to
    // earlier results.
    std::vector<int> out{99};
    // Zoom 2, offset (1, 2): point 1 (20, 0) is at screen (42, 4).
    path.FindPointsNear(5, false, {42.0f, 8.0f}, 2.0f, {1.0f, 2.0f}, out);
    // The offset is added before the zoom: (20 + 1) * 2 = 42 and (0 + 2) * 2 = 4. The mouse is 4
    // pixels below that, inside the radius of 5.
    EXPECT_EQ(std::vector<int>({1}), out);
    // Strictly closer than the radius.
    path.FindPointsNear(4, false, {42.0f, 8.0f}, 2.0f, {1.0f, 2.0f}, out);
    EXPECT_TRUE(out.empty());
    // Screen x of the points: 22, 42, 62, 82, 102.
    path.FindPointsNear(40, false, {62.0f, 4.0f}, 2.0f, {1.0f, 2.0f}, out);
    // Points 0 and 4 are exactly 40 pixels away and are left out by the strict comparison. Radius
    // 41 takes them in.
    EXPECT_EQ(std::vector<int>({1, 2, 3}), out);
    path.FindPointsNear(41, false, {62.0f, 4.0f}, 2.0f, {1.0f, 2.0f}, out);
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), out);
    path.FindPointsNear(41, true, {62.0f, 4.0f}, 2.0f, {1.0f, 2.0f}, out);
    // The flag limits the same search to snap points, and point 2 is the one flagged above.
    EXPECT_EQ(std::vector<int>({2}), out);
}

TEST(EditorPathBox, EmptyAndRotatedBoxes)
{
    PathView view;
    EditorPath path(&view.viewport);
    BoundingBox<float> const empty = path.GetBoundingBox();
    // The empty box is inverted, with minimum above maximum, so the first point would replace all
    // four bounds and IsEmpty() can recognise it.
    EXPECT_EQ(FLT_MAX, empty.x0);
    EXPECT_EQ(FLT_MAX, empty.y0);
    EXPECT_EQ(-FLT_MAX, empty.x1);
    EXPECT_EQ(-FLT_MAX, empty.y1);
    EXPECT_TRUE(path.GetRotatedBoundingBox({0, 0}, true, 0.3f).IsEmpty());

    path.mPoints = points_from({{10, 20}, {30, 20}, {30, 60}});
    EXPECT_EQ((BoundingBox<float>{10, 20, 30, 60}), path.GetBoundingBox());
    // A quarter turn about (10, 20): (dx, dy) -> (-dy, dx).
    BoundingBox<float> const r = path.GetRotatedBoundingBox({10, 20}, false, static_cast<float>(M_PI / 2));
    // The box is relative to the pivot. The offsets (0, 0), (20, 0), (20, 40) turn into (0, 0),
    // (0, 20), (-40, 20).
    EXPECT_NEAR(-40.0f, r.x0, 1e-4);
    EXPECT_NEAR(0.0f, r.x1, 1e-4);
    EXPECT_NEAR(0.0f, r.y0, 1e-4);
    EXPECT_NEAR(20.0f, r.y1, 1e-4);
    // With the flag set the turn is about the centre of the box, (20, 40), and not the point
    // passed in. The 20 x 40 box becomes 40 x 20 around zero.
    BoundingBox<float> const c = path.GetRotatedBoundingBox({10, 20}, true, static_cast<float>(M_PI / 2));
    EXPECT_NEAR(-20.0f, c.x0, 1e-4);
    EXPECT_NEAR(20.0f, c.x1, 1e-4);
    EXPECT_NEAR(-10.0f, c.y0, 1e-4);
    EXPECT_NEAR(10.0f, c.y1, 1e-4);
}

// A path with points, curve, first-frame string and mouse set to recognisable values.
void fill_first_frame(EditorPath& path)
{
    path.mPoints = points_from({{100, 100}, {140, 120}, {180, 90}});
    // Needed because the points were assigned directly, which leaves the curve as it was. Three
    // points give 21 samples.
    path.UpdateCurve();
    for (int i = 0; i < StringVec::NUM_PARTICLES; ++i) {
        // Each particle gets its own position, so an update that skips or mixes up particles shows
        // in the comparison.
        path.mpFirstFrameString->x[i] = 100.0f + i;
        path.mpFirstFrameString->y[i] = 200.0f - i;
        path.mpFirstFrameString->vx[i] = 1.0f;
        path.mpFirstFrameString->vy[i] = -1.0f;
    }
    Mouse& m = *path.mpFirstFrameMouse;
    // The four mouse positions differ from each other, so mixing up two of them would be noticed.
    m.pos = {100, 100};
    m.pos_prev = {99, 98};
    m.pos_press = {90, 91};
    m.pos_release = {80, 81};
}

// Every position the path carries, flattened.
std::vector<float> all_positions(EditorPath const& path)
{
    // Values are appended as x, y pairs throughout, so even indices are x and odd ones y.
    // expect_moved_by() depends on this.
    std::vector<float> v;
    for (auto const& p : path.mPoints) {
        v.push_back(p.x);
        v.push_back(p.y);
    }
    for (auto const& c : path.mCurve) {
        v.push_back(c.x);
        v.push_back(c.y);
    }
    for (int i = 0; i < StringVec::NUM_PARTICLES; ++i) {
        v.push_back(path.mpFirstFrameString->x[i]);
        v.push_back(path.mpFirstFrameString->y[i]);
    }
    Mouse const& m = *path.mpFirstFrameMouse;
    for (auto const& c : {m.pos, m.pos_prev, m.pos_press, m.pos_release}) {
        v.push_back(c.x);
        v.push_back(c.y);
    }
    return v;
}

void expect_moved_by(std::vector<float> const& before, std::vector<float> const& after, float dx, float dy)
{
    // Stops on a size mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_FLOAT_EQ(before[i] + (i % 2 == 0 ? dx : dy), after[i]) << "value " << i;
}

TEST(EditorPathTransform, MoveCarriesCurveFirstFrameMouseAndString)
{
    PathView view;
    EditorPath path(&view.viewport);
    fill_first_frame(path);
    const std::vector<float> before = all_positions(path);
    path.Move({3.0f, -4.5f});
    expect_moved_by(before, all_positions(path), 3.0f, -4.5f);
}

TEST(EditorPathTransform, ScaleRotateLeavesTheFirstFrameMouse)
{
    PathView view;
    EditorPath path(&view.viewport);
    fill_first_frame(path);
    // Copied by value before the transform, so the comparison is with the old positions and not
    // with the object itself.
    const Mouse mouse = *path.mpFirstFrameMouse;
    // Divisor 0.5 about (100, 100), a quarter turn: (140, 120) -> (100 - 40, 100 + 80).
    path.ScaleRotate(0.5f, static_cast<float>(M_PI / 2), {100.0f, 100.0f});
    // The factor divides: the offset (40, 20) over 0.5 is (80, 40), and the quarter turn makes it
    // (-40, 80).
    EXPECT_NEAR(60.0f, path.mPoints[1].x, 1e-3);
    EXPECT_NEAR(180.0f, path.mPoints[1].y, 1e-3);
    // Point 0 is the pivot. Its offset is zero, so neither scale nor turn may move it, and the
    // comparison is exact.
    EXPECT_EQ(100.0f, path.mPoints[0].x);
    EXPECT_EQ(mouse.pos.x, path.mpFirstFrameMouse->pos.x);
    EXPECT_EQ(mouse.pos_release.y, path.mpFirstFrameMouse->pos_release.y);
    // The string turned with it (particle 40 at (140, 160): offset (40, 60) -> (-120, 80)).
    EXPECT_NEAR(-20.0f, path.mpFirstFrameString->x[40], 1e-3);
    EXPECT_NEAR(180.0f, path.mpFirstFrameString->y[40], 1e-3);
    // Sample 10 belongs to point 1, so equality shows that the curve was brought up to date after
    // the transform.
    EXPECT_EQ(path.mPoints[1].x, path.mCurve[10].x);
}

TEST(EditorPathTransform, ScaleAxisInATurnedFrame)
{
    PathView view;
    EditorPath path(&view.viewport);
    path.mPoints = points_from({{0, 0}, {10, 10}, {20, 0}});
    struct Case
    {
        int axis;
        Coord2d<float> expected; // of point (10, 10) about (0, 0)
    };
    // Axis 0 in a frame turned by 45 degrees is the diagonal through (10, 10).
    for (Case c : {Case{0, {5, 5}}, Case{1, {10, 10}}, Case{-1, {5, 5}}, Case{2, {10, 10}}}) {
        // A new copy for each case, since ScaleAxis() changes the points in place and the halvings
        // would add up.
        EditorPath p(path);
        p.ScaleAxis(c.axis, 2.0f, static_cast<float>(M_PI / 4), {0.0f, 0.0f});
        // (10, 10) lies entirely on the turned first axis, so axis 0 halves it and axis 1 leaves
        // it alone. The cases -1 and 2 give the results of 0 and 1.
        EXPECT_NEAR(c.expected.x, p.mPoints[1].x, 1e-4) << "axis " << c.axis;
        EXPECT_NEAR(c.expected.y, p.mPoints[1].y, 1e-4) << "axis " << c.axis;
    }
    // Axis 1 in the turned frame halves the other diagonal: (20, 0) -> (15, 5).
    EditorPath p(path);
    p.ScaleAxis(1, 2.0f, static_cast<float>(M_PI / 4), {0.0f, 0.0f});
    // (20, 0) is (10, 10) + (10, -10). Halving the second part gives (10, 10) + (5, -5) = (15,
    // 5)... in sum the part along the first axis is kept.
    EXPECT_NEAR(15.0f, p.mPoints[2].x, 1e-4);
    EXPECT_NEAR(5.0f, p.mPoints[2].y, 1e-4);
}

TEST(EditorPathTransform, EmptyPathMovesOnlyItsFirstFrameState)
{
    PathView view;
    EditorPath path(&view.viewport);
    fill_first_frame(path);
    // Points and curve are removed after filling, so the first-frame string and mouse still hold
    // values that can be seen to move.
    path.mPoints.clear();
    path.mCurve.clear();
    path.Move({1.0f, 2.0f});
    path.ScaleRotate(2.0f, 0.5f, {0.0f, 0.0f});
    path.ScaleAxis(0, 2.0f, 0.0f, {0.0f, 0.0f});
    EXPECT_TRUE(path.mPoints.empty());
    EXPECT_TRUE(path.mCurve.empty());
    // 100 + 1 from Move(). The two scaling calls leave the mouse where it is, even when there are
    // no points.
    EXPECT_EQ(101.0f, path.mpFirstFrameMouse->pos.x);
    // Move() alone would put particle 0 at 101. Another value shows that the scaling calls reached
    // the string as well.
    EXPECT_NE(101.0f, path.mpFirstFrameString->x[0]);
}

TEST(EditorPathResize, WithoutScaleKeepsThePlaceRelativeToTheCentre)
{
    PathView view;
    EditorPath path(&view.viewport);
    fill_first_frame(path);
    const std::vector<float> before = all_positions(path);
    path.Resize(800, 600, 900, 650, false, 70, 70);
    // Half of the size change: (900 - 800) / 2 = 50 and (650 - 600) / 2 = 25, applied to points,
    // curve, string and mouse alike.
    expect_moved_by(before, all_positions(path), 50.0f, 25.0f);
    EXPECT_EQ(1.0f, path.mViewportScale);
}

TEST(EditorPathResize, WithScaleMapsTheOldArtworkOntoTheNew)
{
    PathView view;
    EditorPath path(&view.viewport);
    // The artwork corners of a 940 x 740 layer with a 70-pixel margin.
    path.mPoints = points_from({{70, 70}, {470, 370}, {870, 670}});
    path.Resize(940, 740, 1600, 1200, true, 70, 0);
    // The old artwork is 940 - 2 * 70 = 800 wide and 600 high, and it maps onto 1600 x 1200. The
    // middle point becomes (470 - 70) * 2 = 800.
    EXPECT_NEAR(0.0f, path.mPoints[0].x, 1e-3);
    EXPECT_NEAR(0.0f, path.mPoints[0].y, 1e-3);
    EXPECT_NEAR(800.0f, path.mPoints[1].x, 1e-3);
    EXPECT_NEAR(600.0f, path.mPoints[1].y, 1e-3);
    EXPECT_NEAR(1600.0f, path.mPoints[2].x, 1e-3);
    EXPECT_NEAR(1200.0f, path.mPoints[2].y, 1e-3);
    // The stored value is a divisor, old width over new: 800 / 1600 = 0.5 although the stroke
    // doubles in size.
    EXPECT_FLOAT_EQ(0.5f, path.mViewportScale);
    EXPECT_EQ(21u, path.mCurve.size());
    EXPECT_NEAR(1600.0f, path.mCurve.back().x, 1e-3);

    // And back, growing the margin from 0 to 100.
    path.Resize(1600, 1200, 800, 600, true, 0, 100);
    // The new size is counted without the margin here: 800 x 600 of artwork starts at 100 and so
    // ends at 900 and 700.
    EXPECT_NEAR(100.0f, path.mPoints[0].x, 1e-3);
    EXPECT_NEAR(900.0f, path.mPoints[2].x, 1e-3);
    EXPECT_NEAR(700.0f, path.mPoints[2].y, 1e-3);
}

TEST(EditorPathResize, MarginsCoveringTheOldLayerKeepTheStrokeFinite)
{
    PathView view;
    EditorPath path(&view.viewport);
    path.mPoints = points_from({{10, 10}, {50, 60}});
    // Two margins of 50 use up the whole width of 100, so the old artwork has size 0. A plain
    // division by it would give infinities or NaN.
    path.Resize(100, 100, 400, 300, true, 50, 0);
    for (auto const& p : path.mPoints) {
        EXPECT_TRUE(std::isfinite(p.x));
        EXPECT_TRUE(std::isfinite(p.y));
    }
    EXPECT_TRUE(std::isfinite(path.mViewportScale));
}

TEST(EditorPathFirstFrame, ScreenToCanvasConversion)
{
    PathView view;
    EditorPath path(&view.viewport);
    StringVec s;
    s.x[3] = 40.0f;
    s.y[3] = 60.0f;
    s.vx[3] = 2.0f;
    s.count = 120;
    path.SetFirstFrameString(s, 2.0f, {5.0f, -5.0f});
    // Zoom is divided out before the offset is subtracted: 40 / 2 - 5 = 15 and 60 / 2 + 5 = 35.
    EXPECT_EQ(15.0f, path.mpFirstFrameString->x[3]);
    EXPECT_EQ(35.0f, path.mpFirstFrameString->y[3]);
    // A velocity is a difference of positions, so the zoom applies to it but the offset does not:
    // 2 / 2 = 1.
    EXPECT_EQ(1.0f, path.mpFirstFrameString->vx[3]);
    EXPECT_EQ(120, path.mpFirstFrameString->count);
    path.CopyFirstFrameString(s);
    // This call takes the string as it is, without conversion, so the screen value 40 arrives
    // unchanged.
    EXPECT_EQ(40.0f, path.mpFirstFrameString->x[3]);

    Mouse m;
    m.pos = {40, 60};
    m.pos_prev = {20, 20};
    m.pos_press = {10, 0};
    m.pos_release = {0, 10};
    m.moved = true;
    m.button_pressed = 1;
    path.SetFirstFrameMouse(m, 2.0f, {5.0f, -5.0f});
    Mouse const& f = *path.mpFirstFrameMouse;
    EXPECT_EQ(15.0f, f.pos.x);
    EXPECT_EQ(35.0f, f.pos.y);
    // The remaining positions follow the same rule: 20 / 2 - 5 = 5, 0 / 2 + 5 = 5 and 0 / 2 - 5 =
    // -5.
    EXPECT_EQ(5.0f, f.pos_prev.x);
    EXPECT_EQ(5.0f, f.pos_press.y);
    EXPECT_EQ(-5.0f, f.pos_release.x);
    EXPECT_TRUE(f.moved);
    EXPECT_EQ(1, f.button_pressed);
}

TEST(EditorPathCopy, DeepCopies)
{
    PathView view;
    EditorPath path(&view.viewport);
    fill_first_frame(path);
    path.mStringSeed = 77;
    path.mViewportScale = 1.5f;
    // Fills mSegmentLengths, so the comparison below is not between two empty vectors.
    path.DetectSnapPoints();

    EditorPath copy(path);
    EXPECT_EQ(all_positions(path), all_positions(copy));
    // The two first-frame objects are held by pointer. Different addresses show that the copy has
    // its own and can be moved alone.
    EXPECT_NE(path.mpFirstFrameString.get(), copy.mpFirstFrameString.get());
    EXPECT_NE(path.mpFirstFrameMouse.get(), copy.mpFirstFrameMouse.get());
    EXPECT_EQ(77u, copy.mStringSeed);
    EXPECT_EQ(1.5f, copy.mViewportScale);
    EXPECT_EQ(path.mSegmentLengths, copy.mSegmentLengths);
    copy.Move({1.0f, 1.0f});
    EXPECT_NE(all_positions(path), all_positions(copy));

    // Assignment copies into this path's own string object, which box editors point at.
    EditorPath target(&view.viewport);
    // The address is remembered before the assignment, because anything that points at this string
    // would dangle if the object were replaced.
    StringVec* ownString = target.mpFirstFrameString.get();
    target = path;
    EXPECT_EQ(ownString, target.mpFirstFrameString.get());
    EXPECT_EQ(all_positions(path), all_positions(target));
    target.mpFirstFrameString->x[0] = -1.0f;
    // The change to the target must not reach the source, where particle 0 still has the 100 from
    // fill_first_frame().
    EXPECT_EQ(100.0f, path.mpFirstFrameString->x[0]);
    EditorPath& self = target; // self-assignment through an alias
    target = self;
    // The marker -1 survives, so self-assignment neither cleared nor reset the string.
    EXPECT_EQ(-1.0f, target.mpFirstFrameString->x[0]);
}

} // namespace
