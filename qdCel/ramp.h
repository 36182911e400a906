// The cel node's arithmetic: the ramp sort and lookup, the ramp coordinate,
// and the indirect diffuse adjustment. Arrays are reached only through
// element accessors, so these run without the host.
#pragma once

#include <cstdint>
#include <vector>

#include "nodeapi/api.h"

namespace qd {

// Element k of an array the caller owns.
using PositionFetch = float (*)(const void* positions, uint32_t k);
using ColorFetch = RGB (*)(const void* colors, uint32_t k);

// The n key positions of a ramp.
struct RampPositions {
    const void* array;
    uint32_t count;
    PositionFetch fetch;
    float at(uint32_t k) const { return fetch(array, k); }
};

// Fills indices[0..n) with 0..n-1 and sorts them by position into the order
// an exchange sort by `position[j] > position[j + 1]` leaves: every
// comparison with a NaN is false, so a key at a NaN position never moves and
// the keys between two NaNs are sorted among themselves, ascending, equal
// positions (-0 and +0 among them) in array order. O(n log n) reads, no
// allocation. True if any key moved (the exchange sort exchanged a pair).
// With no array or n = 0 it does nothing and returns false.
bool sortRampIndices(const RampPositions& positions, uint32_t* indices);

// The byte size of a sort index of n keys, or 0 when it exceeds the 32-bit
// size of a host scratch allocation (n of 2^30 or more).
constexpr uint32_t rampIndexBytes(uint32_t n) {
    return n <= UINT32_MAX / sizeof(uint32_t) ? n * static_cast<uint32_t>(sizeof(uint32_t)) : 0u;
}

// A ramp's sort index computed once, with the positions it was computed
// from, so that it can serve every later lookup of the same positions.
class RampOrder {
public:
    // Copies the positions and sorts them (sortRampIndices).
    void build(const RampPositions& positions);
    // Empties the record; find then always fails.
    void clear();
    // The sort index when `positions` holds exactly the positions the index
    // was built from (same count, every element the same bits), else null.
    // Reads every position once.
    const uint32_t* find(const RampPositions& positions) const;

private:
    std::vector<float> positions_;
    std::vector<uint32_t> indices_;
};

// The interpolation weight of mode `mode` at u in [0, 1) between the lower
// key color `lo` and the upper `hi`: 1 linear, 2 ease in, 3 ease out, 4
// cosine, 5 toward the brighter key, 6 toward the darker; 0 and any other
// mode give 0 (a step).
float rampWeight(int mode, float u, RGB lo, RGB hi);

// The ramp color at t for keys sorted by `indices`: the first sorted key's
// color below the first position, the last's at and above the last
// position, else the two keys around t blended by rampWeight. n must be at
// least 1.
RGB evaluateRamp(const RampPositions& positions, const void* colors, float t, int mode,
                 ColorFetch fetchRampColor, const uint32_t* indices);

// The ramp coordinate: rawRed * strength clamped to [0, 1]; NaN gives 0.
inline float rampCoordinate(float rawRed, float strength) {
    const float t = rawRed * strength;
    if (!(t > 0.0f)) return 0.0f;
    return t < 1.0f ? t : 1.0f;
}

// The indirect diffuse term: I desaturated by `saturation` (skipped at
// exactly 1), then per channel I * (tint * strength).
RGB celIndirect(RGB indirect, float strength, float saturation, RGB tint);

}  // namespace qd
