#pragma once

#include "vantu/image/coord2d.h"

#include <memory>

class ImageOneFrame;

// A rasterising worker's private 600 × 600 RGB tile (3 bytes a pixel, rows of 1800
// bytes) with the scan converter that paints into it. After a quadrilateral is painted
// the red byte of a tile pixel is its coverage, 0 to 255.
struct PolygonTile;
struct PolygonTileDeleter
{
    void operator()(PolygonTile* tile) const;
};
using PolygonTilePtr = std::unique_ptr<PolygonTile, PolygonTileDeleter>;

constexpr int POLYGON_TILE_SIZE = 600;
constexpr int POLYGON_TILE_CHANNELS = 3;

// Gives a worker its tile: the pointer is emptied first, then set to a new, cleared
// tile. Throws std::bad_alloc (the pointer then stays empty).
void AllocatePolygonsBuffer(PolygonTilePtr& tile);

// The tile's bytes (POLYGON_TILE_SIZE² × POLYGON_TILE_CHANNELS). Between quadrilaterals
// every byte is 0.
unsigned char const* PolygonTilePixels(PolygonTile const& tile);

// Fills the quadrilateral p0 p1 p2 p3 with anti-aliasing and adds each covered pixel,
// weighted by coverage × 256 / area (√area below one square pixel), into the frame:
// kind 2 as hit weights, any other kind as colour records of rgb. The tile is placed
// so that p0 lands at (300 + fraction of p0.x, 300 + fraction of p0.y); parts farther
// than that from p0 are cut off at the tile's edge. Without the frame's tiling flag the
// frame's last column and row receive nothing; with it positions fold into the frame's
// drawing area. A quadrilateral with a non-finite corner, no area or an unusable
// normaliser adds nothing.
void RasterizeQuad(PolygonTilePtr& tile, ImageOneFrame* frame, int kind, unsigned char const* rgb,
                   Coord2d<float> const& p0, Coord2d<float> const& p1, Coord2d<float> const& p2,
                   Coord2d<float> const& p3);
