/*
 * Keeps a stroke as editable points in canvas coordinates, fits a smooth sampled curve through
 * them, and decides how a drag of one point spreads to its neighbours. DetectSnapPoints flags the
 * anchors from angles and distances, ComputeFalloffList then walks from a grabbed point to the
 * nearest anchors, and MovePointWithFalloff applies the pointer's movement to that list. Segment
 * lengths are measured in screen pixels, so they go stale when the zoom or the points change, and
 * the methods that start from them measure again first. Methods that shift or scale the points
 * finish by rebuilding the curve.
 */
#include "vantu/layers/editor_path.h"

#include "vantu/image/geometry.h"
#include "vantu/view/viewport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Angle ABC in degrees; NaN when a neighbour coincides with B.
float angle_at(EditorPoint const& a, EditorPoint const& b, EditorPoint const& c)
{
    float const ux = a.x - b.x;
    float const uy = a.y - b.y;
    float const vx = c.x - b.x;
    float const vy = c.y - b.y;
    float const dot = ux * vx + uy * vy;
    float const lu = ux * ux + uy * uy;
    float const lv = vx * vx + vy * vy;
    // A zero-length side makes this 0 / 0, which acos passes on as NaN; ComputeCornerAngles tests
    // for that, ComputePointAngles stores it as it is.
    double const cosine = dot / (std::sqrt(static_cast<double>(lu)) * std::sqrt(static_cast<double>(lv)));
    return static_cast<float>(std::acos(cosine) * 180.0 / kPi);
}

// Snap rules, in screen pixels.
constexpr float kCornerAngle = 130.0f;
// Distance along the stroke, not straight across, after which a stretch without an anchor gets
// one.
constexpr float kSnapDistance = 150.0f;
constexpr float kShortSegment = 1.0f;
// Tied to the 0.1 step of t in UpdateCurve: ten samples run from t = 0 to 0.9, and the next
// segment supplies t = 1. Change both together.
constexpr int kSamplesPerSegment = 10;

} // namespace

// Weights delta by half a cosine wave: t = 0 gives all of it, t = 0.5 half, t = 1 nothing. A delta
// of (10, 0) at t = 0.5 becomes (5, 0). The slope is flat at both ends, so the dragged stretch
// joins its anchors without a kink.
Coord2d<float> CosineFalloff(Coord2d<float> delta, float t)
{
    float const phase = static_cast<float>(kPi) * t;
    float const weight = static_cast<float>(0.5 + 0.5 * std::cos(static_cast<double>(phase)));
    return {delta.x * weight, delta.y * weight};
}

// The string and the mouse are created here and exist from then on, which is why the other methods
// dereference them without a null check.
EditorPath::EditorPath(Viewport* viewport)
    : mpViewport(viewport)
    , mpFirstFrameString(std::make_unique<StringVec>())
    , mpFirstFrameMouse(std::make_unique<Mouse>())
{}

// The string and mouse are cloned, so the copies can be edited apart; the viewport pointer is
// shared.
EditorPath::EditorPath(EditorPath const& other)
    : BoundingBoxEditableObject(other)
    , mpViewport(other.mpViewport)
    , mPoints(other.mPoints)
    , mCurve(other.mCurve)
    , mSegmentLengths(other.mSegmentLengths)
    , mpFirstFrameString(std::make_unique<StringVec>(*other.mpFirstFrameString))
    , mpFirstFrameMouse(std::make_unique<Mouse>(*other.mpFirstFrameMouse))
    , mStringSeed(other.mStringSeed)
    , mViewportScale(other.mViewportScale)
    , mPaintParams(other.mPaintParams)
{}

// Unlike the copy constructor, this keeps the destination's own viewport pointer and copies into
// its existing string and mouse objects, so pointers to those stay valid.
EditorPath& EditorPath::operator=(EditorPath const& other)
{
    if (this == &other)
        return *this;
    mPoints = other.mPoints;
    mCurve = other.mCurve;
    mSegmentLengths = other.mSegmentLengths;
    copy_string_vec(*mpFirstFrameString, *other.mpFirstFrameString);
    *mpFirstFrameMouse = *other.mpFirstFrameMouse;
    mStringSeed = other.mStringSeed;
    mViewportScale = other.mViewportScale;
    mPaintParams = other.mPaintParams;
    return *this;
}

