// A big flat picture opened as a document: a 14000 × 10000 8-bit RGB PNG, a ramp with noise
// (700 × 500 in the smoke run), written once per process.
//
// - "document_open_big_png:open": ArtworkDocument::Open of the file, as the window opens it
//   (decoding into the layer, the new artwork, the first composite) against
//   "ref_libpng_decode", the PNG library's own decode of the same file into RGBA rows.
#include "big_png.h"
#include "files_bench_artwork.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>

namespace {

using vz_files_bench::Clock;
using vz_files_bench::Seconds;

QString const& BigPng()
{
    static QString const path = [] {
        QString const file = vz_files_bench::FilePath(QStringLiteral("vz_big_picture.png"));
        bool const smoke = vz_bench::Smoke();
        if (!vz_files_bench::WriteRampPng(file.toStdString(), smoke ? 700 : 14000, smoke ? 500 : 10000))
            return QString();
        return file;
    }();
    return path;
}

void Open(benchmark::State& state)
{
    vz_files_bench::TimeDocumentOpen(state, BigPng());
}

void ReferenceDecode(benchmark::State& state)
{
    std::string const path = BigPng().toStdString();
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        if (!vz_files_bench::DecodeWithLibpng(path)) {
            state.SkipWithError("the picture could not be decoded");
            return;
        }
        state.SetIterationTime(Seconds(start));
    }
}

bool RegisterAll()
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("document_open_big_png:ref_libpng_decode", ReferenceDecode));
    timed(benchmark::RegisterBenchmark("document_open_big_png:open", Open));
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
