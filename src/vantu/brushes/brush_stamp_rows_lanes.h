// The lane code of the stamp rows, written once over vectors of any lane count.
//
// Private to the brush_stamp_rows_*.cpp files: each sets its instruction set with
// "#pragma GCC target", defines VZ_BLEND_LANES (the lanes of its widest vector: 4, 8 or
// 16) and VZ_STAMP_ROWS_LEVEL (the namespace of its functions), includes the image core's
// lane code (blend_simd_kernels.h) and then this file (no include guard:
// once per instruction set). Everything here has internal linkage, so no inline function
// built for one instruction set is shared with another file. The vectors are the
// instruction set's own width: wider ones would have their comparisons split into single
// lanes.

// The helpers are always inlined: they never pass a vector through a call, so the warning
// about the calling convention of 64-byte vectors does not concern them.
#define VZ_LANES_INLINE inline __attribute__((always_inline))
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// The noise hash on every lane, built for this level's instruction set.
inline VU LaneNoiseHash(VU x)
{
    VZ_NOISE_HASH_STEPS(x);
    return x;
}

static_assert(sizeof(VF) == kLanes * sizeof(float), "32-bit lanes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a pixel word holds red in its lowest byte");

VZ_LANES_INLINE VU Iota()
{
    VU v;
    for (int i = 0; i < kLanes; ++i)
        v[i] = static_cast<std::uint32_t>(i);
    return v;
}

VZ_LANES_INLINE VF ToFloat(VU x)
{
    return ToF((VI)x);
}

// StampNoise::Offset per lane: r × 2^-31 × 0.004 - 0.002 in single precision. The two
// products are one: r × 2^-31 is exact (a power of two times a float of at least 1, or 0),
// so rounding (r × 2^-31) × 0.004 once equals rounding r × (0.004 × 2^-31), a float too.
// Draws are below 2^31 (StampNoise::MAX_VALUE), so they convert as signed integers.
VZ_LANES_INLINE VF Noise(VU r)
{
    constexpr float kScale = 0.004f * (1.0f / 2147483648.0f);
    static_assert(kScale / (1.0f / 2147483648.0f) == 0.004f, "the scale is exact");
    return ToFloat(r) * kScale - 0.002f;
}

// The draws base + i .. base + i + kLanes - 1 of a run of one noise stream.
VZ_LANES_INLINE VU RunDraws(std::uint32_t base, int i)
{
    return LaneNoiseHash(base + static_cast<std::uint32_t>(i) + Iota()) >> 1;
}

} // namespace

namespace stamp_rows {
namespace VZ_STAMP_ROWS_LEVEL {
namespace {

void NoiseDraws(std::uint32_t base, std::uint32_t* out, int n)
{
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        Store(out + i, RunDraws(base, i));
    if (i < n) {
        std::uint32_t tail[kLanes];
        Store(tail, RunDraws(base, i));
        std::memcpy(out + i, tail, static_cast<std::size_t>(n - i) * sizeof(std::uint32_t));
    }
}

static_assert(BLOCK % kLanes == 0, "a block is whole vectors");

// The cells that count: > 0 (positive) or < 1.
VZ_LANES_INLINE VI Counted(VF w, bool positive)
{
    return positive ? (w > 0.0f) : (w < 1.0f);
}

// Lanes i < rest of a vector, as bits.
VZ_LANES_INLINE unsigned LanesBelow(int rest)
{
    return rest >= kLanes ? (1u << kLanes) - 1u : (1u << rest) - 1u;
}

// One vector of Weights at lane `at`, with the draws r; marks in weightless the lanes
// below n without weight.
VZ_LANES_INLINE void WeightsBlock(float const* cells, VU r, int n, int at, float* weights, VI& weightless)
{
    const VF w = Load<VF>(cells + at);
    const VF o = Max(VF{}, w + Noise(r)); // o < 0 ? 0 : o
    VI weighted = w > 0.0f;
    if (n - at < kLanes) {
        const VI inside = (VI)Iota() < n - at;
        weighted &= inside;
        weightless |= ~weighted & inside;
    } else {
        weightless |= ~weighted;
    }
    Store(weights + at, weighted ? o : VF{} - 1.0f);
}

// One block of EraseRun, with these draws.
VZ_LANES_INLINE void EraseBlock(std::uint32_t* pixels, float const* cells, VU draws)
{
    const VU p = Load<VU>(pixels);
    const VF w = Load<VF>(cells);
    VF v = w + Noise(draws);
    v = Max(VF{}, v);        // v < 0 ? 0 : v
    v = Min(VF{} + 1.0f, v); // v > 1 ? 1 : v
    const VI a = Trunc(ToFloat(p >> 24) * v);
    VI r = Trunc(ToFloat(p & 255u) * v);
    VI g = Trunc(ToFloat((p >> 8) & 255u) * v);
    VI b = Trunc(ToFloat((p >> 16) & 255u) * v);
    r = r < a ? r : a;
    g = g < a ? g : a;
    b = b < a ? b : a;
    const VU erased = (VU)r | ((VU)g << 8) | ((VU)b << 16) | ((VU)a << 24);
    Store(pixels, w < 1.0f ? erased : p);
}

int ScanRow(float const* cells, int n, bool positive, int* first, int* last)
{
    VI count = VI{};
    int f = n;
    int l = -1;
    int i = 0;
    auto block = [&](VI counted) {
        const unsigned bits = LaneBits(counted);
        if (!bits)
            return;
        count += counted; // a true lane is -1
        f = f < n ? f : i + __builtin_ctz(bits);
        l = i + 31 - __builtin_clz(bits);
    };
    for (; i + kLanes <= n; i += kLanes)
        block(Counted(Load<VF>(cells + i), positive));
    if (i < n)
        block(Counted(Load<VF>(cells + i), positive) & ((VI)Iota() < n - i));
    *first = f;
    *last = l;
    int total = 0;
    for (int k = 0; k < kLanes; ++k)
        total -= count[k];
    return total;
}

bool FindRun(float const* cells, int n, bool positive, int* first, int* last)
{
    int i = 0;
    unsigned bits = 0;
    for (; i < n; i += kLanes) {
        bits = LaneBits(Counted(Load<VF>(cells + i), positive)) & LanesBelow(n - i);
        if (bits)
            break;
    }
    if (!bits)
        return false;
    *first = i + __builtin_ctz(bits);
    for (int j = (n - 1) / kLanes * kLanes; j >= i; j -= kLanes) {
        bits = LaneBits(Counted(Load<VF>(cells + j), positive)) & LanesBelow(n - j);
        if (bits) {
            *last = j + 31 - __builtin_clz(bits);
            break;
        }
    }
    return true;
}

void Weights(float const* cells, std::uint32_t const* draws, std::uint32_t noiseBase, int n, float* weights,
             int* gaps)
{
    VI weightless = VI{};
    int i = 0;
    if (draws) {
        for (; i < n; i += kLanes)
            WeightsBlock(cells, Load<VU>(draws + i), n, i, weights, weightless);
    } else {
        for (; i < n; i += kLanes)
            WeightsBlock(cells, RunDraws(noiseBase, i), n, i, weights, weightless);
    }
    // Left alone up to the end of the block.
    for (; i % BLOCK != 0; i += kLanes)
        Store(weights + i, VF{} - 1.0f);
    if (gaps)
        *gaps = LaneBits(weightless) != 0;
}

void EraseRun(std::uint32_t* pixels, float const* cells, std::uint32_t const* draws, std::uint32_t noiseBase,
              int n)
{
    auto drawsAt = [&](int i) { return draws ? Load<VU>(draws + i) : RunDraws(noiseBase, i); };
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        EraseBlock(pixels + i, cells + i, drawsAt(i));
    if (i < n) {
        const std::size_t rest = static_cast<std::size_t>(n - i);
        std::uint32_t pixelsTail[kLanes] = {};
        float cellsTail[kLanes];
        std::uint32_t drawsTail[kLanes] = {};
        for (float& c : cellsTail)
            c = 1.0f; // padding lanes are left alone
        std::memcpy(pixelsTail, pixels + i, rest * sizeof(std::uint32_t));
        std::memcpy(cellsTail, cells + i, rest * sizeof(float));
        if (draws)
            std::memcpy(drawsTail, draws + i, rest * sizeof(std::uint32_t));
        EraseBlock(pixelsTail, cellsTail, draws ? Load<VU>(drawsTail) : drawsAt(i));
        std::memcpy(pixels + i, pixelsTail, rest * sizeof(std::uint32_t));
    }
}

bool NormalRun(std::uint32_t* pixels, std::uint32_t colour, float const* cells, std::uint32_t noiseBase,
               int n, int span)
{
    // Weights' weights first, in a pass of their own: mixed in the same lanes as they are
    // made, each vector would be one long chain of dependent steps, and fewer of them would
    // overlap.
    float weights[MAX_ROW];
    static_assert(MAX_ROW % BLOCK == 0, "whole vectors");
    int i = 0;
    for (; i < n; i += kLanes) {
        const VF cell = Load<VF>(cells + i);
        unsigned const below = LanesBelow(n - i);
        if ((LaneBits(cell > 0.0f) & below) != below)
            return false;
        Store(weights + i, Max(VF{}, cell + Noise(RunDraws(noiseBase, i))));
    }
    if ((colour >> 24) == 0)
        return true; // a transparent colour mixes nothing at any weight
    VF twice[4];
    TwiceColour(colour, twice);
    for (i = 0; i + kLanes <= n; i += kLanes)
        MixWeightedLanes<ColorMixMode::NORMAL>(pixels + i, twice, Load<VF>(weights + i), VI{});
    if (i < n) {
        const VI past = (VI)Iota() >= n - i;
        if (i + kLanes <= span) {
            MixWeightedLanes<ColorMixMode::NORMAL>(pixels + i, twice, Load<VF>(weights + i), past);
        } else {
            // The last pixels through the same lanes, padded with pixels left alone.
            std::uint32_t tail[kLanes] = {};
            const std::size_t bytes = static_cast<std::size_t>(n - i) * sizeof(std::uint32_t);
            std::memcpy(tail, pixels + i, bytes);
            MixWeightedLanes<ColorMixMode::NORMAL>(tail, twice, Load<VF>(weights + i), past);
            std::memcpy(pixels + i, tail, bytes);
        }
    }
    return true;
}

} // namespace

const Functions FUNCTIONS = {NoiseDraws, ScanRow, FindRun, Weights, EraseRun, NormalRun};

} // namespace VZ_STAMP_ROWS_LEVEL
} // namespace stamp_rows

#undef VZ_LANES_INLINE
