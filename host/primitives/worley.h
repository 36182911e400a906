// Inner pieces of the cellular noise, exposed to the host's own tests: the
// cell hash, the feature point of a cell, and the search built per
// instruction set.
#pragma once

#include <cstdint>

#include "host/hash.h"
#include "nodeapi/api.h"

namespace qdhost::cellular {

// Hash of the lattice coordinates with the z and y parts computed first, so
// that a search over many cells reuses them.
constexpr uint32_t hashZ(uint32_t z) {
    return hash32(z * 0xcb1ab31fu + 0x632be5abu);
}
constexpr uint32_t hashYZ(uint32_t y, uint32_t hz) {
    return hash32(y * 0xd8163841u + hz);
}
constexpr uint32_t hashXYZ(uint32_t x, uint32_t hyz) {
    return hash32(x * 0x8da6b343u + hyz);
}

// Identifier of cell (x, y, z); coordinates wrap modulo 2^32.
constexpr uint32_t cellId(uint32_t x, uint32_t y, uint32_t z) {
    return hashXYZ(x, hashYZ(y, hashZ(z)));
}

// Randomness clamped to [0, 1]; NaN gives 0.
constexpr float clampRandomness(float r) {
    return r > 0.0f ? (r < 1.0f ? r : 1.0f) : 0.0f;
}

// One coordinate of a feature point relative to its cell's lower corner:
// 0.5 + randomness * (j - 0.5) for a jitter j in [0, 1). The same expression
// with j = 0 and j = 1 bounds it, which the search relies on.
constexpr float jitter(float randomness, float j) {
    return 0.5f + randomness * (j - 0.5f);
}

// The feature point of the cell with identifier `id`, relative to the cell's
// lower corner, for a clamped randomness. The three jitters are the top bits
// of id times three odd constants: independent enough for scattering points
// (they lie on a lattice of spacing about 2^-10), and far cheaper than
// further hashing in the search's inner loop.
constexpr Vec3 featureOffset(uint32_t id, float randomness) {
    return Vec3{jitter(randomness, unitFloat(id * 0x9e3779b1u)),
                jitter(randomness, unitFloat(id * 0x85ebca77u)),
                jitter(randomness, unitFloat(id * 0xc2b2ae3du))};
}

// A coordinate split into its lattice cell and its offset in [0, 1] within
// it. NaN reads as 0; infinities and values beyond the int32 range saturate
// to the outermost cell with offset 0.
struct AxisSplit {
    uint32_t cell;
    float offset;
};
AxisSplit splitAxis(float x);

// AiCellular's search, built for the baseline instruction set and, on x86,
// for SSE4.1 as well; AiCellular runs the SSE4.1 build where the CPU has it.
// Both give the same bits.
using CellularFn = void (*)(Vec3 p, int n, int octaves, float lacunarity, float randomness, float* F,
                            Vec3* delta, uint32_t* ID);
void cellularBaseline(Vec3 p, int n, int octaves, float lacunarity, float randomness, float* F, Vec3* delta,
                      uint32_t* ID);
#if defined(__x86_64__) || defined(__i386__)
#define QD_CELLULAR_SSE41 1
void cellularSse41(Vec3 p, int n, int octaves, float lacunarity, float randomness, float* F, Vec3* delta,
                   uint32_t* ID);
#else
#define QD_CELLULAR_SSE41 0
#endif
bool hasSse41();  // whether this CPU runs cellularSse41

}  // namespace qdhost::cellular
