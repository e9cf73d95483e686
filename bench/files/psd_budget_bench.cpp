// What the PSD open spends on files whose work is not in the pixels they show, read by
// PsdFile::ReadBytes (counters "cpu_s", the processor time of all threads; "peak_mb", how far
// the resident memory rose; "refused", 1 when the file was refused; "layers", those it gave):
//
// Layers of 12000 × 8000 parked off a 3000 × 2000 canvas, each channel and mask a deflated
// picture of soft blocks, as editors and psd-tools store them; each must open with its layers,
// in a few seconds of processor time (psd-tools' open of such a file alone takes 1.5-2.5 s):
// - "psd_parked:masked16": a 16-bit masked layer with prediction, 50 × 40 of it on the canvas
//   at its top left;
// - "psd_parked:two8_above": two 8-bit layers above the canvas, ten rows of each on it;
// - "psd_parked:three8_above_left": three 8-bit layers above and to the left;
// - "psd_parked:one16_above_left": one 16-bit layer above and to the left, with prediction.
//
// Files that buy work with their records, each answered (refused or opened) in a few seconds:
// - "psd_bought:entries_and_bomb": 1,000 records over a 400 × 300 grey canvas, each listing 56
//   entries of the grey channel whose streams end halfway down the canvas, beside a layer
//   whose stream passes over 4 GB of rows above the canvas: refused by the inflation check;
// - "psd_bought:damaged_layers": 1,000 records listing the grey channel once, reaching a
//   megabyte of rows above the canvas, each stream ending short of its last rows: refused by the first
//   damaged layer, the others stopped;
// - "psd_bought:zero_entries": 1,000 records of 56 entries of whole zero rows: opens;
// - "psd_bought:short_streams16": 60 RGB layers covering a 6000 × 4000 16-bit canvas whose
//   deflated streams end after one row (padded to their box's worth of bytes): refused.
//
// A negative layer count, a version resource saying the file holds no merged picture, and only
// empty groups: the merged picture opens as the one layer.
// - "psd_empty_groups:N": N groups (1,000, 4,000 and 16,383) on a 300 × 200 canvas.
//
// The smoke run makes the parked layers and the counts smaller.
#include "files_test_support.h"
#include "psd_bench_bytes.h"
#include "psd_bench_read.h"
#include "support/bench_support.h"

#include "vantu/files/psd_file.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using vz_psd_bench::AppendLayerSection;
using vz_psd_bench::Put16;
using vz_psd_bench::Put32;

struct Box
{
    std::int32_t left, top, right, bottom;
};

struct Record
{
    Box box{0, 0, 0, 0};
    // Channel ids and what each holds (its compression word first).
    std::vector<std::pair<int, QByteArray>> channels;
    // A mask of this box, its channel listed as id -2 among the channels.
    std::optional<Box> mask;
    // lsct type: 0 none, 1 a group, 3 a group's end.
    int section = 0;
};

struct Canvas
{
    int width, height, depth;
    bool grey;
};

QByteArray VersionResource()
{
    QByteArray data;
    Put32(data, 1);
    data.append('\0'); // no merged picture
    Put32(data, 0), Put32(data, 0), Put32(data, 1);
    data.append('\0');
    QByteArray block("8BIM");
    Put16(block, 0x0421);
    block.append(2, '\0');
    Put32(block, std::uint32_t(data.size()));
    return block + data;
}

