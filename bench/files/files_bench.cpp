// The artwork file on 10 layers of 3000 × 2000 with fixed-seed dense strokes:
//
// - "files_save_all:save" / "files_save_all:ref_png_parallel": SaveArtwork (encoding, deflate,
//   archive, read-back check, rename, fsync) against QImage's PNG writer into memory of the
//   same pictures in parallel on all cores. Counters: "deflate_share" (raw deflate of the
//   PNGs, on one thread, over the one-thread save) and "check_share" (reading the archive
//   back, over the save).
// - "files_save_one:save" / "files_save_one:ref_png": the same on one thread.
// - "files_open:open" / "files_open:ref_decode_parallel": both open steps into the headless
//   core against QImage::loadFromData of the same PNGs in parallel. Counters: "step1_s"
//   (zip, checks and decoding), "step2_s" (layer creation, pixels and compositing).
// - "auto_save_all:copy" / "auto_save_all:ref_save" and "auto_save_one:…" on one thread: the
//   auto-save copy against SaveArtwork of the same artwork to another file in the same run
//   (aim: the copy within 1.05 of the save). Counter "pass_budgets": the copy's time as a
//   multiple of the 25 ms main-loop pass, the time the window waits.
// - "files_save_sparse:save" / "files_save_sparse:ref_dense_one": SaveArtwork of 300 layers of
//   100 × 100 at spread places on 3000 × 2000 (30 of 10 × 10 on 300 × 200 in the smoke run),
//   each written into its box as a PSD's layers are, against the save of the same canvas
//   with one densely painted layer (aim: within 2 of it).
#include "files_bench_artwork.h"
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/files/artwork_file.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/view/canvas.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <omp.h>
#include <quazip.h>
#include <quazipfile.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace {

using vz_files_bench::Artwork;
using vz_files_bench::Clock;

using vz_files_bench::FilePath;
using vz_files_bench::Seconds;
using vz_files_bench::Shared;

// Encodes each picture into the array element with its own index, so the threads share no output
// and the order of the pictures is kept. The thread count is whatever the caller set through
// OpenMP, which is how the same function serves the parallel and the one-thread reference.
std::vector<QByteArray> EncodePngs(std::vector<QImage> const& pictures)
{
    std::vector<QByteArray> out(pictures.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < static_cast<int>(pictures.size()); ++i) {
        QBuffer buffer(&out[static_cast<std::size_t>(i)]);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(pictures[static_cast<std::size_t>(i)]);
    }
    return out;
}

// Saves the shared artwork to the default path and returns the seconds taken. CheckSeconds and
// Open read that same file, so a save must come before them.
double SaveOnce()
{
    Artwork& a = Shared();
    Clock::time_point const start = Clock::now();
    ArtworkFile(&a.fixture->GetCore().Painter())
        .SaveArtwork(FilePath(), a.fixture->GetCore().Painter().GetQImageSaveWithSafeBoundary());
    return Seconds(start);
}

// Compresses the finished PNG bytes once more, one after another on the calling thread, and
// returns the seconds taken. The compressed output is thrown away; only the time matters.
double DeflateSeconds(std::vector<QByteArray> const& pngs)
{
    Clock::time_point const start = Clock::now();
    for (QByteArray const& png : pngs) {
        z_stream stream = {};
        // The negative window size asks zlib for a raw deflate stream with a 32 KiB window and no
        // zlib header or checksum, the form a zip entry holds.
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // deflateBound gives the largest possible output for this stream's settings, so it has to
        // follow deflateInit2. With that much room one Z_FINISH call completes the stream and no
        // output loop is needed.
        QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(png.size()))), '\0');
        // zlib's input pointer is not const by default, but deflate only reads through it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(png.constData()));
        stream.avail_in = static_cast<uInt>(png.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        deflateEnd(&stream);
    }
    return Seconds(start);
}

