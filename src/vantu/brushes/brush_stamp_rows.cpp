#include "vantu/brushes/brush_stamp_rows.h"

#include "vantu/image/blend_modes.h"

namespace stamp_rows {

void NoiseDraws(std::uint32_t base, std::uint32_t* out, int n)
{
    switch (blend_kernel_level()) {
    case BlendKernelLevel::AVX512:
        return avx512::NoiseDraws(base, out, n);
    case BlendKernelLevel::AVX2:
        return avx2::NoiseDraws(base, out, n);
    default:
        return sse2::NoiseDraws(base, out, n);
    }
}

int ScanRow(float const* cells, int n, bool positive, int* first, int* last)
{
    switch (blend_kernel_level()) {
    case BlendKernelLevel::AVX512:
        return avx512::ScanRow(cells, n, positive, first, last);
    case BlendKernelLevel::AVX2:
        return avx2::ScanRow(cells, n, positive, first, last);
    default:
        return sse2::ScanRow(cells, n, positive, first, last);
    }
}

int WeightedSources(std::uint32_t colour, float const* cells, std::uint32_t const* draws,
                    std::uint32_t const* destination, int n, float* opacity, std::uint32_t* source)
{
    switch (blend_kernel_level()) {
    case BlendKernelLevel::AVX512:
        return avx512::WeightedSources(colour, cells, draws, destination, n, opacity, source);
    case BlendKernelLevel::AVX2:
        return avx2::WeightedSources(colour, cells, draws, destination, n, opacity, source);
    default:
        return sse2::WeightedSources(colour, cells, draws, destination, n, opacity, source);
    }
}

void EraseRun(std::uint32_t* pixels, float const* cells, std::uint32_t const* draws, int n)
{
    switch (blend_kernel_level()) {
    case BlendKernelLevel::AVX512:
        return avx512::EraseRun(pixels, cells, draws, n);
    case BlendKernelLevel::AVX2:
        return avx2::EraseRun(pixels, cells, draws, n);
    default:
        return sse2::EraseRun(pixels, cells, draws, n);
    }
}

}  // namespace stamp_rows
