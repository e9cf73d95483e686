// A PSD of layers that each cover the whole canvas, as painting programs write them: 40
// layers of 3000 × 2000 (4 of 300 × 200 in the smoke run), each with a few wide painted
// strokes, in run-length channels.
//
// - "psd_open_full_layers:open": PsdFile::Read and applying it into a new artwork;
// - "psd_open_full_layers:ref_magick_read": Magick::readImages of the same file alone; where
//   the image library's resource policy cannot hold every layer at once, of the same layers
//   in files of 10, one at a time (counter "parts");
// - "psd_open_full_layers:ref_artwork_open": both steps of the artwork file's open of the same
//   layers.
// - "psd_open_trimmed_layers:open": both steps of the open of the same layers each stored over
//   the box of its paint, as some painting programs write them (a box a little short of the
//   canvas), against "ref_full_boxes", the open of the full-box file (aim: within 1.15 of it).
// Counter "peak_mb": how far the resident memory rose during the step; "faults_k": the
// process's page faults during it, in thousands (a page at a time where a huge page would do
// shows here first: each is dear on a virtual machine).
#include "files_bench_artwork.h"
#include "files_test_support.h"
#include "psd_bench_bytes.h"
#include "support/bench_support.h"

#include "vantu/files/artwork_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <QFile>
#include <QPainter>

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
#include <sys/resource.h>
#include <vector>

