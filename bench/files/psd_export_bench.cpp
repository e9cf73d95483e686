// The PSD export of an artwork of 40 layers that each cover the whole 3000 × 2000 canvas
// (40 of 300 × 200 in the smoke run), as artists paint:
//
// - "psd_export_full_layers:export": PsdFile::Export into a file.
// - "psd_export_full_layers:encode": PsdFile::Encode, the same file into memory: what the
//   export costs without its atomic file (writing it out and syncing it to the disk).
// - "psd_export_full_layers:ref_magick_write": the image library's own PSD write of the same
//   layers. Its caches do not hold forty canvases at once, so it writes them as the export
//   hands them over, the merged picture with the bottom layer and then each layer behind a
//   one-pixel picture; only the writes are timed, the images are made outside the clock.
// - "psd_export_full_layers:ref_magick_write_whole": all the images in one write, as the
//   export once handed them; refused where the library's cache limits are below what the
//   forty layers need, and reported as such.
// - "psd_export_full_layers:ref_artwork_save": the artwork file's save of the same artwork.
// - "psd_export_grey_layers:encode_grey": PsdFile::Encode of an artwork of 10 layers of grey
//   pictures that came from a grey file, which it writes grey (the layers checked for colour
//   where they have paint, one colour channel each).
// - "psd_export_grey_layers:ref_encode_rgb": the same artwork written as RGB, as a new artwork's
//   export writes it.
//
// Counter "peak_mb": how far the resident memory rose during the step; "file_mb": the size of
// the file encoded (grey layers only).
#include "files_bench_artwork.h"
#include "files_test_support.h"
#include "support/bench_support.h"

#include "vantu/files/artwork_file.h"
#include "vantu/files/colour_profile.h"
#include "vantu/files/psd_file.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QFile>

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using MagickCore::Quantum;
using vz_files_bench::Clock;
using vz_files_bench::FilePath;
using vz_files_bench::Seconds;

constexpr int FULL_LAYERS = 40;
// Distinct pictures the layers take in turn: painting forty canvases adds nothing.
constexpr int PICTURES = 8;

vz_stroke::CoreStrokeFixture& FullLayers()
{
    static std::unique_ptr<vz_stroke::CoreStrokeFixture> fixture = [] {
        int const width = vz_files_bench::Width();
        int const height = vz_files_bench::Height();
        std::ostringstream sink;
        std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
        auto f = std::make_unique<vz_stroke::CoreStrokeFixture>(64, 48, 0, 400, 300);
        std::cout.rdbuf(saved);
        CanvasCore& core = f->GetCore();
        LayerManager& layers = f->GetLayerManager();
        core.SetupNewArtwork(
            width, height,
            [&] {
                QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
                std::vector<LayerBitmap*> made;
                for (int i = 0; i < FULL_LAYERS - 1; ++i)
                    made.push_back(layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0}));
                made.push_back(dynamic_cast<LayerBitmap*>(layers.GetLayerAt(layers.GetLayerCount() - 1)));
                for (int p = 0; p < PICTURES; ++p) {
                    vz_files_bench::PaintLayer(&picture, 100 + p);
                    for (int i = p; i < FULL_LAYERS; i += PICTURES)
                        qimage_to_image(picture, made[std::size_t(i)]->GetImage(),
                                        BoundingBox<int>{0, 0, -1, -1}, {0, 0});
                }
                layers.RecompositeAll();
            },
            false);
        return f;
    }();
    return *fixture;
}

QString PsdPath()
{
    return FilePath(QStringLiteral("full_layers.psd"));
}

// Runs step (which returns its own timed seconds, or a negative number to stop) and reports
// how far the resident memory rose.
void TimedWithPeak(benchmark::State& state, std::function<double()> const& step)
{
    double peak = 0.0;
    for (auto _ : state) {
        vz_files_test::ResetPeakRss();
        long const before = vz_files_test::StatusKb("VmRSS:");
        double const seconds = step();
        if (seconds < 0.0)
            return;
        state.SetIterationTime(seconds);
        peak = std::max(peak, double(vz_files_test::StatusKb("VmHWM:") - before) / 1024.0);
    }
    state.counters["peak_mb"] = peak;
}

void Refused(benchmark::State& state, std::exception const& e)
{
    state.SkipWithError(("refused: " + std::string(e.what())).c_str());
}

void Export(benchmark::State& state)
{
    CanvasCore& core = FullLayers().GetCore();
    TimedWithPeak(state, [&] {
        Clock::time_point const start = Clock::now();
        try {
            PsdFile(&core.Painter()).Export(PsdPath());
        } catch (std::exception const& e) {
            Refused(state, e);
            return -1.0;
        }
        return Seconds(start);
    });
}

void Encode(benchmark::State& state)
{
    CanvasCore& core = FullLayers().GetCore();
    TimedWithPeak(state, [&] {
        Clock::time_point const start = Clock::now();
        try {
            benchmark::DoNotOptimize(PsdFile(&core.Painter()).Encode().size());
        } catch (std::exception const& e) {
            Refused(state, e);
            return -1.0;
        }
        return Seconds(start);
    });
}

