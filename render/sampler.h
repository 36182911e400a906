// The renderer's sample numbers: Owen-scrambled Sobol points, drawn in pairs
// of dimensions (a pixel-filter position, a lens position, a light sample, a
// surface direction). A pair is the first two dimensions of the Sobol
// sequence, with the sample's index shuffled and each coordinate scrambled by
// hashes of the pair's seed (nested uniform scrambling, after Burley 2020,
// "Practical Hash-based Owen Scrambling"): the first 2^k samples of any pair
// stratify every elementary interval of area 2^-k, and different pairs do
// not correlate. A number depends only on the seed (the pixel, the path),
// the sample's index and the dimension: never on threads, tiles or regions.
#pragma once

#include <cstdint>

#include "host/hash.h"

namespace qdhost {

constexpr uint32_t reverseBits(uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

// A random permutation of 32-bit words in which each bit flips depending
// only on the bits below it and the seed: an Owen scramble of bit-reversed
// values (Laine and Karras' construction with Vegdahl's constants).
constexpr uint32_t lowToHighScramble(uint32_t x, uint32_t seed) {
    x ^= x * 0x3D20ADEAu;
    x += seed;
    x *= (seed >> 16) | 1u;
    x ^= x * 0x05526C56u;
    x ^= x * 0x53A22864u;
    return x;
}

// Owen scrambling of a fixed-point value in [0, 1) (bit 31 the halves).
constexpr uint32_t owenScramble(uint32_t x, uint32_t seed) {
    return reverseBits(lowToHighScramble(reverseBits(x), seed));
}

// The second dimension of the Sobol sequence (the first is the bit-reversed
// index): its generator matrix is Pascal's triangle modulo 2.
constexpr uint32_t sobolSecond(uint32_t index) {
    uint32_t r = 0;
    for (uint32_t v = 0x80000000u; index != 0; index >>= 1, v ^= v >> 1)
        if (index & 1u) r ^= v;
    return r;
}

// sobolSecond by bytes: the matrix is linear over XOR, so the image of an
// index is the XOR of its bytes' images, tabulated once.
struct SobolSecondTables {
    uint32_t byte[4][256];
    constexpr SobolSecondTables() : byte{} {
        for (int k = 0; k < 4; ++k)
            for (uint32_t b = 0; b < 256; ++b) byte[k][b] = sobolSecond(b << (8 * k));
    }
};
inline constexpr SobolSecondTables kSobolSecond{};

inline uint32_t sobolSecondFast(uint32_t index) {
    return kSobolSecond.byte[0][index & 0xFFu] ^ kSobolSecond.byte[1][(index >> 8) & 0xFFu] ^
           kSobolSecond.byte[2][(index >> 16) & 0xFFu] ^ kSobolSecond.byte[3][index >> 24];
}

// Coordinate `which` (0 or 1) of sample `index` of the scrambled pair
// seeded by `seed`, in [0, 1).
inline float sobolPair(uint32_t index, uint32_t seed, uint32_t which) {
    // Shuffling the index by an Owen scramble keeps every aligned block of
    // 2^k indices whole: the first 2^k samples are still a net.
    const uint32_t shuffled = owenScramble(index, seed);
    const uint32_t x = which == 0 ? reverseBits(shuffled) : sobolSecondFast(shuffled);
    return unitFloat(owenScramble(x, hash32(seed ^ (which == 0 ? 0x68BC21EBu : 0x02E5BE93u))));
}

// The seed of pair `pair` of a stream of pairs seeded by `stream`.
constexpr uint32_t pairSeed(uint32_t stream, uint32_t pair) {
    return hash32(stream ^ hash32(pair * 0x9E3779B1u + 0x7F4A7C15u));
}

// Number `dim` of sample `index` of a stream: dimensions 2p and 2p + 1 are
// the two coordinates of pair p.
inline float streamNumber(uint32_t stream, uint32_t index, uint32_t dim) {
    return sobolPair(index, pairSeed(stream, dim >> 1), dim & 1u);
}

}  // namespace qdhost