QByteArray BuildPsd(Canvas const& canvas, std::vector<Record> const& records, bool negativeCount = false,
                    bool noMergedPicture = false)
{
    int const colours = canvas.grey ? 1 : 3;
    QByteArray out("8BPS");
    Put16(out, 1);
    out.append(6, '\0');
    Put16(out, unsigned(colours));
    Put32(out, std::uint32_t(canvas.height)), Put32(out, std::uint32_t(canvas.width));
    Put16(out, unsigned(canvas.depth)), Put16(out, canvas.grey ? 1u : 3u);
    Put32(out, 0); // colour mode data
    QByteArray const resources = noMergedPicture ? VersionResource() : QByteArray();
    Put32(out, std::uint32_t(resources.size()));
    out += resources;
    QByteArray head, channels;
    int const count = int(records.size());
    Put16(head, unsigned(negativeCount ? -count : count) & 0xffffu);
    for (Record const& record : records) {
        Put32(head, std::uint32_t(record.box.top)), Put32(head, std::uint32_t(record.box.left));
        Put32(head, std::uint32_t(record.box.bottom)), Put32(head, std::uint32_t(record.box.right));
        Put16(head, unsigned(record.channels.size()));
        for (auto const& [id, stored] : record.channels) {
            Put16(head, unsigned(id) & 0xffffu);
            Put32(head, std::uint32_t(stored.size()));
            channels += stored;
        }
        head += "8BIMnorm";
        head.append(char(255)).append('\0').append('\0').append('\0');
        QByteArray extra;
        if (record.mask) {
            Put32(extra, 20);
            Box const& m = *record.mask;
            Put32(extra, std::uint32_t(m.top)), Put32(extra, std::uint32_t(m.left));
            Put32(extra, std::uint32_t(m.bottom)), Put32(extra, std::uint32_t(m.right));
            extra.append(char(255)).append(3, '\0');
        } else {
            Put32(extra, 0);
        }
        Put32(extra, 0); // blending ranges
        extra.append(char(1)).append('L');
        while (extra.size() % 4)
            extra.append('\0');
        if (record.section) {
            extra += "8BIMlsct";
            Put32(extra, 4), Put32(extra, std::uint32_t(record.section));
        }
        Put32(head, std::uint32_t(extra.size()));
        head += extra;
    }
    AppendLayerSection(out, head, channels);
    Put16(out, 0); // raw merged picture
    out.append(colours * canvas.width * canvas.height * (canvas.depth / 8), char(200));
    return out;
}