EditorPath::~EditorPath() = default;

Coord2d<float> EditorPath::ToScreen(EditorPoint const& p) const
{
    // Without a viewport the canvas coordinates count as pixels, so the snap distances are then
    // measured at scale 1.
    if (!mpViewport)
        return {p.x, p.y};
    return {(p.x + mpViewport->mOffset.x) * mpViewport->mScale,
            (p.y + mpViewport->mOffset.y) * mpViewport->mScale};
}

// Catmull-Rom spline: each segment is shaped by its two ends and the points beyond them. It passes
// through the points, and sample 10 × i is point i, so 3 points give 21 samples. Fewer than two
// points leave the curve empty.
void EditorPath::UpdateCurve()
{
    mCurve.clear();
    int const n = static_cast<int>(mPoints.size());
    if (n < 2)
        return;
    mCurve.reserve(static_cast<std::size_t>(kSamplesPerSegment) * (n - 1) + 1);
    // Clamping repeats the first and last point, which stand in for the missing outer neighbours
    // of the end segments.
    auto at = [&](int i) -> EditorPoint const& { return mPoints[std::clamp(i, 0, n - 1)]; };
    auto spline = [](float p0, float p1, float p2, float p3, float t, float t2, float t3) {
        return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                       (3.0f * p1 - p0 - 3.0f * p2 + p3) * t3);
    };
    for (int i = 0; i + 1 < n; ++i) {
        EditorPoint const& p0 = at(i - 1);
        EditorPoint const& p1 = at(i);
        EditorPoint const& p2 = at(i + 1);
        EditorPoint const& p3 = at(i + 2);
        for (int j = 0; j < kSamplesPerSegment; ++j) {
            float const t = static_cast<float>(j * 0.1);
            float const t2 = t * t;
            float const t3 = t2 * t;
            mCurve.push_back(
                {spline(p0.x, p1.x, p2.x, p3.x, t, t2, t3), spline(p0.y, p1.y, p2.y, p3.y, t, t2, t3)});
        }
    }
    // The loop stops at t = 0.9 of the last segment, so the end point is added by hand.
    mCurve.push_back({mPoints.back().x, mPoints.back().y});
}

void EditorPath::ComputePointAngles()
{
    int const n = static_cast<int>(mPoints.size());
    if (n < 3)
        return;
    mPoints.front().angle = 180.0f;
    mPoints.back().angle = 180.0f;
    for (int i = 1; i + 1 < n; ++i)
        mPoints[i].angle = angle_at(mPoints[i - 1], mPoints[i], mPoints[i + 1]);
}

void EditorPath::ComputeCornerAngles()
{
    int const n = static_cast<int>(mPoints.size());
    if (n < 3)
        return;
    mPoints.front().angle = 180.0f;
    mPoints.back().angle = 180.0f;
    // Only points with two neighbours on each side and room beyond get a corner angle.
    for (int i = 4; i <= n - 5; ++i) {
        // The sharper of two readings wins, one step and two steps out, so a corner rounded over
        // several points still shows: 150 degrees narrow and 120 wide give 120, below the corner
        // limit. An undefined angle counts as straight.
        float const narrow = angle_at(mPoints[i - 1], mPoints[i], mPoints[i + 1]);
        float const wide = angle_at(mPoints[i - 2], mPoints[i], mPoints[i + 2]);
        float corner = std::isnan(narrow) ? 180.0f : std::min(narrow, 180.0f);
        if (!std::isnan(wide))
            corner = std::min(wide, corner);
        mPoints[i].corner_angle = corner;
    }
}

// Entry i is the length from point i to point i + 1, so there is one entry fewer than points. A
// canvas distance of 50 at scale 2 gives 100.
void EditorPath::ComputeSegmentLengths()
{
    int const n = static_cast<int>(mPoints.size());
    mSegmentLengths.assign(n > 1 ? n - 1 : 0, 0.0f);
    for (int i = 0; i + 1 < n; ++i) {
        Coord2d<float> const a = ToScreen(mPoints[i]);
        Coord2d<float> const b = ToScreen(mPoints[i + 1]);
        float const dx = b.x - a.x;
        float const dy = b.y - a.y;
        mSegmentLengths[i] = std::sqrt(dx * dx + dy * dy);
    }
}