namespace {

using vz_psd_bench::AppendLayerSection;
using vz_psd_bench::Put16;
using vz_psd_bench::Put32;

using vz_files_bench::Clock;
using vz_files_bench::FilePath;
using vz_files_bench::Seconds;

int LayerCount()
{
    return vz_bench::Smoke() ? 4 : 40;
}

// Layers made of a few pictures, each used in turn.
constexpr int PICTURES = 8;
constexpr int PART = 10;

// Runs of three or more equal bytes as repeats, the rest as literals.
QByteArray PackBits(unsigned char const* row, int size)
{
    QByteArray out;
    int i = 0;
    while (i < size) {
        int run = 1;
        while (i + run < size && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3) {
            out.append(char(1 - run)).append(char(row[i]));
            i += run;
            continue;
        }
        int j = i;
        while (j < size && j - i < 128 && !(j + 2 < size && row[j] == row[j + 1] && row[j] == row[j + 2]))
            ++j;
        out.append(char(j - i - 1));
        out.append(reinterpret_cast<char const*>(row + i), j - i);
        i = j;
    }
    return out;
}

// A picture of a few wide strokes, premultiplied.
QImage Painted(int seed)
{
    QImage picture(vz_files_bench::Width(), vz_files_bench::Height(), QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(static_cast<unsigned>(seed));
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int stroke = 0; stroke < 24; ++stroke) {
        QColor const colour(int(random() % 256), int(random() % 256), int(random() % 256),
                            120 + int(random() % 136));
        painter.setPen(QPen(colour, 10 + random() % 60, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPolygonF line;
        for (int i = 0; i < 6; ++i)
            line << QPointF(random() % picture.width(), random() % picture.height());
        painter.drawPolyline(line);
    }
    return picture;
}

// A layer's box on the canvas, its ends excluded.
struct Box
{
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Where the picture's alpha is not 0.
Box PaintBox(QImage const& picture)
{
    Box box{picture.width(), picture.height(), 0, 0};
    for (int y = 0; y < picture.height(); ++y) {
        auto const* line = picture.constScanLine(y);
        for (int x = 0; x < picture.width(); ++x)
            if (line[4 * x + 3] != 0) {
                box.left = std::min(box.left, x), box.right = std::max(box.right, x + 1);
                box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y + 1);
            }
    }
    return box.right > box.left ? box : Box{};
}

// The layers [first, end) of the pictures in a PSD file of run-length channels, straight colour,
// each over the whole canvas or, trimmed, over the box of its paint.
QByteArray BuildPsd(std::vector<QImage> const& straight, int first, int end, bool trimmed = false)
{
    int const width = straight[0].width();
    int const height = straight[0].height();
    QByteArray out("8BPS");
    Put16(out, 1);
    out.append(6, '\0');
    Put16(out, 3);
    Put32(out, std::uint32_t(height));
    Put32(out, std::uint32_t(width));
    Put16(out, 8);
    Put16(out, 3);
    Put32(out, 0); // colour mode data
    Put32(out, 0); // image resources
    QByteArray records;
    QByteArray channels;
    Put16(records, unsigned(end - first));
    std::vector<unsigned char> row(static_cast<std::size_t>(width));
    for (int i = first; i < end; ++i) {
        QImage const& picture = straight[std::size_t(i % PICTURES)];
        Box const box = trimmed ? PaintBox(picture) : Box{0, 0, width, height};
        Put32(records, std::uint32_t(box.top)), Put32(records, std::uint32_t(box.left));
        Put32(records, std::uint32_t(box.bottom)), Put32(records, std::uint32_t(box.right));
        Put16(records, 4);
        // Each channel: its compression, the rows' byte counts, the rows. The bytes of an
        // ARGB32 pixel in memory: blue, green, red, alpha.
        for (int id : {-1, 0, 1, 2}) {
            int const byte = id < 0 ? 3 : 2 - id;
            QByteArray table, rows;
            for (int y = box.top; y < box.bottom; ++y) {
                auto const* line = picture.constScanLine(y);
                for (int x = box.left; x < box.right; ++x)
                    row[std::size_t(x - box.left)] = line[4 * x + byte];
                QByteArray const packed = PackBits(row.data(), box.right - box.left);
                Put16(table, unsigned(packed.size()));
                rows += packed;
            }
            QByteArray channel;
            Put16(channel, 1);
            channel += table + rows;
            Put16(records, unsigned(id) & 0xffff);
            Put32(records, std::uint32_t(channel.size()));
            channels += channel;
        }
        records += "8BIMnorm";
        records.append(char(255)).append('\0').append('\0').append('\0');
        std::string const name = "Layer " + std::to_string(i + 1);
        QByteArray extra;
        Put32(extra, 0); // mask
        Put32(extra, 0); // blending ranges
        extra.append(char(name.size())).append(name.data(), int(name.size()));
        while (extra.size() % 4)
            extra.append('\0');
        Put32(records, std::uint32_t(extra.size()));
        records += extra;
    }
    AppendLayerSection(out, records, channels);
    // The merged picture: white run-length rows.
    QByteArray white;
    for (int left = width; left > 0; left -= 128)
        white.append(char(1 - std::min(left, 128))).append(char(255));
    Put16(out, 1);
    for (int r = 0; r < 3 * height; ++r)
        Put16(out, unsigned(white.size()));
    for (int r = 0; r < 3 * height; ++r)
        out += white;
    return out;
}

void WriteBytes(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A core of its own, without the shared artwork.
vz_stroke::CoreStrokeFixture& Core()
{
    static std::unique_ptr<vz_stroke::CoreStrokeFixture> fixture = [] {
        std::ostringstream sink;
        std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
        auto f = std::make_unique<vz_stroke::CoreStrokeFixture>(64, 48, 0, 400, 300);
        std::cout.rdbuf(saved);
        return f;
    }();
    return *fixture;
}

struct FullFiles
{
    QString psd;
    // The same layers over the boxes of their paint.
    QString trimmed;
    // The same layers, PART at a time.
    std::vector<QString> parts;
    QString artwork;
};

// Written once per process: the PSD, its parts and the artwork file of the same layers.
FullFiles const& Full()
{
    static FullFiles const files = [] {
        std::vector<QImage> premultiplied, straight;
        for (int i = 0; i < PICTURES; ++i) {
            premultiplied.push_back(Painted(100 + i));
            straight.push_back(premultiplied.back().convertToFormat(QImage::Format_ARGB32));
        }
        FullFiles out;
        out.psd = FilePath(QStringLiteral("full_layers.psd"));
        WriteBytes(out.psd, BuildPsd(straight, 0, LayerCount()));
        out.trimmed = FilePath(QStringLiteral("trimmed_layers.psd"));
        WriteBytes(out.trimmed, BuildPsd(straight, 0, LayerCount(), true));
        for (int first = 0; first < LayerCount(); first += PART) {
            out.parts.push_back(FilePath(QStringLiteral("full_layers_%1.psd").arg(first)));
            WriteBytes(out.parts.back(), BuildPsd(straight, first, std::min(LayerCount(), first + PART)));
        }
        CanvasCore& core = Core().GetCore();
        LayerManager& layers = Core().GetLayerManager();
        core.SetupNewArtwork(
            straight[0].width(), straight[0].height(),
            [&] {
                std::vector<std::unique_ptr<Layer>> made;
                for (int i = LayerCount() - 1; i >= 0; --i) {
                    std::unique_ptr<LayerBitmap> layer = layers.MakeBitmapLayer(ColorAuc{0, 0, 0, 0});
                    qimage_to_image(premultiplied[std::size_t(i % PICTURES)], layer->GetImage(),
                                    BoundingBox<int>{0, 0, -1, -1}, {0, 0});
                    made.push_back(std::move(layer));
                }
                layers.AddLayersAtBottom(std::move(made), 0);
                layers.RecompositeAll();
            },
            false);
        out.artwork = FilePath(QStringLiteral("full_layers.vpa"));
        ArtworkFile(&core.Painter()).SaveArtwork(out.artwork, core.Painter().GetQImageSaveWithSafeBoundary());
        return out;
    }();
    return files;
}

// The page faults the process has taken that needed no reading.
long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Times each run of step (false: stop) from a small artwork, and reports how far the
// resident memory rose and how many pages faulted in.
template <class Step>
void TimedWithPeak(benchmark::State& state, Step step)
{
    double peak = 0.0;
    double faults = 0.0;
    for (auto _ : state) {
        Core().GetCore().SetupNewArtwork(
            64, 48, [] {}, false);
        vz_files_test::ResetPeakRss();
        long const before = vz_files_test::StatusKb("VmRSS:");
        long const faultsBefore = MinorFaults();
        Clock::time_point const start = Clock::now();
        if (!step())
            return;
        state.SetIterationTime(Seconds(start));
        peak = std::max(peak, double(vz_files_test::StatusKb("VmHWM:") - before) / 1024.0);
        faults = std::max(faults, double(MinorFaults() - faultsBefore) / 1000.0);
    }
    state.counters["peak_mb"] = peak;
    state.counters["faults_k"] = faults;
}

// Both steps of the open of a file of the layers.
void OpenLayers(benchmark::State& state, QString const& path)
{
    CanvasCore& core = Core().GetCore();
    TimedWithPeak(state, [&] {
        try {
            std::shared_ptr<PsdDocument> document = PsdFile::Read(path);
            bool applied = false;
            core.SetupNewArtwork(
                document->width, document->height,
                [&] { applied = PsdFile(&core.Painter()).Apply(*document); }, false);
            document.reset();
            if (!applied || Core().GetLayerManager().GetLayerCount() != LayerCount())
                state.SkipWithError("the layers did not come out as written");
        } catch (std::exception const& e) {
            state.SkipWithError(("refused: " + std::string(e.what())).c_str());
            return false;
        }
        return true;
    });
}

void OpenFullLayers(benchmark::State& state)
{
    OpenLayers(state, Full().psd);
}

void OpenTrimmedLayers(benchmark::State& state)
{
    OpenLayers(state, Full().trimmed);
}

std::size_t MagickRead(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QByteArray const bytes = file.readAll();
    std::vector<Magick::Image> images;
    Magick::ReadOptions options;
    options.quiet(true);
    std::strncpy(options.imageInfo()->magick, "PSD", MaxTextExtent - 1);
    Magick::readImages(&images, Magick::Blob(bytes.constData(), size_t(bytes.size())), options);
    return images.size();
}

void ReferenceMagickRead(benchmark::State& state)
{
    initialize_magick();
    FullFiles const& files = Full();
    double parts = 1.0;
    TimedWithPeak(state, [&] {
        try {
            try {
                benchmark::DoNotOptimize(MagickRead(files.psd));
            } catch (Magick::Exception const&) {
                // The policy's caches cannot hold every layer: the same layers in parts.
                for (QString const& part : files.parts)
                    benchmark::DoNotOptimize(MagickRead(part));
                parts = double(files.parts.size());
            }
        } catch (std::exception const& e) {
            state.SkipWithError(("refused by the image library: " + std::string(e.what())).c_str());
            return false;
        }
        return true;
    });
    state.counters["parts"] = parts;
}

void ReferenceArtworkOpen(benchmark::State& state)
{
    QString const path = Full().artwork;
    CanvasCore& core = Core().GetCore();
    TimedWithPeak(state, [&] {
        ArtworkFile file(&core.Painter());
        int width = 0, height = 0, count = 0, boundary = 0;
        bool loaded = false;
        if (file.ReadArtworkCanvasInfo(path, &width, &height, &count, &boundary))
            core.SetupNewArtwork(
                width, height, [&] { loaded = file.LoadArtwork(path); }, false);
        if (!loaded || Core().GetLayerManager().GetLayerCount() != LayerCount()) {
            state.SkipWithError("the artwork file does not open");
            return false;
        }
        return true;
    });
}

bool RegisterAll()
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("psd_open_full_layers:open", OpenFullLayers));
    timed(benchmark::RegisterBenchmark("psd_open_full_layers:ref_magick_read", ReferenceMagickRead));
    timed(benchmark::RegisterBenchmark("psd_open_full_layers:ref_artwork_open", ReferenceArtworkOpen));
    timed(benchmark::RegisterBenchmark("psd_open_trimmed_layers:open", OpenTrimmedLayers));
    timed(benchmark::RegisterBenchmark("psd_open_trimmed_layers:ref_full_boxes", OpenFullLayers));
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
