// The PSD save of an artwork of 10,000 empty layers on 3000 × 2000 (100 on 300 × 200 in the
// smoke run), as a file that holds them opens: each layer goes out as its record and the
// compression words of its channels, so the layers add next to nothing to the file's fixed
// part.
//
// - "psd_save_empty_layers:save": PsdFile::Export of the empty layers into a file.
// - "psd_save_empty_layers:ref_one_layer": PsdFile::Export of the same canvas with one empty
//   layer: the header and the merged picture, which every save writes.
// - "psd_save_empty_layers:ref_memcpy_canvas": a copy of one canvas's pixels.
// - "psd_save_stroke_layers:save": PsdFile::Export of 100 layers (10 in the smoke run) that each
//   hold a 64 × 64 stroke written as brushes write, through the whole buffer: nothing says
//   where, so each layer's pixels are looked for over the artwork area before its box is
//   packed. Against "ref_memcpy_canvas", a copy of one canvas's pixels.
//
// Counter "file_kb": the size of the file written.
#include "files_bench_artwork.h"
#include "support/bench_support.h"

#include "vantu/files/psd_file.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using vz_files_bench::Clock;
using vz_files_bench::FilePath;
using vz_files_bench::Seconds;

int EmptyLayers()
{
    return vz_bench::Smoke() ? 100 : 10000;
}

int StrokeLayers()
{
    return vz_bench::Smoke() ? 10 : 100;
}

// A 64 × 64 opaque square at a place of its own on each layer, written through the whole buffer.
void PaintStroke(LayerBitmap* layer, int index)
{
    Image* image = layer->GetImage();
    int const side = 64;
    int const x0 = (97 * index) % (image->GetWidth() - side);
    int const y0 = (61 * index) % (image->GetHeight() - side);
    Image::Pixel* pixels = image->GetPixels();
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x)
            pixels[std::size_t(y) * std::size_t(image->GetWidth()) + std::size_t(x)] =
                Image::Pixel{40, 80, 120, 255};
    image->AddModifiedRect(BoundingBox<int>{x0, y0, x0 + side - 1, y0 + side - 1});
}

// An artwork of count layers, empty or with a stroke each, made once per kind.
vz_stroke::CoreStrokeFixture& Artwork(int count, bool strokes)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<vz_stroke::CoreStrokeFixture>> made;
    std::unique_ptr<vz_stroke::CoreStrokeFixture>& fixture = made[{count, strokes}];
    if (fixture)
        return *fixture;
    int const width = vz_files_bench::Width();
    int const height = vz_files_bench::Height();
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    fixture = std::make_unique<vz_stroke::CoreStrokeFixture>(64, 48, 0, 400, 300);
    std::cout.rdbuf(saved);
    LayerManager& layers = fixture->GetLayerManager();
    fixture->GetCore().SetupNewArtwork(
        width, height,
        [&] {
            // As the open puts them in: made apart, added at once.
            std::vector<std::unique_ptr<Layer>> created;
            for (int i = layers.GetLayerCount(); i < count; ++i) {
                std::unique_ptr<LayerBitmap> layer = layers.MakeBitmapLayer(ColorAuc{0, 0, 0, 0});
                if (strokes)
                    PaintStroke(layer.get(), i);
                created.push_back(std::move(layer));
            }
            layers.AddLayersAtBottom(std::move(created), 0);
            layers.RecompositeAll();
        },
        false);
    return *fixture;
}

void Save(benchmark::State& state, int count, bool strokes)
{
    CanvasCore& core = Artwork(count, strokes).GetCore();
    if (core.Painter().GetLayerManager()->GetLayerCount() != count) {
        state.SkipWithError("the artwork does not hold its layers");
        return;
    }
    QString const path = FilePath(QStringLiteral("layers_%1_%2.psd").arg(count).arg(strokes));
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        PsdFile(&core.Painter()).Export(path);
        state.SetIterationTime(Seconds(start));
    }
    state.counters["file_kb"] = double(QFileInfo(path).size()) / 1024.0;
}

void ReferenceMemcpyCanvas(benchmark::State& state)
{
    Image const& canvas = *Artwork(1, false).GetCore().Painter().GetCanvas()->GetImage();
    std::size_t const bytes = std::size_t(4) * std::size_t(canvas.GetCount());
    std::vector<unsigned char> copy(bytes);
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        std::memcpy(copy.data(), canvas.GetPixels(), bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(Seconds(start));
    }
}

bool RegisterAll()
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("psd_save_empty_layers:save",
                                       [](benchmark::State& state) { Save(state, EmptyLayers(), false); }));
    timed(benchmark::RegisterBenchmark("psd_save_empty_layers:ref_one_layer",
                                       [](benchmark::State& state) { Save(state, 1, false); }));
    timed(benchmark::RegisterBenchmark("psd_save_empty_layers:ref_memcpy_canvas", ReferenceMemcpyCanvas));
    timed(benchmark::RegisterBenchmark("psd_save_stroke_layers:save",
                                       [](benchmark::State& state) { Save(state, StrokeLayers(), true); }));
    timed(benchmark::RegisterBenchmark("psd_save_stroke_layers:ref_memcpy_canvas", ReferenceMemcpyCanvas));
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
