// The 23 blend modes, box form over a whole 3000 × 2000 image on one thread, at opacity 1
// and 0.5, against a memcpy of the same 24 MB (bench_support.h: buffers larger than the
// last-level cache, fastest of several copies) and, for the modes both have, against
// pixman's operator on PIXMAN_a8r8g8b8 images (its own channel order) over the same
// buffers, holding the same pixels with red and blue swapped, copied in outside the timing
// (opacity 0.5 through a solid mask). pixman's ADD is ADDITIVE's counterpart (the same
// sum of colours; its alpha is a sum too, where ADDITIVE keeps NORMAL's). Its HSL
// operators beside the HSV modes are other formulas, there for their cost only
// (ref_pixman_hsl_*).
// At opacity 1 the vector levels below the best one and the literal per-pixel reference
// are timed too, and ADDITIVE's 256-bit form on an AVX-512 processor. Then the same box cut into T row bands on T threads, against a memcpy
// on one thread and on all cores. The destination is restored outside the timed region
// on both sides.
#include "support/bench_support.h"
#include "vantu/image/blend_modes.h"
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/image.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <pixman.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

int Width()
{
    return vz_bench::Smoke() ? 64 : 3000;
}
int Height()
{
    return vz_bench::Smoke() ? 48 : 2000;
}

// A premultiplied pixel whose alpha is drawn from {0, 255, random}.
ColorAucP RandomPixel(std::mt19937& rng)
{
    int a = 0;
    switch (rng() % 3) {
        case 0:
            a = 0;
            break;
        case 1:
            a = 255;
            break;
        default:
            a = static_cast<int>(rng() % 256);
            break;
    }
    auto channel = [&]() { return static_cast<unsigned char>(a == 0 ? 0 : rng() % (a + 1)); };
    ColorAucP p;
    p.r = channel();
    p.g = channel();
    p.b = channel();
    p.a = static_cast<unsigned char>(a);
    return p;
}

// The same pixels with red and blue swapped, for pixman's own channel order.
void SwapRedBlue(Image const& from, Image& to)
{
    for (int i = 0; i < from.GetCount(); ++i) {
        ColorAucP p = from.GetPixels()[i];
        std::swap(p.r, p.b);
        to.GetPixels()[i] = p;
    }
}

// The pixels, built once in our channel order and in pixman's, and one source and one
// destination buffer that both sides mix in: the same memory, so neither side's figure
// depends on where its buffers happen to lie (a second set of buffers measured up to a
// fifth slower for the same kernel). Each benchmark copies its order's source in first,
// and the destination's original bytes before each round, outside the timing.
struct Data
{
    Image source;
    Image destination;
    Image sourceOurs;
    Image original;
    Image sourceSwapped;
    Image originalSwapped;
    std::size_t bytes = 0;

    Data()
        : source(Width(), Height())
        , destination(Width(), Height())
        , sourceOurs(Width(), Height())
        , original(Width(), Height())
        , sourceSwapped(Width(), Height())
        , originalSwapped(Width(), Height())
    {
        std::mt19937 rng(20240611);
        for (int i = 0; i < sourceOurs.GetCount(); ++i)
            sourceOurs.GetPixels()[i] = RandomPixel(rng);
        for (int i = 0; i < original.GetCount(); ++i)
            original.GetPixels()[i] = RandomPixel(rng);
        SwapRedBlue(sourceOurs, sourceSwapped);
        SwapRedBlue(original, originalSwapped);
        bytes = static_cast<std::size_t>(source.GetCount()) * 4;
        Use(false);
    }
    // Our channel order, or pixman's when `swapped`.
    void Use(bool swapped)
    {
        mSwapped = swapped;
        std::memcpy(source.GetPixels(), (swapped ? sourceSwapped : sourceOurs).GetPixels(), bytes);
        Restore();
    }
    void Restore()
    {
        std::memcpy(destination.GetPixels(), (mSwapped ? originalSwapped : original).GetPixels(), bytes);
    }

private:
    bool mSwapped = false;
};

Data& TheData()
{
    static Data data;
    return data;
}

void Report(benchmark::State& state)
{
    Data const& data = TheData();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * data.source.GetCount());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.bytes));
}

