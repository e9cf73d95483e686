#pragma once

#include "vantu/image/coord2d.h"

#include <vector>

// Receiver of the generative brush's fill polygons instead of the density image (the SVG
// export implements it). Callers on several threads serialise their calls. Once attached
// to the brush it belongs to the stroke re-render, which deletes it after its pass.
class PolygonSink
{
public:
    virtual ~PolygonSink() = default;
    // One filled polygon: its points in order, red, green and blue bytes, its opacity and
    // its area.
    virtual void AddPolygon(std::vector<Coord2d<float>> const& points, unsigned char const* rgb,
                            float opacity, float area) = 0;
    // Deletes the output file (a re-render cut short leaves no half-written document);
    // nothing for a sink that writes none.
    virtual void Remove() {}
};
