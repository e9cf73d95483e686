// Opening an artwork of many small layers, 5,000 of 200 × 200 (50 in the smoke run): the cost
// of an open must grow with the layers, not with their square.
//
// - "files_open_layers:description_only": both open steps of a file whose description lists
//   the layers and holds no pictures (29 KB).
// - "files_open_layers:with_pictures": the same with a picture entry for every layer.
// - "files_open_layers:ref_add_layers": the same number of layers added to the layer manager
//   directly and composited once, in the same core.
// - "files_open_many:layers_200": an artwork of 200 layers of 3000 × 2000 (300 × 200 in the
//   smoke run) of which 10 hold paint, saved by the writer, opened.
// - "files_open_many:ref_painted_only": the same artwork with only its 10 painted layers, in the
//   same run (aim: the 200 layers in at most 1.5 times its time).
// - "files_open_sparse:artwork": both open steps of an artwork of 301 layers of 40 × 40 at
//   spread places on 3000 × 2000 (31 of 4 × 4 on 300 × 200 in the smoke run), saved by the
//   writer; "ref_psd": the open of the same artwork exported as PSD. Counters "peak_mb" and
//   "psd_peak_mb": how far the resident memory rose during each open; "peak_vs_psd": their
//   ratio (aim: at most 1.3).
// - "files_open_sparse_100:artwork" and ":ref_psd": the same with 300 layers of 100 × 100 (30
//   of 10 × 10 in the smoke run).
// - "files_open_blank:canvas_16000": both open steps of an artwork of one layer without a
//   picture on a canvas of 16000 × 16000 (1600 × 1600 in the smoke run), a file of 300 bytes;
//   "ref_canvas_1000": the same file at 1000 × 1000 (100 × 100), 256 times fewer pixels. Blank
//   memory is neither read nor written, so the large canvas opens in about the small one's time
//   (aim: at least 0.5) and its peak ("peak_mb", how far the resident memory rose) stays near
//   the small one's.
// Counter "seconds": one open's wall time (aim: below 2 s for the description-only file);
// "peak_mb": the process's resident peak during the open.
#include "files_bench_artwork.h"
#include "files_test_support.h"
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/files/artwork_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <Magick++.h>
#include <benchmark/benchmark.h>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using vz_files_bench::Clock;
using vz_files_bench::FilePath;
using vz_files_bench::Seconds;
using vz_stroke::CoreStrokeFixture;

constexpr int SIDE = 200;

int LayerCount()
{
    return vz_bench::Smoke() ? 50 : 5000;
}

bool AddEntry(QuaZip& zip, QString const& name, QByteArray const& bytes)
{
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
        return false;
    file.write(bytes);
    file.close();
    return file.getZipError() == UNZ_OK;
}

QString WriteLayersFile(bool pictures)
{
    QString const path = FilePath(pictures ? "layers_with_pictures.vpa" : "layers_description_only.vpa");
    QByteArray xml = QString("<?xml version='1.0' encoding='UTF-8'?>\n<vantu_painter_artwork version='320'>"
                             "<canvas width='%1' height='%1' safe_boundary='0'/><layers>")
                         .arg(SIDE)
                         .toUtf8();
    for (int i = 0; i < LayerCount(); ++i)
        xml +=
            QString("<layer type='bitmap' opacity='0.5' visibility='1' blending_mode='NORMAL' name='L%1'/>")
                .arg(i)
                .toUtf8();
    xml += "</layers></vantu_painter_artwork>\n";
    QuaZip zip(path);
    zip.open(QuaZip::mdCreate);
    AddEntry(zip, "artwork.xml", xml);
    if (pictures) {
        QImage picture(SIDE, SIDE, QImage::Format_ARGB32);
        for (int i = 0; i < LayerCount(); ++i) {
            picture.fill(qRgba(i % 256, 40, 80, 128 + i % 128));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter(&buffer, "png").write(picture);
            AddEntry(zip, QString("layer%1.png").arg(i), png);
        }
    }
    zip.close();
    return path;
}

// The files, written once per process.
QString const& LayersFile(bool pictures)
{
    static QString const descriptionOnly = WriteLayersFile(false);
    static QString const withPictures = WriteLayersFile(true);
    return pictures ? withPictures : descriptionOnly;
}

CoreStrokeFixture& Core()
{
    static std::unique_ptr<CoreStrokeFixture> fixture = [] {
        std::ostringstream sink;
        std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
        auto f = std::make_unique<CoreStrokeFixture>(SIDE, SIDE, 0, 400, 300);
        std::cout.rdbuf(saved);
        return f;
    }();
    return *fixture;
}

