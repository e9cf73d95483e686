// Region difference codec: store (signs, compressed, raw when smaller), undo and redo over
// one image for an untouched, a fully changed and an alternating box. Report only; the
// reference is a memcpy of the box's bytes.
#include "vantu/image/region_codec.h"

#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

enum Pattern
{
    kUntouched,
    kFull,
    kAlternating,
};

struct Data
{
    int width = 0;
    int height = 0;
    // Both ends belong to the box: Make sets the right and bottom edges to width - 1 and height -
    // 1.
    BoundingBox<int> box;
    Bytes before;
    Bytes after;
};

// Builds the two states of one image that the codec compares. The seed is fixed, so a pattern
// gives the same bytes in every benchmark that asks for it.
Data Make(Pattern pattern)
{
    Data d;
    d.width = vz_bench::Smoke() ? 64 : 3000;
    d.height = vz_bench::Smoke() ? 32 : 2000;
    d.box = BoundingBox<int>{0, 0, d.width - 1, d.height - 1};
    const std::size_t n = static_cast<std::size_t>(d.width) * d.height;
    d.before.resize(4 * n);
    std::mt19937 rng(1);
    for (auto& b : d.before)
        b = static_cast<unsigned char>(rng());
    d.after = d.before;
    for (std::size_t k = 0; k < n; ++k) {
        // k counts pixels across the whole image. Both widths, 64 and 3000, are even, so the
        // alternating pattern changes the same columns (0, 2, 4 and so on) in every row, not a
        // checkerboard.
        bool const change = pattern == kFull || (pattern == kAlternating && k % 2 == 0);
        // The amount added is 1 to 200, never a multiple of 256, so each of the four bytes of a
        // changed pixel really differs even when it wraps: 250 + 10 is stored as 4.
        if (change)
            for (int c = 0; c < 4; ++c)
                d.after[4 * k + c] = static_cast<unsigned char>(d.before[4 * k + c] + 1 + rng() % 200);
    }
    return d;
}

// What a finished bitmap stroke keeps: the signs and the smaller magnitude record
// (the compressed one on a tie).
struct Stored
{
    Bytes signs;
    Bytes magnitudes;
    // Tells which of the two forms magnitudes holds. ApplyRegionDifference is given it with the
    // record, so the two must stay together.
    bool compressed = false;
};

Stored Store(Data const& d)
{
    Stored s;
    const std::int64_t raw = 4 * static_cast<std::int64_t>(d.box.GetWidth()) * d.box.GetHeight();
    // The signs are written before the form is chosen, because either form of the magnitudes is
    // applied together with them.
    StoreRegionDifferenceSigns(d.before.data(), d.after.data(), d.width, d.box, s.signs);
    CompressRegionDifference(RegionPixel{0, 0, 0, 0}, raw, s.magnitudes, d.before.data(), d.after.data(),
                             d.width, d.box);
    s.compressed = static_cast<std::int64_t>(s.magnitudes.size()) <= raw;
    if (!s.compressed) {
        // Swapping with an empty temporary frees the rejected compressed record at once, where
        // clear() would keep its capacity. The raw record is then built in a vector that starts
        // empty.
        Bytes().swap(s.magnitudes);
        StoreRegionDifference(d.before.data(), d.after.data(), d.width, d.box, s.magnitudes, s.signs);
    }
    return s;
}

void SetCounters(benchmark::State& state, Data const& d)
{
    const std::int64_t n = static_cast<std::int64_t>(d.width) * d.height;
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * 4);
}

void BM_Store(benchmark::State& state, Pattern pattern)
{
    const Data d = Make(pattern);
    // Declared outside the loop so that the counters below can read the last record. Each
    // assignment also drops the previous record, and that falls within the measured time.
    Stored s;
    for (auto _ : state) {
        s = Store(d);
        benchmark::DoNotOptimize(s.magnitudes.data());
    }
    state.counters["compressed"] = s.compressed;
    state.counters["record_bytes"] = static_cast<double>(s.signs.size() + s.magnitudes.size());
    SetCounters(state, d);
}

void BM_Apply(benchmark::State& state, Pattern pattern, RegionDifferenceDirection::Enum direction)
{
    const Data d = Make(pattern);
    const Stored s = Store(d);
    // Undo starts from the changed pixels and redo from the original ones. This is a copy because
    // the difference is applied in place while d stays constant.
    Bytes pixels = direction == RegionDifferenceDirection::UNDO ? d.after : d.before;
    for (auto _ : state) {
        // Repeated application wraps bytes but costs the same each time.
        bool const ok = ApplyRegionDifference(s.signs, s.magnitudes, s.compressed, pixels.data(), d.width,
                                              d.box, direction);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.counters["compressed"] = s.compressed;
    SetCounters(state, d);
}

void BM_Memcpy(benchmark::State& state)
{
    // Only the size of the buffer matters here, so any pattern would do: 24,000,000 bytes at full
    // size.
    const Data d = Make(kUntouched);
    vz_bench::MemcpyReference(state, d.before.size(), 1);
    SetCounters(state, d);
}

// Each of the three groups gets its own memcpy row beside its three patterns, so a group can be
// read alone: 3 × (1 + 3) = 12 benchmarks.
void Register()
{
    struct Named
    {
        char const* name;
        Pattern pattern;
    };
    const Named patterns[] = {{"untouched", kUntouched}, {"full", kFull}, {"alternating", kAlternating}};
    for (char const* group : {"codec_store", "codec_undo", "codec_redo"}) {
        benchmark::RegisterBenchmark((std::string(group) + ":ref_memcpy").c_str(), BM_Memcpy)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        for (auto const& p : patterns) {
            const std::string name = std::string(group) + ":" + p.name;
            // The std::string makes this a comparison of text; two char pointers would be compared
            // by address.
            if (std::string(group) == "codec_store")
                benchmark::RegisterBenchmark(name.c_str(), BM_Store, p.pattern)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            else
                benchmark::RegisterBenchmark(name.c_str(), BM_Apply, p.pattern,
                                             std::string(group) == "codec_undo"
                                                 ? RegionDifferenceDirection::UNDO
                                                 : RegionDifferenceDirection::REDO)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        }
    }
}

// Register returns nothing, so the comma expression supplies the value. Initializing this constant
// is what runs the registration, during static initialization.
bool const gRegistered = (Register(), true);

} // namespace
