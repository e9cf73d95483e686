#pragma once

// Opaque noise, the same for the same seed: a picture no encoder compresses much, so that
// writing it takes a while.
#include <cstdint>
#include <random>
#include <vector>

namespace vz_test {

// count pixels as r, g, b, a bytes, alpha 255.
inline std::vector<std::uint8_t> opaque_noise(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 4u);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t const value = random();
        bytes[i] = static_cast<std::uint8_t>(value);
        bytes[i + 1] = static_cast<std::uint8_t>(value >> 8);
        bytes[i + 2] = static_cast<std::uint8_t>(value >> 16);
        bytes[i + 3] = 255;
    }
    return bytes;
}

} // namespace vz_test
