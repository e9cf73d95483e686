// Cancelling a long re-render behind the processing dialog, on a 940 × 740 artwork with a
// 2000-sample stroke painted live on an editable layer:
//
// - "cancel_hires_2000:cancel_to_restored" against ":ref_frame": a HiRes render (polygon
//   fill at detail 5) cancelled a quarter into its pass, from the cancel to the stopped pass
//   with the layer's pixels put back, against the render's mean frame time in the same pass
//   (aim: at most 2 frames, a ratio of at least 0.5). The counter "frames_to_cancel" is the
//   same figure in frames.
// - "cancel_svg_2000:cancel_to_restored" against ":ref_frame": the same for an SVG export at
//   detail 4 cancelled 60 frames in (its frames write the polygons and last far longer), the
//   cut-short file removed as part of the stop.
// - "layer_copy_940x740:keep" against ":ref_memcpy": the copy a cancellable re-render keeps of
//   its layer, against a memcpy of the same bytes between two buffers (aim: at most 1.2
//   times as long, a ratio of at least 0.83).
//
// The cancel is what the main window's Esc does to the painting core: stop the thread, then
// put back the copy of the pass it cut short. Each cancel figure is the median of a few runs.
#include "repaint_bench_support.h"

#include "vantu/brushes/brush_vantu.h"
#include "vantu/files/svg_polygon_writer.h"
#include "vantu/layers/editor_path.h"
#include "vantu/view/canvas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using vz_repaint_bench::Clock;
using vz_repaint_bench::median;
using vz_repaint_bench::seconds_between;
using vz_repaint_bench::SignalLog;
using vz_stroke::CoreStrokeFixture;

enum class Render
{
    HIRES,
    SVG
};

struct Figures
{
    double cancel = 0.0; // from the cancel to the layer put back
    double frame = 0.0;  // the render's mean frame before the cancel
    int points = 0;
    bool restored = true; // every cancel gave back the layer's bytes
};

QByteArray pixels(LayerEditable* layer)
{
    Image const* image = layer->GetImage();
    return QByteArray(reinterpret_cast<char const*>(image->GetPixels()),
                      image->GetCount() * static_cast<int>(sizeof(Image::Pixel)));
}

Figures measure(Render render)
{
    bool const smoke = vz_bench::Smoke();
    int const width = smoke ? 120 : 940;
    int const height = smoke ? 90 : 740;
    std::unique_ptr<CoreStrokeFixture> fixture = vz_repaint_bench::QuietFixture(width, height);
    CanvasCore& core = fixture->GetCore();
    LayerEditable* layer = vz_repaint_bench::PaintEditableCircle(*fixture, width, height, smoke ? 12 : 2000);
    Figures f;
    f.points = static_cast<int>(layer->mpPath->mPoints.size());
    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    BrushVantu* brush = core.Painter().GetBrushVantu();
    QString const svg =
        QDir::temp().filePath(QString("vz_cancel_bench_%1.svg").arg(QCoreApplication::applicationPid()));
    SignalLog log(thread);
    std::vector<double> cancels, frames;
    int const runs = smoke ? 1 : 3;
    for (int run = 0; run < runs; ++run) {
        QByteArray const before = pixels(layer);
        brush->SwitchOnPolygonFill(render == Render::HIRES ? 5 : 4);
        if (render == Render::SVG)
            brush->mpPolygonWriter =
                new SvgPolygonWriter(svg, core.Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary());
        core.Rerender().KeepLayerCopy(layer->GetId());
        log.Clear();
        core.Rerender().Run(false, layer->mpPath.get(), layer->GetId(), true);
        // Part-way: a quarter in, or 60 frames where the export's frames are long.
        log.WaitForFrame(std::max(3, std::min(f.points / 4, render == Render::HIRES ? f.points : 60)));

        Clock::time_point const cancelled = Clock::now();
        thread->Stop();
        bool const restored = core.Rerender().RestoreLayerCopyOfCutPass();
        Clock::time_point const done = Clock::now();
        f.restored = f.restored && restored && pixels(layer) == before && !QFile::exists(svg);
        cancels.push_back(seconds_between(cancelled, done));

        frames.push_back(vz_repaint_bench::MeanFrameBefore(log.Entries(), cancelled));
        // The canvas takes the pass's end, which switches polygon fill off again.
        fixture->RunIdle(2);
    }
    f.cancel = median(cancels);
    f.frame = median(frames);
    return f;
}

Figures const& cached(Render render)
{
    static std::map<Render, Figures> cache;
    auto it = cache.find(render);
    if (it == cache.end())
        it = cache.emplace(render, measure(render)).first;
    return it->second;
}

void report(benchmark::State& state, Render render, bool reference)
{
    Figures const& f = cached(render);
    if (!f.restored)
        state.SkipWithError("a cancel did not give back the layer's pixels or left the file");
    for (auto _ : state)
        state.SetIterationTime(reference ? f.frame : f.cancel);
    state.counters["points"] = f.points;
    if (f.frame > 0.0)
        state.counters["frames_to_cancel"] = f.cancel / f.frame;
}

// The layer copy and its memcpy reference on one core's top layer, kept for the process.
struct CopyBench
{
    std::unique_ptr<CoreStrokeFixture> fixture;
    LayerEditable* layer = nullptr;
    std::vector<unsigned char> target;
};

CopyBench& copy_bench()
{
    static CopyBench* bench = [] {
        auto* b = new CopyBench;
        bool const smoke = vz_bench::Smoke();
        int const width = smoke ? 120 : 940;
        int const height = smoke ? 90 : 740;
        b->fixture = vz_repaint_bench::QuietFixture(width, height);
        b->layer = vz_repaint_bench::PaintEditableCircle(*b->fixture, width, height, smoke ? 12 : 300);
        b->target.resize(static_cast<std::size_t>(b->layer->GetImage()->GetCount()) * sizeof(Image::Pixel));
        // The core goes before the application object.
        vz_bench::AtEnd([] {
            delete bench;
            bench = nullptr;
        });
        return b;
    }();
    return *bench;
}

void layer_copy(benchmark::State& state)
{
    CopyBench& b = copy_bench();
    CanvasCore& core = b.fixture->GetCore();
    for (auto _ : state) {
        core.Rerender().KeepLayerCopy(b.layer->GetId());
        benchmark::ClobberMemory();
    }
    core.Rerender().DropLayerCopy();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.target.size()));
}

void layer_memcpy(benchmark::State& state)
{
    CopyBench& b = copy_bench();
    void const* source = b.layer->GetImage()->GetPixels();
    for (auto _ : state) {
        std::memcpy(b.target.data(), source, b.target.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.target.size()));
}

void register_all()
{
    for (Render render : {Render::HIRES, Render::SVG}) {
        std::string const group = render == Render::HIRES ? "cancel_hires_2000" : "cancel_svg_2000";
        for (bool reference : {false, true})
            benchmark::RegisterBenchmark(
                (group + (reference ? ":ref_frame" : ":cancel_to_restored")).c_str(),
                [render, reference](benchmark::State& s) { report(s, render, reference); })
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("layer_copy_940x740:keep", layer_copy)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("layer_copy_940x740:ref_memcpy", layer_memcpy)
        ->Unit(benchmark::kMicrosecond);
}

bool const gRegistered = (register_all(), true);

} // namespace