void MixBands(ColorMixMode::Enum mode, int threads)
{
    Data& data = TheData();
    int const w = data.destination.GetWidth(), h = data.destination.GetHeight();
    if (threads == 1) {
        Image const* source = &data.source;
        ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(mode, &data.destination, source,
                                                               BoundingBox<int>{0, 0, w - 1, h - 1});
        return;
    }
#pragma omp parallel num_threads(threads)
    {
        int const t = omp_get_thread_num(), n = omp_get_num_threads();
        int const y0 = static_cast<int>(static_cast<long long>(h) * t / n);
        int const y1 = static_cast<int>(static_cast<long long>(h) * (t + 1) / n) - 1;
        Image const* source = &data.source;
        ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(mode, &data.destination, source,
                                                               BoundingBox<int>{0, y0, w - 1, y1});
    }
}

// Our kernel at one level and thread count.
void Blend(benchmark::State& state, ColorMixMode::Enum mode, float opacity, BlendKernelLevel level,
           int threads)
{
    Data& data = TheData();
    const BlendKernelLevel previous = blend_kernel_level();
    blend_set_kernel_level(level);
    data.source.opacity = opacity;
    // One untimed round first, as for pixman: the first benchmark of a run otherwise pays
    // for caches, page tables and clocks the others find ready.
    data.Use(false);
    MixBands(mode, threads);
    for (auto _ : state) {
        state.PauseTiming();
        data.Restore();
        state.ResumeTiming();
        MixBands(mode, threads);
        benchmark::ClobberMemory();
    }
    data.source.opacity = 1.0f;
    blend_set_kernel_level(previous);
    Report(state);
}

// ADDITIVE at opacity 1 in the 256-bit form of the AVX-512 level, row by row as the box
// form calls it: the level hands it out on Intel processors only, and this row shows it
// beside the 512-bit form on the others.
void Additive256(benchmark::State& state)
{
    Data& data = TheData();
    BlendRowFunction const row = blend_row_function_additive_avx512vl();
    int const w = data.destination.GetWidth(), h = data.destination.GetHeight();
    auto* const d = reinterpret_cast<std::uint32_t*>(data.destination.GetPixels());
    auto const* const s = reinterpret_cast<std::uint32_t const*>(data.source.GetPixels());
    auto const mix = [&]() {
        for (int y = 0; y < h; ++y)
            row(d + static_cast<std::ptrdiff_t>(y) * w, s + static_cast<std::ptrdiff_t>(y) * w, w, 1.0f, 0u);
    };
    data.Use(false);
    mix();
    for (auto _ : state) {
        state.PauseTiming();
        data.Restore();
        state.ResumeTiming();
        mix();
        benchmark::ClobberMemory();
    }
    Report(state);
}

void Memcpy(benchmark::State& state, int threads)
{
    vz_bench::MemcpyReference(state, TheData().bytes, threads);
}

struct PixmanImage
{
    pixman_image_t* image;
    explicit PixmanImage(Image& img)
        : image(pixman_image_create_bits(PIXMAN_a8r8g8b8, img.GetWidth(), img.GetHeight(),
                                         reinterpret_cast<uint32_t*>(img.GetPixels()), img.GetWidth() * 4))
    {}
    ~PixmanImage() { pixman_image_unref(image); }
    PixmanImage(PixmanImage const&) = delete;
    PixmanImage& operator=(PixmanImage const&) = delete;
};

