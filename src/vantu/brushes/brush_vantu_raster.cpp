#include "vantu/brushes/brush_vantu.h"

#include "common/qt/thread_base.h"
#include "vantu/brushes/palette.h"
#include "vantu/brushes/polygon_sink.h"
#include "vantu/image/geometry.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Where the deposits of one run go, read once per run.
struct BrushVantuRasterTarget
{
    ImageOneFrame* frame;
    // Where a worker's newly touched kind-2 pixels wait to be listed; none: listed at once.
    ImageOneFrame_PendingPixels* pending;
    int const* stamp;
    int kind;
    int width;
    int height;
    bool fold; // tiling into a drawing area of at least one pixel
    long long areaX0;
    long long areaY0;
    long long areaWidth;
    long long areaHeight;
    // Pixels px with fastX0 <= px < fastX1 (and likewise y) take a 2 × 2 splat without any
    // test: inside the image short of its last column and row, and, when folding, inside
    // the drawing area, where the fold changes nothing.
    long long fastX0;
    long long fastX1;
    long long fastY0;
    long long fastY1;
};

namespace {

using RasterTarget = BrushVantuRasterTarget;

RasterTarget make_target(ImageOneFrame* frame, int kind, ImageOneFrame_PendingPixels* pending = nullptr)
{
    RasterTarget t;
    t.frame = frame;
    t.pending = kind == 2 ? pending : nullptr;
    t.stamp = frame->GetStampTable();
    t.kind = kind;
    t.width = frame->GetWidth();
    t.height = frame->GetHeight();
    t.areaWidth = frame->GetAreaWidth();
    t.areaHeight = frame->GetAreaHeight();
    // An empty drawing area has nothing to fold into: positions are then bounded as
    // without tiling.
    t.fold = frame->GetTiling() && t.areaWidth > 0 && t.areaHeight > 0;
    t.areaX0 = frame->GetBoundingBox().x0;
    t.areaY0 = frame->GetBoundingBox().y0;
    t.fastX0 = 0;
    t.fastY0 = 0;
    t.fastX1 = t.width - 1;
    t.fastY1 = t.height - 1;
    if (t.fold) {
        t.fastX0 = std::max<long long>(t.fastX0, t.areaX0);
        t.fastY0 = std::max<long long>(t.fastY0, t.areaY0);
        t.fastX1 = std::min<long long>(t.fastX1, t.areaX0 + t.areaWidth - 1);
        t.fastY1 = std::min<long long>(t.fastY1, t.areaY0 + t.areaHeight - 1);
    }
    return t;
}

// origin + (v - origin) mod size: where repeatedly stepping by the size lands, in one step.
inline long long fold(long long v, long long origin, long long size)
{
    long long m = (v - origin) % size;
    if (m < 0)
        m += size;
    return origin + m;
}

// The pixel index of (x, y), folded when the target tiles; -1 when it is not drawn.
inline int place(RasterTarget const& t, int x, int y)
{
    long long px = x;
    long long py = y;
    if (t.fold) {
        px = fold(px, t.areaX0, t.areaWidth);
        py = fold(py, t.areaY0, t.areaHeight);
    }
    if (px < 0 || px >= t.width || py < 0 || py >= t.height)
        return -1;
    return static_cast<int>(px + py * t.width);
}

inline void deposit(RasterTarget const& t, int p, std::uint32_t w, unsigned char const* rgb)
{
    if (t.kind == 2) {
        if (t.pending)
            t.frame->DepositWeight(p, w, *t.pending);
        else
            t.frame->DepositWeight(p, w);
    } else
        t.frame->DepositColor(p, w, rgb[0], rgb[1], rgb[2]);
}

// Gathers the deposits of consecutive samples, which mostly fall on the same few pixels,
// and hands each pixel's sum to the frame at once: the cells and records end the same
// (the sums are exact and saturate alike), with far fewer atomic additions.
class DepositBuffer
{
public:
    DepositBuffer(RasterTarget const& target, unsigned char const* rgb)
        : mTarget(target)
        , mRgb(rgb)
    {}
    ~DepositBuffer() { Flush(); }
    DepositBuffer(DepositBuffer const&) = delete;
    DepositBuffer& operator=(DepositBuffer const&) = delete;

