// The host's one 32-bit hash, for lattice cells, per-pixel and per-point
// jitter.
#pragma once

#include <cstdint>

namespace qdhost {

// A bijective 32-bit mixer (xor-shift, multiply rounds), on a uint32_t or
// lane by lane on a vector of them.
template <class U>
constexpr U mix32(U x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

constexpr uint32_t hash32(uint32_t x) {
    return mix32(x);
}

// A float in [0, 1) from the top 24 bits of a hash.
constexpr float unitFloat(uint32_t h) {
    return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

}  // namespace qdhost