// Rows of soft blocks, 8 or 16 bits a value, deflated as one stream (with prediction: each
// value as its difference from the one before it in the row), its compression word first.
QByteArray Picture(int width, int height, int depth, bool predicted)
{
    int const bytes = depth / 8;
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    QByteArray out(predicted ? QByteArray("\0\3", 2) : QByteArray("\0\2", 2));
    std::vector<unsigned char> row(std::size_t(width) * std::size_t(bytes));
    std::vector<unsigned char> piece(1 << 20);
    for (int y = 0; y < height; ++y) {
        unsigned previous = 0;
        for (int x = 0; x < width; ++x) {
            unsigned const v =
                ((unsigned(x) >> 5) * 37u + (unsigned(y) >> 5) * 91u + (unsigned(x * y) >> 9 & 7u)) &
                (bytes == 1 ? 0xffu : 0xffffu);
            unsigned const stored = predicted ? (v - previous) & (bytes == 1 ? 0xffu : 0xffffu) : v;
            previous = v;
            if (bytes == 1)
                row[std::size_t(x)] = static_cast<unsigned char>(stored);
            else
                row[2 * std::size_t(x)] = static_cast<unsigned char>(stored >> 8),
                        row[2 * std::size_t(x) + 1] = static_cast<unsigned char>(stored);
        }
        stream.next_in = row.data();
        stream.avail_in = uInt(row.size());
        int const flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = piece.data();
            stream.avail_out = uInt(piece.size());
            deflate(&stream, flush);
            out.append(reinterpret_cast<char const*>(piece.data()), int(piece.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

int Scale()
{
    return vz_bench::Smoke() ? 8 : 1;
}

constexpr int PARKED_W = 12000;
constexpr int PARKED_H = 8000;

Canvas ParkedCanvas(int depth)
{
    return {3000 / Scale(), 2000 / Scale(), depth, false};
}

// A parked layer: the four channels (and the mask) each the same picture.
Record Parked(Box const& box, QByteArray const& picture, bool masked)
{
    Record record;
    record.box = box;
    for (int id : {-1, 0, 1, 2})
        record.channels.emplace_back(id, picture);
    if (masked) {
        record.mask = box;
        record.channels.emplace_back(-2, picture);
    }
    return record;
}

QByteArray Masked16()
{
    int const w = PARKED_W / Scale(), h = PARKED_H / Scale();
    QByteArray const picture = Picture(w, h, 16, true);
    return BuildPsd(ParkedCanvas(16), {Parked({50 - w, 40 - h, 50, 40}, picture, true)});
}

QByteArray Two8Above()
{
    int const w = PARKED_W / Scale(), h = PARKED_H / Scale();
    Canvas const canvas = ParkedCanvas(8);
    QByteArray const picture = Picture(w, h, 8, false);
    Box const box{canvas.width / 2 - w / 2, 10 - h, canvas.width / 2 + w / 2, 10};
    return BuildPsd(canvas, {Parked(box, picture, false), Parked(box, picture, false)});
}

QByteArray Three8AboveLeft()
{
    int const w = PARKED_W / Scale(), h = PARKED_H / Scale();
    QByteArray const picture = Picture(w, h, 8, false);
    Box const box{300 / Scale() - w, 10 - h, 300 / Scale(), 10};
    Record const layer = Parked(box, picture, false);
    return BuildPsd(ParkedCanvas(8), {layer, layer, layer});
}

QByteArray One16AboveLeft()
{
    int const w = PARKED_W / Scale(), h = PARKED_H / Scale();
    QByteArray const picture = Picture(w, h, 16, true);
    return BuildPsd(
        ParkedCanvas(16),
        {Parked({300 / Scale() - w, 200 / Scale() - h, 300 / Scale(), 200 / Scale()}, picture, false)});
}

constexpr int ENTRIES = 56;
constexpr Canvas SMALL_GREY{400, 300, 8, true};

int RecordCount()
{
    return 1000 / Scale();
}

// A record over the small canvas (and `above` rows above it) listing the grey channel `entries`
// times, each holding stored.
Record Entries(QByteArray const& stored, std::int32_t above = 0, int entries = ENTRIES)
{
    Record record;
    record.box = {0, -above, SMALL_GREY.width, SMALL_GREY.height};
    for (int i = 0; i < entries; ++i)
        record.channels.emplace_back(0, stored);
    return record;
}

// Zero rows of the small canvas, whole or ending halfway down it.
QByteArray ZeroRows(bool whole)
{
    QByteArray const zeros(SMALL_GREY.width * SMALL_GREY.height / (whole ? 1 : 2), '\0');
    return QByteArray("\0\2", 2) + qCompress(zeros, 9).mid(4);
}

QByteArray EntriesAndBomb()
{
    std::vector<Record> records(std::size_t(RecordCount()), Entries(ZeroRows(false)));
    Record bomb;
    std::int32_t const rows = std::int32_t((std::int64_t(4) << 30) / SMALL_GREY.width / Scale());
    bomb.box = {0, -rows, SMALL_GREY.width, SMALL_GREY.height};
    bomb.channels.emplace_back(0, QByteArray("\0\2", 2) + vz_files_test::ZlibZerosThen(4096 / Scale()));
    records.push_back(bomb);
    return BuildPsd(SMALL_GREY, records);
}

QByteArray DamagedLayers()
{
    // Noise, so that the stream is long enough for its box.
    QByteArray noise(SMALL_GREY.width * SMALL_GREY.height, '\0');
    std::uint32_t state = 1;
    for (char& c : noise)
        c = char((state = state * 1664525u + 1013904223u) >> 24);
    QByteArray stored = QByteArray("\0\2", 2) + vz_files_test::ZlibZerosThen(1, noise);
    stored.chop(stored.size() / 4);
    return BuildPsd(SMALL_GREY, std::vector<Record>(std::size_t(RecordCount()),
                                                    Entries(stored, (1 << 20) / SMALL_GREY.width, 1)));
}

QByteArray ZeroEntries()
{
    return BuildPsd(SMALL_GREY, std::vector<Record>(std::size_t(RecordCount()), Entries(ZeroRows(true))));
}

QByteArray ShortStreams16()
{
    Canvas const canvas{6000 / Scale(), 4000 / Scale(), 16, false};
    QByteArray row(canvas.width * 2, char(90));
    QByteArray stored = QByteArray("\0\2", 2) + qCompress(row).mid(4);
    // As many bytes as the box's rows could take, past the stream's end.
    stored.append(canvas.width * canvas.height * 2 / 1000, '\0');
    Record layer;
    layer.box = {0, 0, canvas.width, canvas.height};
    for (int id : {-1, 0, 1, 2})
        layer.channels.emplace_back(id, stored);
    return BuildPsd(canvas, std::vector<Record>(60, layer));
}

template <int GROUPS>
QByteArray EmptyGroups()
{
    // As writers list them: each colour and the transparency, its compression word alone.
    Record end;
    for (int id : {-1, 0, 1, 2})
        end.channels.emplace_back(id, QByteArray(2, '\0'));
    end.section = 3;
    Record group = end;
    group.section = 1;
    std::vector<Record> records;
    for (int i = 0; i < GROUPS / Scale(); ++i)
        records.push_back(end), records.push_back(group);
    return BuildPsd({300, 200, 8, false}, records, true, true);
}

// Reads the file; a refusal is an error unless the file is one the open is to refuse, and an
// open of such a file is one.
template <QByteArray (*Build)(), bool refuse = false>
void Read(benchmark::State& state)
{
    QByteArray const bytes = Build();
    double peak = 0.0;
    double cpu = 0.0;
    double layers = 0.0;
    for (auto _ : state) {
        vz_psd_bench::MeasuredRead const read = vz_psd_bench::MeasureRead(bytes);
        state.SetIterationTime(read.seconds);
        cpu = std::max(cpu, read.cpuSeconds);
        peak = std::max(peak, read.peakMb);
        layers = double(read.layers);
        if (refuse == read.refusal.empty()) {
            state.SkipWithError((refuse ? std::string("opened") : "refused: " + read.refusal).c_str());
            return;
        }
        state.SetLabel(read.refusal.substr(0, 160));
    }
    state.counters["peak_mb"] = peak;
    state.counters["cpu_s"] = cpu;
    state.counters["refused"] = refuse ? 1.0 : 0.0;
    state.counters["layers"] = layers;
    state.counters["file_mb"] = double(bytes.size()) / double(1 << 20);
}

bool RegisterAll()
{
    auto once = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    };
    once(benchmark::RegisterBenchmark("psd_parked:masked16", Read<Masked16>));
    once(benchmark::RegisterBenchmark("psd_parked:two8_above", Read<Two8Above>));
    once(benchmark::RegisterBenchmark("psd_parked:three8_above_left", Read<Three8AboveLeft>));
    once(benchmark::RegisterBenchmark("psd_parked:one16_above_left", Read<One16AboveLeft>));
    once(benchmark::RegisterBenchmark("psd_bought:entries_and_bomb", Read<EntriesAndBomb, true>));
    once(benchmark::RegisterBenchmark("psd_bought:damaged_layers", Read<DamagedLayers, true>));
    once(benchmark::RegisterBenchmark("psd_bought:zero_entries", Read<ZeroEntries>));
    once(benchmark::RegisterBenchmark("psd_bought:short_streams16", Read<ShortStreams16, true>));
    once(benchmark::RegisterBenchmark("psd_empty_groups:1000", Read<EmptyGroups<1000>>));
    once(benchmark::RegisterBenchmark("psd_empty_groups:4000", Read<EmptyGroups<4000>>));
    once(benchmark::RegisterBenchmark("psd_empty_groups:16383", Read<EmptyGroups<16383>>));
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
