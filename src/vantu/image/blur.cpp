/*
 * Blurs and glows an image in place, and converts between control positions and effect values. The
 * blur slides a box window along the rows into four integer planes, then down the columns back
 * into the image; running sums keep the cost per pixel independent of the radius. The glow blurs a
 * scratch copy twice and adds it back through a lookup table. All blurs share one static buffer
 * set without a lock, so calls must not overlap, and a null image frees it.
 */
#include "vantu/image/blur.h"

#include "common/qt/singleton.h"
#include "vantu/image/image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr int kMaxRadius = 50;
// The largest window sum is 255 * 101 = 25755, so these 25856 entries cover every sum at the
// largest radius, and a change of radius needs no new allocation.
constexpr int kTableSize = 256 * (2 * kMaxRadius + 1);
// Columns the vertical pass walks down together: their running sums stay in registers
// and cache while the rows stream through.
constexpr int kStrip = 1024;

// The blur's work buffers: four channel planes of the horizontal pass, the window entry
// and exit positions of the current pass, and the division table.
struct BlurBuffers
{
    std::unique_ptr<std::int32_t[]> planes[4];
    std::unique_ptr<std::int32_t[]> entry;
    std::unique_ptr<std::int32_t[]> exit;
    std::unique_ptr<std::int32_t[]> table;
    int width = -1;
    int height = -1;
    // Window width the table was filled for; 0 matches no window, so a fresh table is filled
    // before use.
    int tableDivisor = 0;

    void Release()
    {
        for (auto& p : planes)
            p.reset();
        entry.reset();
        exit.reset();
        table.reset();
        width = -1;
        height = -1;
        tableDivisor = 0;
    }

    // Sized for this image; a different size reallocates (never a partial set).
    void Ensure(int w, int h)
    {
        if (table && width == w && height == h)
            return;
        Release();
        try {
            const std::size_t count = ImagePixelCount(w, h);
            // Both passes use entry and exit, indexed first by column and then by row, so they
            // need the longer side.
            const std::size_t side = static_cast<std::size_t>(std::max(w, h));
            for (auto& p : planes)
                p.reset(new std::int32_t[count]);
            entry.reset(new std::int32_t[side]);
            exit.reset(new std::int32_t[side]);
            table.reset(new std::int32_t[kTableSize]);
        } catch (...) {
            // Drops whatever was already allocated, so the next call starts from the empty state;
            // width and height are set only after every allocation has succeeded.
            Release();
            throw;
        }
        width = w;
        height = h;
    }
};

BlurBuffers& Buffers()
{
    static BlurBuffers buffers;
    return buffers;
}

inline int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

// Interpolates linearly, then limits by the smaller and larger end, so an inverted value interval
// works too. With controls 0..100 and values 0..1.5, 50 gives 0.75 and 120 gives 1.5. controlMin
// and controlMax must differ, because their difference is the divisor.
float ImageEffectsRange::ToValue(float s) const
{
    float const v = (s - controlMin) / (controlMax - controlMin) * (valueMax - valueMin) + valueMin;
    float const lo = std::min(valueMin, valueMax);
    float const hi = std::max(valueMin, valueMax);
    return v < lo ? lo : (v > hi ? hi : v);
}

float ImageEffectsRange::ToControl(float v) const
{
    float const s = (v - valueMin) / (valueMax - valueMin) * (controlMax - controlMin) + controlMin;
    float const lo = std::min(controlMin, controlMax);
    float const hi = std::max(controlMin, controlMax);
    return s < lo ? lo : (s > hi ? hi : s);
}

ImageEffects* ImageEffects::GetInstance()
{
    static ImageEffects instance;
    return &instance;
}

void ImageEffects::ReleaseFastBlurBuffers()
{
    FastBlur(nullptr, 0);
}

void ImageEffects::ReleaseGlowBuffers()
{
    Glow(nullptr, 0.0f, 0);
}

