// The layered PSD file on the artwork of files_bench (10 layers of 3000 × 2000):
//
// - "psd_export:export": PsdFile::Export (the images made, the coder's blob, the record walk
//   and its patches, the atomic commit) against "ref_magick_write", Magick::writeImages into
//   memory of the same ready-made images alone, and "ref_artwork_save", the artwork file's
//   save of the same artwork.
// - "psd_open:open": PsdFile::Read and applying it into a new artwork against
//   "ref_magick_read", Magick::readImages of the same bytes alone, and "ref_artwork_open",
//   both steps of the artwork file's open.
// - "psd_open_small_layers:open": both open steps of a PSD of 300 layers of 100 × 100 at
//   spread offsets on 3000 × 2000 (30 on 300 × 200 in the smoke run), against
//   "ref_magick_read", Magick::readImages of the same file alone (aim: within 1.5 of it).
//   Counter "peak_mb": how far the resident memory rose during the step.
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

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using MagickCore::Quantum;
using vz_files_bench::Clock;
using vz_files_bench::FilePath;
using vz_files_bench::Seconds;
using vz_files_bench::Shared;

// Export and Open both write this file. Open exports again before it reads, so it does not depend
// on Export having run.
QString PsdPath()
{
    return FilePath(QStringLiteral("vz_files_bench.psd"));
}

// Shared in the same way by ReferenceArtworkSave and ReferenceArtworkOpen, which saves its own
// copy before the timed loop.
QString ArtworkPath()
{
    return FilePath(QStringLiteral("vz_psd_bench.vpa"));
}

// Marks the benchmark as failed but does not leave it. The callers return right after, since a
// range-based benchmark loop goes on through its iterations after SkipWithError unless the code
// exits it.
void Refused(benchmark::State& state, std::exception const& e)
{
    state.SkipWithError(("refused by the image library's policy: " + std::string(e.what())).c_str());
}

// Times the whole path from the shared artwork to the file on disk. Only what lies between the two
// clock readings counts, because the benchmarks are registered with manual time.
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
    // The box leaves out the safe boundary, and each image below takes its size, so the reference
    // writes pictures of the artwork proper.
    BoundingBox<int> const box = canvas->GetBoundingBoxWithoutSafeBoundary();
    Magick::Geometry const size(static_cast<size_t>(box.GetWidth()), static_cast<size_t>(box.GetHeight()));
    // These settings belong to each image, not to the write as a whole, so the composite and each
    // layer need them. With quiet on, Magick++ does not throw for mere warnings.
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
    // The composite is opaque, so it carries no transparency channel, unlike the layers below.
    images.back().matte(false);
    // Without this the image library may store a picture that happens to hold only greys as a
    // greyscale file.
    images.back().attribute("colorspace:auto-grayscale", "false");
    CopyImageToMagick(*canvas->GetImage(), images.back(), 72, box);
    // Position 0 is the top layer, so counting down gives bottom first. With 10 layers the
    // positions run from 9 to 0, and the vector ends with 11 images, the composite included.
    for (int position = layers.GetLayerCount() - 1; position >= 0; --position) {
        // Relies on the shared artwork holding bitmap layers only, since the result of the cast is
        // used directly.
        auto const* layer = dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(position));
        // A layer image spans the whole canvas, however little of it is painted, so the coder
        // compresses full-size layers here.
        images.emplace_back(size, Magick::Color(0, 0, 0, QuantumRange));
        prepare(images.back());
        images.back().matte(true);
        // The PSD coder stores an image's label as the name of its layer.
        images.back().label(layer->mName);
        CopyImageToMagick(*layer->GetImage(), images.back(), 72, box);
    }
    return images;
}

// Gives the coder's share of an export. The images are made once, before the loop, and the result
// stays in memory, so neither the conversion of pixels nor the disk is timed.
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
            // The last argument joins the images into one file, as the layers of a single PSD.
            Magick::writeImages(images.begin(), images.end(), &blob, true);
        } catch (std::exception const& e) {
            Refused(state, e);
            return;
        }
        state.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(blob.length());
    }
}

// GetQImageSaveWithSafeBoundary is evaluated as an argument inside the timed span, so making that
// picture counts as part of the save.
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

// Writes its input untimed, then times reading and applying together. SetupNewArtwork works on the
// shared core, so the artwork there is replaced by the one read from the PSD.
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
            // The document lives until the end of the try block, through the callback that applies
            // it. Letting go of it therefore falls inside the timed span.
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

