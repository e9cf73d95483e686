/*
 * Mixes one image onto another, over a box or a list of pixels, and chooses which implementation
 * does it. Each image call checks its arguments, normalises the source opacity and asks ChooseRow
 * for a vector row kernel; without one it mixes pixel by pixel through color_mix_pixel. The choice
 * depends on a process-wide atomic level, which starts at the best the processor supports and can
 * be lowered. blend_opacity_multiplier decides whether the opacity can be applied in integer
 * arithmetic without changing a byte.
 */
#include "vantu/image/blend_modes.h"

#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_pixel.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

BlendKernelLevel DetectBestLevel()
{
    __builtin_cpu_init();
    // The strongest level is tried first. All three features are required together; a processor
    // lacking one of them goes on to the AVX2 test.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl"))
        return BlendKernelLevel::AVX512;
    if (__builtin_cpu_supports("avx2"))
        return BlendKernelLevel::AVX2;
    return BlendKernelLevel::SSE2;
}

std::atomic<int>& LevelSetting()
{
    // Initialised on first use, which the language makes thread-safe.
    static std::atomic<int> level{static_cast<int>(DetectBestLevel())};
    return level;
}

// The source opacity as the kernels use it: below 1 the source is scaled (a negative
// opacity acting as 0), otherwise it is used as it is.
float SourceOpacity(Image const& source)
{
    float const o = source.opacity;
    // Not a number fails the first comparison and is returned as it is; ChooseRow's own test then
    // fails too, so the source is mixed unscaled.
    if (o < 1.0f && !(o > 0.0f))
        return 0.0f;
    return o;
}

// The vector kernel for a call: its scaling and the integer multiplier when one exists.
struct RowKernel
{
    BlendRowFunction row = nullptr;
    unsigned multiplier = 0;
};

RowKernel ChooseRow(int mode, float opacity)
{
    RowKernel kernel;
    int scale = BLEND_SCALE_NONE;
    // Asking for a kernel first spares the multiplier search when there is none. Opacity 0.5
    // yields m = 32768 and the integer scale; when no multiplier fits, the float scale is used and
    // the multiplier stays 0.
    if (opacity < 1.0f && blend_row_function(mode, BLEND_SCALE_FLOAT) != nullptr) {
        int const m = blend_opacity_multiplier(opacity);
        scale = m >= 0 ? BLEND_SCALE_INTEGER : BLEND_SCALE_FLOAT;
        kernel.multiplier = m >= 0 ? static_cast<unsigned>(m) : 0u;
    }
    kernel.row = blend_row_function(mode, scale);
    return kernel;
}

bool CheckImages(Image const* destination, Image const* source, char const* kernel)
{
    // Tested before the sizes, which are read through both pointers.
    if (destination == nullptr || source == nullptr) {
        color_mix_report_breach((std::string(kernel) + ": null image").c_str());
        return false;
    }
    if (destination->GetWidth() != source->GetWidth() || destination->GetHeight() != source->GetHeight()) {
        color_mix_report_breach((std::string(kernel) + ": images of different sizes").c_str());
        return false;
    }
    return true;
}

std::uint32_t* Words(ColorAucP* p)
{
    return reinterpret_cast<std::uint32_t*>(p);
}

std::uint32_t const* Words(ColorAucP const* p)
{
    return reinterpret_cast<std::uint32_t const*>(p);
}

} // namespace

template <class Mode>
void Mix_Impl_BBox<Mode>::f(Image* destination, Image const*& source, BoundingBox<int> const& box)
{
    constexpr ColorMixMode::Enum M = Mode::value;
    if (!CheckImages(destination, source, "Mix_Impl_BBox"))
        return;
    if (box.IsEmpty())
        return;
    int const width = destination->GetWidth();
    // The box is inclusive, so x1 == width is already one pixel outside. Empty boxes have returned
    // above and are not reported as a breach.
    if (box.x0 < 0 || box.y0 < 0 || box.x1 >= width || box.y1 >= destination->GetHeight()) {
        color_mix_report_breach("Mix_Impl_BBox: box outside the images");
        return;
    }
    float const opacity = SourceOpacity(*source);
    // Only the box is written: the rest of the destination keeps what it knows of its paint.
    ColorAucP* d = destination->GetPixelsInBox(box);
    ColorAucP const* s = source->GetPixels();
    // Both ends count: x0 = 2 and x1 = 5 give n = 4.
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(box.x1) - box.x0 + 1;
    const RowKernel kernel = ChooseRow(M, opacity);
    for (int y = box.y0; y <= box.y1; ++y) {
        // Offsets count from the image's first pixel for both pointers, including the one obtained
        // for the box. The product is widened first so that it cannot overflow an int in a large
        // image.
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(y) * width + box.x0;
        if (kernel.row) {
            kernel.row(Words(d + start), Words(s + start), n, opacity, kernel.multiplier);
        } else {
            for (std::ptrdiff_t i = start; i < start + n; ++i)
                color_mix_pixel<M>(d[i], s[i], opacity);
        }
    }
}

template <class Mode>
void Mix_Impl_Iterator<Mode>::f(Image* destination, Image const*& source,
                                ImageOneFrame_PixelsIndicesIterator const*& pixels)
{
    constexpr ColorMixMode::Enum M = Mode::value;
    if (!CheckImages(destination, source, "Mix_Impl_Iterator"))
        return;
    if (pixels == nullptr || pixels->GetWidth() != destination->GetWidth() ||
        pixels->GetHeight() != destination->GetHeight()) {
        color_mix_report_breach("Mix_Impl_Iterator: pixel list of another image size");
        return;
    }
    float const opacity = SourceOpacity(*source);
    ColorAucP* d = destination->GetPixels();
    ColorAucP const* s = source->GetPixels();
    const RowKernel kernel = ChooseRow(M, opacity);
    if (!kernel.row) {
        for (int const* e = pixels->begin(); e < pixels->end(); ++e) {
            if (*e >= 0)
                color_mix_pixel<M>(d[*e], s[*e], opacity);
        }
        return;
    }
    // The listed pixels are gathered into short rows for the vector kernel and put back.
    constexpr int kChunk = 128;
    std::uint32_t sourceRow[kChunk];
    std::uint32_t destinationRow[kChunk];
    int index[kChunk];
    int n = 0;
    // Gathers the listed pixels, mixes them as one row and scatters the results. An index listed
    // twice in a chunk would be read twice before either result is stored, and so mixed once
    // instead of twice: the list must not repeat pixels.
    auto flush = [&]() {
        for (int i = 0; i < n; ++i) {
            std::memcpy(&sourceRow[i], s + index[i], sizeof(std::uint32_t));
            std::memcpy(&destinationRow[i], d + index[i], sizeof(std::uint32_t));
        }
        kernel.row(destinationRow, sourceRow, n, opacity, kernel.multiplier);
        for (int i = 0; i < n; ++i)
            std::memcpy(d + index[i], &destinationRow[i], sizeof(std::uint32_t));
        n = 0;
    };
    for (int const* e = pixels->begin(); e < pixels->end(); ++e) {
        if (*e < 0)
            continue;
        index[n++] = *e;
        // Flushing as soon as the chunk is full keeps index[n++] within its array. 300 valid
        // entries make two rows of 128 and a last one of 44.
        if (n == kChunk)
            flush();
    }
    if (n > 0)
        flush();
}

// The template bodies are visible only here, so callers elsewhere can link only to the modes
// instantiated below. A new mode needs its own line.
#define VZ_BLEND_INSTANTIATE(M)                                                                              \
    template struct Mix_Impl_BBox<std::integral_constant<ColorMixMode::Enum, ColorMixMode::M>>;              \
    template struct Mix_Impl_Iterator<std::integral_constant<ColorMixMode::Enum, ColorMixMode::M>>;
VZ_BLEND_INSTANTIATE(NORMAL)
VZ_BLEND_INSTANTIATE(ADDITIVE)
VZ_BLEND_INSTANTIATE(SUBTRACTIVE)
VZ_BLEND_INSTANTIATE(LINEAR_BURN)
VZ_BLEND_INSTANTIATE(DARKEN)
VZ_BLEND_INSTANTIATE(LIGHTEN)
VZ_BLEND_INSTANTIATE(MULTIPLY)
VZ_BLEND_INSTANTIATE(SCREEN)
VZ_BLEND_INSTANTIATE(COLOR_DODGE)
VZ_BLEND_INSTANTIATE(COLOR_BURN)
VZ_BLEND_INSTANTIATE(OVERLAY)
VZ_BLEND_INSTANTIATE(HARD_LIGHT)
VZ_BLEND_INSTANTIATE(SOFT_LIGHT)
VZ_BLEND_INSTANTIATE(VIVID_LIGHT)
VZ_BLEND_INSTANTIATE(LINEAR_LIGHT)
VZ_BLEND_INSTANTIATE(PIN_LIGHT)
VZ_BLEND_INSTANTIATE(HARD_MIX)
VZ_BLEND_INSTANTIATE(DIFFERENCE)
VZ_BLEND_INSTANTIATE(EXCLUSION)
VZ_BLEND_INSTANTIATE(HUE)
VZ_BLEND_INSTANTIATE(SATURATION)
VZ_BLEND_INSTANTIATE(COLOR)
VZ_BLEND_INSTANTIATE(LUMINOSITY)
#undef VZ_BLEND_INSTANTIATE

int blend_opacity_multiplier(float opacity)
{
    // Written as a negation so that not a number is refused as well.
    if (!(opacity >= 0.0f && opacity < 1.0f))
        return -1;
    // The bytes the per-pixel code would produce, against which each candidate is compared.
    unsigned char literal[256];
    for (int c = 0; c < 256; ++c)
        literal[c] = color_mix_detail::ScaleByOpacity(static_cast<unsigned char>(c), opacity);
    long const nearest = std::lround(static_cast<double>(opacity) * 65536.0);
    // Candidates are tried nearest first. For opacity 0.999999 the nearest is 65536, which is out
    // of range, as is 65537; 65535 follows and reproduces all 256 bytes.
    for (long delta : {0L, 1L, -1L, 2L, -2L}) {
        long const m = nearest + delta;
        // The kernels hold the multiplier in a 16-bit field.
        if (m < 0 || m > 65535)
            continue;
        bool exact = true;
        for (int c = 0; c < 256 && exact; ++c)
            exact = ((c * m + 32768) >> 16) == literal[c];
        if (exact)
            return static_cast<int>(m);
    }
    return -1;
}

BlendKernelLevel blend_best_kernel_level()
{
    // Kept apart from the current level, so the upper limit is still known after the level has
    // been lowered.
    static const BlendKernelLevel best = DetectBestLevel();
    return best;
}

BlendKernelLevel blend_set_kernel_level(BlendKernelLevel level)
{
    int const wanted = static_cast<int>(level);
    int const best = static_cast<int>(blend_best_kernel_level());
    // Asking for AVX512 (3) where AVX2 (2) is the best applies 2; a negative value becomes
    // REFERENCE.
    int const applied = wanted < 0 ? 0 : (wanted > best ? best : wanted);
    // Relaxed order is enough because no other data is published with the level. An image call
    // already past ChooseRow finishes with the kernel it holds.
    LevelSetting().store(applied, std::memory_order_relaxed);
    return static_cast<BlendKernelLevel>(applied);
}

BlendRowFunction blend_row_function(int mode, int scale)
{
    switch (blend_kernel_level()) {
        case BlendKernelLevel::AVX512:
            return blend_row_function_avx512(mode, scale);
        case BlendKernelLevel::AVX2:
            return blend_row_function_avx2(mode, scale);
        case BlendKernelLevel::SSE2:
            return blend_row_function_sse2(mode, scale);
        // Leaves the switch for the null return, which tells the image kernels to mix pixel by
        // pixel.
        case BlendKernelLevel::REFERENCE:
            break;
    }
    return nullptr;
}

// Takes no scale, unlike the function above: the colour is scaled by each pixel's weight inside
// the kernel.
BlendWeightedRowFunction blend_weighted_row_function(int mode)
{
    switch (blend_kernel_level()) {
        case BlendKernelLevel::AVX512:
            return blend_weighted_row_function_avx512(mode);
        case BlendKernelLevel::AVX2:
            return blend_weighted_row_function_avx2(mode);
        case BlendKernelLevel::SSE2:
            return blend_weighted_row_function_sse2(mode);
        case BlendKernelLevel::REFERENCE:
            break;
    }
    return nullptr;
}

BlendKernelLevel blend_kernel_level()
{
    return static_cast<BlendKernelLevel>(LevelSetting().load(std::memory_order_relaxed));
}

char const* blend_kernel_level_name(BlendKernelLevel level)
{
    switch (level) {
        case BlendKernelLevel::REFERENCE:
            return "reference";
        case BlendKernelLevel::SSE2:
            return "sse2";
        case BlendKernelLevel::AVX2:
            return "avx2";
        case BlendKernelLevel::AVX512:
            return "avx512";
    }
    // Reached only by a value cast from outside the enumeration.
    return "unknown";
}
