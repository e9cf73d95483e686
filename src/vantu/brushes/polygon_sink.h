#pragma once

#include "vantu/image/coord2d.h"

#include <vector>

// Receiver of the generative brush's fill polygons instead of the density image (the SVG
// export implements it). Callers on several threads serialise their calls.
class PolygonSink
{
public:
    virtual ~PolygonSink() = default;
    // One filled polygon: its points in order, red, green and blue bytes, its opacity and
    // its area.
    virtual void AddPolygon(std::vector<Coord2d<float>> const& points, unsigned char const* rgb,
                            float opacity, float area) = 0;
};