void ImageEffects::FastBlur(Image* image, int radius)
{
    BlurBuffers& buf = Buffers();
    if (image == nullptr) {
        buf.Release();
        return;
    }
    if (radius <= 0)
        return;
    int const r = std::min(radius, kMaxRadius);
    int const w = image->GetWidth();
    int const h = image->GetHeight();
    if (w <= 0 || h <= 0)
        return;
    int const d = 2 * r + 1;

    buf.Ensure(w, h);
    std::int32_t* const table = buf.table.get();
    // Entry i is the truncated mean for a window sum of i, which saves a division per channel and
    // pixel. For r = 2, d is 5 and a sum of 1274 gives 254. No sum of this window reaches 256 * d,
    // so later entries are not read.
    if (buf.tableDivisor != d) {
        for (int i = 0; i < 256 * d; ++i)
            table[i] = i / d;
        buf.tableDivisor = d;
    }
    std::int32_t* const entry = buf.entry.get();
    std::int32_t* const exit = buf.exit.get();
    std::int32_t* const plane[4] = {buf.planes[0].get(), buf.planes[1].get(), buf.planes[2].get(),
                                    buf.planes[3].get()};
    unsigned char* const pixels = reinterpret_cast<unsigned char*>(image->GetPixels());

    // Horizontal pass: image rows into the planes.
    for (int x = 0; x < w; ++x) {
        // Byte offsets of the pixels that join and leave as the window moves from x to x + 1. With
        // w = 10 and r = 2, x = 8 takes in column 9 (limited from 11) and drops column 6.
        entry[x] = std::min(x + r + 1, w - 1) * 4;
        exit[x] = std::max(x - r, 0) * 4;
    }
    for (int y = 0; y < h; ++y) {
        unsigned char const* row = pixels + static_cast<std::size_t>(y) * w * 4;
        const std::size_t base = static_cast<std::size_t>(y) * w;
        int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        // Sum of the window centred on column 0: positions left of the row count pixel 0 again and
        // those past its end the last pixel, so an image narrower than the window works.
        for (int i = -r; i <= r; ++i) {
            unsigned char const* p = row + Clamp(i, 0, w - 1) * 4;
            s0 += p[0];
            s1 += p[1];
            s2 += p[2];
            s3 += p[3];
        }
        std::int32_t* o0 = plane[0] + base;
        std::int32_t* o1 = plane[1] + base;
        std::int32_t* o2 = plane[2] + base;
        std::int32_t* o3 = plane[3] + base;
        for (int x = 0; x < w; ++x) {
            // Store before sliding: the sums still belong to the window around x.
            o0[x] = table[s0];
            o1[x] = table[s1];
            o2[x] = table[s2];
            o3[x] = table[s3];
            unsigned char const* in = row + entry[x];
            unsigned char const* out = row + exit[x];
            s0 += in[0] - out[0];
            s1 += in[1] - out[1];
            s2 += in[2] - out[2];
            s3 += in[3] - out[3];
        }
    }

    // Vertical pass: the planes back into the image, a strip of columns at a time so the
    // rows are read in order.
    for (int y = 0; y < h; ++y) {
        // Row numbers this time, without the factor 4; the row's start is worked out where they
        // are used.
        entry[y] = std::min(y + r + 1, h - 1);
        exit[y] = std::max(y - r, 0);
    }
    for (int x0 = 0; x0 < w; x0 += kStrip) {
        int const n = std::min(kStrip, w - x0);
        std::int32_t sum[4][kStrip];
        for (int c = 0; c < 4; ++c) {
            for (int j = 0; j < n; ++j)
                sum[c][j] = 0;
            for (int i = -r; i <= r; ++i) {
                std::int32_t const* p = plane[c] + static_cast<std::size_t>(Clamp(i, 0, h - 1)) * w + x0;
                for (int j = 0; j < n; ++j)
                    sum[c][j] += p[j];
            }
        }
        for (int y = 0; y < h; ++y) {
            unsigned char* out = pixels + (static_cast<std::size_t>(y) * w + x0) * 4;
            for (int j = 0; j < n; ++j) {
                // The image can be overwritten here because the sums draw on the planes alone.
                out[4 * j + 0] = static_cast<unsigned char>(table[sum[0][j]]);
                out[4 * j + 1] = static_cast<unsigned char>(table[sum[1][j]]);
                out[4 * j + 2] = static_cast<unsigned char>(table[sum[2][j]]);
                out[4 * j + 3] = static_cast<unsigned char>(table[sum[3][j]]);
            }
            const std::size_t in = static_cast<std::size_t>(entry[y]) * w + x0;
            const std::size_t ex = static_cast<std::size_t>(exit[y]) * w + x0;
            // The next row's segments lie in other pages, where the hardware prefetcher
            // does not follow: ask for them while this row is summed.
            const std::size_t nextIn = static_cast<std::size_t>(entry[std::min(y + 1, h - 1)]) * w + x0;
            const std::size_t nextEx = static_cast<std::size_t>(exit[std::min(y + 1, h - 1)]) * w + x0;
            for (int c = 0; c < 4; ++c) {
                std::int32_t const* pin = plane[c] + in;
                std::int32_t const* pex = plane[c] + ex;
                // Sixteen 32-bit values fill a 64-byte cache line, so one request per 16 columns
                // is enough.
                for (int j = 0; j < n; j += 16) {
                    __builtin_prefetch(plane[c] + nextIn + j);
                    __builtin_prefetch(plane[c] + nextEx + j);
                }
                for (int j = 0; j < n; ++j)
                    sum[c][j] += pin[j] - pex[j];
            }
        }
    }
}

