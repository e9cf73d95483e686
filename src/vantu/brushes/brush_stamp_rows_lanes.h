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

// The blend mixing's opacity step for 0 <= o < 1, trunc(c × o + 0.5) with the product in
// single and the sum in double precision: with p = c × o below 256 that is
// t + (p - t >= 0.5) for t = trunc(p), p - t being exact in single.
VZ_LANES_INLINE VI ScaleChannel(VI c, VF o)
{
    const VF p = __builtin_convertvector(c, VF) * o;
    const VI t = Trunc(p);
    return t - (p - __builtin_convertvector(t, VF) >= 0.5f); // a true mask is -1
}

// The opacity step of ScaleChannel for all four channels of a colour at once, given
// twice each channel (twice[c] = 2 × channel c) and 0 <= o: trunc(c × o + 0.5) below
// opacity 1, c from 1 on. With p = c × min(o, 1), floor(p + 0.5) is
// (floor(2p) + 1) >> 1, and 2p is exactly the single product (2c) × min(o, 1) (a power
// of two scales without rounding; below the normal range both forms give 0). At o = 1
// that is c, as the unscaled colour is.
VZ_LANES_INLINE VU ScaleColour(VF const twice[4], VF o)
{
    const VF m = MinLanes(o, VF{} + 1.0f);
    const VU r = (VU)Trunc(twice[0] * m) + 1u;
    const VU g = (VU)Trunc(twice[1] * m) + 1u;
    const VU b = (VU)Trunc(twice[2] * m) + 1u;
    const VU a = (VU)Trunc(twice[3] * m) + 1u;
    // Each (t + 1) >> 1 is a byte: shifted into place and cut to its own byte.
    return (r >> 1) | ((g << 7) & 0xff00u) | ((b << 15) & 0xff0000u) | ((a << 23) & 0xff000000u);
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

// Set bits of a lane mask (at most 16); the baseline has no population count.
VZ_LANES_INLINE int CountBits(unsigned x)
{
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0f0fu;
    return static_cast<int>((x + (x >> 8)) & 0x1fu);
}

VZ_LANES_INLINE bool IsPremultiplied(std::uint32_t d)
{
    const std::uint32_t a = d >> 24;
    return (d & 255u) <= a && ((d >> 8) & 255u) <= a && ((d >> 16) & 255u) <= a;
}

// One vector of WeightedSources at lane `at`, with the draws r. Returns how many weighted
// lanes below n came out transparent over a destination that is not premultiplied (any
// destination when it is null); marks in weightless the lanes below n without weight.
VZ_LANES_INLINE int WeightedSourcesBlock(VF const twice[4], float const* cells, VU r,
                                         std::uint32_t const* destination, int n, int at, float* opacity,
                                         std::uint32_t* source, VI& weightless)
{
    const VF w = Load<VF>(cells + at);
    VF o = w + Noise(r);
    o = MaxLanes(VF{}, o); // o < 0 ? 0 : o
    Store(opacity + at, o);
    const VU word = ScaleColour(twice, o);
    VI weighted = w > 0.0f;
    if (n - at < kLanes) {
        const VI inside = (VI)Iota() < n - at;
        weighted &= inside;
        weightless |= ~weighted & inside;
    } else {
        weightless |= ~weighted;
    }
    Store(source + at, weighted ? word : VU{});
    // Signed comparisons only: the narrower levels have no unsigned ones.
    const VI flagged = weighted & ((VI)(word >> 24) == 0);
    unsigned bits = LaneBits(flagged);
    if (!bits || !destination)
        return CountBits(bits);
    if (n - at >= kLanes) {
        const VU d = Load<VU>(destination + at);
        const VI a = (VI)(d >> 24);
        const VI premultiplied =
            ((VI)(d & 255u) <= a) & ((VI)((d >> 8) & 255u) <= a) & ((VI)((d >> 16) & 255u) <= a);
        return CountBits(LaneBits(flagged & ~premultiplied));
    }
    // The last vector: no destination past n is read.
    int count = 0;
    for (; bits; bits &= bits - 1u)
        count += !IsPremultiplied(destination[at + __builtin_ctz(bits)]);
    return count;
}

// One block of EraseRun.
VZ_LANES_INLINE void EraseBlock(std::uint32_t* pixels, float const* cells, std::uint32_t const* draws)
{
    const VU p = Load<VU>(pixels);
    const VF w = Load<VF>(cells);
    VF v = w + Noise(Load<VU>(draws));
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

int WeightedSources(std::uint32_t colour, float const* cells, std::uint32_t const* draws,
                    std::uint32_t noiseBase, std::uint32_t const* destination, int n, float* opacity,
                    std::uint32_t* source, int* gaps)
{
    VF twice[4];
    for (int c = 0; c < 4; ++c)
        twice[c] = VF{} + static_cast<float>(2u * ((colour >> (8 * c)) & 255u));
    int transparent = 0;
    VI weightless = VI{};
    int i = 0;
    if (draws) {
        for (; i < n; i += kLanes)
            transparent += WeightedSourcesBlock(twice, cells, Load<VU>(draws + i), destination, n, i, opacity,
                                                source, weightless);
    } else {
        const VU iota = Iota();
        for (; i < n; i += kLanes) {
            const VU r = LaneNoiseHash(noiseBase + static_cast<std::uint32_t>(i) + iota) >> 1;
            transparent +=
                WeightedSourcesBlock(twice, cells, r, destination, n, i, opacity, source, weightless);
        }
    }
    // Transparent up to the end of the block, for a row kernel run over whole blocks.
    for (; i % BLOCK != 0; i += kLanes)
        Store(source + i, VU{});
    if (gaps)
        *gaps = LaneBits(weightless) != 0;
    return transparent;
}

void EraseRun(std::uint32_t* pixels, float const* cells, std::uint32_t const* draws, int n)
{
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        EraseBlock(pixels + i, cells + i, draws + i);
    if (i < n) {
        const std::size_t rest = static_cast<std::size_t>(n - i);
        std::uint32_t pixelsTail[kLanes] = {};
        float cellsTail[kLanes];
        std::uint32_t drawsTail[kLanes] = {};
        for (float& c : cellsTail)
            c = 1.0f; // padding lanes are left alone
        std::memcpy(pixelsTail, pixels + i, rest * sizeof(std::uint32_t));
        std::memcpy(cellsTail, cells + i, rest * sizeof(float));
        std::memcpy(drawsTail, draws + i, rest * sizeof(std::uint32_t));
        EraseBlock(pixelsTail, cellsTail, drawsTail);
        std::memcpy(pixels + i, pixelsTail, rest * sizeof(std::uint32_t));
    }
}

} // namespace

const Functions FUNCTIONS = {NoiseDraws, ScanRow, FindRun, WeightedSources, EraseRun};

} // namespace VZ_STAMP_ROWS_LEVEL
} // namespace stamp_rows

#undef VZ_LANES_INLINE
