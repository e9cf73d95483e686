/*
 * Chooses the row functions that match the image core's blend kernel level, asking for the level
 * on every call, so a changed level applies from the next call.
 */
#include "vantu/brushes/brush_stamp_rows.h"

#include "vantu/image/blend_modes.h"

namespace stamp_rows {

Functions const& Current()
{
    switch (blend_kernel_level()) {
        case BlendKernelLevel::AVX512:
            return avx512::FUNCTIONS;
        case BlendKernelLevel::AVX2:
            return avx2::FUNCTIONS;
        default:
            return sse2::FUNCTIONS;
    }
}

void NoiseDraws(std::uint32_t base, std::uint32_t* out, int n)
{
    Current().noiseDraws(base, out, n);
}

} // namespace stamp_rows
