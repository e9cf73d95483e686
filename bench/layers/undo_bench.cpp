// Bitmap undo on a 3000 × 2000 layer: Finish (packing the difference) and Undo (applying it
// in place and refreshing the snapshot) for a thin diagonal stroke, a dense blob and a
// whole-layer fill, each against a memcpy of the box's bytes. Counters give the bytes
// stored per step against changed pixels × 4, split into sign and difference bytes, and
// "undo_fill100:total" the bytes a history of 100 whole-layer fills holds.
#include "vantu/image/image.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

enum Pattern
{
    kDiagonal,
    kBlob,
    kFill,
};

int Width()
{
    return vz_bench::Smoke() ? 60 : 3000;
}
int Height()
{
    return vz_bench::Smoke() ? 40 : 2000;
}

// Views the layer as raw bytes, four to a pixel, for the snapshots and byte comparisons below.
unsigned char* Pixels(LayerBitmap* layer)
{
    return reinterpret_cast<unsigned char*>(layer->GetImage()->GetPixels());
}

// A one-layer stack with random (premultiplied-looking) content, the canvas's snapshot of
// it, and the change of the pattern applied to the layer.
struct Scene
{
    // Leaves the layer in its changed state and the snapshot in the state before the change, which
    // is the pair Finished hands to an action.
    explicit Scene(Pattern pattern)
        : canvas(Width(), Height())
        , manager(&canvas, nullptr, nullptr)
    {
        layer = manager.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        int const w = Width(), h = Height();
        const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
        unsigned char* p = Pixels(layer);
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < bytes; i += 4) {
            // Colours are scaled by alpha so that they do not exceed it: a colour of 128 under
            // alpha 100 becomes 50.
            unsigned const a = rng() & 0xFF;
            for (int c = 0; c < 3; ++c)
                p[i + c] = static_cast<unsigned char>((rng() & 0xFF) * a / 255);
            p[i + 3] = static_cast<unsigned char>(a);
        }
        // Must be copied before the pattern is applied, since it is the only record of the old
        // pixels.
        snapshot.assign(p, p + bytes);

        // Flipping the top bit moves every byte by 128, so no channel can keep its value. A second
        // call on the same pixel would restore it, so each pattern must visit a pixel at most
        // once.
        auto put = [&](int x, int y) {
            unsigned char* q = p + (static_cast<std::size_t>(y) * w + x) * 4;
            for (int c = 0; c < 4; ++c)
                q[c] ^= 0x80; // every channel changes
        };
        // On the full canvas the line runs from (100, 100) to (2899, 1899) and changes 2800 × 3 =
        // 8400 pixels, while its box covers 2800 × 1802. This is the sparse case: a large box with
        // few changes.
        if (pattern == kDiagonal) {
            // A 3-pixel line from corner to corner of the inner area.
            int const x0 = w / 30, y0 = h / 20, x1 = w - 1 - w / 30, y1 = h - 1 - h / 20;
            int const steps = x1 - x0;
            for (int i = 0; i <= steps; ++i) {
                int const x = x0 + i;
                // Interpolates y from the start point in integers: i = 1400 gives 1400 × 1799 /
                // 2799 = 899, so y = 999. Working from i each time keeps rounding errors from
                // adding up.
                int const y = y0 + static_cast<int>(static_cast<long long>(i) * (y1 - y0) / steps);
                for (int d = -1; d <= 1; ++d)
                    put(x, y + d);
            }
            // The box is inclusive and one row taller at both ends, for the pixels that d = -1 and
            // d = 1 reach.
            box = {x0, y0 - 1, x1, y1 + 1};
        } else if (pattern == kBlob) {
            // A filled disc of radius 400 on the full canvas. Its box is 801 × 801 and a little
            // over three quarters of it changes.
            int const r = h / 5, cx = w / 2, cy = h / 2;
            for (int y = cy - r; y <= cy + r; ++y)
                for (int x = cx - r; x <= cx + r; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                        put(x, y);
            box = {cx - r, cy - r, cx + r, cy + r};
        } else {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    put(x, y);
            box = {0, 0, w - 1, h - 1};
        }
        // Counts by comparing with the snapshot instead of counting calls of put, so the number
        // reflects what really differs.
        for (std::size_t i = 0; i < bytes; i += 4)
            if (std::memcmp(p + i, snapshot.data() + i, 4) != 0)
                ++changedPixels;
    }

    // Records the change as an undo step: the action receives the old pixels through the snapshot
    // and finds the new ones in the layer. The dirty box has to be added before Finish packs it.
    // The action is given pointers to the manager and snapshot, so the Scene should outlive it.
    std::unique_ptr<ActionBrushStrokeBitmap> Finished()
    {
        auto action = std::make_unique<ActionBrushStrokeBitmap>(layer->GetId(), &manager, snapshot.data(), 0,
                                                                std::vector<ColorAuc>());
        action->AddDirtyBox(box);
        action->Finish();
        return action;
    }

    Canvas canvas;
    LayerManager manager;
    LayerBitmap* layer = nullptr;
    Bytes snapshot;
    BoundingBox<int> box;
    std::int64_t changedPixels = 0;
};

