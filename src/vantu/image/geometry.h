#pragma once

#include "vantu/image/bounding_box.h"
#include "vantu/image/coord2d.h"

#include <vector>

// Half the shoelace sum over the closed polygon; the sign follows the orientation
// (callers take the absolute value). 0 for an empty list.
float PolygonArea(std::vector<Coord2d<float>> const& polygon);

// Distance from p to the infinite line through a and b; the distance from p to a when
// a and b coincide.
float DistancePointToLine(Coord2d<float> const& a, Coord2d<float> const& b, Coord2d<float> const& p);
float DistancePointToLine(float ax, float ay, float bx, float by, float px, float py);

// True when p and q lie on the same side of the line through l1 and l2; a point on the
// line counts as either side.
bool AreOnSameSideOfLine(Coord2d<float> const& p, Coord2d<float> const& q, Coord2d<float> const& l1,
                         Coord2d<float> const& l2);

// The box of points seen in a frame turned by an angle (radians) about a whole-pixel centre,
// with the origin at the centre: what the box editor fits around a rotated object. Each point
// is taken relative to the centre in float and turned in double, rounded to float once, so
// that every object's box comes out the same for the same points.
class RotatedBoundingBox
{
public:
    RotatedBoundingBox(Coord2d<int> centre, float angle);

    void Include(float x, float y);
    // centred: moved so that its middle lies on the origin. Empty when nothing was included.
    BoundingBox<float> Get(bool centred) const;

private:
    float mCentreX;
    float mCentreY;
    double mCos;
    double mSin;
    BoundingBox<float> mBox;
};
