// FastBlur and Glow over a 3000 × 2000 layer for radii 1, 25 and 50, against a memcpy of
// the same image: the blur's cost should not depend on the radius.
#include "support/bench_support.h"
#include "vantu/image/blur.h"
#include "vantu/image/image.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

int Width()
{
    return vz_bench::Smoke() ? 64 : 3000;
}
int Height()
{
    return vz_bench::Smoke() ? 48 : 2000;
}

// The fixed seed gives every benchmark the same pixels. Each colour is drawn modulo a + 1, so it
// never exceeds its alpha, as a premultiplied pixel requires: alpha 0 leaves only 0, alpha 255
// allows 0 to 255.
void RandomImage(Image& image)
{
    std::mt19937 rng(42);
    for (int i = 0; i < image.GetCount(); ++i) {
        unsigned const a = rng() & 0xff;
        image.GetPixels()[i] = ColorAucP{
            static_cast<unsigned char>(rng() % (a + 1)), static_cast<unsigned char>(rng() % (a + 1)),
            static_cast<unsigned char>(rng() % (a + 1)), static_cast<unsigned char>(a)};
    }
}

void SetBytes(benchmark::State& state, Image const& image)
{
    // The cast comes first so that the whole product is 64-bit. One iteration over 3000 × 2000
    // pixels of 4 bytes counts as 24,000,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * image.GetCount() * 4);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * image.GetCount());
}

void Memcpy(benchmark::State& state)
{
    vz_bench::MemcpyReference(state, static_cast<std::size_t>(Width()) * Height() * 4, 1);
}

void Blur(benchmark::State& state)
{
    Image image(Width(), Height());
    RandomImage(image);
    int const radius = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The image is not refilled between iterations, so whatever one call writes to it is the
        // input of the next.
        ImageEffects::FastBlur(&image, radius);
        benchmark::ClobberMemory();
    }
    SetBytes(state, image);
    // Called after the loop, so that the release is neither timed nor repeated between iterations.
    ImageEffects::ReleaseFastBlurBuffers();
}

void Glow(benchmark::State& state)
{
    Image image(Width(), Height());
    RandomImage(image);
    int const radius = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ImageEffects::Glow(&image, 0.5f, radius);
        benchmark::ClobberMemory();
    }
    SetBytes(state, image);
    ImageEffects::ReleaseGlowBuffers();
}

// Manual time makes the library report the durations handed to it for each iteration instead of
// its own clock around the loop. The value given to Arg below arrives as state.range(0), the
// radius.
BENCHMARK(Memcpy)->Name("blur:ref_memcpy")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Blur)->Name("blur:r1")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Blur)->Name("blur:r25")->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(Blur)->Name("blur:r50")->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Name("glow:ref_memcpy")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Glow)->Name("glow:r1")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Glow)->Name("glow:r25")->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(Glow)->Name("glow:r50")->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace
