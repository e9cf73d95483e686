// The lane code of the stamp rows, written once over vectors of any lane count.
//
// Private to the brush_stamp_rows_*.cpp files: each sets its instruction set with
// "#pragma GCC target", defines VZ_STAMP_ROWS_LEVEL (the namespace of its functions),
// VZ_STAMP_ROWS_LANES (the lanes of its widest vector: 4, 8 or 16) and, inside an anonymous
// namespace, NativeF (that vector of floats) with NativeMax, NativeMin and NativeSignBits,
// and includes this file (no include guard: once per instruction set). Everything here has internal
// linkage, so no inline function built for one instruction set is shared with another
// file. The vectors are the instruction set's own width: wider ones would have their
// comparisons split into single lanes.

// The helpers are always inlined: they never pass a vector through a call, so the warning
// about the calling convention of 64-byte vectors does not concern them.
#define VZ_LANES_INLINE inline __attribute__((always_inline))
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr int kLanes = VZ_STAMP_ROWS_LANES;

typedef float VF __attribute__((vector_size(kLanes * 4)));
typedef std::int32_t VI __attribute__((vector_size(kLanes * 4)));
typedef std::uint32_t VU __attribute__((vector_size(kLanes * 4)));

// The noise hash on every lane, built for this level's instruction set.
inline VU LaneNoiseHash(VU x)
{
    VZ_NOISE_HASH_STEPS(x);
    return x;
}

static_assert(sizeof(VF) == kLanes * sizeof(float), "32-bit lanes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a pixel word holds red in its lowest byte");

template <class V, class T>
VZ_LANES_INLINE V Load(T const* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V, class T>
VZ_LANES_INLINE void Store(T* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

template <class To, class From>
VZ_LANES_INLINE To As(From v)
{
    static_assert(sizeof(To) == sizeof(From), "the lane vectors are the instruction set's own");
    To t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}

// a > b ? a : b, and a < b ? a : b, lane by lane (what the instructions compute, NaN and
// signed zeros included).
VZ_LANES_INLINE VF MaxLanes(VF a, VF b)
{
    return As<VF>(NativeMax(As<NativeF>(a), As<NativeF>(b)));
}

VZ_LANES_INLINE VF MinLanes(VF a, VF b)
{
    return As<VF>(NativeMin(As<NativeF>(a), As<NativeF>(b)));
}

// Bit i set when lane i of the mask is true (-1).
VZ_LANES_INLINE unsigned LaneBits(VI m)
{
    return NativeSignBits(As<NativeF>(m));
}

VZ_LANES_INLINE VU Iota()
{
    VU v;
    for (int i = 0; i < kLanes; ++i)
        v[i] = static_cast<std::uint32_t>(i);
    return v;
}

VZ_LANES_INLINE VF ToFloat(VU x)
{
    return __builtin_convertvector((VI)x, VF);
}

// Truncation toward zero; lanes hold finite values in 0 .. 256 where it matters.
VZ_LANES_INLINE VI Trunc(VF x)
{
    return __builtin_convertvector(x, VI);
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

} // namespace

namespace stamp_rows {
namespace VZ_STAMP_ROWS_LEVEL {
namespace {

void NoiseDraws(std::uint32_t base, std::uint32_t* out, int n)
{
    const VU iota = Iota();
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        Store(out + i, LaneNoiseHash(base + static_cast<std::uint32_t>(i) + iota) >> 1);
    if (i < n) {
        std::uint32_t tail[kLanes];
        Store(tail, LaneNoiseHash(base + static_cast<std::uint32_t>(i) + iota) >> 1);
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
    const VF o = MaxLanes(VF{}, w + Noise(r)); // o < 0 ? 0 : o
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
    v = MaxLanes(VF{}, v);        // v < 0 ? 0 : v
    v = MinLanes(VF{} + 1.0f, v); // v > 1 ? 1 : v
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
        const VU iota = Iota();
        for (; i < n; i += kLanes)
            WeightsBlock(cells, LaneNoiseHash(noiseBase + static_cast<std::uint32_t>(i) + iota) >> 1, n, i,
                         weights, weightless);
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
    const VU iota = Iota();
    auto drawsAt = [&](int i) {
        return draws ? Load<VU>(draws + i)
                     : LaneNoiseHash(noiseBase + static_cast<std::uint32_t>(i) + iota) >> 1;
    };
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

} // namespace

const Functions FUNCTIONS = {NoiseDraws, ScanRow, FindRun, Weights, EraseRun};

} // namespace VZ_STAMP_ROWS_LEVEL
} // namespace stamp_rows

#undef VZ_LANES_INLINE
