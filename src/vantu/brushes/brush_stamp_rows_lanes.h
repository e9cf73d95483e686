// The lane code of the stamp rows, written once over vectors of 16 lanes.
//
// Private to the brush_stamp_rows_*.cpp files: each sets its instruction set with
// "#pragma GCC target", defines VZ_STAMP_ROWS_LEVEL (the namespace of its functions) and
// includes this file (no include guard: once per instruction set). Everything here has
// internal linkage, so no inline function built for one instruction set is shared with
// another file.

// The helpers are always inlined: they never pass a vector through a call, so the warning
// about the calling convention of 64-byte vectors does not concern them.
#define VZ_LANES_INLINE inline __attribute__((always_inline))
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr int kLanes = 16;

typedef float VF __attribute__((vector_size(64)));
typedef std::int32_t VI __attribute__((vector_size(64)));
typedef std::uint32_t VU __attribute__((vector_size(64)));

static_assert(sizeof(VF) == kLanes * sizeof(float), "16 lanes");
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

// StampNoise::Offset per lane: r × 2^-31 × 0.004 - 0.002 in single precision.
VZ_LANES_INLINE VF Noise(VU r)
{
    return ToFloat(r & StampNoise::MAX_VALUE) * (1.0f / 2147483648.0f) * 0.004f - 0.002f;
}

// The blend mixing's opacity step for 0 <= o < 1, trunc(c × o + 0.5) with the product in
// single and the sum in double precision: with p = c × o below 256 that is
// t + (p - t >= 0.5) for t = trunc(p), p - t being exact in single.
VZ_LANES_INLINE VI ScaleChannel(VI c, VF o)
{
    const VF p = __builtin_convertvector(c, VF) * o;
    const VI t = Trunc(p);
    return t - (p - __builtin_convertvector(t, VF) >= 0.5f);  // a true mask is -1
}

VZ_LANES_INLINE VU HashLanes(VU x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

}  // namespace