// One open as the open command makes it: the canvas at the file's size, the layers loaded in
// its continuation. Its wall time; `error` is left null when the file opened.
double TimedOpen(QString const& path, QString* error)
{
    CanvasCore& core = Core().GetCore();
    ArtworkFile file(&core.Painter());
    int width = 0, height = 0, count = 0, boundary = 0;
    Clock::time_point const start = Clock::now();
    bool loaded = false;
    if (file.ReadArtworkCanvasInfo(path, &width, &height, &count, &boundary))
        core.SetupNewArtwork(
            width, height, [&] { loaded = file.LoadArtwork(path); }, false);
    double const seconds = Seconds(start);
    if (!loaded)
        *error = file.GetLastError().isNull() ? QString("") : file.GetLastError();
    return seconds;
}

void Open(benchmark::State& state, bool pictures)
{
    QString const& path = LayersFile(pictures);
    double total = 0.0;
    for (auto _ : state) {
        QString error;
        double const seconds = TimedOpen(path, &error);
        if (!error.isNull() || Core().GetLayerManager().GetLayerCount() != LayerCount())
            state.SkipWithError(("the file does not open: " + error).toStdString().c_str());
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["seconds"] = total / static_cast<double>(state.iterations());
}

// The artwork of `layers` layers, `painted` of them (evenly spread) painted over most rows,
// saved by the writer from the shared core.
QString WriteManyLayersFile(int layers, int painted)
{
    QString const path = FilePath(QString("many_%1_of_%2.vpa").arg(painted).arg(layers));
    vz_files_test::WriteLayeredArtwork(Core(), path, vz_files_bench::Width(), vz_files_bench::Height(),
                                       layers, painted);
    return path;
}

void OpenMany(benchmark::State& state, bool onlyPainted)
{
    static QString const many = WriteManyLayersFile(200, 10);
    static QString const painted = WriteManyLayersFile(10, 10);
    QString const& path = onlyPainted ? painted : many;
    CanvasCore& core = Core().GetCore();
    double total = 0.0;
    long peakKb = 0;
    for (auto _ : state) {
        // A small artwork first, so that each open starts from the same memory.
        core.SetupNewArtwork(
            SIDE, SIDE, [] {}, false);
        vz_files_test::ResetPeakRss();
        QString error;
        double const seconds = TimedOpen(path, &error);
        peakKb = std::max(peakKb, vz_files_test::StatusKb("VmHWM:"));
        if (!error.isNull() || Core().GetLayerManager().GetLayerCount() != (onlyPainted ? 10 : 200))
            state.SkipWithError(("the file does not open: " + error).toStdString().c_str());
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["seconds"] = total / static_cast<double>(state.iterations());
    state.counters["peak_mb"] = static_cast<double>(peakKb) / 1024.0;
}

// The sparse artwork, as an artwork file and as a PSD, written once per process.
struct SparseFiles
{
    QString artwork;
    QString psd;
};

// The two shapes of sparse artwork: many small patches, and fewer larger ones.
struct SparseShape
{
    int count;
    int side;
};

SparseShape SparseShapeOf(int shape)
{
    bool const smoke = vz_bench::Smoke();
    if (shape == 0)
        return smoke ? SparseShape{31, 4} : SparseShape{301, 40};
    return smoke ? SparseShape{30, 10} : SparseShape{300, 100};
}

SparseFiles MakeSparse(int shape)
{
    int const width = vz_files_bench::Width();
    int const height = vz_files_bench::Height();
    int const count = SparseShapeOf(shape).count;
    int const side = SparseShapeOf(shape).side;
    CanvasCore& core = Core().GetCore();
    LayerManager& stack = Core().GetLayerManager();
    std::mt19937 random(11);
    initialize_magick();
    // The merged picture first, then the layers from the bottom up.
    std::vector<Magick::Image> psdLayers;
    psdLayers.emplace_back(Magick::Geometry(size_t(width), size_t(height)), Magick::ColorRGB(1.0, 1.0, 1.0));
    core.SetupNewArtwork(
        width, height,
        [&] {
            std::vector<std::unique_ptr<Layer>> made;
            for (int i = 0; i < count; ++i) {
                std::unique_ptr<LayerBitmap> layer = stack.MakeBitmapLayer(ColorAuc{0, 0, 0, 0});
                Image& image = *layer->GetImage();
                image.AdviseSparse();
                int const x = static_cast<int>(random() % unsigned(width - side));
                int const y = static_cast<int>(random() % unsigned(height - side));
                BoundingBox<int> const box{x, y, x + side - 1, y + side - 1};
                // Written in its box only, as a stroke leaves a layer.
                Image::Pixel* pixels = image.GetPixelsInBox(box);
                auto const c = static_cast<unsigned char>(40 + i % 200);
                for (int row = y; row < y + side; ++row)
                    std::fill_n(pixels + static_cast<std::size_t>(row) * width + x, side,
                                Image::Pixel{c, 90, 60, 255});
                image.AddModifiedRect(box);
                made.push_back(std::move(layer));
                // The PSD holds each layer at its place with its own size, as other
                // programs write them (a layer the size of the canvas each would be
                // refused by the image library's resource policy).
                auto const edge = static_cast<size_t>(side);
                Magick::Image psdLayer(Magick::Geometry(edge, edge),
                                       Magick::ColorRGB(c / 255.0, 90 / 255.0, 60 / 255.0));
                psdLayer.matte(true);
                psdLayer.page(Magick::Geometry(edge, edge, x, y));
                psdLayer.label("L" + std::to_string(i));
                psdLayers.push_back(psdLayer);
            }
            stack.AddLayersAtBottom(std::move(made));
            stack.RecompositeAll();
        },
        false);
    QString const name = QString("sparse_%1_of_%2").arg(count).arg(side);
    SparseFiles out{FilePath(name + ".vpa"), FilePath(name + ".psd")};
    ArtworkFile(&core.Painter()).SaveArtwork(out.artwork, core.Painter().GetQImageSaveWithSafeBoundary());
    // The layer list is the top first: the PSD's bottom layer is the artwork's last.
    std::reverse(psdLayers.begin() + 1, psdLayers.end());
    for (Magick::Image& image : psdLayers) {
        image.magick("PSD");
        image.depth(8);
        image.compressType(MagickCore::RLECompression);
    }
    Magick::Blob blob;
    Magick::writeImages(psdLayers.begin(), psdLayers.end(), &blob, true);
    QFile psd(out.psd);
    if (!psd.open(QIODevice::WriteOnly) ||
        psd.write(static_cast<char const*>(blob.data()), qint64(blob.length())) != qint64(blob.length()))
        throw std::runtime_error("cannot write the sparse PSD");
    return out;
}

SparseFiles const& Sparse(int shape)
{
    static SparseFiles const patches = MakeSparse(0);
    if (shape == 0)
        return patches;
    static SparseFiles const larger = MakeSparse(1);
    return larger;
}

// How far the resident memory rose during one open, in MB; its wall time in *seconds. False
// when the file did not open.
bool OpenWithPeak(bool psd, int shape, double* seconds, double* peakMb)
{
    CanvasCore& core = Core().GetCore();
    core.SetupNewArtwork(
        SIDE, SIDE, [] {}, false);
    vz_files_test::ResetPeakRss();
    long const before = vz_files_test::StatusKb("VmRSS:");
    bool opened = false;
    Clock::time_point const start = Clock::now();
    if (psd) {
        try {
            std::shared_ptr<PsdDocument> const document = PsdFile::Read(Sparse(shape).psd);
            core.SetupNewArtwork(
                document->width, document->height,
                [&] { opened = PsdFile(&core.Painter()).Apply(*document); }, false);
        } catch (std::runtime_error const&) {
            opened = false;
        }
    } else {
        QString error;
        TimedOpen(Sparse(shape).artwork, &error);
        opened = error.isNull();
    }
    *seconds = Seconds(start);
    *peakMb = static_cast<double>(vz_files_test::StatusKb("VmHWM:") - before) / 1024.0;
    return opened && Core().GetLayerManager().GetLayerCount() == SparseShapeOf(shape).count;
}

void OpenSparse(benchmark::State& state, bool psd, int shape)
{
    // The files are written before anything is timed.
    Sparse(shape);
    double peak = 0.0;
    double psdPeak = 0.0;
    for (auto _ : state) {
        double seconds = 0.0;
        double mb = 0.0;
        if (!OpenWithPeak(psd, shape, &seconds, &mb)) {
            state.SkipWithError("the file does not open");
            return;
        }
        state.SetIterationTime(seconds);
        peak = std::max(peak, mb);
        if (!psd) {
            // The PSD open of the same artwork, untimed, for the peaks' ratio.
            double psdSeconds = 0.0;
            if (!OpenWithPeak(true, shape, &psdSeconds, &mb)) {
                state.SkipWithError("the PSD does not open");
                return;
            }
            psdPeak = std::max(psdPeak, mb);
        }
    }
    state.counters["peak_mb"] = peak;
    if (!psd) {
        state.counters["psd_peak_mb"] = psdPeak;
        state.counters["peak_vs_psd"] = psdPeak > 0.0 ? peak / psdPeak : 0.0;
    }
}

// An artwork of one layer without a picture on a side × side canvas, as a new artwork saves.
QString WriteBlankFile(int side)
{
    QString const path = FilePath(QString("blank_%1.vpa").arg(side));
    QByteArray const xml =
        QString("<?xml version='1.0' encoding='UTF-8'?>\n<vantu_painter_artwork version='320'>"
                "<canvas width='%1' height='%1' safe_boundary='0'/><layers><layer "
                "type='bitmap' opacity='1' visibility='1' blending_mode='NORMAL' name='Layer 1'/>"
                "</layers></vantu_painter_artwork>\n")
            .arg(side)
            .toUtf8();
    QuaZip zip(path);
    zip.open(QuaZip::mdCreate);
    AddEntry(zip, "artwork.xml", xml);
    zip.close();
    return path;
}

void OpenBlank(benchmark::State& state, bool large)
{
    bool const smoke = vz_bench::Smoke();
    int const side = large ? (smoke ? 1600 : 16000) : (smoke ? 100 : 1000);
    static QString const largeFile = WriteBlankFile(smoke ? 1600 : 16000);
    static QString const smallFile = WriteBlankFile(smoke ? 100 : 1000);
    CanvasCore& core = Core().GetCore();
    double peak = 0.0;
    for (auto _ : state) {
        // A small artwork first, so that each open starts from the same memory.
        core.SetupNewArtwork(
            SIDE, SIDE, [] {}, false);
        vz_files_test::ResetPeakRss();
        long const before = vz_files_test::StatusKb("VmRSS:");
        QString error;
        double const seconds = TimedOpen(large ? largeFile : smallFile, &error);
        peak = std::max(peak, static_cast<double>(vz_files_test::StatusKb("VmHWM:") - before) / 1024.0);
        if (!error.isNull() || Core().GetLayerManager().GetLayerCount() != 1 ||
            core.Painter().GetCanvas()->GetWidth() != side) {
            state.SkipWithError(("the file does not open: " + error).toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_mb"] = peak;
}

void ReferenceAddLayers(benchmark::State& state)
{
    CanvasCore& core = Core().GetCore();
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        core.SetupNewArtwork(
            SIDE, SIDE,
            [&] {
                LayerManager& layers = Core().GetLayerManager();
                for (int i = 0; i < LayerCount(); ++i)
                    layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
                layers.RecompositeCurrentLayer();
            },
            false);
        state.SetIterationTime(Seconds(start));
    }
}

bool RegisterAll()
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("files_open_layers:description_only",
                                       [](benchmark::State& s) { Open(s, false); }));
    timed(benchmark::RegisterBenchmark("files_open_layers:with_pictures",
                                       [](benchmark::State& s) { Open(s, true); }));
    timed(benchmark::RegisterBenchmark("files_open_layers:ref_add_layers", ReferenceAddLayers));
    timed(benchmark::RegisterBenchmark("files_open_many:layers_200",
                                       [](benchmark::State& s) { OpenMany(s, false); }));
    timed(benchmark::RegisterBenchmark("files_open_many:ref_painted_only",
                                       [](benchmark::State& s) { OpenMany(s, true); }));
    timed(benchmark::RegisterBenchmark("files_open_sparse:artwork",
                                       [](benchmark::State& s) { OpenSparse(s, false, 0); }));
    timed(benchmark::RegisterBenchmark("files_open_sparse:ref_psd",
                                       [](benchmark::State& s) { OpenSparse(s, true, 0); }));
    timed(benchmark::RegisterBenchmark("files_open_sparse_100:artwork",
                                       [](benchmark::State& s) { OpenSparse(s, false, 1); }));
    timed(benchmark::RegisterBenchmark("files_open_sparse_100:ref_psd",
                                       [](benchmark::State& s) { OpenSparse(s, true, 1); }));
    timed(benchmark::RegisterBenchmark("files_open_blank:canvas_16000",
                                       [](benchmark::State& s) { OpenBlank(s, true); }));
    timed(benchmark::RegisterBenchmark("files_open_blank:ref_canvas_1000",
                                       [](benchmark::State& s) { OpenBlank(s, false); }));
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
