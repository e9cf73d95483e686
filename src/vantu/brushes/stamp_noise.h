#pragma once

#include "vantu/brushes/brush_stamp_rows.h"

#include <cstdint>

// The dithering source of the stamp brushes: uniform integers 0 .. 2^31 - 1, one per
// painted pixel, drawn in the brushes' fixed order (rows, then columns).
//
// Each brush owns one, so no other code shares or shifts its sequence, and drawing
// takes no lock. Draw k of a stream is a hash of the seed and k alone (a 32-bit
// finaliser over a counter), so a whole row of draws comes from one loop without a
// carried state that would keep it from vectorising.
//
// Tests fix every draw to one value (2^30 makes the noise exactly 0) and count draws.
class StampNoise
{
public:
    static constexpr std::uint32_t MAX_VALUE = 0x7fffffffu;
    // The draw whose noise is exactly 0.
    static constexpr std::uint32_t ZERO_NOISE = 0x40000000u;
    static constexpr std::uint64_t DEFAULT_SEED = 0x5eed5eed2b7e1516ull;

    explicit StampNoise(std::uint64_t seed = DEFAULT_SEED) { Seed(seed); }

    // Restarts the stream of the seed (the draw count is kept).
    void Seed(std::uint64_t seed)
    {
        mSeed = seed;
        mCounter = 0;
        mKeyHigh = ~std::uint32_t(0);
        UpdateKey();
    }

    std::uint32_t Draw()
    {
        std::uint32_t r;
        Draw(&r, 1);
        return r;
    }

    // The next n draws into out[0 .. n - 1], in order.
    void Draw(std::uint32_t* out, int n)
    {
        if (n <= 0)
            return;
        mDrawCount += static_cast<std::uint64_t>(n);
        if (mFixed) {
            for (int i = 0; i < n; ++i)
                out[i] = mFixedValue;
            mCounter += static_cast<std::uint64_t>(n);
            return;
        }
        while (n > 0) {
            UpdateKey();
            // The low counter word must not wrap inside one loop.
            const std::uint32_t low = static_cast<std::uint32_t>(mCounter);
            const std::uint64_t room = (std::uint64_t(1) << 32) - low;
            int const m = static_cast<std::uint64_t>(n) < room ? n : static_cast<int>(room);
            stamp_rows::NoiseDraws(low + mKey, out, m);
            mCounter += static_cast<std::uint64_t>(m);
            out += m;
            n -= m;
        }
    }

    // The next n draws (n > 0) as a run: when they are Hash(*base + i) >> 1 for i < n (no
    // fixed value, and the run stays inside one 2^32-draw block of the stream), takes
    // them, sets *base and returns true. Otherwise changes nothing and returns false
    // (Draw them instead).
    bool TakeRun(int n, std::uint32_t* base)
    {
        if (mFixed || n <= 0)
            return false;
        UpdateKey();
        const std::uint32_t low = static_cast<std::uint32_t>(mCounter);
        if (static_cast<std::uint64_t>(n) > (std::uint64_t(1) << 32) - low)
            return false;
        *base = low + mKey;
        mCounter += static_cast<std::uint64_t>(n);
        mDrawCount += static_cast<std::uint64_t>(n);
        return true;
    }

    // Every later draw returns r (limited to 0 .. 2^31 - 1) until ClearFixed; the
    // stream position still advances, so the draws after ClearFixed are unchanged.
    void SetFixed(std::uint32_t r)
    {
        mFixed = true;
        mFixedValue = r & MAX_VALUE;
    }
    void ClearFixed() { mFixed = false; }

    // Draws made since construction.
    std::uint64_t GetDrawCount() const { return mDrawCount; }

    // The noise a draw adds to a stamp cell, r × 2^-31 × 0.004 - 0.002 in single
    // precision and that order: from -0.002 (r = 0) to just under +0.002, 0 at 2^30.
    static float Offset(std::uint32_t r)
    {
        return static_cast<float>(static_cast<std::int32_t>(r & MAX_VALUE)) * (1.0f / 2147483648.0f) *
                   0.004f -
               0.002f;
    }

    // A 32-bit finaliser with low bias: every output bit depends on every input bit.
    // Draw k of a stream is Hash(low 32 bits of k + the key of its 2^32 block) >> 1.
    static std::uint32_t Hash(std::uint32_t x) { return stamp_rows::noise_hash(x); }

private:
    // The key of the current 2^32-draw block of the stream.
    void UpdateKey()
    {
        const std::uint32_t high = static_cast<std::uint32_t>(mCounter >> 32);
        if (high == mKeyHigh)
            return;
        mKeyHigh = high;
        mKey = Hash(static_cast<std::uint32_t>(mSeed) ^ Hash(high + static_cast<std::uint32_t>(mSeed >> 32)));
    }

    std::uint64_t mSeed = 0;
    std::uint64_t mCounter = 0;
    std::uint64_t mDrawCount = 0;
    std::uint32_t mKey = 0;
    std::uint32_t mKeyHigh = 0;
    std::uint32_t mFixedValue = ZERO_NOISE;
    bool mFixed = false;
};
