#pragma once

#include "vantu/image/blend_row.h"
#include "vantu/image/bounding_box.h"
#include "vantu/image/color_mix_mode.h"

class Image;
class ImageOneFrame_PixelsIndicesIterator;

// Image-to-image kernels of the 23 blend modes. The source's `opacity` scales it; the
// mode M is a compile-time constant (Mode = std::integral_constant<ColorMixMode::Enum, M>),
// and callers reach a kernel through ColorMixMode::EnumToFunctionTemplateArg:
//
//   Image const* source = &layerImage;
//   ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(mode, &canvas, source, box);
//
// Both images hold premultiplied RGBA and have the same size. Nothing is recorded as
// modified: the caller marks the changed rectangle with Image::AddModifiedRect. A call
// that breaks its contract (different sizes, a box outside the images, an iterator of
// another size, a null image) mixes nothing, logs one line and asserts in debug builds.
// Each call runs on the calling thread.

// Mixes every pixel of the inclusive box; an empty box changes nothing.
template <class Mode>
struct Mix_Impl_BBox
{
    static void f(Image* destination, Image const*& source, BoundingBox<int> const& box);
};

// Mixes the pixels the list names (entries after the sentinel; negative entries are
// skipped). The list names each pixel at most once, and every index is below the
// pixel count of the images.
template <class Mode>
struct Mix_Impl_Iterator
{
    static void f(Image* destination, Image const*& source,
                  ImageOneFrame_PixelsIndicesIterator const*& pixels);
};

// Instruction-set level of the separable modes' kernels. Every level gives the bytes of
// the literal per-pixel formulas (REFERENCE, color_mix_pixel.h); the HSV modes always
// run those. The process starts at the best level the processor has.
enum class BlendKernelLevel
{
    REFERENCE = 0,
    SSE2 = 1,
    AVX2 = 2,
    AVX512 = 3
};

// The best level this processor runs.
BlendKernelLevel blend_best_kernel_level();
// Sets the level for the following calls (for tests and benchmarks), lowered to the
// best this processor runs; returns the level in force.
BlendKernelLevel blend_set_kernel_level(BlendKernelLevel level);
BlendKernelLevel blend_kernel_level();
char const* blend_kernel_level_name(BlendKernelLevel level);

// The vector row kernel of a mode at the current level (blend_row.h); null at the
// reference level and for a mode without one, which mix through color_mix_pixel.
BlendRowFunction blend_row_function(int mode, int scale);

// The weighted row kernel of a mode at the current level (blend_row.h); null at the
// reference level and for a value outside the enumeration.
BlendWeightedRowFunction blend_weighted_row_function(int mode);