    void Add(int p, std::uint32_t w)
    {
        for (int i = 0; i < mCount; ++i) {
            if (mPixel[i] == p) {
                mWeight[i] += w;
                return;
            }
        }
        if (mCount == SLOTS)
            Flush();
        mPixel[mCount] = p;
        mWeight[mCount] = w;
        ++mCount;
    }

    void Flush()
    {
        for (int i = 0; i < mCount; ++i)
            deposit(mTarget, mPixel[i], mWeight[i], mRgb);
        mCount = 0;
    }

private:
    static constexpr int SLOTS = 8;
    RasterTarget const& mTarget;
    unsigned char const* mRgb;
    int mPixel[SLOTS];
    // At most a span's or a line's samples (a few thousand) times the stamp's 64.
    std::uint32_t mWeight[SLOTS];
    int mCount = 0;
};

// 2 × 2 splat of a sample at (x32, y32), 1/32 pixel.
template <bool Checked>
inline void splat(RasterTarget const& t, DepositBuffer& out, int x32, int y32)
{
    int const px = x32 >> 5; // arithmetic shift: negative positions go to the pixel below
    int const py = y32 >> 5;
    int const fx = x32 & 31;
    int const fy = y32 & 31;
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const std::uint32_t w = static_cast<std::uint32_t>(
                t.stamp[(31 - fx + 32 * dx) + (31 - fy + 32 * dy) * ImageOneFrame::STAMP_SIDE]);
            int const p = Checked ? place(t, px + dx, py + dy) : (px + dx) + (py + dy) * t.width;
            if (p >= 0)
                out.Add(p, w);
        }
    }
}

// G samples from (x, y) stepping (dx, dy), 1/16384 pixel.
template <bool Checked>
inline void span(RasterTarget const& t, unsigned char const* rgb, bool antiAliasing, int x, int y, int dx,
                 int dy, int segments)
{
    DepositBuffer out(t, rgb);
    for (int k = 0; k < segments; ++k) {
        if (antiAliasing) {
            splat<Checked>(t, out, x >> 9, y >> 9);
        } else {
            int const p = Checked ? place(t, x >> 14, y >> 14) : (x >> 14) + (y >> 14) * t.width;
            if (p >= 0)
                out.Add(p, 1);
        }
        x += dx;
        y += dy;
    }
}

// A position the fixed-point conversions can take: finite and inside ±2^16 px.
inline bool usable(float v)
{
    return std::fabs(v) < BrushVantu::MAX_COORDINATE;
}

inline bool inside_for_fast_path(RasterTarget const& t, long long px, long long py)
{
    return px >= t.fastX0 && px < t.fastX1 && py >= t.fastY0 && py < t.fastY1;
}

} // namespace

void BrushVantu::DepositSplat(ImageOneFrame* frame, int kind, unsigned char const* rgb, int x32, int y32)
{
    const RasterTarget t = make_target(frame, kind);
    DepositBuffer out(t, rgb);
    splat<true>(t, out, x32, y32);
}

void BrushVantu::DepositSpan(ImageOneFrame* frame, int kind, unsigned char const* rgb, bool antiAliasing,
                             int x, int y, int dx, int dy, int segments, bool checked)
{
    const RasterTarget t = make_target(frame, kind);
    if (checked)
        span<true>(t, rgb, antiAliasing, x, y, dx, dy, segments);
    else
        span<false>(t, rgb, antiAliasing, x, y, dx, dy, segments);
}

void BrushVantu::RunRasterizer(RasterRun const& run)
{
    // Polygons written to a file go in the particles' order, one worker: from several workers
    // they were written in whatever order the workers reached them, a file different at each
    // export of the same stroke, and the workers spent their time waiting on each other.
    int const threads = run.kind == 2 && !mpPolygonWriter ? std::max(1, processor_count()) : 1;
    if (run.doFillPolygons && !mpPolygonWriter) {
        // One tile per worker, kept for later runs.
        if (mPolygonTiles.size() < static_cast<std::size_t>(threads))
            mPolygonTiles.resize(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t) {
            if (!mPolygonTiles[static_cast<std::size_t>(t)])
                AllocatePolygonsBuffer(mPolygonTiles[static_cast<std::size_t>(t)]);
        }
    }
    mRasterError = nullptr;
#pragma omp parallel num_threads(threads)
    RasterizeCurves(run);
    if (mRasterError) {
        std::exception_ptr error = mRasterError;
        mRasterError = nullptr;
        std::rethrow_exception(error);
    }
}

