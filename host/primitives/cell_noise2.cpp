// Cell noise on a 2D point: a hash of the cell's lower corner.
#include "nodeapi/cell_noise2.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// The bits of floor(x) name the cell. floorf is exact for every float, so
// this needs no conversion to an integer and every cell, however far out,
// keeps its own key; -0 joins +0, and every NaN joins one canonical NaN.
uint32_t cellKey(float x) {
    if (std::isnan(x)) return 0x7fc00000u;
    return std::bit_cast<uint32_t>(std::floor(x) + 0.0f);
}

// A 64-bit finaliser with full avalanche (each input bit flips each output
// bit with probability close to one half).
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

extern "C" float AiCellNoise2(Vec2 p) {
    const uint64_t key = (static_cast<uint64_t>(cellKey(p.x)) << 32) | cellKey(p.y);
    // 24 random bits scaled by 2^-24: exact in single precision, in [0, 1).
    return static_cast<float>(mix(key + 0x9e3779b97f4a7c15ull) >> 40) * 0x1p-24f;
}