// Times opening the archive at the default path and reading each entry to its end, 64 KiB at a
// time. The data is discarded, so memory use stays at one chunk however large the entries are.
double CheckSeconds()
{
    Clock::time_point const start = Clock::now();
    QuaZip zip(FilePath());
    zip.open(QuaZip::mdUnzip);
    QByteArray chunk(1 << 16, '\0');
    // An archive without entries makes goToFirstFile return false, and the loop is skipped.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile entry(&zip);
        entry.open(QIODevice::ReadOnly);
        while (entry.read(chunk.data(), chunk.size()) > 0) {}
        entry.close();
    }
    zip.close();
    return Seconds(start);
}

// Times SaveOnce in each iteration and relates two parts of the work to it. The read-back is
// measured after each save but kept out of the reported time; the deflate is measured once, in the
// one-thread run only.
void Save(benchmark::State& state, bool allThreads)
{
    // Sets the count for the OpenMP regions started from this thread from here on, which includes
    // the one in EncodePngs.
    omp_set_num_threads(allThreads ? omp_get_num_procs() : 1);
    double deflate = 0.0;
    double check = 0.0;
    double total = 0.0;
    for (auto _ : state) {
        double const seconds = SaveOnce();
        total += seconds;
        state.SetIterationTime(seconds);
        // Reads back the file this iteration has just written.
        check += CheckSeconds();
    }
    // The total is a sum over the iterations, so the single deflate measurement is scaled to
    // match. With 3 iterations of 1 s and a deflate of 0.2 s, the share is 0.6 / 3 = 0.2.
    if (!allThreads)
        deflate = DeflateSeconds(EncodePngs(Shared().pictures)) * static_cast<double>(state.iterations());
    // The setting outlives this function; without the reset the benchmarks that follow a
    // one-thread run would stay on one thread.
    omp_set_num_threads(omp_get_num_procs());
    // Both are sums over the same iterations, so their quotient needs no further scaling.
    state.counters["check_share"] = check / total;
    if (!allThreads)
        state.counters["deflate_share"] = deflate / total;
}

// Times the PNG encoding of the shared pictures into memory. The thread count is set before the
// loop and put back after it, as in Save.
void ReferencePng(benchmark::State& state, bool allThreads)
{
    omp_set_num_threads(allThreads ? omp_get_num_procs() : 1);
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        benchmark::DoNotOptimize(EncodePngs(Shared().pictures));
        state.SetIterationTime(Seconds(start));
    }
    omp_set_num_threads(omp_get_num_procs());
}

// Reads the artwork back into the core it was saved from, so each iteration replaces that core's
// artwork with the loaded one. The two steps are timed apart for the counters, while the reported
// time runs from the start of the first to the end of the second.
void Open(benchmark::State& state)
{
    Artwork& a = Shared();
    // Makes sure the file exists and holds the core's present artwork, whichever benchmarks ran
    // before; its time is not used.
    SaveOnce();
    double step1 = 0.0;
    double step2 = 0.0;
    for (auto _ : state) {
        CanvasCore& core = a.fixture->GetCore();
        ArtworkFile file(&core.Painter());
        int width = 0, height = 0, count = 0, boundary = 0;
        Clock::time_point const start = Clock::now();
        if (!file.ReadArtworkCanvasInfo(FilePath(), &width, &height, &count, &boundary))
            state.SkipWithError("the file does not open");
        double const first = Seconds(start);
        Clock::time_point const second = Clock::now();
        // The size read in step one sets up the new artwork, and the layers are loaded from inside
        // the set-up's callback. The second time therefore covers the set-up as well as the load.
        core.SetupNewArtwork(
            width, height, [&] { file.LoadArtwork(FilePath()); }, false);
        step2 += Seconds(second);
        step1 += first;
        state.SetIterationTime(Seconds(start));
    }
    // The sums become means per iteration, so 1.5 s over 3 iterations is shown as 0.5.
    state.counters["step1_s"] = step1 / static_cast<double>(state.iterations());
    state.counters["step2_s"] = step2 / static_cast<double>(state.iterations());
}

// The pictures are encoded once before the loop, so only decoding is timed. It sets no thread
// count of its own and relies on the other benchmarks putting theirs back to all cores.
void ReferenceDecode(benchmark::State& state)
{
    std::vector<QByteArray> const pngs = EncodePngs(Shared().pictures);
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        // Starts as null images in each iteration, so the decoder allocates the pixels within the
        // timing; they are freed after the clock is read.
        std::vector<QImage> images(pngs.size());
#pragma omp parallel for schedule(dynamic, 1)
        for (int i = 0; i < static_cast<int>(pngs.size()); ++i)
            images[static_cast<std::size_t>(i)].loadFromData(pngs[static_cast<std::size_t>(i)]);
        state.SetIterationTime(Seconds(start));
    }
}

