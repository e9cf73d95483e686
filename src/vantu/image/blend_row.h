#pragma once

#include <cstddef>
#include <cstdint>

// Vector kernels of the separable blend modes (0 to 18), one set per instruction-set
// level. A row function mixes n source pixels onto n destination pixels (premultiplied
// RGBA, one 32-bit word each), with the bytes of color_mix_pixel<M> for every input.
// `scale` is true when 0 <= opacity < 1 (the opacity step applies), false when the
// opacity is 1 or more (or not a number) and the source is used as it is.
using BlendRowFunction = void (*)(std::uint32_t* destination, std::uint32_t const* source, std::ptrdiff_t n,
                                  float opacity);

// Null for an HSV mode or a value outside 0..18. Only call a level the processor has.
BlendRowFunction blend_row_function_sse2(int mode, bool scale);
BlendRowFunction blend_row_function_avx2(int mode, bool scale);
BlendRowFunction blend_row_function_avx512(int mode, bool scale);