// The merged picture (index 0) or a layer from the bottom up (index 1..), ready to write.
Magick::Image MakeImage(int index)
{
    CanvasCore& core = FullLayers().GetCore();
    Canvas* canvas = core.Painter().GetCanvas();
    LayerManager& layers = FullLayers().GetLayerManager();
    BoundingBox<int> const box = canvas->GetBoundingBoxWithoutSafeBoundary();
    Magick::Geometry const size(static_cast<size_t>(box.GetWidth()), static_cast<size_t>(box.GetHeight()));
    if (index == 0) {
        Magick::Image image(size, Magick::ColorRGB(1.0, 1.0, 1.0));
        prepare_psd_image(image);
        image.matte(false);
        CopyImageToMagick(*canvas->GetImage(), image, 72, box);
        return image;
    }
    auto const* layer = dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(layers.GetLayerCount() - index));
    Magick::Image image(size, Magick::Color(0, 0, 0, QuantumRange));
    prepare_psd_image(image);
    image.matte(true);
    image.label(layer->mName);
    CopyImageToMagick(*layer->GetImage(), image, 72, box);
    return image;
}

double Write(std::vector<Magick::Image>& images)
{
    Clock::time_point const start = Clock::now();
    Magick::Blob blob;
    Magick::writeImages(images.begin(), images.end(), &blob, true);
    double const seconds = Seconds(start);
    benchmark::DoNotOptimize(blob.length());
    return seconds;
}

void ReferenceMagickWrite(benchmark::State& state)
{
    initialize_magick();
    int const count = FullLayers().GetLayerManager().GetLayerCount();
    TimedWithPeak(state, [&] {
        double seconds = 0.0;
        try {
            for (int i = 1; i <= count; ++i) {
                std::vector<Magick::Image> images;
                if (i == 1) {
                    images.push_back(MakeImage(0));
                } else {
                    images.emplace_back(Magick::Geometry(1, 1), Magick::ColorRGB(1.0, 1.0, 1.0));
                    prepare_psd_image(images.back());
                    images.back().matte(false);
                }
                images.push_back(MakeImage(i));
                seconds += Write(images);
            }
        } catch (std::exception const& e) {
            Refused(state, e);
            return -1.0;
        }
        return seconds;
    });
}

void ReferenceMagickWriteWhole(benchmark::State& state)
{
    initialize_magick();
    int const count = FullLayers().GetLayerManager().GetLayerCount();
    TimedWithPeak(state, [&] {
        try {
            std::vector<Magick::Image> images;
            for (int i = 0; i <= count; ++i)
                images.push_back(MakeImage(i));
            return Write(images);
        } catch (std::exception const& e) {
            Refused(state, e);
            return -1.0;
        }
    });
}

void ReferenceArtworkSave(benchmark::State& state)
{
    CanvasCore& core = FullLayers().GetCore();
    TimedWithPeak(state, [&] {
        Clock::time_point const start = Clock::now();
        ArtworkFile(&core.Painter())
            .SaveArtwork(FilePath(QStringLiteral("full_layers.vpa")),
                         core.Painter().GetQImageSaveWithSafeBoundary());
        return Seconds(start);
    });
}

constexpr int GREY_LAYERS = 10;

// The pictures of FullLayers as grey, each painted over the whole canvas.
vz_stroke::CoreStrokeFixture& GreyLayers()
{
    static std::unique_ptr<vz_stroke::CoreStrokeFixture> fixture = [] {
        int const width = vz_files_bench::Width();
        int const height = vz_files_bench::Height();
        std::ostringstream sink;
        std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
        auto f = std::make_unique<vz_stroke::CoreStrokeFixture>(64, 48, 0, 400, 300);
        std::cout.rdbuf(saved);
        LayerManager& layers = f->GetLayerManager();
        f->GetCore().SetupNewArtwork(
            width, height,
            [&] {
                QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
                for (int i = 0; i < GREY_LAYERS; ++i) {
                    LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
                    vz_files_bench::PaintLayer(&picture, 200 + i);
                    for (int y = 0; y < height; ++y) {
                        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
                        for (int x = 0; x < width; ++x) {
                            int const v = std::min(qGray(line[x]), qAlpha(line[x]));
                            line[x] = qRgba(v, v, v, qAlpha(line[x]));
                        }
                    }
                    qimage_to_image(picture, layer->GetImage(), BoundingBox<int>{0, 0, -1, -1}, {0, 0});
                }
                layers.RecompositeAll();
            },
            false);
        return f;
    }();
    return *fixture;
}

void EncodeGreyLayers(benchmark::State& state, bool fromGreyFile)
{
    CanvasCore& core = GreyLayers().GetCore();
    PsdFile psd(&core.Painter());
    // A grey file's artwork goes back grey once the save found it grey.
    ArtworkColour colour;
    colour.grey = fromGreyFile;
    double bytes = 0.0;
    TimedWithPeak(state, [&] {
        Clock::time_point const start = Clock::now();
        try {
            bytes = double(psd.Encode(written_colour(colour, psd.ExportMode(colour))).size());
        } catch (std::exception const& e) {
            Refused(state, e);
            return -1.0;
        }
        return Seconds(start);
    });
    state.counters["file_mb"] = bytes / (1 << 20);
}

bool RegisterAll()
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("psd_export_full_layers:export", Export));
    timed(benchmark::RegisterBenchmark("psd_export_full_layers:encode", Encode));
    timed(benchmark::RegisterBenchmark("psd_export_full_layers:ref_magick_write", ReferenceMagickWrite));
    timed(benchmark::RegisterBenchmark("psd_export_full_layers:ref_magick_write_whole",
                                       ReferenceMagickWriteWhole));
    timed(benchmark::RegisterBenchmark("psd_export_full_layers:ref_artwork_save", ReferenceArtworkSave));
    timed(benchmark::RegisterBenchmark("psd_export_grey_layers:encode_grey",
                                       [](benchmark::State& state) { EncodeGreyLayers(state, true); }));
    timed(benchmark::RegisterBenchmark("psd_export_grey_layers:ref_encode_rgb",
                                       [](benchmark::State& state) { EncodeGreyLayers(state, false); }));
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
