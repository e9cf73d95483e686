#pragma once

#include <cstdint>

// The per-row steps of the stamp kernels, written once over vectors
// (brush_stamp_rows_lanes.h) and built for three instruction sets (16, 8 and 4 lanes).
// Current() gives those of the image core's current blend kernel level
// (blend_kernel_level: AVX-512, AVX2, else the baseline), so the level tests and
// benchmarks set covers these too. Each lane does the rule's operations in the same order
// and precision (IEEE single), so the bytes do not depend on the level. Pixels are
// premultiplied RGBA words (red in the lowest byte).
namespace stamp_rows {

// FindRun, ScanRow and Weights go over their arrays in whole blocks of BLOCK elements,
// without a separate tail: from n up to the next multiple of BLOCK, cells and draws must be
// readable and weights writable (what is read there counts for nothing; the weights there
// are -1).
constexpr int BLOCK = 16;

// The longest row normalRun takes (a whole number of blocks).
constexpr int MAX_ROW = 512;

// The steps of the noise hash (StampNoise::Hash), a 32-bit finaliser with low bias, written
// once for one word and for a vector of words lane by lane. A macro, so that each lane file
// expands it under its own instruction set: a function defined above a file's target pragma
// would pass wide vectors without that target, which clang refuses.
#define VZ_NOISE_HASH_STEPS(x)                                                                               \
    do {                                                                                                     \
        (x) ^= (x) >> 16;                                                                                    \
        (x) *= 0x7feb352du;                                                                                  \
        (x) ^= (x) >> 15;                                                                                    \
        (x) *= 0x846ca68bu;                                                                                  \
        (x) ^= (x) >> 16;                                                                                    \
    } while (false)

inline std::uint32_t noise_hash(std::uint32_t x)
{
    VZ_NOISE_HASH_STEPS(x);
    return x;
}

// out[i] = StampNoise::Hash(base + i) >> 1 for i < n: draw base + i of a noise stream.
void NoiseDraws(std::uint32_t base, std::uint32_t* out, int n);

// The row steps of one instruction-set level. Draws are StampNoise draws (below 2^31).
struct Functions
{
    // As NoiseDraws.
    void (*noiseDraws)(std::uint32_t base, std::uint32_t* out, int n);

    // The cells of a row that count, cells[i] > 0 (positive) or cells[i] < 1: returns
    // their number, with the first and the last index (n and -1 when none).
    int (*scanRow)(float const* cells, int n, bool positive, int* first, int* last);

    // The first and the last cell that counts (as scanRow), looked for from both ends
    // inward; false when none does. What lies between is not looked at.
    bool (*findRun)(float const* cells, int n, bool positive, int* first, int* last);

    // The simple brush's weights of one stamp row, as the image core's weighted row kernel
    // takes them (BlendWeightedRowFunction): for each i < n with cells[i] > 0,
    // weights[i] = max(cells[i] + noise(draws[i]), 0), the opacity the pixel is mixed at;
    // for the other i, -1, a pixel the stamp leaves alone. The draws are draws[i], or with
    // draws null StampNoise::Hash(noiseBase + i) >> 1 (a run of one noise stream, made in
    // the lanes); then, when gaps is not null, *gaps is 0 exactly when every i < n has a
    // weight.
    void (*weights)(float const* cells, std::uint32_t const* draws, std::uint32_t noiseBase, int n,
                    float* weights, int* gaps);

    // The eraser's rule on a run of pixels: each pixel with cells[i] < 1 is multiplied by
    // v = clamp(cells[i] + noise(draws[i]), 0, 1): alpha' = int(alpha × v), each colour
    // int(colour × v) limited to alpha'. Pixels with cells[i] >= 1 stay as they are. With
    // draws null, draw i is StampNoise::Hash(noiseBase + i) >> 1 (a run of one noise
    // stream, made in the lanes).
    void (*eraseRun)(std::uint32_t* pixels, float const* cells, std::uint32_t const* draws,
                     std::uint32_t noiseBase, int n);

    // The simple brush's NORMAL row in one pass, weights made in the lanes: when cells[i] > 0
    // for every i < n, mixes the colour (a premultiplied word) onto pixels[i] for i < n with
    // the bytes of weights (draws null, noiseBase) followed by the image core's weighted row
    // kernel of NORMAL, and returns true; otherwise changes nothing and returns false.
    // pixels[n .. span - 1] (span >= n) may be read and written back as they are, so that
    // the last vector needs no copy. n <= MAX_ROW.
    bool (*normalRun)(std::uint32_t* pixels, std::uint32_t colour, float const* cells,
                      std::uint32_t noiseBase, int n, int span);
};

// The functions of the image core's current blend kernel level.
Functions const& Current();

// The three builds (brush_stamp_rows_sse2.cpp, _avx2.cpp, _avx512.cpp); only call a
// level the processor has.
namespace sse2 {
extern const Functions FUNCTIONS;
}
namespace avx2 {
extern const Functions FUNCTIONS;
}
namespace avx512 {
extern const Functions FUNCTIONS;
}

} // namespace stamp_rows