// Decodes the bytes PsdFile::Encode gives for the shared artwork. They are made before the loop,
// so no disk access is timed, whereas Open reads from its path.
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
        // Declared outside the try block, so the decoded images are freed only after the time has
        // been taken.
        std::vector<Magick::Image> images;
        try {
            Magick::ReadOptions options;
            options.quiet(true);
            // A blob has no file name to tell the format by, so it is named here. The bound of
            // MaxTextExtent - 1 keeps the last byte for the terminating zero.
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
        // Must come before SetupNewArtwork, which needs the width and height. The layer count and
        // the boundary are filled in but not used here.
        if (!file.ReadArtworkCanvasInfo(ArtworkPath(), &width, &height, &count, &boundary))
            state.SkipWithError("the file does not open");
        core.SetupNewArtwork(
            width, height, [&] { file.LoadArtwork(ArtworkPath()); }, false);
        state.SetIterationTime(Seconds(start));
    }
}

// The small-layers file, written once per process by the image library itself: each layer
// stands at its offset with its own size, as other programs write them.
QString const& SmallLayersPath()
{
    // If the lambda throws, the static stays uninitialised and the next call tries again. Both
    // callers call this inside a try block.
    static QString const path = [] {
        initialize_magick();
        bool const smoke = vz_bench::Smoke();
        int const width = smoke ? 300 : 3000;
        int const height = smoke ? 200 : 2000;
        int const count = smoke ? 30 : 300;
        int const side = smoke ? 10 : 100;
        // A fixed seed gives the same offsets in each process, so runs can be compared.
        std::mt19937 random(7);
        std::vector<Magick::Image> images;
        // The first image is the merged picture, and the layers follow it, as in ReadyImages.
        images.emplace_back(Magick::Geometry(size_t(width), size_t(height)), Magick::ColorRGB(1.0, 1.0, 1.0));
        for (int i = 0; i < count; ++i) {
            Magick::Image layer(Magick::Geometry(static_cast<size_t>(side), static_cast<size_t>(side)),
                                Magick::ColorRGB(double(i % 7) / 7.0, 0.4, double(i % 3) / 3.0));
            layer.matte(true);
            // Keeps the layer inside the canvas: random() % 2900 is at most 2899, so a side of 100
            // ends at 2999, within the width of 3000.
            auto const x = static_cast<ssize_t>(random() % unsigned(width - side));
            auto const y = static_cast<ssize_t>(random() % unsigned(height - side));
            // The page offset is what the coder writes as the layer's place. Without it the layers
            // would lie at the top left corner.
            layer.page(Magick::Geometry(size_t(side), size_t(side), x, y));
            layer.label("L" + std::to_string(i));
            images.push_back(layer);
        }
        for (Magick::Image& image : images) {
            image.magick("PSD");
            image.depth(8);
            image.compressType(MagickCore::RLECompression);
        }
        Magick::Blob blob;
        Magick::writeImages(images.begin(), images.end(), &blob, true);
        QString const file = FilePath(QStringLiteral("small_layers.psd"));
        QFile out(file);
        // A short write counts as a failure too, so a cut-off file is not handed to the readers.
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(static_cast<char const*>(blob.data()), qint64(blob.length())) != qint64(blob.length()))
            throw std::runtime_error("cannot write the small-layers file");
        return file;
    }();
    return path;
}

