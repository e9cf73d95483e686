// PSD files whose layer boxes reach far past a 200 × 200 grey canvas, each channel a stream of
// deflated zeros (a gigabyte costs a megabyte of file), read by PsdFile::ReadBytes:
//
// - "psd_far_boxes:above": a one-column layer starting 2^30 rows above the canvas, white where
//   it lands (its rows above the canvas must be inflated to reach it);
// - "psd_far_boxes:wide_rows": eight one-row layers 2^29 pixels wide from the canvas's left edge;
// - "psd_far_boxes:mask_boxes": eight 32768 × 32768 layers with a mask of the same box each;
// - "psd_far_boxes:ref_on_canvas": the reference, eight deflated layers covering the canvas.
//
// The smoke run makes the boxes 16 times smaller. Counter "peak_mb": how far the resident
// memory rose during the read.
#include "files_bench_artwork.h"
#include "files_test_support.h"
#include "psd_bench_bytes.h"
#include "support/bench_support.h"

#include "vantu/files/psd_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vz_psd_bench::AppendLayerSection;
using vz_psd_bench::Put16;
using vz_psd_bench::Put32;

using vz_files_bench::Clock;
using vz_files_bench::Seconds;

constexpr int SIDE = 200;

struct Box
{
    std::int32_t left, top, right, bottom;
    bool masked;
};

// A grey 8-bit file of the boxes, whose transparency, grey and mask channels each hold stored
// (its compression word first).
QByteArray BuildPsd(std::vector<Box> const& boxes, QByteArray const& stored)
{
    QByteArray out("8BPS");
    Put16(out, 1);
    out.append(6, '\0');
    Put16(out, 1);
    Put32(out, SIDE), Put32(out, SIDE);
    Put16(out, 8), Put16(out, 1);
    Put32(out, 0), Put32(out, 0); // colour mode data, image resources
    QByteArray records, channels;
    Put16(records, unsigned(boxes.size()));
    for (Box const& box : boxes) {
        Put32(records, std::uint32_t(box.top)), Put32(records, std::uint32_t(box.left));
        Put32(records, std::uint32_t(box.bottom)), Put32(records, std::uint32_t(box.right));
        std::vector<int> ids = {-1, 0};
        if (box.masked)
            ids.push_back(-2);
        Put16(records, unsigned(ids.size()));
        for (int id : ids) {
            Put16(records, unsigned(id) & 0xffff);
            Put32(records, std::uint32_t(stored.size()));
            channels += stored;
        }
        records += "8BIMnorm";
        records.append(char(255)).append('\0').append('\0').append('\0');
        QByteArray extra;
        if (box.masked) {
            Put32(extra, 20);
            Put32(extra, std::uint32_t(box.top)), Put32(extra, std::uint32_t(box.left));
            Put32(extra, std::uint32_t(box.bottom)), Put32(extra, std::uint32_t(box.right));
            extra.append(char(255)).append(3, '\0');
        } else {
            Put32(extra, 0);
        }
        Put32(extra, 0); // blending ranges
        extra.append(char(1)).append('L');
        while (extra.size() % 4)
            extra.append('\0');
        Put32(records, std::uint32_t(extra.size()));
        records += extra;
    }
    AppendLayerSection(out, records, channels);
    Put16(out, 0); // raw merged picture
    out.append(SIDE * SIDE, char(255));
    return out;
}

QByteArray Stored(int zeroMebibytes, QByteArray const& tail = QByteArray())
{
    return QByteArray("\0\2", 2) + vz_files_test::ZlibZerosThen(zeroMebibytes, tail);
}

// How many times smaller the boxes are in the smoke run.
int Scale()
{
    return vz_bench::Smoke() ? 16 : 1;
}

QByteArray Above()
{
    std::int32_t const rows = (1 << 30) / Scale();
    return BuildPsd({{0, -rows, 1, SIDE, false}}, Stored(1024 / Scale(), QByteArray(SIDE, char(255))));
}

QByteArray WideRows()
{
    std::vector<Box> boxes;
    for (int i = 0; i < 8; ++i)
        boxes.push_back({0, i, (1 << 29) / Scale(), i + 1, false});
    return BuildPsd(boxes, Stored(512 / Scale()));
}

QByteArray MaskBoxes()
{
    std::int32_t const side = 32768 / Scale();
    std::vector<Box> boxes(8, Box{0, 0, side, side, true});
    return BuildPsd(boxes, Stored(1024 / Scale() / Scale()));
}

QByteArray OnCanvas()
{
    std::vector<Box> boxes(8, Box{0, 0, SIDE, SIDE, false});
    return BuildPsd(boxes, QByteArray("\0\2", 2) + qCompress(QByteArray(SIDE * SIDE, '\0')).mid(4));
}

template <QByteArray (*Build)()>
void Read(benchmark::State& state)
{
    QByteArray const bytes = Build();
    double peak = 0.0;
    for (auto _ : state) {
        vz_files_test::ResetPeakRss();
        long const before = vz_files_test::StatusKb("VmRSS:");
        Clock::time_point const start = Clock::now();
        try {
            if (PsdFile::ReadBytes(bytes)->layers.empty())
                state.SkipWithError("no layers");
        } catch (std::exception const& e) {
            state.SkipWithError(("refused: " + std::string(e.what())).c_str());
            return;
        }
        state.SetIterationTime(Seconds(start));
        peak = std::max(peak, double(vz_files_test::StatusKb("VmHWM:") - before) / 1024.0);
    }
    state.counters["peak_mb"] = peak;
}

bool RegisterAll()
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("psd_far_boxes:above", Read<Above>));
    timed(benchmark::RegisterBenchmark("psd_far_boxes:wide_rows", Read<WideRows>));
    timed(benchmark::RegisterBenchmark("psd_far_boxes:mask_boxes", Read<MaskBoxes>));
    timed(benchmark::RegisterBenchmark("psd_far_boxes:ref_on_canvas", Read<OnCanvas>));
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
