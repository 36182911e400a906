// The host's one 32-bit hash, for lattice cells, per-pixel and per-point
// jitter.
#pragma once

#include <cstdint>

namespace qdhost {

// A bijective 32-bit mixer (xor-shift, multiply rounds).
constexpr uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// A float in [0, 1) from the top 24 bits of a hash.
constexpr float unitFloat(uint32_t h) {
    return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

}  // namespace qdhost