void BrushVantu::RasterizeCurves(RasterRun const& run)
{
    ImageOneFrame* frame = mpImageOneFrame;
    // Flushed when this worker leaves, before the region ends.
    ImageOneFrame_PendingPixels pending(*frame);
    const RasterTarget target = make_target(frame, run.kind, &pending);
    PolygonTilePtr* tile = nullptr;
    if (run.doFillPolygons && !mpPolygonWriter) {
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
        if (t < mPolygonTiles.size())
            tile = &mPolygonTiles[t];
    }
    bool const toPredecessor = run.doFill || run.doFillPolygons;
    // Pixel centres for polygons and for spans without anti-aliasing; a span's
    // predecessor is centred the same way.
    float const centre = run.doFillPolygons || (run.doFill && !run.antiAliasing) ? 0.5f : 0.0f;
    int const step = std::max(run.particleStep, 1);
    int const count = std::min(run.count, StringVec::NUM_PARTICLES);
    int const first = std::max(run.first, 0);
    std::vector<ColorAuc> const& ramp = mpPalette->mRamp;
    int const rampSize = static_cast<int>(ramp.size());
    StringVec const* frames = mStrings.mFrames;
    float const inv = mInvScale;
    Coord2d<float> const offset = mOffset;

#pragma omp for schedule(guided, 1)
    for (int i = first; i < count; i += step) {
        // Particle 0 has no predecessor to fill towards.
        if (i == 0 && toPredecessor)
            continue;
        float x[4];
        float y[4];
        for (int f = 0; f < 4; ++f) {
            x[f] = frames[f].x[i] * inv - offset.x + centre;
            y[f] = frames[f].y[i] * inv - offset.y + centre;
        }
        unsigned char const* rgb = run.colour;
        if (run.perParticleColour && rampSize > 0) {
            int const k = run.ribbon ? i : run.count - i - 1;
            int index = static_cast<int>(static_cast<float>(k) * static_cast<float>(run.paletteStep));
            index = std::min(std::max(index, 0), rampSize - 1);
            rgb = &ramp[static_cast<std::size_t>(index)].r;
        }
        if (!toPredecessor) {
            DrawLines(target, run, rgb, x, y);
            continue;
        }
        float px[4];
        float py[4];
        for (int f = 0; f < 4; ++f) {
            px[f] = frames[f].x[i - 1] * inv - offset.x + centre;
            py[f] = frames[f].y[i - 1] * inv - offset.y + centre;
        }
        if (run.doFillPolygons)
            DrawPolygons(target, run, rgb, x, y, px, py, tile);
        else
            DrawSpans(target, run, rgb, x, y, px, py);
    }
}

void BrushVantu::DrawLines(RasterTarget const& target, RasterRun const& run, unsigned char const* rgb,
                           float const* x, float const* y) const
{
    DepositBuffer out(target, rgb);
    for (float t = run.lineStart; t < run.lineEnd; t += 1.0f) {
        float const u = t * 0.001f;
        float const cx = catmull_rom(x[0], x[1], x[2], x[3], u);
        float const cy = catmull_rom(y[0], y[1], y[2], y[3], u);
        if (!usable(cx) || !usable(cy))
            continue;
        splat<true>(target, out, static_cast<int>(cx * 32.0f), static_cast<int>(cy * 32.0f));
    }
}

void BrushVantu::DrawSpans(RasterTarget const& target, RasterRun const& run, unsigned char const* rgb,
                           float const* x, float const* y, float const* px, float const* py) const
{
    float const invS = 1.0f / run.subSteps;
    float const invG = 1.0f / static_cast<float>(run.segments);
    int const G = run.segments;
    for (int j = run.sum; j < run.sum + run.increment; ++j) {
        float const u = static_cast<float>(j) * invS;
        float const ax = catmull_rom(x[0], x[1], x[2], x[3], u);
        float const ay = catmull_rom(y[0], y[1], y[2], y[3], u);
        float const bx = catmull_rom(px[0], px[1], px[2], px[3], u);
        float const by = catmull_rom(py[0], py[1], py[2], py[3], u);
        // Within ±2^16 px every fixed-point value below, and every step along the span,
        // fits an int.
        if (!usable(ax) || !usable(ay) || !usable(bx) || !usable(by))
            continue;
        int const X = static_cast<int>(ax * 16384.0f);
        int const Y = static_cast<int>(ay * 16384.0f);
        int const dX = static_cast<int>((bx - ax) * invG * 16384.0f);
        int const dY = static_cast<int>((by - ay) * invG * 16384.0f);
        int const BX = static_cast<int>(bx * 16384.0f);
        int const BY = static_cast<int>(by * 16384.0f);
        // The samples lie between the first and the last one: with both ends and the last
        // sample where no pixel can be skipped or folded, no pixel needs a test.
        long long const lastX = static_cast<long long>(X) + static_cast<long long>(G - 1) * dX;
        long long const lastY = static_cast<long long>(Y) + static_cast<long long>(G - 1) * dY;
        bool const fast = inside_for_fast_path(target, X >> 14, Y >> 14) &&
                          inside_for_fast_path(target, BX >> 14, BY >> 14) &&
                          inside_for_fast_path(target, lastX >> 14, lastY >> 14);
        if (fast)
            span<false>(target, rgb, run.antiAliasing, X, Y, dX, dY, G);
        else
            span<true>(target, rgb, run.antiAliasing, X, Y, dX, dY, G);
    }
}

