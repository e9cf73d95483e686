// PSD files whose layer boxes reach far past a 200 × 200 grey canvas, each channel a stream of
// deflated zeros (a gigabyte costs a megabyte of file), read by PsdFile::ReadBytes:
//
// - "psd_far_boxes:above": a one-column layer starting 2^26 rows above the canvas, white where
//   it lands (its rows above the canvas must be inflated to reach it: 128 MB, within what the
//   open allows);
// - "psd_far_boxes:wide_rows": eight one-row layers 2^29 pixels wide from the canvas's left edge;
// - "psd_far_boxes:mask_boxes": eight 32768 × 32768 layers with a mask of the same box each;
// - "psd_far_boxes:ref_on_canvas": the reference, eight deflated layers covering the canvas.
//
// Files whose deflated rows off the canvas would cost seconds a megabyte of file to inflate,
// each answered by the open (counter "refused": 1 when it was refused):
//
// - "psd_far_boxes:masks_above": eight 32768 × 32768 layers whose masks, a gigabyte of zeros
//   each, end at the canvas's bottom;
// - "psd_far_boxes:masks_above_32": the same with 32 layers;
// - "psd_far_boxes:channels_above": eight RGB layers of that box whose four channels are each
//   such a gigabyte;
// - "psd_far_boxes:masks_around": eight such masks with the canvas in their middle.
//
// The smoke run makes the boxes 16 times smaller. Counter "peak_mb": how far the resident
// memory rose during the read; "cpu_s": the processor time it took (all threads).
#include "files_test_support.h"
#include "psd_bench_bytes.h"
#include "psd_bench_read.h"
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

constexpr int SIDE = 200;

struct Box
{
    std::int32_t left, top, right, bottom;
    bool masked;
};

// The channels each layer lists besides its mask, and the file's colour mode.
struct Layout
{
    std::vector<int> ids;
    int colourMode;
};

Layout const GREY{{-1, 0}, 1};

// An 8-bit file of the boxes, whose channels (those of the layout and the mask) each hold
// stored (its compression word first).
QByteArray BuildPsd(std::vector<Box> const& boxes, QByteArray const& stored, Layout const& layout = GREY)
{
    int const colours = layout.colourMode == 1 ? 1 : 3;
    QByteArray out("8BPS");
    Put16(out, 1);
    out.append(6, '\0');
    Put16(out, unsigned(colours));
    Put32(out, SIDE), Put32(out, SIDE);
    Put16(out, 8), Put16(out, unsigned(layout.colourMode));
    Put32(out, 0), Put32(out, 0); // colour mode data, image resources
    QByteArray records, channels;
    Put16(records, unsigned(boxes.size()));
    for (Box const& box : boxes) {
        Put32(records, std::uint32_t(box.top)), Put32(records, std::uint32_t(box.left));
        Put32(records, std::uint32_t(box.bottom)), Put32(records, std::uint32_t(box.right));
        std::vector<int> ids = layout.ids;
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
    out.append(colours * SIDE * SIDE, char(255));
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
    std::int32_t const rows = (1 << 26) / Scale();
    return BuildPsd({{0, -rows, 1, SIDE, false}}, Stored(64 / Scale(), QByteArray(SIDE, char(255))));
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

// Eight (or count) layers of a 32768-pixel square box whose masks or colour channels each hold a
// box of deflated zeros, the box's bottom `below` rows under the canvas's top.
QByteArray Over(int count, std::int32_t below, Layout const& layout)
{
    std::int32_t const side = 32768 / Scale();
    std::int32_t const left = SIDE / 2 - side / 2;
    std::vector<Box> boxes(std::size_t(count),
                           Box{left, below - side, left + side, below, layout.ids.empty()});
    return BuildPsd(boxes, Stored(1024 / Scale() / Scale()), layout);
}

QByteArray MasksAbove()
{
    return Over(8, SIDE, {{}, 1});
}

QByteArray MasksAbove32()
{
    return Over(32, SIDE, {{}, 1});
}

QByteArray ChannelsAbove()
{
    return Over(8, SIDE, {{-1, 0, 1, 2}, 3});
}

QByteArray MasksAround()
{
    return Over(8, SIDE / 2 + 32768 / Scale() / 2, {{}, 1});
}

QByteArray OnCanvas()
{
    std::vector<Box> boxes(8, Box{0, 0, SIDE, SIDE, false});
    return BuildPsd(boxes, QByteArray("\0\2", 2) + qCompress(QByteArray(SIDE * SIDE, '\0')).mid(4));
}

// Reads the file; a refusal is an error unless the file is one the open may refuse.
template <QByteArray (*Build)(), bool mayRefuse = false>
void Read(benchmark::State& state)
{
    QByteArray const bytes = Build();
    double peak = 0.0;
    double cpu = 0.0;
    double refused = 0.0;
    for (auto _ : state) {
        vz_psd_bench::MeasuredRead const read = vz_psd_bench::MeasureRead(bytes);
        if (!read.refusal.empty()) {
            if (!mayRefuse) {
                state.SkipWithError(("refused: " + read.refusal).c_str());
                return;
            }
            refused = 1.0;
        } else if (read.layers == 0) {
            state.SkipWithError("no layers");
        }
        state.SetIterationTime(read.seconds);
        cpu = std::max(cpu, read.cpuSeconds);
        peak = std::max(peak, read.peakMb);
    }
    state.counters["peak_mb"] = peak;
    state.counters["cpu_s"] = cpu;
    state.counters["refused"] = refused;
    state.counters["file_mb"] = double(bytes.size()) / double(1 << 20);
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
    // One run each: unrefused, each took from 13 to 100 s.
    auto once = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    };
    once(benchmark::RegisterBenchmark("psd_far_boxes:masks_above", Read<MasksAbove, true>));
    once(benchmark::RegisterBenchmark("psd_far_boxes:masks_above_32", Read<MasksAbove32, true>));
    once(benchmark::RegisterBenchmark("psd_far_boxes:channels_above", Read<ChannelsAbove, true>));
    once(benchmark::RegisterBenchmark("psd_far_boxes:masks_around", Read<MasksAround, true>));
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
