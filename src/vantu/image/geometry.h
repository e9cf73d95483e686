#pragma once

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
