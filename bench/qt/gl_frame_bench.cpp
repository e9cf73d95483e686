// The canvas widget's frame on the X server's OpenGL (llvmpipe under Xvfb, so informative only):
//
// - "gl_frame:full_upload" / "gl_frame:change_64x64" / "gl_frame:ref_memcpy_window": one pass
//   through the paint path (events, brush, upload, checkerboard, view picture, overlays, cursor)
//   of a 1920 × 1080 window, ended by glFinish, with the whole view picture marked changed or a
//   64 × 64 box of it, against a memcpy of the window's bytes. Counters: the window's size and
//   the pass as a fraction of the 25 ms frame.
// - "upload_pack:rows" / "upload_pack:ref_memcpy": the row packing of a 1000 × 700 box out of a
//   1920-pixel-wide picture into the staging buffer, against one memcpy of the same bytes
//   between the same buffers (aim: at most 1.2 times the memcpy's time).
// - "upload_region:box_1000x700" / "upload_region:ref_memcpy": the whole upload of that box
//   (packing and glTexSubImage2D), against the same memcpy.
// - "update_cursor:pass" / "update_cursor:ref_frame_25ms": the cursor choice of a pass with the
//   pointer over the canvas (the cursor set on the widget each time) against the 25 ms frame;
//   the ratio is the frame over the call (aim: at least 50). Counter "frame_fraction".
// - "icon_frame:new_brush_bar" / "icon_frame:ref_without_bar": a pass of a 1920 × 1080 window in
//   brush-icon mode, the new-brush bar rendered into the overlay as every frame of the mode does,
//   against the same pass without the bar; counter "added_fraction" (aim: under 0.1).
// - "placing_frame:picture_placed" / "placing_frame:ref_without_picture": a pass of a
//   1920 × 1080 window with a 3000 × 2000 picture placed (drawn from the unscaled picture, its
//   box and its bar rendered into the overlay, as every frame while placing does), against the
//   same pass with nothing placed; counter "added_fraction" (aim: under 0.1).
#include "support/bench_support.h"
#include "support/test_env.h"

#include "common/qt/message_box.h"
#include "vantu/brushes/gradient.h"
#include "vantu/image/image.h"
#include "vantu/qt/gl_texture.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/view/viewport.h"

#include <QApplication>
#include <QCursor>
#include <QPaintEvent>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr double kFrameSeconds = 0.025;

QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_qt";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals and the GL driver go before static objects would.
    static QApplication* const app = [] {
        vz_test::PrepareTestEnvironment();
        // A message box would wait for a click that never comes: print it instead.
        set_message_sink([](MessageKind::Enum, QString const& text) {
            std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
        });
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A canvas widget whose passes the benchmark runs itself, without buffer swaps, with the main
// window's gradient callbacks and no splash screen.
class BenchWidget : public GLWidget
{
public:
    BenchWidget()
        : mGradient(QColor(0, 0, 0, 0))
    {
        setAutoBufferSwap(false);
        GetCore().Painter().SetGradientCallbacks([this] { return &mGradient; },
                                                 [this](Gradient const& gradient) { mGradient = gradient; },
                                                 [](QColor const&) {});
        GetCore().SetSplashScreenVisible(false);
    }

    void Pass()
    {
        QPaintEvent event(rect());
        QCoreApplication::sendEvent(this, &event);
    }

    // Off: the child bars are not rendered (the reference frame).
    void RenderBar(CanvasCore& core, QPainter& painter, ChildBar::Enum bar, QRect const& geometry) override
    {
        if (mDrawBars)
            GLWidget::RenderBar(core, painter, bar, geometry);
    }

    Gradient mGradient;
    bool mDrawBars = true;
};

// Shows the widget at the size and waits for its painting core; false when it never comes.
bool Show(BenchWidget& widget, int width, int height)
{
    widget.resize(width, height);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        return false;
    for (int i = 0; i < 200 && !widget.GetCore().IsPainterCoreInitialized(); ++i)
        QTest::qWait(10);
    for (int i = 0; i < 3; ++i)
        widget.Pass();
    return widget.GetCore().IsPainterCoreInitialized();
}

QSize WindowSize()
{
    return vz_bench::Smoke() ? QSize(320, 240) : QSize(1920, 1080);
}

void Frame(benchmark::State& state, int change)
{
    App();
    BenchWidget widget;
    QSize const size = WindowSize();
    if (!Show(widget, size.width(), size.height())) {
        state.SkipWithError("the canvas widget did not start");
        return;
    }
    Viewport& viewport = *widget.GetCore().Painter().GetViewport();
    Coord2d<int> const window = viewport.GetWindowSize();
    BoundingBox<int> box{0, 0, window.x - 1, window.y - 1};
    if (change > 0) {
        int const x = window.x / 2 - change / 2;
        int const y = window.y / 2 - change / 2;
        box = BoundingBox<int>{x, y, x + change - 1, y + change - 1};
    }
    double total = 0.0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        // No other thread runs: the view picture is the pass's alone.
        viewport.mpViewportImage->AddModifiedRect(box);
        widget.Pass();
        widget.makeCurrent();
        glFinish();
        double const seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["window_w"] = window.x;
    state.counters["window_h"] = window.y;
    if (state.iterations() > 0)
        state.counters["frame_fraction"] = total / static_cast<double>(state.iterations()) / kFrameSeconds;
}

void FrameFullUpload(benchmark::State& state)
{
    Frame(state, 0);
}

void FrameChange64(benchmark::State& state)
{
    Frame(state, 64);
}

void FrameRefMemcpyWindow(benchmark::State& state)
{
    QSize const size = WindowSize();
    vz_bench::MemcpyReference(state, static_cast<std::size_t>(size.width()) * size.height() * 4u, 1);
}

// The 1000 × 700 box of a picture of the window's size, and the staging buffer.
struct PackBuffers
{
    PackBuffers()
    {
        QSize const size = WindowSize();
        imageWidth = static_cast<std::size_t>(size.width());
        boxWidth = vz_bench::Smoke() ? 100 : 1000;
        boxHeight = vz_bench::Smoke() ? 70 : 700;
        // Inside the smoke run's small window too.
        x0 = vz_bench::Smoke() ? 100 : 300;
        y0 = vz_bench::Smoke() ? 100 : 200;
        image.assign(imageWidth * static_cast<std::size_t>(size.height()) * 4u, 7);
        staging.assign(boxWidth * boxHeight * 4u, 0);
    }

    std::size_t Bytes() const { return boxWidth * boxHeight * 4u; }

    std::size_t imageWidth = 0;
    std::size_t boxWidth = 0;
    std::size_t boxHeight = 0;
    std::size_t x0 = 0;
    std::size_t y0 = 0;
    std::vector<unsigned char> image;
    std::vector<unsigned char> staging;
};

void PackRows(benchmark::State& state)
{
    PackBuffers b;
    for (auto _ : state) {
        pack_box_rows(b.staging.data(), b.image.data(), b.imageWidth, b.x0, b.y0, b.boxWidth, b.boxHeight);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.Bytes()));
}

void PackRefMemcpy(benchmark::State& state)
{
    PackBuffers b;
    for (auto _ : state) {
        std::memcpy(b.staging.data(), b.image.data() + (b.y0 * b.imageWidth + b.x0) * 4u, b.Bytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.Bytes()));
}

void UploadBox(benchmark::State& state)
{
    App();
    BenchWidget widget;
    if (!Show(widget, 320, 240)) {
        state.SkipWithError("the canvas widget did not start");
        return;
    }
    PackBuffers b;
    QSize const size = WindowSize();
    widget.makeCurrent();
    GlTexture texture;
    texture.Create(size.width(), size.height(), GL_RGBA);
    texture.SetPixels(b.staging.data(), static_cast<int>(b.boxWidth), static_cast<int>(b.boxHeight));
    int const x0 = static_cast<int>(b.x0);
    int const y0 = static_cast<int>(b.y0);
    BoundingBox<int> const box{x0, y0, x0 + static_cast<int>(b.boxWidth) - 1,
                               y0 + static_cast<int>(b.boxHeight) - 1};
    for (auto _ : state) {
        texture.UploadRegion(b.image.data(), box, GL_RGBA);
        glFinish();
    }
    texture.Delete();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.Bytes()));
}

void UpdateCursorPass(benchmark::State& state)
{
    App();
    BenchWidget widget;
    if (!Show(widget, 640, 480)) {
        state.SkipWithError("the canvas widget did not start");
        return;
    }
    QCursor::setPos(widget.mapToGlobal(QPoint(320, 240)));
    QTest::qWait(20);
    CanvasCore& core = widget.GetCore();
    bool const over = widget.IsPointerOverCanvas(core);
    double total = 0.0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        CursorType::Enum const kind = core.UpdateCursor();
        benchmark::DoNotOptimize(kind);
        double const seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["pointer_over_canvas"] = over ? 1 : 0;
    if (state.iterations() > 0)
        state.counters["frame_fraction"] = total / static_cast<double>(state.iterations()) / kFrameSeconds;
}

void UpdateCursorRefFrame(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(kFrameSeconds);
}

