// Generative brush: the curve rasteriser (particle selection, spans, splats, folding,
// fill polygons and the polygon sink).
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/polygon_sink.h"
#include "vantu/image/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace {

using namespace vz_stroke;
using Ids = BrushVantuParameterIds::Enum;

// Particle i at (x, y) in every history frame: its path this frame is that one point.
void place_particle(BrushVantu* b, int i, float x, float y)
{
    for (StringVec& f : b->mStrings.mFrames) {
        f.x[i] = x;
        f.y[i] = y;
    }
}

// The deposits of a frame, per pixel index: the summed weight (and colour sums in kind 1).
struct Deposits
{
    // Zero matches neither storage kind used here (1 and 2), so a default-constructed value cannot
    // be mistaken for a frame that was read.
    int kind = 0;
    std::map<int, std::uint32_t> weight;
    std::map<int, std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> colour;
    // Cleared when one pixel index turns up twice in the list. It is not part of operator==, so
    // tests check it separately.
    bool listedOnce = true;

    // Sums in 64 bits because each entry is already a full 32-bit weight and a frame can hold many
    // of them.
    std::uint64_t Total() const
    {
        std::uint64_t t = 0;
        for (auto const& e : weight)
            t += e.second;
        return t;
    }
    // Returns 0 for a pixel without a deposit. x is not checked against width: x == width would
    // read the first pixel of the next row, so callers keep x in range.
    std::uint32_t At(int width, int x, int y) const
    {
        auto it = weight.find(x + y * width);
        return it == weight.end() ? 0u : it->second;
    }
    bool operator==(Deposits const& o) const
    {
        return kind == o.kind && weight == o.weight && colour == o.colour;
    }
};

// Copies the frame's deposits into maps, so the result stays valid after the frame is mixed or
// cleared. The pixel list gives the order. Kind 2 looks up its weight in the scene by pixel index,
// while the other kind reads the record at the same position as the list entry, which also holds
// the colour sums.
Deposits read_deposits(ImageOneFrame const& frame)
{
    Deposits d;
    d.kind = frame.GetKind();
    int const* list = frame.GetPixelsList();
    // Entry 0 is not a deposit, so reading starts at 1 and a length of 1 means that nothing was
    // drawn.
    for (int e = 1; e < frame.GetLength(); ++e) {
        int const p = list[e];
        // This has to come before the store below, which overwrites the weight of a repeated pixel
        // instead of adding to it.
        if (d.weight.count(p))
            d.listedOnce = false;
        if (d.kind == 2) {
            d.weight[p] = frame.GetScene()[p];
        } else {
            ImageOneFrame::EntryRecord const& r = frame.GetRecords()[e];
            d.weight[p] = r.weight;
            d.colour[p] = std::make_tuple(r.red, r.green, r.blue);
        }
    }
    return d;
}

// Records each run's deposits before the fixture mixes them.
struct DepositRecorder
{
    std::vector<Deposits> runs;
    // Replaces the brush's mix callback with one that takes a copy and then forwards to the
    // fixture. The callback holds this recorder and the fixture by address, so both must outlive
    // the brush's last paint.
    void Attach(StrokeFixture& fx, BrushVantu* b)
    {
        b->mDrawImageOneFrame = [this, &fx](ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode, bool r) {
            runs.push_back(read_deposits(*frame));
            return fx.MixImageOneFrame(frame, mode, r);
        };
    }
};

// Brings the working copies up to date as a pass does, without moving the chains.
void apply(BrushVantu* b)
{
    // Setting a parameter does not change what the brush draws with; that waits for this call. The
    // polygon count test relies on the difference between the two.
    b->ApplyParameters();
    b->mStrings.UpdateParameters();
}

struct RecordingSink : PolygonSink
{
    struct Polygon
    {
        std::vector<Coord2d<float>> points;
        unsigned char rgb[3];
        float opacity;
        float area;
        // Compares the points one by one, x before y, and falls back to opacity when all shared
        // points match. This gives lists collected in a different order one common order. Area can
        // be left out because it follows from the points.
        bool operator<(Polygon const& o) const
        {
            for (std::size_t i = 0; i < points.size() && i < o.points.size(); ++i) {
                if (points[i].x != o.points[i].x)
                    return points[i].x < o.points[i].x;
                if (points[i].y != o.points[i].y)
                    return points[i].y < o.points[i].y;
            }
            return opacity < o.opacity;
        }
    };
    std::vector<Polygon> polygons;
    // The points arrive by reference and the colour as a bare pointer, so both are copied here and
    // nothing refers to the caller's buffers afterwards.
    void AddPolygon(std::vector<Coord2d<float>> const& points, unsigned char const* rgb, float opacity,
                    float area) override
    {
        polygons.push_back(Polygon{points, {rgb[0], rgb[1], rgb[2]}, opacity, area});
    }
};