// The copy into the per-user folder of a home of its own, or the save it is made of.
void AutoSave(benchmark::State& state, bool allThreads, bool copy)
{
    // Static, so the folder lasts across all four auto-save benchmarks and is removed when the
    // process ends.
    static QTemporaryDir const home;
    // Set before the saver is made, so that a data folder looked up through this variable lies in
    // the temporary home and not in the user's own.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    omp_set_num_threads(allThreads ? omp_get_num_procs() : 1);
    CanvasCore& core = Shared().fixture->GetCore();
    AutoSaver saver;
    saver.mpPainter = &core.Painter();
    double total = 0.0;
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        if (copy)
            saver.Save();
        else
            ArtworkFile(&core.Painter())
                .SaveArtwork(FilePath(), core.Painter().GetQImageSaveWithSafeBoundary());
        double const seconds = Seconds(start);
        total += seconds;
        state.SetIterationTime(seconds);
    }
    // Checked once after the loop, so a run that left no copy behind is reported as an error and
    // not as a fast time. The reference run makes no copy and is exempt.
    if (copy && !saver.Exists())
        state.SkipWithError("no copy was written");
    saver.Remove();
    omp_set_num_threads(omp_get_num_procs());
    // Mean seconds per iteration over 0.025 s: a mean of 0.5 s shows as 20 passes.
    state.counters["pass_budgets"] = total / static_cast<double>(state.iterations()) / 0.025;
}

// A core of its own holding the layers the fill makes, composited; made once per kind.
std::unique_ptr<vz_stroke::CoreStrokeFixture> MadeArtwork(std::function<void(LayerManager&)> const& fill)
{
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    auto fixture = std::make_unique<vz_stroke::CoreStrokeFixture>(vz_files_bench::Width(),
                                                                  vz_files_bench::Height(), 0, 400, 300);
    std::cout.rdbuf(saved);
    LayerManager& layers = fixture->GetLayerManager();
    fixture->GetCore().SetupNewArtwork(
        vz_files_bench::Width(), vz_files_bench::Height(),
        [&] {
            // The fill runs inside the set-up of the new artwork, and the composite follows once
            // all its layers exist.
            fill(layers);
            layers.RecompositeAll();
        },
        false);
    return fixture;
}

// Many small opaque squares, each on a full-canvas layer of its own. The fixture is built on the
// first call and kept for the process.
vz_stroke::CoreStrokeFixture& SparseArtwork()
{
    static std::unique_ptr<vz_stroke::CoreStrokeFixture> const fixture =
        MadeArtwork([](LayerManager& layers) {
            bool const smoke = vz_bench::Smoke();
            int const count = smoke ? 30 : 300;
            int const side = smoke ? 10 : 100;
            int const width = vz_files_bench::Width();
            int const height = vz_files_bench::Height();
            // The seed is fixed and the standard defines this generator's sequence, so the squares
            // land at the same places in each run. Drawing x and y in separate statements also
            // fixes which number goes to which.
            std::mt19937 random(7);
            for (int i = 0; i < count; ++i) {
                LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
                Image* image = layer->GetImage();
                // Keeps the square inside the canvas: with 3000 and 100 the remainder is 0 to
                // 2899, so the last column is at most 2998. The canvas has to be larger than the
                // square, or the divisor would be zero or wrap.
                int const x = static_cast<int>(random() % unsigned(width - side));
                int const y = static_cast<int>(random() % unsigned(height - side));
                image->AdviseSparse();
                // The far corner is inclusive, hence the - 1: a side of 100 from x = 40 covers 40
                // to 139.
                BoundingBox<int> const box{x, y, x + side - 1, y + side - 1};
                Image::Pixel* pixels = image->GetPixelsInBox(box);
                // Opaque colours that vary with the index and repeat after 21 layers; layer 8 gets
                // 36 and 170 in the first and third channels.
                Image::Pixel const colour{static_cast<unsigned char>(i % 7 * 36), 102,
                                          static_cast<unsigned char>(i % 3 * 85), 255};
                // The rows are canvas rows: the pointer is indexed by row * width + x from the
                // canvas origin, not from the box's corner. Only pixels within the requested box
                // are written.
                for (int row = y; row < y + side; ++row)
                    std::fill_n(pixels + static_cast<std::size_t>(row) * width + x, side, colour);
                // Reports exactly the box written, after its pixels are in place.
                image->AddModifiedRect(box);
            }
        });
    return *fixture;
}