namespace stamp_rows {
namespace VZ_STAMP_ROWS_LEVEL {

void NoiseDraws(std::uint32_t base, std::uint32_t* out, int n)
{
    const VU iota = Iota();
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        Store(out + i, HashLanes(base + static_cast<std::uint32_t>(i) + iota) >> 1);
    if (i < n) {
        std::uint32_t tail[kLanes];
        Store(tail, HashLanes(base + static_cast<std::uint32_t>(i) + iota) >> 1);
        std::memcpy(out + i, tail, static_cast<std::size_t>(n - i) * sizeof(std::uint32_t));
    }
}

namespace {

// Sum of the lanes (a count when they hold -1 for true, negated by the caller).
VZ_LANES_INLINE int Sum(VI v)
{
    int s = 0;
    for (int i = 0; i < kLanes; ++i)
        s += v[i];
    return s;
}

// The cells that count: > 0 (positive) or < 1.
VZ_LANES_INLINE VI Counted(VF w, bool positive)
{
    return positive ? (w > 0.0f) : (w < 1.0f);
}

// One block of WeightedSources; adds -1 per weighted lane whose source came out
// transparent over a destination that is not premultiplied (any destination when null).
VZ_LANES_INLINE void WeightedSourcesBlock(VI const colour[4], float const* cells, std::uint32_t const* draws,
                                          std::uint32_t const* destination, float* opacity, std::uint32_t* source,
                                          VI& transparent)
{
    const VF w = Load<VF>(cells);
    VF o = w + Noise(Load<VU>(draws));
    o = o < 0.0f ? VF{} : o;
    Store(opacity, o);
    const VI full = o >= 1.0f;
    // Named channels rather than a loop over an array: the array went through memory.
    const VI r = full ? colour[0] : ScaleChannel(colour[0], o);
    const VI g = full ? colour[1] : ScaleChannel(colour[1], o);
    const VI b = full ? colour[2] : ScaleChannel(colour[2], o);
    const VI a = full ? colour[3] : ScaleChannel(colour[3], o);
    const VI weighted = w > 0.0f;
    const VU word = (VU)r | ((VU)g << 8) | ((VU)b << 16) | ((VU)a << 24);
    Store(source, weighted ? word : VU{});
    VI flagged = weighted & (a == 0);
    if (destination) {
        const VU d = Load<VU>(destination);
        const VU a = d >> 24;
        const VI premultiplied = ((d & 255u) <= a) & (((d >> 8) & 255u) <= a) & (((d >> 16) & 255u) <= a);
        flagged &= ~premultiplied;
    }
    transparent += flagged;
}

// One block of EraseRun.
VZ_LANES_INLINE void EraseBlock(std::uint32_t* pixels, float const* cells, std::uint32_t const* draws)
{
    const VU p = Load<VU>(pixels);
    const VF w = Load<VF>(cells);
    VF v = w + Noise(Load<VU>(draws));
    v = v < 0.0f ? VF{} : v;
    v = v > 1.0f ? VF{} + 1.0f : v;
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

}  // namespace

int ScanRow(float const* cells, int n, bool positive, int* first, int* last)
{
    const VI iota = (VI)Iota();
    VI count = VI{};
    VI low = VI{} + n;
    VI high = VI{} - 1;
    int i = 0;
    auto block = [&](float const* w, int at) {
        const VI m = Counted(Load<VF>(w), positive);
        const VI index = iota + at;
        count += m;
        low = m ? (index < low ? index : low) : low;
        high = m ? (index > high ? index : high) : high;
    };
    for (; i + kLanes <= n; i += kLanes)
        block(cells + i, i);
    if (i < n) {
        float tail[kLanes];
        for (float& c : tail)
            c = positive ? 0.0f : 1.0f;  // padding lanes do not count
        std::memcpy(tail, cells + i, static_cast<std::size_t>(n - i) * sizeof(float));
        block(tail, i);
    }
    int f = n;
    int l = -1;
    for (int k = 0; k < kLanes; ++k) {
        f = low[k] < f ? low[k] : f;
        l = high[k] > l ? high[k] : l;
    }
    *first = f;
    *last = l;
    return -Sum(count);
}

int WeightedSources(std::uint32_t colour, float const* cells, std::uint32_t const* draws,
                    std::uint32_t const* destination, int n, float* opacity, std::uint32_t* source)
{
    VI channels[4];
    for (int c = 0; c < 4; ++c)
        channels[c] = VI{} + static_cast<std::int32_t>((colour >> (8 * c)) & 255u);
    VI transparent = VI{};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        WeightedSourcesBlock(channels, cells + i, draws + i, destination ? destination + i : nullptr, opacity + i,
                             source + i, transparent);
    if (i < n) {
        const std::size_t rest = static_cast<std::size_t>(n - i);
        float cellsTail[kLanes] = {};
        std::uint32_t drawsTail[kLanes] = {};
        std::uint32_t destinationTail[kLanes] = {};
        float opacityTail[kLanes];
        std::uint32_t sourceTail[kLanes];
        std::memcpy(cellsTail, cells + i, rest * sizeof(float));
        std::memcpy(drawsTail, draws + i, rest * sizeof(std::uint32_t));
        if (destination)
            std::memcpy(destinationTail, destination + i, rest * sizeof(std::uint32_t));
        // Padding lanes have no weight and count for nothing.
        WeightedSourcesBlock(channels, cellsTail, drawsTail, destination ? destinationTail : nullptr, opacityTail,
                             sourceTail, transparent);
        std::memcpy(opacity + i, opacityTail, rest * sizeof(float));
        std::memcpy(source + i, sourceTail, rest * sizeof(std::uint32_t));
    }
    return -Sum(transparent);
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
            c = 1.0f;  // padding lanes are left alone
        std::memcpy(pixelsTail, pixels + i, rest * sizeof(std::uint32_t));
        std::memcpy(cellsTail, cells + i, rest * sizeof(float));
        std::memcpy(drawsTail, draws + i, rest * sizeof(std::uint32_t));
        EraseBlock(pixelsTail, cellsTail, drawsTail);
        std::memcpy(pixels + i, pixelsTail, rest * sizeof(std::uint32_t));
    }
}

}  // namespace VZ_STAMP_ROWS_LEVEL
}  // namespace stamp_rows

#undef VZ_LANES_INLINE