// Finds out which particles were drawn by giving each its own column and reading that column back.
// With a step of 3, the first row expects 0, 3, ..., 99 and the ribbon row 1, 4, ..., 100, which
// is 34 particles each: a ribbon starts one particle later and also ends one later.
TEST(BrushVantuRaster, LinesDrawEveryStepthParticleFromTheFirst)
{
    struct Row
    {
        StringsMouseFollowMode::Enum mode;
        int firstDrawn;
        int count;
    };
    const Row rows[] = {{StringsMouseFollowMode::VANTU, 0, 100}, {StringsMouseFollowMode::RIBBON, 1, 101}};
    for (Row const& r : rows) {
        StrokeFixture fx(400, 60);
        BrushVantu* b = fx.AddVantuBrush();
        DepositRecorder rec;
        rec.Attach(fx, b);
        b->mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->SetValue(r.mode);
        b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(100.0f);
        b->mParameters.GetBool(Ids::DO_FILL)->SetValue(false);
        b->mParameters.GetInt(Ids::STEP)->SetOutputValue(3.0f);
        // Fade is set to zero here and in the other pass tests, to leave the strokes as the only
        // thing a pass contributes.
        b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
        apply(b);
        // Particles 0..120 on row 10, three pixels apart; the rest on row 40.
        for (int i = 0; i < StringVec::NUM_PARTICLES; ++i)
            place_particle(b, i, static_cast<float>(4 + 3 * (i <= 120 ? i : i - 121)),
                           i <= 120 ? 10.0f : 40.0f);
        b->UpdatePaint();
        ASSERT_EQ(1u, rec.runs.size());
        Deposits const& d = rec.runs[0];
        EXPECT_EQ(1, d.kind);
        EXPECT_TRUE(d.listedOnce);
        std::vector<int> drawn;
        std::vector<int> expected;
        for (int i = 0; i <= 120; ++i) {
            if (d.At(400, 4 + 3 * i, 10) > 0)
                drawn.push_back(i);
            // The step counts from the first drawn particle, not from index 0. For the ribbon,
            // particle 100 is included since (100 - 1) % 3 is 0.
            if (i >= r.firstDrawn && i < r.count && (i - r.firstDrawn) % 3 == 0)
                expected.push_back(i);
        }
        EXPECT_EQ(expected, drawn) << "mode " << r.mode;
        for (int x = 0; x < 400; ++x)
            EXPECT_EQ(0u, d.At(400, x, 40)) << x;
        EXPECT_TRUE(fx.OneFrameIsClear());
    }
}

