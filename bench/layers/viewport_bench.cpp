// Viewport::Update redrawing a 1920 × 1080 window over a 4000 × 3000 canvas in full (the
// background copy plus the canvas area): at zoom 1 against memcpy of the same bytes
// (background buffer and window), at zoom 0.5, 0.25 and 2 against QPainter filling a
// window-size QImage and drawing the visible canvas region scaled into it. Then one update
// after a 64 × 64 change at zoom 1, against the full redraw at zoom 1.
#include "support/bench_support.h"
#include "vantu/image/image.h"
#include "vantu/view/canvas.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

int CanvasWidth()
{
    return vz_bench::Smoke() ? 160 : 4000;
}
int CanvasHeight()
{
    return vz_bench::Smoke() ? 120 : 3000;
}
int WindowWidth()
{
    return vz_bench::Smoke() ? 64 : 1920;
}
int WindowHeight()
{
    return vz_bench::Smoke() ? 48 : 1080;
}

// Premultiplied noise with a few opaque and transparent stretches.
void FillCanvas(Image& image)
{
    std::mt19937 rng(5110);
    Image::Pixel* p = image.GetPixels();
    for (int i = 0; i < image.GetCount(); ++i) {
        unsigned const v = rng();
        unsigned char const a = (i / 997) % 3 == 0 ? 255 : static_cast<unsigned char>(v >> 24);
        p[i] = Image::Pixel{static_cast<unsigned char>((v & 0xff) % (a + 1u)),
                            static_cast<unsigned char>(((v >> 8) & 0xff) % (a + 1u)),
                            static_cast<unsigned char>(((v >> 16) & 0xff) % (a + 1u)), a};
    }
}

struct Scene
{
    Canvas canvas;
    RendererSoftware renderer;
    std::unique_ptr<Viewport> viewport;

    Scene()
        : canvas(CanvasWidth(), CanvasHeight())
        , renderer(WindowWidth(), WindowHeight())
    {
        FillCanvas(*canvas.GetImage());
        viewport.reset(new Viewport(&canvas, &renderer));
    }

    // The zoom level, the canvas centred in the window (or its middle shown).
    void Show(int zoomIndex)
    {
        Viewport& v = *viewport;
        v.SetScaleVectorPos(zoomIndex);
        v.Update();
        float const s = v.mScale;
        v.mOffset.x = (static_cast<float>(WindowWidth()) / s - static_cast<float>(CanvasWidth())) * 0.5f;
        v.mOffset.y = (static_cast<float>(WindowHeight()) / s - static_cast<float>(CanvasHeight())) * 0.5f;
        v.SetShowSafeBoundary(!v.GetShowSafeBoundary());
        v.Update();
        v.UploadModified(nullptr);
    }

