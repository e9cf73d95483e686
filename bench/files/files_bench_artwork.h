#pragma once
// The artwork both file benchmarks save and open: 10 layers of 3000 × 2000 (300 × 200 in the
// smoke run) with fixed-seed dense strokes, in a headless painting core.
#include "support/stroke/core_stroke_fixture.h"

#include <QImage>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace vz_files_bench {

using Clock = std::chrono::steady_clock;

constexpr int LAYERS = 10;

double Seconds(Clock::time_point start);
int Width();
int Height();
// A path in a folder of its own that goes with the process, so no run leaves a file behind.
QString FilePath(QString const& name = QStringLiteral("vz_files_bench.vpa"));

struct Artwork
{
    std::unique_ptr<vz_stroke::CoreStrokeFixture> fixture;
    std::vector<QImage> pictures; // ARGB32, the layers and the canvas
};

// Dense strokes: many wide, semi-transparent polylines, a fixed seed; the picture is
// premultiplied ARGB32.
void PaintLayer(QImage* picture, int seed);

// Made once per process.
Artwork& Shared();

// ArtworkDocument::Open of the picture file, as the window opens it, in a small headless core,
// timed over the state's iterations; an error when the path is empty or the file does not open.
void TimeDocumentOpen(benchmark::State& state, QString const& path);

} // namespace vz_files_bench
