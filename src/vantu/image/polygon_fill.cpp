#include "vantu/image/polygon_fill.h"

#include "vantu/image/geometry.h"
#include "vantu/image/image_one_frame.h"

#include <agg_pixfmt_rgb.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
constexpr int kOrigin = 300;
constexpr int kStride = POLYGON_TILE_SIZE * POLYGON_TILE_CHANNELS;
// Largest float below 2^31: weights are clamped to it before they become integers.
constexpr float kMaxWeight = 2147483520.0f;
// A first corner farther out than this cannot place the tile anywhere sensible.
constexpr float kMaxOrigin = 1.0e15f;
} // namespace

struct PolygonTile
{
    using PixelFormat = agg::pixfmt_rgb24;
    using RendererBase = agg::renderer_base<PixelFormat>;
    using Renderer = agg::renderer_scanline_aa_solid<RendererBase>;
    // Clipping in double precision to the tile keeps far corners from overflowing the
    // rasteriser's fixed-point coordinates; inside the tile it converts exactly as the
    // integer form does.
    using Rasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

    PolygonTile()
        : pixels(static_cast<std::size_t>(kStride) * POLYGON_TILE_SIZE, 0)
        , buffer(pixels.data(), POLYGON_TILE_SIZE, POLYGON_TILE_SIZE, kStride)
        , format(buffer)
        , base(format)
        , renderer(base)
    {
        renderer.color(agg::rgba8(255, 255, 255, 255));
        rasterizer.clip_box(0, 0, POLYGON_TILE_SIZE, POLYGON_TILE_SIZE);
    }

    std::vector<unsigned char> pixels;
    agg::rendering_buffer buffer;
    PixelFormat format;
    RendererBase base;
    Renderer renderer;
    Rasterizer rasterizer;
    agg::scanline_u8 scanline;
};

void PolygonTileDeleter::operator()(PolygonTile* tile) const
{
    delete tile;
}

void AllocatePolygonsBuffer(PolygonTilePtr& tile)
{
    tile.reset();
    tile.reset(new PolygonTile());
}

unsigned char const* PolygonTilePixels(PolygonTile const& tile)
{
    return tile.pixels.data();
}

namespace {

// Clears the scan window on every way out, so the tile is all zeros for the next
// quadrilateral without clearing its whole megabyte each time.
struct WindowClearer
{
    unsigned char* pixels;
    int x0, y0, x1, y1;
    ~WindowClearer()
    {
        if (x1 < x0 || y1 < y0)
            return;
        const std::size_t bytes = static_cast<std::size_t>(x1 - x0 + 1) * POLYGON_TILE_CHANNELS;
        for (int y = y0; y <= y1; ++y)
            std::memset(pixels + static_cast<std::size_t>(y) * kStride + x0 * POLYGON_TILE_CHANNELS, 0,
                        bytes);
    }
};

// x0 + (x - x0) mod size: the same place repeated subtraction or addition of the size
// reaches, in one step.
inline long long Fold(long long x, long long origin, long long size)
{
    long long m = (x - origin) % size;
    if (m < 0)
        m += size;
    return origin + m;
}

} // namespace

void RasterizeQuad(PolygonTilePtr& tile, ImageOneFrame* frame, int kind, unsigned char const* rgb,
                   Coord2d<float> const& p0, Coord2d<float> const& p1, Coord2d<float> const& p2,
                   Coord2d<float> const& p3)
{
    if (!tile || frame == nullptr || (kind != 2 && rgb == nullptr))
        return;
    Coord2d<float> const corners[4] = {p0, p1, p2, p3};
    for (Coord2d<float> const& c : corners) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y))
            return;
    }
    if (!(std::fabs(p0.x) < kMaxOrigin) || !(std::fabs(p0.y) < kMaxOrigin))
        return;

    float const area = std::fabs(PolygonArea({p0, p1, p2, p3}));
    float const n = area < 1.0f ? std::sqrt(area) : area;
    // A self-intersecting quadrilateral can cover pixels with a signed area of 0.
    if (!(n > 0.0f) || !std::isfinite(n))
        return;

    int const fw = frame->GetWidth();
    int const fh = frame->GetHeight();
    bool const tiling = frame->GetTiling();
    long long const aw = frame->GetAreaWidth();
    long long const ah = frame->GetAreaHeight();
    if (fw <= 0 || fh <= 0 || (tiling && (aw <= 0 || ah <= 0)))
        return;
    long long const ax0 = frame->GetBoundingBox().x0;
    long long const ay0 = frame->GetBoundingBox().y0;

    long long const dx = kOrigin - static_cast<long long>(p0.x);
    long long const dy = kOrigin - static_cast<long long>(p0.y);
    double sx[4];
    double sy[4];
    for (int i = 0; i < 4; ++i) {
        sx[i] = static_cast<double>(corners[i].x) + static_cast<double>(dx);
        sy[i] = static_cast<double>(corners[i].y) + static_cast<double>(dy);
    }

    PolygonTile& t = *tile;
    double const minX = std::max(0.0, *std::min_element(sx, sx + 4) - 4.0);
    double const minY = std::max(0.0, *std::min_element(sy, sy + 4) - 4.0);
    double const maxX = std::min(POLYGON_TILE_SIZE - 1.0, *std::max_element(sx, sx + 4) + 4.0);
    double const maxY = std::min(POLYGON_TILE_SIZE - 1.0, *std::max_element(sy, sy + 4) + 4.0);
    if (minX > maxX || minY > maxY)
        return;
    WindowClearer window{t.pixels.data(), static_cast<int>(minX), static_cast<int>(minY),
                         static_cast<int>(maxX), static_cast<int>(maxY)};

    t.rasterizer.reset();
    t.rasterizer.move_to_d(sx[0], sy[0]);
    t.rasterizer.line_to_d(sx[1], sy[1]);
    t.rasterizer.line_to_d(sx[2], sy[2]);
    t.rasterizer.line_to_d(sx[3], sy[3]);
    agg::render_scanlines(t.rasterizer, t.scanline, t.renderer);

    for (int ty = window.y0; ty <= window.y1; ++ty) {
        unsigned char const* row = t.pixels.data() + static_cast<std::size_t>(ty) * kStride;
        for (int tx = window.x0; tx <= window.x1; ++tx) {
            unsigned const c = row[tx * POLYGON_TILE_CHANNELS];
            if (c == 0)
                continue;
            long long x = tx - dx;
            long long y = ty - dy;
            if (!tiling && !(x >= 0 && x < fw - 1 && y >= 0 && y < fh - 1))
                continue;
            float const wf = static_cast<float>(c * 256) / n;
            int const w = wf < kMaxWeight ? static_cast<int>(wf) : static_cast<int>(kMaxWeight);
            if (w <= 0)
                continue;
            if (tiling) {
                x = Fold(x, ax0, aw);
                y = Fold(y, ay0, ah);
                // The drawing area lies inside the frame; anything else is not written.
                if (!(x >= 0 && x < fw && y >= 0 && y < fh))
                    continue;
            }
            int const index = static_cast<int>(x + y * fw);
            if (kind == 2)
                frame->DepositWeight(index, static_cast<std::uint32_t>(w));
            else
                frame->DepositColor(index, static_cast<std::uint32_t>(w), rgb[0], rgb[1], rgb[2]);
        }
    }
}
