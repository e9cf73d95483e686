// Mixing one frame's touched-pixel list onto a 3000 × 2000 layer: ImageOneFrame::DrawOnImage
// and the NORMAL list-form blend kernel, on one thread and on all, against
// Image::CopyPixels over the same list. Lists are spread (random pixels in random order)
// or clustered (a square block in row order).
#include "common/qt/thread_base.h"
#include "support/bench_support.h"
#include "vantu/image/blend_modes.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Benchmarks are registered before main() reads the smoke switch: ask the environment too.
bool Smoke()
{
    char const* e = std::getenv("VZ_BENCH_SMOKE");
    // getenv returns null for an unset variable, so the pointer is tested before its first
    // character is read. The characters after the first are not looked at.
    return vz_bench::Smoke() || (e != nullptr && *e == '1');
}
int Width()
{
    return Smoke() ? 64 : 3000;
}
int Height()
{
    return Smoke() ? 48 : 2000;
}

// Fills the image with pixels in premultiplied form. The fixed seed gives the same content in
// every run.
void RandomImage(Image& image, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < image.GetCount(); ++i) {
        // Roughly a third of the pixels are made fully opaque; the others take a random alpha from
        // 0 to 255.
        unsigned const a = rng() % 3 == 0 ? 255u : rng() & 0xff;
        // The modulus a + 1 keeps each colour channel at or below alpha, as premultiplied pixels
        // require. With a = 0 the colours can only be 0.
        image.GetPixels()[i] = ColorAucP{
            static_cast<unsigned char>(rng() % (a + 1)), static_cast<unsigned char>(rng() % (a + 1)),
            static_cast<unsigned char>(rng() % (a + 1)), static_cast<unsigned char>(a)};
    }
}

// The shared inputs: canvas images, a frame and the pixel order of each distribution.
struct Fixture
{
    Fixture()
        : frame(Width(), Height(), nullptr)
        , source(Width(), Height())
        , target(Width(), Height())
    {
        RandomImage(source, 1);
        RandomImage(target, 2);
        // The list holds every canvas index once and is then shuffled, so any prefix of it is a
        // random set without duplicates.
        spread.resize(static_cast<std::size_t>(Width()) * Height());
        std::iota(spread.begin(), spread.end(), 0);
        std::shuffle(spread.begin(), spread.end(), std::mt19937(3));
    }

    // The first n pixels of the distribution; n is limited to the canvas.
    std::vector<int> Pixels(bool clustered, int n) const
    {
        // Without this limit the prefix copy below would run past the end of spread, and the
        // clustered loop past the last row.
        n = std::min(n, Width() * Height());
        if (!clustered)
            return std::vector<int>(spread.begin(), spread.begin() + n);
        std::vector<int> out;
        out.reserve(n);
        // The block is about square: n = 1000 gives side 32 and 32 rows, of which the last holds 8
        // pixels.
        int side = std::min(Width(), static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))));
        // A square block can be too tall for a wide canvas. On 3000 × 2000, n = 5000000 would give
        // side 2237 and 2236 rows, so the block takes the full width and needs 1667 rows.
        if ((n + side - 1) / side > Height())
            side = Width();
        int const x0 = (Width() - side) / 2;
        int const y0 = (Height() - (n + side - 1) / side) / 2;
        // Both loops test the size, so the list ends at exactly n pixels even in the middle of a
        // row.
        for (int y = y0; static_cast<int>(out.size()) < n; ++y)
            for (int x = x0; x < x0 + side && static_cast<int>(out.size()) < n; ++x)
                out.push_back(x + y * Width());
        return out;
    }

    ImageOneFrame frame;
    Image source;
    Image target;
    std::vector<int> spread;
};

// Built at the first call, and so not during registration. The benchmarks share this one frame and
// canvas, which is why Run has to leave the frame empty when it ends.
Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

enum class Variant
{
    DRAW,
    LIST_NORMAL,
    COPY_PIXELS
};