    // One full redraw: a change of the overlay's visibility redraws the whole window.
    void FullRedraw()
    {
        viewport->SetShowSafeBoundary(!viewport->GetShowSafeBoundary());
        viewport->Update();
    }
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

template <int ZoomIndex>
void FullUpdate(benchmark::State& state)
{
    Scene& scene = GetScene();
    scene.Show(ZoomIndex);
    for (auto _ : state) {
        scene.FullRedraw();
        benchmark::ClobberMemory();
    }
    scene.viewport->UploadModified(nullptr);
}

// What a zoom-1 full redraw writes: the background buffer, then the window.
void RefMemcpy(benchmark::State& state)
{
    Scene& scene = GetScene();
    Coord2d<int> const buffer = scene.viewport->GetBufferSize();
    const std::size_t backgroundBytes = static_cast<std::size_t>(buffer.x) * buffer.y * sizeof(Image::Pixel);
    const std::size_t rowBytes = static_cast<std::size_t>(WindowWidth()) * sizeof(Image::Pixel);
    std::vector<unsigned char> background(backgroundBytes, 110);
    std::vector<unsigned char> view(backgroundBytes);
    unsigned char const* canvas =
        reinterpret_cast<unsigned char const*>(scene.canvas.GetImage()->GetPixels());
    const std::size_t canvasStride = static_cast<std::size_t>(CanvasWidth()) * sizeof(Image::Pixel);
    const std::size_t viewStride = static_cast<std::size_t>(buffer.x) * sizeof(Image::Pixel);
    // The window's part of the centred canvas.
    const std::size_t left =
        static_cast<std::size_t>(CanvasWidth() - WindowWidth()) / 2 * sizeof(Image::Pixel);
    const std::size_t top = static_cast<std::size_t>(CanvasHeight() - WindowHeight()) / 2;
    for (auto _ : state) {
        std::memcpy(view.data(), background.data(), backgroundBytes);
        for (int y = 0; y < WindowHeight(); ++y)
            std::memcpy(view.data() + y * viewStride, canvas + (y + top) * canvasStride + left, rowBytes);
        benchmark::ClobberMemory();
    }
}

// QPainter: grey window, then the visible canvas region drawn scaled (no smoothing, its
// fast path; with smoothing as a second reference).
template <int ZoomIndex, bool Smooth>
void RefQPainter(benchmark::State& state)
{
    Scene& scene = GetScene();
    scene.Show(ZoomIndex);
    Viewport const& v = *scene.viewport;
    float const s = v.mScale;
    Image* image = scene.canvas.GetImage();
    const QImage source(reinterpret_cast<uchar const*>(image->GetPixels()), image->GetWidth(),
                        image->GetHeight(), image->GetWidth() * 4, QImage::Format_RGBA8888_Premultiplied);
    QImage window(WindowWidth(), WindowHeight(), QImage::Format_RGBA8888_Premultiplied);
    // The visible canvas rectangle and where it lands in the window.
    float const left = std::max(0.0f, -v.mOffset.x);
    float const top = std::max(0.0f, -v.mOffset.y);
    float const right =
        std::min(static_cast<float>(CanvasWidth()), static_cast<float>(WindowWidth()) / s - v.mOffset.x);
    float const bottom =
        std::min(static_cast<float>(CanvasHeight()), static_cast<float>(WindowHeight()) / s - v.mOffset.y);
    const QRectF sourceRect(left, top, right - left, bottom - top);
    const QRectF targetRect((left + v.mOffset.x) * s, (top + v.mOffset.y) * s, (right - left) * s,
                            (bottom - top) * s);
    for (auto _ : state) {
        window.fill(QColor(110, 110, 110));
        QPainter painter(&window);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, Smooth);
        painter.drawImage(targetRect, source, sourceRect);
        painter.end();
        benchmark::ClobberMemory();
    }
}

// One pass after a 64 × 64 change at zoom 1.
void Change64(benchmark::State& state)
{
    Scene& scene = GetScene();
    scene.Show(4);
    Image* image = scene.canvas.GetImage();
    int const x0 = CanvasWidth() / 2;
    int const y0 = CanvasHeight() / 2;
    int const side = vz_bench::Smoke() ? 8 : 64;
    for (auto _ : state) {
        image->AddModifiedRect(BoundingBox<int>{x0, y0, x0 + side - 1, y0 + side - 1});
        scene.viewport->Update();
        benchmark::ClobberMemory();
    }
    scene.viewport->UploadModified(nullptr);
}

} // namespace

BENCHMARK(RefMemcpy)->Name("viewport_zoom1:ref_memcpy")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(FullUpdate, 4)->Name("viewport_zoom1:update")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RefQPainter, 6, false)
    ->Name("viewport_zoom0_5:ref_qpainter")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RefQPainter, 6, true)
    ->Name("viewport_zoom0_5:ref_qpainter_smooth")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(FullUpdate, 6)->Name("viewport_zoom0_5:update")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RefQPainter, 8, false)
    ->Name("viewport_zoom0_25:ref_qpainter")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RefQPainter, 8, true)
    ->Name("viewport_zoom0_25:ref_qpainter_smooth")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(FullUpdate, 8)->Name("viewport_zoom0_25:update")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RefQPainter, 2, false)->Name("viewport_zoom2:ref_qpainter")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RefQPainter, 2, true)
    ->Name("viewport_zoom2:ref_qpainter_smooth")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(FullUpdate, 2)->Name("viewport_zoom2:update")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(FullUpdate, 4)->Name("viewport_change64:ref_full_redraw")->Unit(benchmark::kMillisecond);
BENCHMARK(Change64)->Name("viewport_change64:update")->Unit(benchmark::kMillisecond);
