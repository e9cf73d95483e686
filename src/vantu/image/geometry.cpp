/*
 * Measures polygons and lines in float and boxes points in a rotated frame. The free functions
 * keep no state, while RotatedBoundingBox fixes its centre and rotation when constructed, grows
 * its box with each included point and hands out the result on request.
 */
#include "vantu/image/geometry.h"

#include <cmath>

float PolygonArea(std::vector<Coord2d<float>> const& polygon)
{
    const std::size_t n = polygon.size();
    if (n == 0)
        return 0.0f;
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        // The first point pairs with the last, which closes the polygon. The square (0,0), (1,0),
        // (1,1), (0,1) sums to -2 and returns -1.
        Coord2d<float> const& prev = polygon[i == 0 ? n - 1 : i - 1];
        Coord2d<float> const& cur = polygon[i];
        sum += (prev.x + cur.x) * (prev.y - cur.y);
    }
    return sum * 0.5f;
}

float DistancePointToLine(float ax, float ay, float bx, float by, float px, float py)
{
    float const dx = bx - ax;
    float const dy = by - ay;
    float const len2 = dx * dx + dy * dy;
    float qx = ax;
    float qy = ay;
    // A degenerate line (a = b) is the point a itself.
    if (len2 != 0.0f) {
        // t is not limited to 0..1, so the foot of the perpendicular may lie beyond a or b.
        float const t = ((px - ax) * dx + (py - ay) * dy) / len2;
        qx = ax + t * dx;
        qy = ay + t * dy;
    }
    float const ex = px - qx;
    float const ey = py - qy;
    return std::sqrt(ex * ex + ey * ey);
}

float DistancePointToLine(Coord2d<float> const& a, Coord2d<float> const& b, Coord2d<float> const& p)
{
    return DistancePointToLine(a.x, a.y, b.x, b.y, p.x, p.y);
}

bool AreOnSameSideOfLine(Coord2d<float> const& p, Coord2d<float> const& q, Coord2d<float> const& l1,
                         Coord2d<float> const& l2)
{
    // The sign tells the side and 0 means on the line, so coinciding l1 and l2 make the test true.
    auto const side = [&](Coord2d<float> const& P) {
        return P.x * (l1.y - l2.y) + P.y * (l2.x - l1.x) + (l2.y * l1.x - l1.y * l2.x);
    };
    return side(p) * side(q) >= 0.0f;
}

RotatedBoundingBox::RotatedBoundingBox(Coord2d<int> centre, float angle)
    : mCentreX(static_cast<float>(centre.x))
    , mCentreY(static_cast<float>(centre.y))
    , mCos(std::cos(static_cast<double>(angle)))
    , mSin(std::sin(static_cast<double>(angle)))
{}

void RotatedBoundingBox::Include(float x, float y)
{
    double const dx = x - mCentreX;
    double const dy = y - mCentreY;
    mBox.Include(static_cast<float>(dx * mCos - dy * mSin), static_cast<float>(dx * mSin + dy * mCos));
}

BoundingBox<float> RotatedBoundingBox::Get(bool centred) const
{
    // Centring moves only this copy, so further points can still be included afterwards.
    BoundingBox<float> box = mBox;
    if (centred)
        box.CentreOnOrigin();
    return box;
}