// Resident kilobytes of a /proc/self/status line ("VmHWM", "VmRSS").
long StatusKb(char const* key)
{
    // For a line such as "VmRSS:   2048 kB", mid skips the key and the colon, trimmed drops the
    // blanks, and the first word gives 2048. The result is 0 when the file or the line is not
    // there.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray const& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key)) + 1).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Starts the peak resident memory again from the present.
void ResetPeak()
{
    // On Linux, writing 5 here sets VmHWM back to the present resident size. If the file does not
    // open, VmHWM keeps the earlier peak of the process.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A core of its own: the shared artwork takes long to paint and is not needed here.
vz_stroke::CoreStrokeFixture& SmallCore()
{
    // What the fixture prints while it is built goes to a throwaway stream, which keeps it out of
    // the benchmark's output. The old buffer must be put back before the lambda ends, as sink dies
    // with it.
    static std::unique_ptr<vz_stroke::CoreStrokeFixture> fixture = [] {
        std::ostringstream sink;
        std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
        auto f = std::make_unique<vz_stroke::CoreStrokeFixture>(64, 48, 0, 400, 300);
        std::cout.rdbuf(saved);
        return f;
    }();
    return *fixture;
}

// Times each run of step (false: stop) and reports how far the resident memory rose.
template <class Step>
void TimedWithPeak(benchmark::State& state, Step step)
{
    // Holds the largest rise of the iterations, not their sum or mean.
    double peak = 0.0;
    for (auto _ : state) {
        // Resetting and reading the baseline come before the clock starts, so their cost is not
        // timed.
        ResetPeak();
        long const before = StatusKb("VmRSS");
        Clock::time_point const start = Clock::now();
        // A step that returns false has already reported its error, so neither a time nor the
        // counter is set.
        if (!step())
            return;
        state.SetIterationTime(Seconds(start));
        // The high-water mark still shows memory the step has freed by now. From 204800 kB before
        // to a mark of 512000 kB is a rise of 300 MB.
        peak = std::max(peak, double(StatusKb("VmHWM") - before) / 1024.0);
    }
    state.counters["peak_mb"] = peak;
}

// The first call also writes the file and builds the small core, both before timing starts.
void OpenSmallLayers(benchmark::State& state)
{
    CanvasCore& core = SmallCore().GetCore();
    QString path;
    try {
        path = SmallLayersPath();
    } catch (std::exception const& e) {
        Refused(state, e);
        return;
    }
    TimedWithPeak(state, [&] {
        try {
            std::shared_ptr<PsdDocument> const document = PsdFile::Read(path);
            bool applied = false;
            core.SetupNewArtwork(
                document->width, document->height,
                [&] { applied = PsdFile(&core.Painter()).Apply(*document); }, false);
            // Layers must come back at their own size: 100 wide, or 10 in the smoke run. One
            // widened to the canvas, 3000 or 300, fails the check.
            if (!applied || document->layers.empty() || document->layers[0].width > 100)
                state.SkipWithError("the layers did not come out as written");
        } catch (std::runtime_error const& e) {
            Refused(state, e);
            return false;
        }
        return true;
    });
}

// The file's bytes are loaded before the baseline is read, so they do not count towards the peak.
void ReferenceMagickReadSmallLayers(benchmark::State& state)
{
    QByteArray bytes;
    try {
        QFile file(SmallLayersPath());
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    } catch (std::exception const& e) {
        Refused(state, e);
        return;
    }
    TimedWithPeak(state, [&] {
        // Local to the step, so freeing the images is timed here, unlike in ReferenceMagickRead.
        std::vector<Magick::Image> images;
        try {
            Magick::ReadOptions options;
            options.quiet(true);
            std::strncpy(options.imageInfo()->magick, "PSD", MaxTextExtent - 1);
            // The blob makes its own copy of the bytes within the step, which adds to both the
            // time and the peak.
            Magick::readImages(&images, Magick::Blob(bytes.constData(), size_t(bytes.size())), options);
        } catch (std::exception const& e) {
            Refused(state, e);
            return false;
        }
        benchmark::DoNotOptimize(images.size());
        return true;
    });
}

bool RegisterAll()
{
    // Manual time makes the library report what SetIterationTime was given. The count is fixed at
    // three iterations, since a run is too slow to let the library choose.
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    };
    // Benchmarks run in the order of registration by default. The export group comes first, while
    // the shared core still holds the painted artwork that the open benchmarks replace.
    timed(benchmark::RegisterBenchmark("psd_export:export", Export));
    timed(benchmark::RegisterBenchmark("psd_export:ref_magick_write", ReferenceMagickWrite));
    timed(benchmark::RegisterBenchmark("psd_export:ref_artwork_save", ReferenceArtworkSave));
    timed(benchmark::RegisterBenchmark("psd_open:open", Open));
    timed(benchmark::RegisterBenchmark("psd_open:ref_magick_read", ReferenceMagickRead));
    timed(benchmark::RegisterBenchmark("psd_open:ref_artwork_open", ReferenceArtworkOpen));
    timed(benchmark::RegisterBenchmark("psd_open_small_layers:open", OpenSmallLayers));
    timed(benchmark::RegisterBenchmark("psd_open_small_layers:ref_magick_read",
                                       ReferenceMagickReadSmallLayers));
    return true;
}

// Initialising this constant registers the benchmarks before main runs.
bool const gRegistered = RegisterAll();

} // namespace