// Returns the wall time of one call in seconds, the unit SetIterationTime takes. The steady clock
// does not jump when the system time is adjusted.
template <class F>
double Timed(F&& run)
{
    auto const t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Deposits the list into the shared frame once, then times just the chosen operation in each
// iteration. Work between timings, such as restoring weights, does not count because the
// benchmarks are registered with manual time.
void Run(benchmark::State& state, Variant variant, bool clustered, int n, bool allThreads)
{
    Fixture& fx = Shared();
    const std::vector<int> pixels = fx.Pixels(clustered, n);
    ImageOneFrame& frame = fx.frame;
    frame.Clear(2);
    frame.SetColor(200, 40, 90);
    frame.SetFill(true);
    frame.SetAntiAliasing(false);
    frame.SetIntensity(1);
    // Weights run from 1000 to 410500 and repeat after 4096 entries. The restore loop in the DRAW
    // case must use the same formula, or later iterations would mix other weights than the first.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        frame.DepositWeight(pixels[i], 1000u + static_cast<unsigned>(i % 4096) * 100u);
    int const threads = allThreads ? omp_get_num_procs() : 1;
    set_processor_count_override(threads);

    // Created after the deposits, so that it is made from a frame that already holds the pixels.
    ImageOneFrame_PixelsIndicesIterator const whole(frame);
    Image const* source = &fx.source;
    using Normal = std::integral_constant<ColorMixMode::Enum, ColorMixMode::NORMAL>;

    for (auto _ : state) {
        double seconds = 0;
        switch (variant) {
            case Variant::DRAW:
                seconds = Timed([&] { frame.DrawOnImage(&fx.target, ImageOneFrameMixMode::NORMAL); });
                // Mixing returns the cells to 0; give them their weights back untimed.
                for (std::size_t i = 0; i < pixels.size(); ++i)
                    frame.GetScene()[pixels[i]] = 1000u + static_cast<unsigned>(i % 4096) * 100u;
                break;
            case Variant::LIST_NORMAL:
                seconds = Timed([&] {
                    if (threads == 1) {
                        ImageOneFrame_PixelsIndicesIterator const* it = &whole;
                        Mix_Impl_Iterator<Normal>::f(&fx.target, source, it);
                    } else {
                        // The kernel is single-threaded; the list is cut into one chunk per thread.
                        const int entries = static_cast<int>(pixels.size());
#pragma omp parallel num_threads(threads)
                        {
                            // The split uses the thread count the region really got, which may be
                            // lower than the one requested; the whole list is still covered.
                            const int t = omp_get_thread_num(), nt = omp_get_num_threads();
                            // The leading 1 skips the list's own sentinel. With 1000 entries and 8
                            // threads, thread 3 gets first = 376 and last = 501, that is entries
                            // 376 to 500, and thread 4 starts at 501. The product is formed in
                            // long long because 3000000 entries times 716 would overflow an int.
                            const int first = 1 + static_cast<int>(static_cast<long long>(entries) * t / nt);
                            const int last =
                                1 + static_cast<int>(static_cast<long long>(entries) * (t + 1) / nt);
                            // Entry first - 1 serves as this chunk's sentinel: it is never read.
                            ImageOneFrame_PixelsIndicesIterator chunk(frame.GetPixelsList() + first - 1,
                                                                      last - first + 1, frame.GetWidth(),
                                                                      frame.GetHeight());
                            ImageOneFrame_PixelsIndicesIterator const* it = &chunk;
                            Image const* src = source;
                            Mix_Impl_Iterator<Normal>::f(&fx.target, src, it);
                        }
                    }
                });
                break;
            case Variant::COPY_PIXELS:
                seconds = Timed([&] { fx.target.CopyPixels(fx.source, whole); });
                break;
        }
        state.SetIterationTime(seconds);
    }
    // Counts pixels.size() and not n, since Pixels may have shortened the list.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pixels.size()));
    set_processor_count_override(0);
    // Leave the frame between frames: cells 0, list empty.
    frame.DrawOnImage(&fx.target, ImageOneFrameMixMode::NORMAL);
    // Follows the draw above, which still needs the list to find the cells it returns to 0.
    frame.Clear(2);
}

void Register()
{
    const std::vector<int> sizes = Smoke()
                                       ? std::vector<int>{500, 999, 1000}
                                       : std::vector<int>{500, 999, 1000, 10000, 100000, 1000000, 3000000};
    for (bool clustered : {false, true}) {
        for (int n : sizes) {
            const std::string group =
                std::string("one_frame_") + (clustered ? "clustered_" : "spread_") + std::to_string(n) + ":";
            // This lambda is called at once and may capture by reference. The inner one runs after
            // Register has returned, so it copies its values. A full name reads
            // "one_frame_clustered_1000:draw_1t".
            auto add = [&](std::string const& variant, Variant v, bool all) {
                benchmark::RegisterBenchmark((group + variant).c_str(),
                                             [=](benchmark::State& s) { Run(s, v, clustered, n, all); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            };
            add("ref_copy_pixels", Variant::COPY_PIXELS, false);
            add("draw_1t", Variant::DRAW, false);
            add("draw_all", Variant::DRAW, true);
            add("list_normal_1t", Variant::LIST_NORMAL, false);
            add("list_normal_all", Variant::LIST_NORMAL, true);
        }
    }
}

// Initialising this constant runs Register before main; the comma expression only supplies a value
// for it.
int const gRegistered = (Register(), 0);

} // namespace