// The reference for the sparse save: one layer painted over the same canvas size, built through
// MadeArtwork in the same way, so the two differ in their layers alone.
vz_stroke::CoreStrokeFixture& DenseOneArtwork()
{
    static std::unique_ptr<vz_stroke::CoreStrokeFixture> const fixture =
        MadeArtwork([](LayerManager& layers) {
            QImage picture(vz_files_bench::Width(), vz_files_bench::Height(),
                           QImage::Format_ARGB32_Premultiplied);
            vz_files_bench::PaintLayer(&picture, 1);
            LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
            qimage_to_image(picture, layer->GetImage(), BoundingBox<int>{0, 0, -1, -1}, {0, 0});
        });
    return *fixture;
}

// Times saving the given core's artwork on all cores. The fixture is already built when it arrives
// here, so its making is not timed.
void SaveArtworkOf(benchmark::State& state, vz_stroke::CoreStrokeFixture& fixture)
{
    omp_set_num_threads(omp_get_num_procs());
    // A name of its own, so these saves do not replace the shared artwork's file at the default
    // path.
    QString const path = FilePath(QStringLiteral("vz_files_bench_layers.vpa"));
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        ArtworkFile(&fixture.GetCore().Painter())
            .SaveArtwork(path, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
        state.SetIterationTime(Seconds(start));
    }
    // The size has to be read before the file is removed on the next line. The unit is a million
    // bytes.
    state.counters["file_mb"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
    QFile::remove(path);
}

bool RegisterAll()
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("files_save_all:save", [](benchmark::State& s) { Save(s, true); }));
    timed(benchmark::RegisterBenchmark("files_save_all:ref_png_parallel",
                                       [](benchmark::State& s) { ReferencePng(s, true); }));
    timed(benchmark::RegisterBenchmark("files_save_one:save", [](benchmark::State& s) { Save(s, false); }));
    timed(benchmark::RegisterBenchmark("files_save_one:ref_png",
                                       [](benchmark::State& s) { ReferencePng(s, false); }));
    // SparseArtwork is called when the benchmark runs, not when it is registered, so a filtered
    // run does not build the 300 layers for nothing.
    timed(benchmark::RegisterBenchmark("files_save_sparse:save",
                                       [](benchmark::State& s) { SaveArtworkOf(s, SparseArtwork()); }));
    timed(benchmark::RegisterBenchmark("files_save_sparse:ref_dense_one",
                                       [](benchmark::State& s) { SaveArtworkOf(s, DenseOneArtwork()); }));
    timed(benchmark::RegisterBenchmark("files_open:open", Open));
    timed(benchmark::RegisterBenchmark("files_open:ref_decode_parallel", ReferenceDecode));
    // The small lambdas bind the flags, as the library passes only the state: first all threads or
    // one, then the copy or the plain save.
    timed(benchmark::RegisterBenchmark("auto_save_all:copy",
                                       [](benchmark::State& s) { AutoSave(s, true, true); }));
    timed(benchmark::RegisterBenchmark("auto_save_all:ref_save",
                                       [](benchmark::State& s) { AutoSave(s, true, false); }));
    timed(benchmark::RegisterBenchmark("auto_save_one:copy",
                                       [](benchmark::State& s) { AutoSave(s, false, true); }));
    timed(benchmark::RegisterBenchmark("auto_save_one:ref_save",
                                       [](benchmark::State& s) { AutoSave(s, false, false); }));
    return true;
}

// Filled during static initialisation, which is what registers the benchmarks ahead of the run.
bool const gRegistered = RegisterAll();

} // namespace