void ImageEffects::Glow(Image* image, float gain, int radius)
{
    // NaN acts as 0 too.
    gain = gain > 0.0f ? gain : 0.0f;
    Image* scratch = Singleton<Image>::GetInstance();
    if (image == nullptr) {
        if (scratch->GetCount() > 0)
            scratch->Resize(0, 0);
        ReleaseFastBlurBuffers();
        return;
    }
    if (scratch->GetWidth() != image->GetWidth() || scratch->GetHeight() != image->GetHeight()) {
        scratch->Resize(image->GetWidth(), image->GetHeight());
        ReleaseFastBlurBuffers();
    }
    const std::size_t bytes = static_cast<std::size_t>(image->GetCount()) * 4;
    if (bytes == 0)
        return;
    std::memcpy(scratch->GetPixels(), image->GetPixels(), bytes);
    // Two box blurs weight neighbours like a tent, falling off with distance, where one weights
    // the whole window evenly. A radius of 0 or less leaves the copy sharp.
    FastBlur(scratch, radius);
    FastBlur(scratch, radius);

    unsigned char g[256];
    for (int j = 0; j < 256; ++j) {
        // The comparison comes before the cast because converting a float too large for unsigned
        // char is undefined. With gain 1.5, level 100 gives 150 and level 200 gives 255.
        float const v = j * gain;
        g[j] = v < 255.0f ? static_cast<unsigned char>(v) : 255;
    }
    unsigned char* dst = reinterpret_cast<unsigned char*>(image->GetPixels());
    unsigned char const* blurred = reinterpret_cast<unsigned char const*>(scratch->GetPixels());
    for (std::size_t i = 0; i < bytes; ++i) {
        int const v = dst[i] + g[blurred[i]];
        dst[i] = static_cast<unsigned char>(v < 255 ? v : 255);
    }
}

void ImageEffects::AddStepGradient(Image* image, ColorAuc const& color)
{
    if (image == nullptr || color.a == 0)
        return;
    int const count = image->GetCount();
    float const alpha = color.a;
    // Pixels counted down between two steps; the step takes one more, so a level lasts m + 1
    // pixels. For 1000 pixels and alpha 100, m is 10 and steps fall on pixels 10, 21 and 32. The
    // first still adds 0, because s starts at 0.
    int const m = static_cast<int>(count / alpha);
    unsigned char const channels[3] = {color.r, color.g, color.b};
    int add[3] = {0, 0, 0};
    int n = m;
    int s = 0;
    unsigned char* px = reinterpret_cast<unsigned char*>(image->GetPixels());
    for (int i = 0; i < count; ++i, px += 4) {
        if (n == 0) {
            // Alpha cancels out apart from rounding: a level adds about channel / 255 * s, so a
            // channel of 128 adds 5 at s = 10. Alpha only sets how long a level lasts.
            for (int c = 0; c < 3; ++c)
                add[c] = static_cast<int>(channels[c] * (alpha / 255.0f) / alpha * static_cast<float>(s));
            ++s;
            n = m;
        } else {
            --n;
        }
        for (int c = 0; c < 3; ++c) {
            int const v = px[c] + add[c];
            px[c] = static_cast<unsigned char>(v < 255 ? v : 255);
        }
    }
}