void BrushVantu::DrawPolygons(RasterTarget const& target, RasterRun const& run, unsigned char const* rgb,
                              float const* x, float const* y, float const* px, float const* py,
                              PolygonTilePtr* tile) const
{
    float const invS = 1.0f / run.subSteps;
    int const G = run.segments;
    float const invG = 1.0f / static_cast<float>(G);
    Coord2d<float> prevA{0.0f, 0.0f};
    Coord2d<float> prevD{0.0f, 0.0f};
    bool prevUsable = false;
    for (int j = run.sum; j <= run.sum + run.increment; ++j) {
        float const u = static_cast<float>(j) * invS;
        Coord2d<float> const a{catmull_rom(x[0], x[1], x[2], x[3], u),
                               catmull_rom(y[0], y[1], y[2], y[3], u)};
        Coord2d<float> const b{catmull_rom(px[0], px[1], px[2], px[3], u),
                               catmull_rom(py[0], py[1], py[2], py[3], u)};
        Coord2d<float> const d{(b.x - a.x) * invG, (b.y - a.y) * invG};
        bool const rowUsable = usable(a.x) && usable(a.y) && usable(b.x) && usable(b.y);
        if (j > run.sum && G > 0 && rowUsable && prevUsable) {
            Coord2d<float> c = a;
            Coord2d<float> p = prevA;
            for (int k = 0; k < G; ++k) {
                Coord2d<float> const cn{c.x + d.x, c.y + d.y};
                Coord2d<float> const pn{p.x + prevD.x, p.y + prevD.y};
                if (!mpPolygonWriter) {
                    if (tile)
                        RasterizeQuad(*tile, target.frame, target.kind, rgb, c, cn, pn, p);
                } else {
                    const std::vector<Coord2d<float>> quad{c, cn, pn, p};
                    float const area = std::fabs(PolygonArea(quad));
                    // A degenerate quadrilateral (area 0) gives an infinite or undefined
                    // index: such a quadrilateral is fully opaque.
                    float const index = 65280.0f / area * run.weight / 3000.0f;
                    float opacity = 1.0f;
                    if (index >= 0.0f && index <= 99999.0f)
                        opacity = target.frame->GetRamp()[static_cast<int>(index)];
#pragma omp critical
                    {
                        if (!mRasterError) {
                            try {
                                mpPolygonWriter->AddPolygon(quad, rgb, opacity, area);
                            } catch (...) {
                                mRasterError = std::current_exception();
                            }
                        }
                    }
                }
                c = cn;
                p = pn;
            }
        }
        prevA = a;
        prevD = d;
        prevUsable = rowUsable;
    }
}

int BrushVantu::PolygonsPerPoint(int detail) const
{
    if (detail < 0)
        detail = mParameters.GetInt(BrushVantuParameterIds::FILL_POLYGONS_DETAIL)->GetValue();
    PlanSettings settings = CurrentPlanSettings();
    settings.doFill = true;
    settings.doFillPolygons = true;
    settings.fillPolygonsDetail = detail;
    float S;
    int G;
    SubStepPlanFor(settings, &S, &G);
    bool const ribbon = IsRibbon();
    int const n = DrawnParticleCountFor(mStrings.mPartNum, true, ribbon);
    return static_cast<int>(static_cast<float>(n - 1 - (ribbon ? 1 : 0)) * S * static_cast<float>(G));
}