// Rebuilds the inner flags from nothing, so flags toggled by hand are lost. The passes depend on
// their order: corners come first because they restart the distance count of the next pass. With
// fewer than three points it returns early and leaves flags and curve as they were.
void EditorPath::DetectSnapPoints()
{
    int const n = static_cast<int>(mPoints.size());
    if (n < 3)
        return;
    ComputePointAngles();
    ComputeCornerAngles();
    ComputeSegmentLengths();

    for (int i = 1; i + 1 < n; ++i)
        mPoints[i].is_snap = false;

    if (n >= 8) {
        // Same range as in ComputeCornerAngles, so no corner angle is read that was not just
        // computed. Nine points are the fewest that give a candidate, index 4.
        for (int i = 4; i <= n - 5; ++i) {
            if (std::fabs(mPoints[i].corner_angle) < kCornerAngle)
                mPoints[i].is_snap = true;
        }
    }

    float run = 0.0f;
    for (int i = 1; i + 1 < n; ++i) {
        if (mPoints[i].is_snap) {
            run = 0.0f;
            continue;
        }
        // With segments of 60 pixels and no corners the run reads 60, 120, 180, so point 3 becomes
        // an anchor and counting restarts at 0; the excess of 30 is not carried over.
        run += mSegmentLengths[i - 1];
        if (run >= kSnapDistance) {
            mPoints[i].is_snap = true;
            run = 0.0f;
        }
    }

    // Slow drawing leaves points piled up; both ends of such a segment anchor the drag.
    for (int k = 0; k + 2 < n; ++k) {
        if (mSegmentLengths[k] <= kShortSegment) {
            mPoints[k].is_snap = true;
            mPoints[k + 1].is_snap = true;
        }
    }

    mPoints.front().is_snap = true;
    mPoints.back().is_snap = true;
    UpdateCurve();
}

// Converts the copy with the scale and offset given, not with the path's viewport.
// CopyFirstFrameString is the variant that stores the source unconverted.
void EditorPath::SetFirstFrameString(StringVec const& src, float scale, Coord2d<float> offset)
{
    copy_string_vec(*mpFirstFrameString, src);
    mpFirstFrameString->FromScreen(scale, offset);
}

void EditorPath::CopyFirstFrameString(StringVec const& src)
{
    copy_string_vec(*mpFirstFrameString, src);
}

void EditorPath::SetFirstFrameMouse(Mouse const& src, float scale, Coord2d<float> offset)
{
    Mouse& m = *mpFirstFrameMouse;
    m = src;
    // Just these four positions are converted; the other fields keep the source's values.
    for (Coord2d<float>* p : {&m.pos, &m.pos_prev, &m.pos_press, &m.pos_release})
        *p = Viewport::CanvasFromScreen(*p, scale, offset);
}

// Lists the points from the previous anchor to the next in rising index order, each with its
// distance along the stroke from the grabbed point. With anchors 2 and 6, index 4 and segments of
// 10, the result is (2, 20), (3, 10), (4, 0), (5, 10), (6, 20). An index out of range gives an
// empty list.
void EditorPath::ComputeFalloffList(int index, std::vector<EditorPathDistPoint>& out)
{
    ComputeSegmentLengths();
    out.clear();
    int const n = static_cast<int>(mPoints.size());
    if (index < 0 || index >= n)
        return;

    int left = -1;
    if (index == 0) {
        left = 0;
    } else {
        for (int j = index - 1; j >= 0; --j) {
            if (mPoints[j].is_snap) {
                left = j;
                break;
            }
        }
    }
    int right = -1;
    if (index == n - 1) {
        right = index;
    } else {
        for (int j = index + 1; j < n; ++j) {
            if (mPoints[j].is_snap) {
                right = j;
                break;
            }
        }
    }

    // With no anchor to the left the list reaches back to point 0; with none to the right, right
    // stays -1 and the grabbed point ends the list.
    int const first = std::max(left, 0);
    float distance = 0.0f;
    std::vector<EditorPathDistPoint> before;
    for (int j = index - 1; j >= first; --j) {
        distance += mSegmentLengths[j];
        before.push_back({j, distance});
    }
    out.assign(before.rbegin(), before.rend());
    out.push_back({index, 0.0f});
    distance = 0.0f;
    for (int j = index + 1; j <= right; ++j) {
        distance += mSegmentLengths[j - 1];
        out.push_back({j, distance});
    }
}