// A filled particle is joined to the one before it, and particle 0 has none. The rows call the
// rasteriser directly with a run holding only particle 0, so spans and polygons, both storage
// kinds and both sampling modes are covered without the pass choosing its own first particle.
TEST(BrushVantuRaster, ParticleZeroDrawsNothingWhenFilling)
{
    struct Row
    {
        bool polygons;
        bool antiAliasing;
        int kind;
    };
    const Row rows[] = {
        {false, true, 2}, {false, false, 2}, {false, true, 1}, {true, true, 2}, {true, true, 1}};
    for (Row const& r : rows) {
        StrokeFixture fx(200, 100);
        BrushVantu* b = fx.AddVantuBrush();
        place_particle(b, 0, 50.0f, 50.0f);
        // Only one history frame is changed, which gives the particle a real path. Without it,
        // silence could come from standing still and not from the missing neighbour.
        b->mStrings.mFrames[2].x[0] = 90.0f; // particle 0 moves
        BrushVantu::RasterRun run;
        run.first = 0;
        run.count = 1;
        run.kind = r.kind;
        run.doFill = true;
        run.doFillPolygons = r.polygons;
        run.antiAliasing = r.antiAliasing;
        run.subSteps = 4.0f;
        run.segments = 1;
        run.increment = 4;
        run.colour[0] = 255;
        // The frame is cleared to the same kind that the run names, because the kind decides
        // whether weights go to the scene or to the records.
        fx.GetImageOneFrame().Clear(r.kind);
        b->RunRasterizer(run);
        EXPECT_EQ(1, fx.GetImageOneFrame().GetLength()) << r.polygons << r.antiAliasing << r.kind;
        EXPECT_TRUE(fx.OneFrameIsClear());
    }

    // Through the pass: polygons without DO_FILL start at particle 0, which is silent.
    StrokeFixture fx(200, 100);
    BrushVantu* b = fx.AddVantuBrush();
    DepositRecorder rec;
    rec.Attach(fx, b);
    b->mParameters.GetBool(Ids::DO_FILL)->SetValue(false);
    b->mParameters.GetBool(Ids::DO_FILL_POLYGONS)->SetValue(true);
    b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
    b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(1.0f);
    apply(b);
    place_particle(b, 0, 50.0f, 50.0f);
    b->mStrings.mFrames[2].x[0] = 90.0f;
    b->UpdatePaint();
    // The pass must still reach the mix callback with an empty frame. If there were no runs, the
    // loop below would check nothing and succeed.
    ASSERT_FALSE(rec.runs.empty());
    for (Deposits const& d : rec.runs)
        EXPECT_TRUE(d.weight.empty());
}

TEST(BrushVantuRaster, SpanOfTenSegmentsAddsTenAndNeverItsEnd)
{
    // The same sums are expected with one thread and with four, so no deposit may be lost or
    // doubled when the work is split.
    for (int threads : {1, 4}) {
        StrokeFixture fx(200, 100);
        fx.SetThreadCount(threads);
        BrushVantu* b = fx.AddVantuBrush();
        DepositRecorder rec;
        rec.Attach(fx, b);
        b->mParameters.GetBool(Ids::USE_ANTI_ALIASING)->SetValue(false);
        b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
        // With filling on, drawing begins at particle 1, so a count of one gives exactly the span
        // from particle 1 to particle 0.
        b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(1.0f);
        apply(b);
        // Particle 1 spans to particle 0; centred, A = (20.5, 10.5) and B = (30.5, 10.5).
        place_particle(b, 1, 20.0f, 10.0f);
        place_particle(b, 0, 30.0f, 10.0f);
        // Both particles stand still in every history frame, so each sub-step lays down the same
        // span. The samples fall at x = 20.5, 21.5, ..., 29.5. The end at 30.5 is left out, and
        // pixel 30 stays at zero.
        b->UpdatePaint();
        ASSERT_EQ(1u, rec.runs.size());
        Deposits const& d = rec.runs[0];
        EXPECT_EQ(2, d.kind);
        EXPECT_TRUE(d.listedOnce);
        // 100 sub-steps, each ten samples of weight 1, one per pixel 20..29.
        EXPECT_EQ(1000u, d.Total());
        EXPECT_EQ(10u, d.weight.size());
        for (int x = 20; x < 30; ++x)
            EXPECT_EQ(100u, d.At(200, x, 10)) << x;
        EXPECT_EQ(0u, d.At(200, 30, 10));
        EXPECT_TRUE(fx.OneFrameIsClear());
    }
}