// Times pass(with) as the benchmark's iterations, with pass(!with) run between them so that
// both kinds see the same warm state; the "with" kind gets the counter "added_fraction",
// its time over the other's less one.
void TimeWithAndWithout(benchmark::State& state, bool with, std::function<double(bool)> const& pass)
{
    double withSeconds = 0.0;
    double withoutSeconds = 0.0;
    for (auto _ : state) {
        double const other = pass(!with);
        double const seconds = pass(with);
        state.SetIterationTime(seconds);
        (with ? withSeconds : withoutSeconds) += seconds;
        (with ? withoutSeconds : withSeconds) += other;
    }
    if (with && withoutSeconds > 0.0)
        state.counters["added_fraction"] = withSeconds / withoutSeconds - 1.0;
}

// Seconds of one pass, ended by glFinish.
double TimedPassSeconds(BenchWidget& widget)
{
    auto const start = std::chrono::steady_clock::now();
    widget.Pass();
    widget.makeCurrent();
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of one brush-icon pass with or without the bar.
double IconPassSeconds(BenchWidget& widget, bool bar)
{
    widget.mDrawBars = bar;
    return TimedPassSeconds(widget);
}

void IconFrame(benchmark::State& state, bool bar)
{
    App();
    BenchWidget widget;
    QSize const size = WindowSize();
    if (!Show(widget, size.width(), size.height())) {
        state.SkipWithError("the canvas widget did not start");
        return;
    }
    widget.GetCore().Painter().SetIsDrawingBrushIcon(true);
    for (int i = 0; i < 3; ++i)
        widget.Pass();
    if (!widget.GetCore().BrushIcon().IsOn()) {
        state.SkipWithError("brush-icon mode did not start");
        return;
    }
    TimeWithAndWithout(state, bar, [&](bool with) { return IconPassSeconds(widget, with); });
}

void IconFrameWithBar(benchmark::State& state)
{
    IconFrame(state, true);
}

void IconFrameRefWithoutBar(benchmark::State& state)
{
    IconFrame(state, false);
}

// Seconds of one pass with or without a picture placed, ended by glFinish. The picture is
// imported (or cancelled) in an untimed pass first; the import shares the picture's bytes.
double PlacingPassSeconds(BenchWidget& widget, QImage const& picture, bool placed)
{
    CanvasCore& core = widget.GetCore();
    if (placed)
        core.Placing().ImportPicture(picture, QStringLiteral("bench"));
    else
        core.Painter().CancelScalableImage();
    widget.Pass();
    return TimedPassSeconds(widget);
}

void PlacingFrame(benchmark::State& state, bool placed)
{
    App();
    BenchWidget widget;
    QSize const size = WindowSize();
    if (!Show(widget, size.width(), size.height())) {
        state.SkipWithError("the canvas widget did not start");
        return;
    }
    QImage picture(vz_bench::Smoke() ? 300 : 3000, vz_bench::Smoke() ? 200 : 2000,
                   QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
    }
    PlacingPassSeconds(widget, picture, true);
    if (!widget.GetCore().Painter().GetScalableImage()) {
        state.SkipWithError("the picture was not placed");
        return;
    }
    TimeWithAndWithout(state, placed, [&](bool with) { return PlacingPassSeconds(widget, picture, with); });
}

void PlacingFrameWithPicture(benchmark::State& state)
{
    PlacingFrame(state, true);
}

void PlacingFrameRefWithout(benchmark::State& state)
{
    PlacingFrame(state, false);
}

} // namespace

BENCHMARK(PlacingFrameWithPicture)
    ->Name("placing_frame:picture_placed")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PlacingFrameRefWithout)
    ->Name("placing_frame:ref_without_picture")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IconFrameWithBar)->Name("icon_frame:new_brush_bar")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IconFrameRefWithoutBar)
    ->Name("icon_frame:ref_without_bar")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FrameFullUpload)->Name("gl_frame:full_upload")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FrameChange64)->Name("gl_frame:change_64x64")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FrameRefMemcpyWindow)
    ->Name("gl_frame:ref_memcpy_window")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PackRows)->Name("upload_pack:rows")->Unit(benchmark::kMicrosecond);
BENCHMARK(PackRefMemcpy)->Name("upload_pack:ref_memcpy")->Unit(benchmark::kMicrosecond);
BENCHMARK(UploadBox)->Name("upload_region:box_1000x700")->Unit(benchmark::kMicrosecond);
BENCHMARK(PackRefMemcpy)->Name("upload_region:ref_memcpy")->Unit(benchmark::kMicrosecond);
BENCHMARK(UpdateCursorPass)->Name("update_cursor:pass")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(UpdateCursorRefFrame)
    ->Name("update_cursor:ref_frame_25ms")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