// Distances come from the list and are not measured again, so one list can serve several moves of
// a drag. The first-frame string and mouse are not touched here.
void EditorPath::MovePointWithFalloff(std::vector<EditorPathDistPoint> const& list, int index,
                                      Coord2d<float> delta)
{
    if (list.empty())
        return;
    int const n = static_cast<int>(mPoints.size());
    float const firstDistance = list.front().distance;
    float const lastDistance = list.back().distance;
    for (std::size_t k = 0; k < list.size(); ++k) {
        EditorPathDistPoint const& entry = list[k];
        // The list holds plain indices, which may outlive the points they were built from.
        if (entry.index < 0 || entry.index >= n)
            continue;
        Coord2d<float> step;
        if (entry.index == index) {
            // The grabbed point follows the pointer even when it ends the list (the first
            // or last point of the path, or no snap point after it).
            step = delta;
        } else if (k == 0 || k + 1 == list.size()) {
            continue; // the anchors stay
        } else {
            // Each side fades over its own length: with 20 to the left anchor, a point at 10 has t
            // = 0.5 and takes half the step. A side of zero length has its points on the grabbed
            // one, so they take the full step.
            float const divisor = entry.index > index ? lastDistance : firstDistance;
            float const t = divisor == 0.0f ? 0.0f : entry.distance / divisor;
            step = CosineFalloff(delta, t);
        }
        mPoints[entry.index].x += step.x;
        mPoints[entry.index].y += step.y;
    }
    UpdateCurve();
}

void EditorPath::FindPointsNear(int radius, bool snapOnly, Coord2d<float> screenPos, float zoom,
                                Coord2d<float> viewOffset, std::vector<int>& out) const
{
    out.clear();
    // Squares are compared to spare the root, and strictly: with radius 25 a point exactly 25
    // pixels away is left out.
    float const limit = static_cast<float>(radius * radius);
    for (int i = 0; i < static_cast<int>(mPoints.size()); ++i) {
        EditorPoint const& p = mPoints[i];
        if (snapOnly && !p.is_snap)
            continue;
        float const dx = (p.x + viewOffset.x) * zoom - screenPos.x;
        float const dy = (p.y + viewOffset.y) * zoom - screenPos.y;
        if (dx * dx + dy * dy < limit)
            out.push_back(i);
    }
}

void EditorPath::Resize(int oldWidth, int oldHeight, int newWidth, int newHeight, bool scale, int oldMargin,
                        int newMargin)
{
    if (!scale) {
        // Keeps the stroke in place relative to the centre: going from 800 to 1000 wide shifts it
        // by 100.
        Move({newWidth * 0.5f - oldWidth * 0.5f, newHeight * 0.5f - oldHeight * 0.5f});
    } else {
        // An old area without inside (margins covering the layer) has nothing to map from:
        // that axis keeps its scale rather than filling the stroke with infinities.
        int const oldInnerWidth = oldWidth - 2 * oldMargin;
        int const oldInnerHeight = oldHeight - 2 * oldMargin;
        float const sx =
            oldInnerWidth > 0 ? static_cast<float>(newWidth) / static_cast<float>(oldInnerWidth) : 1.0f;
        float const sy =
            oldInnerHeight > 0 ? static_cast<float>(newHeight) / static_cast<float>(oldInnerHeight) : 1.0f;
        // ScaleAxis divides by its factor, hence the reciprocals. Scaling is about the origin, so
        // the Move below must follow to put the margin right: old width 120 with margins of 10 and
        // new width 200 give sx = 2, and with a new margin of 10 the shift is -10, taking x = 10
        // to 10 and x = 110 to 210.
        ScaleAxis(0, 1.0f / sx, 0.0f, {0.0f, 0.0f});
        ScaleAxis(1, 1.0f / sy, 0.0f, {0.0f, 0.0f});
        mViewportScale *= 0.5f * (1.0f / sx + 1.0f / sy);
        Move({static_cast<float>(static_cast<int>(newMargin - oldMargin * sx)),
              static_cast<float>(static_cast<int>(newMargin - oldMargin * sy))});
    }
    UpdateCurve();
}