// Draws the same spans with the bounds check on (last argument true) and off, and expects
// identical deposits. The unchecked form needs the whole span inside the frame, including the
// right and lower neighbours that anti-aliasing touches. The start at (97, 57) in a 100 by 60
// frame still leaves room for pixel 98 and row 58.
TEST(BrushVantuRaster, FastPathEqualsCheckedPath)
{
    Palette palette;
    unsigned char const rgb[3] = {200, 100, 50};
    struct Span
    {
        float ax, ay, bx, by;
        int G;
    };
    // The segment counts run from 1 to 512, and the directions include leftward, upward and
    // exactly vertical, so that negative and zero steps are covered.
    const Span spans[] = {{5.25f, 5.5f, 80.75f, 40.125f, 10},
                          {90.0f, 50.0f, 3.3f, 2.7f, 25},
                          {40.0f, 1.0f, 40.0f, 57.9f, 7},
                          {10.1f, 30.2f, 10.9f, 30.3f, 1},
                          {97.0f, 57.0f, 1.0f, 1.0f, 512}};
    for (int kind : {1, 2}) {
        for (bool aa : {false, true}) {
            ImageOneFrame checked(100, 60, &palette);
            ImageOneFrame unchecked(100, 60, &palette);
            checked.Clear(kind);
            unchecked.Clear(kind);
            for (Span const& s : spans) {
                // Positions and steps are fixed point with 14 fractional bits. In the first span,
                // 5.25 becomes 86016, and the step of 75.5 / 10 = 7.55 pixels becomes 123699 after
                // the fraction is cut off.
                int const X = static_cast<int>(s.ax * 16384.0f);
                int const Y = static_cast<int>(s.ay * 16384.0f);
                int const dX = static_cast<int>((s.bx - s.ax) * (1.0f / s.G) * 16384.0f);
                int const dY = static_cast<int>((s.by - s.ay) * (1.0f / s.G) * 16384.0f);
                BrushVantu::DepositSpan(&checked, kind, rgb, aa, X, Y, dX, dY, s.G, true);
                BrushVantu::DepositSpan(&unchecked, kind, rgb, aa, X, Y, dX, dY, s.G, false);
            }
            const Deposits a = read_deposits(checked);
            const Deposits b = read_deposits(unchecked);
            // Two empty frames would also compare equal, so this makes sure that something was
            // drawn.
            EXPECT_FALSE(a.weight.empty());
            EXPECT_TRUE(a == b) << "kind " << kind << " aa " << aa;
            EXPECT_TRUE(a.listedOnce);
        }
    }
}

// Where the tiling puts x, by the rule's own steps.
int fold_by_steps(int x, int x0, int x1)
{
    // Both ends belong to the area, hence the + 1. For 10..39 the width is 30, so 41 goes to 11
    // and -1 goes to 29. x1 must not be less than x0, or the loops would not end.
    int const w = x1 - x0 + 1;
    while (x > x1)
        x -= w;
    while (x < x0)
        x += w;
    return x;
}

TEST(BrushVantuRaster, SampleLeftOfTheImageIsSkippedOrFolded)
{
    Palette palette;
    unsigned char const rgb[3] = {1, 2, 3};
    ImageOneFrame frame(50, 20, &palette);
    int const* stamp = frame.GetStampTable();
    // x = -0.1: X = -3, pixel -1 with fx = 29; y = 5.5: pixel 5 with fy = 16.
    int const X = static_cast<int>(-0.1f * 32.0f);
    int const Y = static_cast<int>(5.5f * 32.0f);
    ASSERT_EQ(-3, X);
    // Expected weight of the splat's pixel at offset (dx, dy), from a stamp table with 64 entries
    // per row. Moving one pixel is 32 entries. For this sample, offset (0, 0) reads column 2 of
    // row 15, and offset (1, 0) reads column 34 of the same row.
    auto weight = [&](int dx, int dy) {
        return static_cast<std::uint32_t>(stamp[(31 - 29 + 32 * dx) + (31 - 16 + 32 * dy) * 64]);
    };

    frame.Clear(2);
    BrushVantu::DepositSplat(&frame, 2, rgb, X, Y);
    Deposits d = read_deposits(frame);
    // A splat covers two by two pixels. Its left column is pixel -1 and is dropped, so two of the
    // four remain, with their weights unchanged.
    EXPECT_EQ(2u, d.weight.size());
    EXPECT_EQ(weight(1, 0), d.At(50, 0, 5));
    EXPECT_EQ(weight(1, 1), d.At(50, 0, 6));
    // Kind 2 keeps its weights in the scene, so it is emptied before the next case reads from it.
    frame.ClearScene();

    // Tiling over the whole image: pixel -1 continues at the last column.
    frame.SetTiling(true);
    frame.SetBoundingBox(BoundingBox<int>{0, 0, 49, 19});
    frame.Clear(2);
    BrushVantu::DepositSplat(&frame, 2, rgb, X, Y);
    d = read_deposits(frame);
    EXPECT_EQ(4u, d.weight.size());
    EXPECT_EQ(weight(0, 0), d.At(50, 49, 5));
    EXPECT_EQ(weight(0, 1), d.At(50, 49, 6));
    EXPECT_EQ(weight(1, 0), d.At(50, 0, 5));
    frame.ClearScene();

    // An inner drawing area, and positions many widths away: one modulo lands where the
    // repeated steps do.
    BoundingBox<int> const area{10, 3, 39, 15};
    frame.SetBoundingBox(area);
    // The shift by 5 gives pixels, so these are columns -1, 5, 41, -60000 and 60000. The area is
    // 30 wide: 41 folds to 11, and both far values fold to 30.
    int const xs[] = {-3, 5 * 32, 41 * 32 + 7, -60000 * 32, 60000 * 32 + 31};
    // Row 2 splits a splat over the edge: with 13 rows in the area, row 2 folds to 15 while its
    // lower neighbour, row 3, is already inside and stays. Each pixel must therefore be folded on
    // its own, not the splat as a whole.
    int const ys[] = {-3, 17 * 32, 2 * 32, -50000 * 32, 40000 * 32};
    for (int x32 : xs) {
        for (int y32 : ys) {
            frame.Clear(1);
            BrushVantu::DepositSplat(&frame, 1, rgb, x32, y32);
            d = read_deposits(frame);
            std::set<int> expected;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    int const px = fold_by_steps((x32 >> 5) + dx, area.x0, area.x1);
                    // The arithmetic shift rounds down, so -3 gives pixel -1. Division would give
                    // 0 and put the sample on the wrong side of the edge.
                    int const py = fold_by_steps((y32 >> 5) + dy, area.y0, area.y1);
                    expected.insert(px + py * 50);
                }
            }
            std::set<int> actual;
            for (auto const& e : d.weight)
                actual.insert(e.first);
            EXPECT_EQ(expected, actual) << x32 << " " << y32;
            // Kind 1 records carry the colour.
            for (auto const& e : d.weight)
                EXPECT_EQ(std::make_tuple(e.second * 1u, e.second * 2u, e.second * 3u), d.colour[e.first]);
            frame.ClearScene();
        }
    }
}