void Report(benchmark::State& state, Scene const& scene, ActionBrushStrokeBitmap const& action)
{
    double const changed4 = 4.0 * static_cast<double>(scene.changedPixels);
    // Adds both buffers, so the counter covers the difference bytes whichever of the two holds
    // them.
    double const difference =
        static_cast<double>(action.GetDifference().size() + action.GetCompressed().size());
    double const stored = static_cast<double>(action.GetStoredBytes());
    state.counters["changed_px"] = static_cast<double>(scene.changedPixels);
    state.counters["box_px"] = static_cast<double>(scene.box.GetWidth()) * scene.box.GetHeight();
    state.counters["compressed"] = action.IsUncompressed() ? 0 : 1;
    state.counters["sign_B"] = static_cast<double>(action.GetSigns().size());
    state.counters["diff_B"] = difference;
    state.counters["stored_B"] = stored;
    // A value below 1 means the step takes less room than the changed pixels would at 4 bytes
    // each. The test avoids a division by zero when nothing changed.
    state.counters["stored/changed4"] = changed4 > 0 ? stored / changed4 : 0;
    const std::int64_t boxBytes = 4LL * scene.box.GetWidth() * scene.box.GetHeight();
    // Throughput is based on the bytes of the box, not on the changed pixels, which makes it
    // comparable with the memcpy of the same box.
    state.SetBytesProcessed(state.iterations() * boxBytes);
}

// Times the construction of the action as well as Finish, and from the second iteration also the
// destruction of the previous action. The layer stays changed throughout, so every iteration packs
// the same difference.
void BM_Finish(benchmark::State& state, Pattern pattern)
{
    Scene scene(pattern);
    std::unique_ptr<ActionBrushStrokeBitmap> action;
    for (auto _ : state) {
        action = scene.Finished();
        benchmark::DoNotOptimize(action.get());
    }
    Report(state, scene, *action);
}

// Undo and redo alternate; they cost the same (one pass over the box, then the box
// copied into the snapshot of the current layer).
void BM_Undo(benchmark::State& state, Pattern pattern)
{
    Scene scene(pattern);
    std::unique_ptr<ActionBrushStrokeBitmap> action = scene.Finished();
    // The scene starts with the change applied, so Undo must come first. Strict alternation
    // matters because each call works on the pixels the other one left.
    bool undone = false;
    for (auto _ : state) {
        if (undone)
            action->Redo();
        else
            action->Undo();
        undone = !undone;
        benchmark::ClobberMemory();
    }
    Report(state, scene, *action);
}

// Builds a full Scene just to learn the size of the pattern's box.
void BM_MemcpyBox(benchmark::State& state, Pattern pattern)
{
    Scene scene(pattern);
    BoundingBox<int> const box = scene.box;
    vz_bench::MemcpyReference(state, static_cast<std::size_t>(box.GetWidth()) * box.GetHeight() * 4, 1);
}

// 100 whole-layer fills in alternating colours, recorded as the canvas does: snapshot,
// fill, finish, add. Reports what the history then holds.
void BM_HundredFills(benchmark::State& state)
{
    // Setup is inside the loop and is timed too; the counters, not the time, are the result of
    // interest.
    for (auto _ : state) {
        Canvas canvas(Width(), Height());
        LayerManager manager(&canvas, nullptr, nullptr);
        LayerBitmap* layer = manager.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        const std::size_t bytes = static_cast<std::size_t>(Width()) * Height() * 4;
        Bytes snapshot(Pixels(layer), Pixels(layer) + bytes);
        Actions history;
        // Premultiplied, the two colours differ in every channel, so each fill changes all bytes
        // of the layer.
        const ColorAuc colors[2] = {{200, 30, 90, 255}, {10, 220, 40, 128}};
        for (int i = 0; i < 100; ++i) {
            // Brings the snapshot up to the previous fill, so that each action records one step
            // and not the distance from the empty layer.
            std::memcpy(snapshot.data(), Pixels(layer), bytes);
            const ColorAuc color = colors[i % 2];
            layer->GetImage()->Fill(Premultiplied(color));
            auto action = std::make_unique<ActionBrushStrokeBitmap>(layer->GetId(), &manager, snapshot.data(),
                                                                    2, std::vector<ColorAuc>{color});
            action->AddDirtyBox({0, 0, Width() - 1, Height() - 1});
            action->Finish();
            // release() gives up the unique_ptr's ownership, so the pointer passed to the history
            // is the one that remains.
            history.Add(action.release());
        }
        double total = 0, signs = 0;
        for (int i = 0; i < history.GetCount(); ++i) {
            // The cast is unchecked and valid because this history receives nothing but brush
            // stroke actions.
            auto const* a = static_cast<ActionBrushStrokeBitmap const*>(history.GetAction(i));
            total += static_cast<double>(a->GetStoredBytes());
            signs += static_cast<double>(a->GetSigns().size());
        }
        // Reports the count the history really holds, to be read together with the totals. A
        // full-size layer is 24 MB, so 100 plain copies would take 2400 MB.
        state.counters["steps"] = history.GetCount();
        state.counters["total_MB"] = total / 1e6;
        state.counters["sign_MB"] = signs / 1e6;
        state.counters["layer_MB"] = static_cast<double>(bytes) / 1e6;
    }
}

void Register()
{
    struct Named
    {
        char const* name;
        Pattern pattern;
    };
    const Named patterns[] = {{"undo_diagonal", kDiagonal}, {"undo_blob", kBlob}, {"undo_fill", kFill}};
    // Each pattern yields a group such as "undo_blob" with its memcpy reference first, then finish
    // and undo.
    for (auto const& p : patterns) {
        const std::string group = p.name;
        benchmark::RegisterBenchmark((group + ":ref_memcpy_box").c_str(), BM_MemcpyBox, p.pattern)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark((group + ":finish").c_str(), BM_Finish, p.pattern)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((group + ":undo").c_str(), BM_Undo, p.pattern)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // A single iteration is enough, since it already records and sums up the complete history.
    benchmark::RegisterBenchmark("undo_fill100:total", BM_HundredFills)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

// Registers the benchmarks during static initialisation, before main runs them.
bool const gRegistered = (Register(), true);

} // namespace