void Pixman(benchmark::State& state, pixman_op_t op, float opacity)
{
    Data& data = TheData();
    PixmanImage source(data.source), destination(data.destination);
    pixman_image_t* mask = nullptr;
    if (opacity < 1.0f) {
        const pixman_color_t alpha = {0, 0, 0, static_cast<uint16_t>(opacity * 65535.0f + 0.5f)};
        mask = pixman_image_create_solid_fill(&alpha);
    }
    int const w = data.destination.GetWidth(), h = data.destination.GetHeight();
    data.Use(true);
    pixman_image_composite32(op, source.image, mask, destination.image, 0, 0, 0, 0, 0, 0, w, h);
    for (auto _ : state) {
        state.PauseTiming();
        data.Restore();
        state.ResumeTiming();
        pixman_image_composite32(op, source.image, mask, destination.image, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::ClobberMemory();
    }
    if (mask)
        pixman_image_unref(mask);
    Report(state);
}

struct PixmanPeer
{
    ColorMixMode::Enum mode;
    pixman_op_t op;
    char const* variant; // "ref_pixman" for the same operator, else cost only
};

const PixmanPeer kPeers[] = {
    {ColorMixMode::NORMAL, PIXMAN_OP_OVER, "ref_pixman"},
    {ColorMixMode::MULTIPLY, PIXMAN_OP_MULTIPLY, "ref_pixman"},
    {ColorMixMode::SCREEN, PIXMAN_OP_SCREEN, "ref_pixman"},
    {ColorMixMode::OVERLAY, PIXMAN_OP_OVERLAY, "ref_pixman"},
    {ColorMixMode::DARKEN, PIXMAN_OP_DARKEN, "ref_pixman"},
    {ColorMixMode::LIGHTEN, PIXMAN_OP_LIGHTEN, "ref_pixman"},
    {ColorMixMode::COLOR_DODGE, PIXMAN_OP_COLOR_DODGE, "ref_pixman"},
    {ColorMixMode::COLOR_BURN, PIXMAN_OP_COLOR_BURN, "ref_pixman"},
    {ColorMixMode::HARD_LIGHT, PIXMAN_OP_HARD_LIGHT, "ref_pixman"},
    {ColorMixMode::SOFT_LIGHT, PIXMAN_OP_SOFT_LIGHT, "ref_pixman"},
    {ColorMixMode::DIFFERENCE, PIXMAN_OP_DIFFERENCE, "ref_pixman"},
    {ColorMixMode::EXCLUSION, PIXMAN_OP_EXCLUSION, "ref_pixman"},
    {ColorMixMode::ADDITIVE, PIXMAN_OP_ADD, "ref_pixman"},
    {ColorMixMode::HUE, PIXMAN_OP_HSL_HUE, "ref_pixman_hsl_hue"},
    {ColorMixMode::SATURATION, PIXMAN_OP_HSL_SATURATION, "ref_pixman_hsl_saturation"},
    {ColorMixMode::COLOR, PIXMAN_OP_HSL_COLOR, "ref_pixman_hsl_color"},
    {ColorMixMode::LUMINOSITY, PIXMAN_OP_HSL_LUMINOSITY, "ref_pixman_hsl_luminosity"},
};

std::string Lower(char const* text)
{
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void Configure(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void ConfigureReference(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}

bool RegisterAll()
{
    const BlendKernelLevel best = blend_best_kernel_level();
    float const opacities[] = {1.0f, 0.5f};
    for (float opacity : opacities) {
        for (int m = 0; m < ColorMixMode::COUNT; ++m) {
            auto const mode = static_cast<ColorMixMode::Enum>(m);
            const std::string group =
                "blend_" + Lower(ColorMixMode::GetName(mode)) + (opacity < 1.0f ? "_o50" : "_o100");
            Configure(benchmark::RegisterBenchmark((group + ":vz").c_str(), Blend, mode, opacity, best, 1));
            if (opacity == 1.0f && !ColorMixMode::IsHsv(m)) {
                for (int l = static_cast<int>(best) - 1; l >= 0; --l) {
                    auto const level = static_cast<BlendKernelLevel>(l);
                    Configure(benchmark::RegisterBenchmark(
                        (group + ":vz_" + blend_kernel_level_name(level)).c_str(), Blend, mode, opacity,
                        level, 1));
                }
                if (mode == ColorMixMode::ADDITIVE && best == BlendKernelLevel::AVX512)
                    Configure(
                        benchmark::RegisterBenchmark((group + ":vz_avx512_256bit").c_str(), Additive256));
            }
            ConfigureReference(benchmark::RegisterBenchmark((group + ":ref_memcpy").c_str(), Memcpy, 1));
            for (PixmanPeer const& peer : kPeers) {
                if (peer.mode == mode)
                    Configure(benchmark::RegisterBenchmark((group + ":" + peer.variant).c_str(), Pixman,
                                                           peer.op, opacity));
            }
        }
    }
    // Row bands on T threads; the ceiling is memcpy on all cores.
    std::vector<int> threadCounts{1, 2, 4};
    int const cores = vz_bench::AllCores();
    if (cores > 4)
        threadCounts.push_back(cores);
    const ColorMixMode::Enum threaded[] = {ColorMixMode::NORMAL, ColorMixMode::SOFT_LIGHT, ColorMixMode::HUE};
    for (ColorMixMode::Enum mode : threaded) {
        const std::string group = "blend_threads_" + Lower(ColorMixMode::GetName(mode));
        for (int t : threadCounts)
            Configure(benchmark::RegisterBenchmark((group + ":t" + std::to_string(t)).c_str(), Blend, mode,
                                                   1.0f, best, t));
        ConfigureReference(benchmark::RegisterBenchmark((group + ":ref_memcpy").c_str(), Memcpy, 1));
        ConfigureReference(benchmark::RegisterBenchmark(
            (group + ":ref_memcpy_t" + std::to_string(cores)).c_str(), Memcpy, cores));
    }
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