// Paints one chain with different tiling settings and compares layer hashes. A default-constructed
// area is empty and gives no width to fold by, so deposits outside the image must be dropped just
// as with tiling off.
TEST(BrushVantuRaster, TilingWithAnEmptyAreaBoundsAsWithoutTiling)
{
    auto paint = [](bool tiling, BoundingBox<int> area, bool doFill) {
        StrokeFixture fx(120, 80);
        BrushVantu* b = fx.AddVantuBrush();
        fx.GetImageOneFrame().SetTiling(tiling);
        fx.GetImageOneFrame().SetBoundingBox(area);
        b->mParameters.GetBool(Ids::DO_FILL)->SetValue(doFill);
        b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
        b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(30.0f);
        apply(b);
        // A chain lying across the left edge, moving left.
        for (int i = 0; i < StringVec::NUM_PARTICLES; ++i) {
            for (int f = 0; f < 4; ++f) {
                // In frame 0 the chain passes x = 0 at particle 15, and in frame 3 already between
                // particles 7 and 8, so part of it lies left of the image.
                b->mStrings.mFrames[f].x[i] = 30.0f - 2.0f * i - 5.0f * f;
                b->mStrings.mFrames[f].y[i] = 20.0f + i;
            }
        }
        b->UpdatePaint();
        EXPECT_TRUE(fx.OneFrameIsClear());
        return fx.LayerHash();
    };
    for (bool doFill : {false, true}) {
        const QString plain = paint(false, BoundingBox<int>{0, 0, 119, 79}, doFill);
        EXPECT_EQ(plain, paint(true, BoundingBox<int>(), doFill)) << doFill;
        // Tiling over the full image brings the left part back on the right and must change the
        // picture. This shows that the chain really crosses the edge, without which the equality
        // above would prove nothing.
        EXPECT_NE(plain, paint(true, BoundingBox<int>{0, 0, 119, 79}, doFill)) << doFill;
    }
}

TEST(BrushVantuRaster, TilingKeepsEveryDepositInsideTheDrawingArea)
{
    struct Row
    {
        bool doFill;
        bool polygons;
        bool antiAliasing;
    };
    const Row rows[] = {{false, false, true}, {true, false, true}, {true, false, false}, {true, true, true}};
    // The area is smaller than the 120 by 80 image, so a deposit in the margin is a valid pixel
    // that only folding keeps out. A check against the image size alone would not be enough.
    BoundingBox<int> const area{10, 8, 109, 69};
    for (Row const& r : rows) {
        StrokeFixture fx(120, 80);
        BrushVantu* b = fx.AddVantuBrush();
        DepositRecorder rec;
        rec.Attach(fx, b);
        fx.GetImageOneFrame().SetTiling(true);
        fx.GetImageOneFrame().SetBoundingBox(area);
        b->mParameters.GetBool(Ids::DO_FILL)->SetValue(r.doFill);
        b->mParameters.GetBool(Ids::DO_FILL_POLYGONS)->SetValue(r.polygons);
        b->mParameters.GetBool(Ids::USE_ANTI_ALIASING)->SetValue(r.antiAliasing);
        b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
        b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(30.0f);
        apply(b);
        // A chain lying in the margin and beyond the image, crossing every edge.
        for (int i = 0; i < StringVec::NUM_PARTICLES; ++i) {
            for (int f = 0; f < 4; ++f) {
                // Particle 0 starts at (-3, 2), left of and above the area. Particle 29 reaches x
                // = 140 and y = 86.3 in the last frame, beyond the right and lower edges of the
                // image.
                b->mStrings.mFrames[f].x[i] = 4.0f * i - 3.0f + 9.0f * f;
                b->mStrings.mFrames[f].y[i] = 2.0f + 2.7f * i + 2.0f * f;
            }
        }
        b->UpdatePaint();
        ASSERT_EQ(1u, rec.runs.size());
        EXPECT_FALSE(rec.runs[0].weight.empty());
        EXPECT_TRUE(rec.runs[0].listedOnce);
        for (auto const& e : rec.runs[0].weight) {
            // Undoes the index x + y * 120, using the fixture's width.
            int const x = e.first % 120;
            int const y = e.first / 120;
            EXPECT_TRUE(x >= area.x0 && x <= area.x1 && y >= area.y0 && y <= area.y1)
                << x << " " << y << " fill " << r.doFill << " polygons " << r.polygons << " aa "
                << r.antiAliasing;
        }
    }
}

// The expected count is the number of drawn particles times 4 to the power of the detail: 100
// particles at detail 3 give 100 * 64 = 6400. A ribbon of 300 counts only 299, as it starts at
// particle 1. The last row, 314572800, still fits in a 32-bit int.
TEST(BrushVantuRaster, PolygonsPerPointCountsWithoutChangingTheBrush)
{
    struct Row
    {
        StringsMouseFollowMode::Enum mode;
        int partNum;
        int detail;
        int expected;
    };
    const Row rows[] = {{StringsMouseFollowMode::VANTU, 100, 1, 400},
                        {StringsMouseFollowMode::VANTU, 100, 2, 1600},
                        {StringsMouseFollowMode::VANTU, 100, 3, 6400},
                        {StringsMouseFollowMode::FOLLOW, 50, 1, 200},
                        {StringsMouseFollowMode::RIBBON, 20, 2, 320},
                        {StringsMouseFollowMode::RIBBON, 300, 1, 299 * 4},
                        {StringsMouseFollowMode::RIBBON, 300, 3, 299 * 64},
                        {StringsMouseFollowMode::VANTU, 300, 10, 300 * 1048576}};
    StrokeFixture fx;
    BrushVantu* b = fx.AddVantuBrush();
    RecordingSink sink;
    for (Row const& r : rows) {
        b->mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->SetValue(r.mode);
        b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)
            ->SetOutputValue(static_cast<float>(r.partNum));
        // Whatever the brush draws with now.
        b->mParameters.GetBool(Ids::DO_FILL)->SetValue(false);
        b->mParameters.GetBool(Ids::DO_FILL_POLYGONS)->SetValue(false);
        // Detail 7 differs from every row, so a result based on the brush's current detail instead
        // of the argument would be wrong.
        b->mParameters.GetInt(Ids::FILL_POLYGONS_DETAIL)->SetOutputValue(7.0f);
        apply(b);
        // The count must be the same with and without a writer attached, and the writer must still
        // be attached afterwards.
        b->mpPolygonWriter = nullptr;
        EXPECT_EQ(r.expected, b->PolygonsPerPoint(r.detail)) << r.mode << " " << r.partNum << " " << r.detail;
        b->mpPolygonWriter = &sink;
        EXPECT_EQ(r.expected, b->PolygonsPerPoint(r.detail));
        // The parameter changes without a call to apply. An argument of -1 must use this new
        // value, while the brush's working copy still holds 7, as checked below.
        b->mParameters.GetInt(Ids::FILL_POLYGONS_DETAIL)->SetOutputValue(static_cast<float>(r.detail));
        EXPECT_EQ(r.expected, b->PolygonsPerPoint(-1));
        EXPECT_FALSE(b->mDoFill);
        EXPECT_FALSE(b->mDoFillPolygons);
        EXPECT_EQ(7, b->mFillPolygonsDetail);
        EXPECT_EQ(&sink, b->mpPolygonWriter);
    }
}

