// A placed picture drawn over the canvas, headless: ScalableImage::Draw of a 6000 × 4000
// picture (shrunk to fit a 3000 × 2000 canvas, so its box is the whole canvas) into a
// 1920 × 1080 QImage through a QPainter with the frame's render hints.
//
// - "placed_draw_z0.25:tenth" / "placed_draw_z0.25:ref_full" (also z1 and z4): the box moved
//   left until a tenth of it lies over the canvas, the view centred on that part, against the
//   box over the whole canvas with the view centred on it. Both are timed in the same loop,
//   one after the other. Counters on the tenth: "time_fraction", its time over the full
//   placement's (aim: at most 0.2), and "visible_fraction", the window pixels it covers over
//   those the full placement covers, which the time should follow.
// - "placed_draw_full:z1" / "placed_draw_full:ref_memcpy_window": the fully visible
//   placement at zoom 1 against a memcpy of the window's bytes.
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/layers/scalable_image.h"
#include "vantu/view/viewport.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;
using vz_stroke::CoreStrokeFixture;

struct Sizes
{
    int pictureW, pictureH, canvasW, canvasH, windowW, windowH;
};

Sizes GetSizes()
{
    if (vz_bench::Smoke())
        return Sizes{600, 400, 300, 200, 192, 108};
    return Sizes{6000, 4000, 3000, 2000, 1920, 1080};
}

// The core with its canvas, the picture placed on it, and the target window picture.
struct Placement
{
    Placement()
        : sizes(GetSizes())
        , window(sizes.windowW, sizes.windowH, QImage::Format_ARGB32_Premultiplied)
    {
        // The set-up's timing lines would mix with the benchmark's table.
        std::ostringstream sink;
        std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
        fixture.reset(new CoreStrokeFixture(sizes.canvasW, sizes.canvasH, 0, sizes.windowW, sizes.windowH));
        std::cout.rdbuf(saved);

        QImage picture(sizes.pictureW, sizes.pictureH, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < picture.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                row[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
        }
        image.reset(new ScalableImage(&fixture->GetCore().Painter()));
        image->StartWithImage(picture, QStringLiteral("bench"));
        window.fill(Qt::black);
    }

    // Centres the canvas point (x, y) in the window at the zoom.
    void View(float zoom, float x, float y)
    {
        Coord2d<float> const offset{static_cast<float>(sizes.windowW) / 2 / zoom - x,
                                    static_cast<float>(sizes.windowH) / 2 / zoom - y};
        fixture->GetCore().Painter().GetViewport()->SetView(offset, zoom);
    }

    // Window pixels covered by the part of the box over the canvas.
    double Visible() const
    {
        Viewport const& view = *fixture->GetCore().Painter().GetViewport();
        BoundingBox<float> const box = image->GetBoundingBox();
        double const x0 = std::max<double>(box.x0, 0.0);
        double const y0 = std::max<double>(box.y0, 0.0);
        double const x1 = std::min<double>(box.x1 + 1, sizes.canvasW);
        double const y1 = std::min<double>(box.y1 + 1, sizes.canvasH);
        double const s = view.mScale;
        double const l = std::max(0.0, (x0 + view.mOffset.x) * s);
        double const t = std::max(0.0, (y0 + view.mOffset.y) * s);
        double const r = std::min<double>(sizes.windowW, (x1 + view.mOffset.x) * s);
        double const b = std::min<double>(sizes.windowH, (y1 + view.mOffset.y) * s);
        return std::max(0.0, r - l) * std::max(0.0, b - t);
    }

    double DrawSeconds()
    {
        Clock::time_point const start = Clock::now();
        {
            QPainter painter(&window);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            image->Draw(&painter);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    Sizes sizes;
    std::unique_ptr<CoreStrokeFixture> fixture;
    std::unique_ptr<ScalableImage> image;
    QImage window;
};

// The placement over the whole canvas, or moved left so that a tenth of it stays over it,
// with the view centred on what lies over the canvas.
void Place(Placement& p, float zoom, bool tenth)
{
    float const shift = tenth ? -0.9f * static_cast<float>(p.sizes.canvasW) : 0.0f;
    float const dx = shift - p.image->GetBoundingBox().x0;
    p.image->Move(Coord2d<float>{dx, 0.0f});
    float const overX = tenth ? 0.05f * static_cast<float>(p.sizes.canvasW) : 0.5f * p.sizes.canvasW;
    p.View(zoom, overX, 0.5f * static_cast<float>(p.sizes.canvasH));
}

void PlacedDraw(benchmark::State& state, float zoom, bool tenth)
{
    Placement p;
    double ours = 0.0, other = 0.0, oursVisible = 0.0, otherVisible = 0.0;
    for (auto _ : state) {
        // The other placement between the timed ones: both see the same warm state.
        Place(p, zoom, !tenth);
        other += p.DrawSeconds();
        otherVisible = p.Visible();
        Place(p, zoom, tenth);
        double const seconds = p.DrawSeconds();
        oursVisible = p.Visible();
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    if (tenth && other > 0.0 && otherVisible > 0.0) {
        state.counters["time_fraction"] = ours / other;
        state.counters["visible_fraction"] = oursVisible / otherVisible;
    }
}

void FullZ1(benchmark::State& state)
{
    Placement p;
    Place(p, 1.0f, false);
    for (auto _ : state)
        state.SetIterationTime(p.DrawSeconds());
}

void RefMemcpyWindow(benchmark::State& state)
{
    Sizes const s = GetSizes();
    vz_bench::MemcpyReference(state, static_cast<std::size_t>(s.windowW) * s.windowH * 4u, 1);
}

} // namespace

BENCHMARK_CAPTURE(PlacedDraw, tenth_z025, 0.25f, true)
    ->Name("placed_draw_z0.25:tenth")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlacedDraw, full_z025, 0.25f, false)
    ->Name("placed_draw_z0.25:ref_full")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlacedDraw, tenth_z1, 1.0f, true)
    ->Name("placed_draw_z1:tenth")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlacedDraw, full_z1, 1.0f, false)
    ->Name("placed_draw_z1:ref_full")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlacedDraw, tenth_z4, 4.0f, true)
    ->Name("placed_draw_z4:tenth")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlacedDraw, full_z4, 4.0f, false)
    ->Name("placed_draw_z4:ref_full")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FullZ1)->Name("placed_draw_full:z1")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RefMemcpyWindow)
    ->Name("placed_draw_full:ref_memcpy_window")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