// Exchanges pointers and buffers without copying elements. The viewport and paint parameters stay
// with their objects, while pointers to the first-frame string or mouse now belong to the other
// path.
void EditorPath::SwapGeometry(EditorPath& other) noexcept
{
    mPoints.swap(other.mPoints);
    mCurve.swap(other.mCurve);
    mSegmentLengths.swap(other.mSegmentLengths);
    mpFirstFrameString.swap(other.mpFirstFrameString);
    mpFirstFrameMouse.swap(other.mpFirstFrameMouse);
    std::swap(mStringSeed, other.mStringSeed);
    std::swap(mViewportScale, other.mViewportScale);
}

// Measures the points, not the curve, which can bulge slightly outside the box.
BoundingBox<float> EditorPath::GetBoundingBox()
{
    BoundingBox<float> box;
    for (EditorPoint const& p : mPoints)
        box.Include(p.x, p.y);
    return box;
}

BoundingBox<float> EditorPath::GetRotatedBoundingBox(Coord2d<int> centre, bool centred, float angle)
{
    RotatedBoundingBox box(centre, angle);
    for (EditorPoint const& p : mPoints)
        box.Include(p.x, p.y);
    return box.Get(centred);
}

void EditorPath::Move(Coord2d<float> delta)
{
    for (EditorPoint& p : mPoints) {
        p.x += delta.x;
        p.y += delta.y;
    }
    for (Coord2d<float>& q : mCurve) {
        q.x += delta.x;
        q.y += delta.y;
    }
    // The first frame's positions shift with the stroke, so its start stays where the stroke
    // begins.
    Mouse& m = *mpFirstFrameMouse;
    for (Coord2d<float>* p : {&m.pos, &m.pos_prev, &m.pos_press, &m.pos_release}) {
        p->x += delta.x;
        p->y += delta.y;
    }
    mpFirstFrameString->Move(delta);
    UpdateCurve();
}

// Divides by scale, so 2 halves the distances from centre, and it must not be zero. The angle is
// in radians and turns x towards y: (10, 0) from the centre with scale 2 and a quarter turn lands
// on (0, 5).
void EditorPath::ScaleRotate(float scale, float angle, Coord2d<float> centre)
{
    double const c = std::cos(static_cast<double>(angle));
    double const s = std::sin(static_cast<double>(angle));
    for (EditorPoint& p : mPoints) {
        float const u = (p.x - centre.x) / scale;
        float const v = (p.y - centre.y) / scale;
        p.x = static_cast<float>(u * c - v * s + centre.x);
        p.y = static_cast<float>(u * s + v * c + centre.y);
    }
    mpFirstFrameString->ScaleRotate(scale, angle, centre);
    UpdateCurve();
}

// Stretches along axes tilted by angle (radians): 0 is the first, 1 the second, -1 both. As in
// ScaleRotate the factor divides, so axis 0 with 0.5 at angle 0 about the origin takes (10, 4) to
// (20, 4).
void EditorPath::ScaleAxis(int axis, float factor, float angle, Coord2d<float> centre)
{
    double const c = std::cos(static_cast<double>(angle));
    double const s = std::sin(static_cast<double>(angle));
    bool const first = axis == 0 || axis == -1;
    bool const second = axis == 1 || axis == -1;
    for (EditorPoint& p : mPoints) {
        float const dx = p.x - centre.x;
        float const dy = p.y - centre.y;
        // Turns the offset into the tilted frame, where each axis can be divided alone; the
        // assignments below turn it back.
        double u = dx * c + dy * s;
        double v = -dx * s + dy * c;
        if (first)
            u /= factor;
        if (second)
            v /= factor;
        p.x = static_cast<float>(u * c - v * s + centre.x);
        p.y = static_cast<float>(u * s + v * c + centre.y);
    }
    mpFirstFrameString->ScaleAxis(axis, factor, angle, centre);
    UpdateCurve();
}