// A moving chain of five particles for the polygon sink.
void place_moving_chain(BrushVantu* b, float spread)
{
    // Moves each particle by (15, 11) per frame and bends the chain with a term in i squared. With
    // spread 1, particle 2 in frame 1 is at (155, 113.4). Spread 0 puts every particle at (100,
    // 100) in all frames.
    for (int i = 0; i < StringVec::NUM_PARTICLES; ++i) {
        for (int f = 0; f < 4; ++f) {
            b->mStrings.mFrames[f].x[i] = 100.0f + spread * (20.0f * i + 15.0f * f);
            b->mStrings.mFrames[f].y[i] = 100.0f + spread * (6.0f * i * i * 0.1f + 11.0f * f);
        }
    }
}

// With a writer attached, the quadrilaterals go to the sink, and the layer, dirty box and
// one-frame buffer must stay untouched. Five particles give 20 polygons at detail 1 and 80 at
// detail 2. The run is repeated with four threads, and the two results must match exactly.
TEST(BrushVantuRaster, SinkReceivesEveryQuadInsteadOfTheLayer)
{
    for (int detail : {1, 2}) {
        std::vector<RecordingSink::Polygon> byThreads[2];
        for (int t = 0; t < 2; ++t) {
            StrokeFixture fx(400, 300);
            fx.SetThreadCount(t == 0 ? 1 : 4);
            BrushVantu* b = fx.AddVantuBrush();
            fx.GetPalette().mBasicColor = ColorAuc{10, 20, 30, 255};
            RecordingSink sink;
            b->mpPolygonWriter = &sink;
            b->mDrawImageOneFrame = nullptr; // the sink path never mixes
            b->mParameters.GetBool(Ids::DO_FILL_POLYGONS)->SetValue(true);
            b->mParameters.GetInt(Ids::FILL_POLYGONS_DETAIL)->SetOutputValue(static_cast<float>(detail));
            b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
            b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(5.0f);
            apply(b);
            place_moving_chain(b, 1.0f);
            // Taken before painting, as the reference for an untouched layer.
            const QString blank = fx.LayerHash();
            b->UpdatePaint();
            EXPECT_EQ(b->PolygonsPerPoint(-1), static_cast<int>(sink.polygons.size())) << detail;
            EXPECT_EQ(blank, fx.LayerHash());
            EXPECT_TRUE(b->mDirtyBox.IsEmpty());
            EXPECT_TRUE(fx.OneFrameIsClear());
            for (RecordingSink::Polygon const& p : sink.polygons) {
                ASSERT_EQ(4u, p.points.size());
                EXPECT_EQ(10, p.rgb[0]);
                EXPECT_EQ(30, p.rgb[2]);
                // The sink is given the absolute area, so the winding of a quadrilateral does not
                // matter.
                EXPECT_FLOAT_EQ(std::fabs(PolygonArea(p.points)), p.area);
                EXPECT_GT(p.area, 0.0f);
                EXPECT_GT(p.opacity, 0.0f);
                EXPECT_LE(p.opacity, 1.0f);
            }
            byThreads[t] = sink.polygons;
            // The order of arrival may depend on the threads, so both lists are sorted before they
            // are compared index by index.
            std::sort(byThreads[t].begin(), byThreads[t].end());
        }
        ASSERT_EQ(byThreads[0].size(), byThreads[1].size());
        for (std::size_t i = 0; i < byThreads[0].size(); ++i) {
            EXPECT_EQ(byThreads[0][i].opacity, byThreads[1][i].opacity);
            EXPECT_EQ(byThreads[0][i].area, byThreads[1][i].area);
        }
    }

    // A chain standing on one point: every quadrilateral has area 0 and opacity 1.
    StrokeFixture fx(400, 300);
    BrushVantu* b = fx.AddVantuBrush();
    RecordingSink sink;
    b->mpPolygonWriter = &sink;
    b->mParameters.GetBool(Ids::DO_FILL_POLYGONS)->SetValue(true);
    b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
    b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(3.0f);
    apply(b);
    place_moving_chain(b, 0.0f);
    b->UpdatePaint();
    // Three particles at four polygons each. Quadrilaterals without area are still delivered, so
    // the number per point stays predictable.
    ASSERT_EQ(12u, sink.polygons.size());
    for (RecordingSink::Polygon const& p : sink.polygons) {
        EXPECT_EQ(0.0f, p.area);
        EXPECT_EQ(1.0f, p.opacity);
    }
}

