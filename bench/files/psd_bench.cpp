// The layered PSD file on the artwork of files_bench (10 layers of 3000 × 2000):
//
// - "psd_export:export": PsdFile::Export (the images made, the coder's blob, the record walk
//   and its patches, the atomic commit) against "ref_magick_write", Magick::writeImages into
//   memory of the same ready-made images alone, and "ref_artwork_save", the artwork file's
//   save of the same artwork.
// - "psd_open:open": PsdFile::Read and applying it into a new artwork against
//   "ref_magick_read", Magick::readImages of the same bytes alone, and "ref_artwork_open",
//   both steps of the artwork file's open.
//
// A refusal by the image library's resource policy is reported as such, not timed.
#include "files_bench_artwork.h"
#include "support/bench_support.h"

#include "vantu/files/artwork_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QFile>

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using MagickCore::Quantum;
using vz_files_bench::Clock;
using vz_files_bench::FilePath;
using vz_files_bench::Seconds;
using vz_files_bench::Shared;

QString PsdPath()
{
    return FilePath(QStringLiteral("vz_files_bench.psd"));
}

QString ArtworkPath()
{
    return FilePath(QStringLiteral("vz_psd_bench.vpa"));
}

void Refused(benchmark::State& state, std::exception const& e)
{
    state.SkipWithError(("refused by the image library's policy: " + std::string(e.what())).c_str());
}

void Export(benchmark::State& state)
{
    CanvasCore& core = Shared().fixture->GetCore();
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        try {
            PsdFile(&core.Painter()).Export(PsdPath());
        } catch (std::runtime_error const& e) {
            Refused(state, e);
            return;
        }
        state.SetIterationTime(Seconds(start));
    }
}

// The images PsdFile hands the coder: the composite, then each layer bottom first.
std::vector<Magick::Image> ReadyImages()
{
    initialize_magick();
    CanvasCore& core = Shared().fixture->GetCore();
    Canvas* canvas = core.Painter().GetCanvas();
    LayerManager& layers = Shared().fixture->GetLayerManager();
    BoundingBox<int> const box = canvas->GetBoundingBoxWithoutSafeBoundary();
    Magick::Geometry const size(static_cast<size_t>(box.GetWidth()), static_cast<size_t>(box.GetHeight()));
    auto prepare = [](Magick::Image& image) {
        image.magick("PSD");
        image.depth(8);
        image.endian(MagickCore::MSBEndian);
        image.compressType(MagickCore::RLECompression);
        image.quiet(true);
    };
    std::vector<Magick::Image> images;
    images.emplace_back(size, Magick::ColorRGB(1.0, 1.0, 1.0));
    prepare(images.back());
    images.back().matte(false);
    images.back().attribute("colorspace:auto-grayscale", "false");
    CopyImageToMagick(*canvas->GetImage(), images.back(), 72, box);
    for (int position = layers.GetLayerCount() - 1; position >= 0; --position) {
        auto const* layer = dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(position));
        images.emplace_back(size, Magick::Color(0, 0, 0, QuantumRange));
        prepare(images.back());
        images.back().matte(true);
        images.back().label(layer->mName);
        CopyImageToMagick(*layer->GetImage(), images.back(), 72, box);
    }
    return images;
}

void ReferenceMagickWrite(benchmark::State& state)
{
    std::vector<Magick::Image> images;
    try {
        images = ReadyImages();
    } catch (std::exception const& e) {
        Refused(state, e);
        return;
    }
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        Magick::Blob blob;
        try {
            Magick::writeImages(images.begin(), images.end(), &blob, true);
        } catch (std::exception const& e) {
            Refused(state, e);
            return;
        }
        state.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(blob.length());
    }
}

void ReferenceArtworkSave(benchmark::State& state)
{
    CanvasCore& core = Shared().fixture->GetCore();
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        ArtworkFile(&core.Painter())
            .SaveArtwork(ArtworkPath(), core.Painter().GetQImageSaveWithSafeBoundary());
        state.SetIterationTime(Seconds(start));
    }
}

void Open(benchmark::State& state)
{
    CanvasCore& core = Shared().fixture->GetCore();
    try {
        PsdFile(&core.Painter()).Export(PsdPath());
    } catch (std::runtime_error const& e) {
        Refused(state, e);
        return;
    }
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        try {
            std::shared_ptr<PsdDocument> const document = PsdFile::Read(PsdPath());
            bool applied = false;
            core.SetupNewArtwork(
                document->width, document->height,
                [&] { applied = PsdFile(&core.Painter()).Apply(*document); }, false);
            if (!applied)
                state.SkipWithError("no layer could be made");
        } catch (std::runtime_error const& e) {
            Refused(state, e);
            return;
        }
        state.SetIterationTime(Seconds(start));
    }
}

void ReferenceMagickRead(benchmark::State& state)
{
    CanvasCore& core = Shared().fixture->GetCore();
    QByteArray bytes;
    try {
        bytes = PsdFile(&core.Painter()).Encode();
    } catch (std::runtime_error const& e) {
        Refused(state, e);
        return;
    }
    Magick::Blob const blob(bytes.constData(), static_cast<size_t>(bytes.size()));
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        std::vector<Magick::Image> images;
        try {
            Magick::ReadOptions options;
            options.quiet(true);
            std::strncpy(options.imageInfo()->magick, "PSD", MaxTextExtent - 1);
            Magick::readImages(&images, blob, options);
        } catch (std::exception const& e) {
            Refused(state, e);
            return;
        }
        state.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(images.size());
    }
}

void ReferenceArtworkOpen(benchmark::State& state)
{
    CanvasCore& core = Shared().fixture->GetCore();
    ArtworkFile(&core.Painter()).SaveArtwork(ArtworkPath(), core.Painter().GetQImageSaveWithSafeBoundary());
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        ArtworkFile file(&core.Painter());
        int width = 0, height = 0, count = 0, boundary = 0;
        if (!file.ReadArtworkCanvasInfo(ArtworkPath(), &width, &height, &count, &boundary))
            state.SkipWithError("the file does not open");
        core.SetupNewArtwork(
            width, height, [&] { file.LoadArtwork(ArtworkPath()); }, false);
        state.SetIterationTime(Seconds(start));
    }
}

bool RegisterAll()
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("psd_export:export", Export));
    timed(benchmark::RegisterBenchmark("psd_export:ref_magick_write", ReferenceMagickWrite));
    timed(benchmark::RegisterBenchmark("psd_export:ref_artwork_save", ReferenceArtworkSave));
    timed(benchmark::RegisterBenchmark("psd_open:open", Open));
    timed(benchmark::RegisterBenchmark("psd_open:ref_magick_read", ReferenceMagickRead));
    timed(benchmark::RegisterBenchmark("psd_open:ref_artwork_open", ReferenceArtworkOpen));
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
