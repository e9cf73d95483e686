#pragma once

#include <cstdint>

// The per-row steps of the stamp kernels, written once over vectors of 16 lanes
// (brush_stamp_rows_lanes.h) and built for three instruction sets. A call runs the one of
// the image core's current blend kernel level (blend_kernel_level: AVX-512, AVX2, else
// the baseline), so the level tests and benchmarks set covers these too. Each lane does
// the rule's operations in the same order and precision (IEEE single), so the bytes do not
// depend on the level. Pixels are premultiplied RGBA words (red in the lowest byte).
namespace stamp_rows {

// out[i] = StampNoise::Hash(base + i) >> 1 for i < n: draw base + i of a noise stream.
void NoiseDraws(std::uint32_t base, std::uint32_t* out, int n);

// The cells of a row that count, cells[i] > 0 (positive) or cells[i] < 1: returns their
// number, with the first and the last index (n and -1 when none).
int ScanRow(float const* cells, int n, bool positive, int* first, int* last);

// The simple brush's opacities and sources of one stamp row. For each i < n with
// cells[i] > 0: opacity[i] = max(cells[i] + noise(draws[i]), 0), and source[i] = the
// premultiplied colour scaled by that opacity as the blend mixing scales its source
// (each byte trunc(c × opacity + 0.5) below opacity 1, unscaled from 1 on). For the
// other i: source[i] = 0, a transparent source that every blend kernel leaves alone.
// Returns the number of i with cells[i] > 0 whose source came out transparent and whose
// destination pixel (destination[i], when destination is not null) is not premultiplied.
int WeightedSources(std::uint32_t colour, float const* cells, std::uint32_t const* draws,
                    std::uint32_t const* destination, int n, float* opacity, std::uint32_t* source);

// The eraser's rule on a run of pixels: each pixel with cells[i] < 1 is multiplied by
// v = clamp(cells[i] + noise(draws[i]), 0, 1): alpha' = int(alpha × v), each colour
// int(colour × v) limited to alpha'. Pixels with cells[i] >= 1 stay as they are.
void EraseRun(std::uint32_t* pixels, float const* cells, std::uint32_t const* draws, int n);

// The three builds (brush_stamp_rows_sse2.cpp, _avx2.cpp, _avx512.cpp); only call a
// level the processor has.
namespace sse2 {
void NoiseDraws(std::uint32_t base, std::uint32_t* out, int n);
int ScanRow(float const* cells, int n, bool positive, int* first, int* last);
int WeightedSources(std::uint32_t colour, float const* cells, std::uint32_t const* draws,
                    std::uint32_t const* destination, int n, float* opacity, std::uint32_t* source);
void EraseRun(std::uint32_t* pixels, float const* cells, std::uint32_t const* draws, int n);
}  // namespace sse2
namespace avx2 {
void NoiseDraws(std::uint32_t base, std::uint32_t* out, int n);
int ScanRow(float const* cells, int n, bool positive, int* first, int* last);
int WeightedSources(std::uint32_t colour, float const* cells, std::uint32_t const* draws,
                    std::uint32_t const* destination, int n, float* opacity, std::uint32_t* source);
void EraseRun(std::uint32_t* pixels, float const* cells, std::uint32_t const* draws, int n);
}  // namespace avx2
namespace avx512 {
void NoiseDraws(std::uint32_t base, std::uint32_t* out, int n);
int ScanRow(float const* cells, int n, bool positive, int* first, int* last);
int WeightedSources(std::uint32_t colour, float const* cells, std::uint32_t const* draws,
                    std::uint32_t const* destination, int n, float* opacity, std::uint32_t* source);
void EraseRun(std::uint32_t* pixels, float const* cells, std::uint32_t const* draws, int n);
}  // namespace avx512

}  // namespace stamp_rows