// Plants unusable coordinates in an otherwise ordinary chain and runs each drawing mode over it.
// The remaining particles must still be drawn, the buffer must end up clear, and one and four
// threads must give the same layer.
TEST(BrushVantuRaster, NonFiniteAndFarParticlesAreSkipped)
{
    struct Row
    {
        bool doFill;
        bool polygons;
        bool antiAliasing;
        bool sink;
        bool tiling;
    };
    const Row rows[] = {{false, false, true, false, false}, {true, false, true, false, false},
                        {true, false, false, false, false}, {true, true, true, false, false},
                        {false, true, true, false, false},  {true, true, true, true, false},
                        {false, false, true, false, true},  {true, false, true, false, true},
                        {true, true, true, false, true}};
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    for (Row const& r : rows) {
        QString hashes[2];
        for (int t = 0; t < 2; ++t) {
            StrokeFixture fx(300, 200);
            fx.SetThreadCount(t == 0 ? 1 : 4);
            BrushVantu* b = fx.AddVantuBrush();
            fx.GetImageOneFrame().SetTiling(r.tiling);
            RecordingSink sink;
            if (r.sink)
                b->mpPolygonWriter = &sink;
            b->mParameters.GetBool(Ids::DO_FILL)->SetValue(r.doFill);
            b->mParameters.GetBool(Ids::DO_FILL_POLYGONS)->SetValue(r.polygons);
            b->mParameters.GetBool(Ids::USE_ANTI_ALIASING)->SetValue(r.antiAliasing);
            b->mParameters.GetFloat(Ids::FADE)->SetOutputValue(0.0f);
            b->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(40.0f);
            apply(b);
            for (int i = 0; i < StringVec::NUM_PARTICLES; ++i) {
                for (int f = 0; f < 4; ++f) {
                    // Particles 0 to 40 stay inside the 300 by 200 image, with x at most 241 and y
                    // between 18 and 150. Trouble in this range can therefore only come from the
                    // values planted below.
                    b->mStrings.mFrames[f].x[i] = 20.0f + 5.0f * i + 7.0f * f;
                    b->mStrings.mFrames[f].y[i] = 30.0f + 3.0f * i - 4.0f * f;
                }
            }
            // The bad values are spread over different history frames and both axes, so checking
            // only one frame or only x would miss some of them.
            b->mStrings.mFrames[1].x[3] = nan;
            b->mStrings.mFrames[2].y[5] = 1e12f;
            b->mStrings.mFrames[0].x[7] = -1e12f;
            b->mStrings.mFrames[3].y[9] = inf;
            b->mStrings.mFrames[1].x[11] = -inf;
            b->mStrings.mFrames[2].x[13] = 65536.0f;
            // 3e9 is finite but larger than a 32-bit int can hold, so it must be rejected before
            // conversion. Frames 1 and 2 get the same value, which makes the distance between them
            // zero; a check on the distance moved would let it through.
            b->mStrings.mFrames[1].x[14] = 3e9f;
            b->mStrings.mFrames[2].x[14] = 3e9f;
            b->UpdatePaint();
            EXPECT_TRUE(fx.OneFrameIsClear());
            if (r.sink) {
                EXPECT_FALSE(sink.polygons.empty());
                // A NaN coordinate fails this comparison too, because comparisons with NaN are
                // false.
                for (auto const& p : sink.polygons) {
                    for (auto const& c : p.points)
                        EXPECT_LT(std::fabs(c.x), BrushVantu::MAX_COORDINATE);
                }
            } else {
                EXPECT_TRUE(fx.GetLayer().IsModified());
            }
            hashes[t] = fx.LayerHash();
            // The cursor must still be generated while the chain holds these values.
            EXPECT_FALSE(b->GenerateCursor() == nullptr);
        }
        EXPECT_EQ(hashes[0], hashes[1]);
    }
}

} // namespace
