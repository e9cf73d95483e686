// Whole documents as flat pictures, on one layer of 3000 × 2000 (300 × 200 in the smoke run):
//
// - "document_save_png:save": the headless save into a PNG file (the rounding conversion of the
//   artwork area, the encoding into memory, the atomic commit) against "ref_qimage_save",
//   QImage::save of the same picture into memory.
// - "document_open_png:open": the picture open up to the new artwork (the declared-size check,
//   decoding, the conversion to ARGB32) against "ref_qimage_load", QImage::load of the file.
#include "files_bench_artwork.h"
#include "support/bench_support.h"

#include "vantu/files/artwork_file.h"
#include "vantu/files/document_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <QBuffer>
#include <QImage>

#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <sstream>

namespace {

using vz_files_bench::Clock;
using vz_files_bench::FilePath;
using vz_files_bench::Height;
using vz_files_bench::Seconds;
using vz_files_bench::Width;
using vz_stroke::CoreStrokeFixture;

// The picture's core and the file objects working on it. Members are destroyed in reverse order,
// so the two file objects, which were given the painter's address, go before the fixture that owns
// the core.
struct OneLayer
{
    std::unique_ptr<CoreStrokeFixture> fixture;
    std::unique_ptr<ArtworkFile> artwork;
    std::unique_ptr<PsdFile> psd;
    QImage flat; // straight ARGB32, as the save writes it
};

// Built on the first call and kept for the process, so the benchmarks here work on the same
// picture.
OneLayer& Shared()
{
    static OneLayer shared = [] {
        OneLayer s;
        std::ostringstream sink;
        std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
        s.fixture.reset(new CoreStrokeFixture(Width(), Height(), 0, 400, 300));
        // Restored before the sink goes out of scope; std::cout would otherwise keep a pointer to
        // a destroyed buffer.
        std::cout.rdbuf(saved);
        CanvasCore& core = s.fixture->GetCore();
        LayerManager& layers = s.fixture->GetLayerManager();
        core.SetupNewArtwork(
            Width(), Height(),
            [&] {
                QImage picture(Width(), Height(), QImage::Format_ARGB32_Premultiplied);
                vz_files_bench::PaintLayer(&picture, 7);
                LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
                qimage_to_image(picture, layer->GetImage(), BoundingBox<int>{0, 0, -1, -1}, {0, 0});
                // Follows the pixel copy, so the composite is made from the filled layer.
                layers.RecompositeAll();
            },
            false);
        s.artwork.reset(new ArtworkFile(&core.Painter()));
        s.psd.reset(new PsdFile(&core.Painter()));
        // The deep copy gives the reference save pixels of its own, independent of whatever
        // flat_picture returned.
        s.flat = flat_picture(&core.Painter()).copy();
        return s;
    }();
    return shared;
}

// The one file that the save writes and both open benchmarks read.
QString PngPath()
{
    return FilePath(QStringLiteral("vz_document_bench.png"));
}

void Save(benchmark::State& state)
{
    // Fetched ahead of the loop, so building the artwork stays out of the measured time.
    OneLayer& s = Shared();
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        save_document(&s.fixture->GetCore().Painter(), *s.artwork, *s.psd, PngPath());
        state.SetIterationTime(Seconds(start));
    }
}

void ReferenceSave(benchmark::State& state)
{
    QImage const& flat = Shared().flat;
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        // A new array each time, so growing the output buffer is part of the reference's cost.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        flat.save(&buffer, "png");
        benchmark::DoNotOptimize(bytes.data());
        state.SetIterationTime(Seconds(start));
    }
}

void Open(benchmark::State& state)
{
    OneLayer& s = Shared();
    // Written here, outside the timing, so this benchmark also works when a filter leaves the save
    // benchmark out.
    save_document(&s.fixture->GetCore().Painter(), *s.artwork, *s.psd, PngPath());
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        // Made anew for each iteration. Its construction is timed, but its destruction is not, as
        // the clock is read before the scope ends.
        PreparedDocument document;
        if (!prepare_document(&s.fixture->GetCore().Painter(), *s.artwork, PngPath(), &document)) {
            state.SkipWithError("the picture could not be read");
            return;
        }
        state.SetIterationTime(Seconds(start));
    }
}

void ReferenceLoad(benchmark::State& state)
{
    OneLayer& s = Shared();
    // The same preparation as in Open, so both decode a file produced by the same save.
    save_document(&s.fixture->GetCore().Painter(), *s.artwork, *s.psd, PngPath());
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        QImage image;
        image.load(PngPath());
        // Keeps the loaded pixels observable, so the load cannot be dropped as unused work.
        benchmark::DoNotOptimize(image.constBits());
        state.SetIterationTime(Seconds(start));
    }
}

bool RegisterAll()
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        // Manual time makes the reported figure the one passed to SetIterationTime; whatever a
        // loop does outside its own clock readings is left out.
        b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("document_save_png:save", Save));
    timed(benchmark::RegisterBenchmark("document_save_png:ref_qimage_save", ReferenceSave));
    timed(benchmark::RegisterBenchmark("document_open_png:open", Open));
    timed(benchmark::RegisterBenchmark("document_open_png:ref_qimage_load", ReferenceLoad));
    return true;
}

// The initialiser runs the registration during static initialisation, so the benchmarks are known
// before the library is asked to run them.
bool const gRegistered = RegisterAll();

} // namespace
