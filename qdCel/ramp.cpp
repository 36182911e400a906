/*
 * Turns a set of unordered ramp keys into a color at one coordinate, and adjusts the indirect term
 * separately. An index array carries the sorted order, so the key arrays themselves are never
 * moved. RampOrder keeps such an index beside a copy of the positions it came from; its find hands
 * the index back while the positions still match. evaluateRamp walks the index to bracket the
 * coordinate, then blends the two colors with the weight from rampWeight.
 */
#include "ramp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "color.h"

namespace qd {

namespace {

constexpr float kPi = 3.1415927f;

// The weights add up to 0.9, so white gives 0.9; the result serves just to compare two keys.
float brightness(RGB c) {
    return (0.3f * c.g + 0.3f * c.r) + 0.3f * c.b;
}

// Rises fast from the lower key, or settles slowly into the upper one.
float easeFromLower(float u) {
    return sinf(u * kPi * 0.5f);
}
// Starts flat at u = 0 and is steepest at u = 1: u = 0.5 gives about 0.293, where easeFromLower
// gives about 0.707.
float easeIntoUpper(float u) {
    return sinf((u - 1.0f) * kPi * 0.5f) + 1.0f;
}

}  // namespace

bool sortRampIndices(const RampPositions& positions, uint32_t* indices) {
    const uint32_t n = positions.count;
    if (!positions.array || !indices || n == 0) return false;
    for (uint32_t k = 0; k < n; ++k) indices[k] = k;
    // Keys only ever trade places with a neighbour across a strict `>`, so
    // NaN keys stay put and split the array into runs sorted on their own;
    // within a run the order is total, ties broken by array index.
    const auto before = [&positions](uint32_t a, uint32_t b) {
        const float pa = positions.at(a), pb = positions.at(b);
        // std::sort is not stable, so the index decides between equal positions.
        return pa < pb || (pa == pb && a < b);
    };
    uint32_t begin = 0;
    while (begin < n) {
        // A NaN would break the ordering std::sort needs, so it ends a run: positions 0.8, 0.2,
        // NaN, 0.5, 0.1 give indices 1, 0, 2, 4, 3.
        if (std::isnan(positions.at(begin))) {
            ++begin;
            continue;
        }
        uint32_t end = begin + 1;
        while (end < n && !std::isnan(positions.at(end))) ++end;
        std::sort(indices + begin, indices + end, before);
        begin = end;
    }
    for (uint32_t k = 0; k < n; ++k)
        if (indices[k] != k) return true;
    return false;
}

void RampOrder::build(const RampPositions& positions) {
    positions_.resize(positions.array ? positions.count : 0);
    for (uint32_t k = 0; k < positions_.size(); ++k) positions_[k] = positions.at(k);
    indices_.resize(positions_.size());
    // Sorting reads the stored copy, so the index belongs to exactly the positions that find
    // compares.
    const RampPositions copy{&positions_, static_cast<uint32_t>(positions_.size()),
                             [](const void* a, uint32_t k) { return (*static_cast<const std::vector<float>*>(a))[k]; }};
    sortRampIndices(copy, indices_.data());
}

void RampOrder::clear() {
    positions_.clear();
    indices_.clear();
}

const uint32_t* RampOrder::find(const RampPositions& positions) const {
    if (indices_.empty() || !positions.array || positions.count != positions_.size()) return nullptr;
    for (uint32_t k = 0; k < positions.count; ++k) {
        const float p = positions.at(k);
        // Comparing bits lets a NaN match itself and tells -0 from +0, which a float == would not.
        if (std::memcmp(&p, &positions_[k], sizeof p) != 0) return nullptr;
    }
    // The pointer refers to this object's vector, so a later build or clear can invalidate it.
    return indices_.data();
}

float rampWeight(int mode, float u, RGB lo, RGB hi) {
    switch (mode) {
    case 1: return u;
    case 2: return u * u;
    case 3: return 1.0f - (1.0f - u) * (1.0f - u);
    case 4: return (cosf((u + 1.0f) * kPi) + 1.0f) * 0.5f;
    // Equal brightness takes easeIntoUpper here and in mode 6.
    case 5: return brightness(hi) > brightness(lo) ? easeFromLower(u) : easeIntoUpper(u);
    case 6: return brightness(lo) > brightness(hi) ? easeFromLower(u) : easeIntoUpper(u);
    default: return 0.0f;
    }
}

RGB evaluateRamp(const RampPositions& positions, const void* colors, float t, int mode,
                 ColorFetch fetchRampColor, const uint32_t* indices) {
    const uint32_t n = positions.count;
    uint32_t i = 0;
    while (i < n && !(positions.at(indices[i]) > t)) ++i;
    // Every position was passed, NaN ones included, since the scan stops only at a position
    // greater than t.
    if (i == n) return fetchRampColor(colors, indices[n - 1]);
    if (i == 0) return fetchRampColor(colors, indices[0]);
    const float p0 = positions.at(indices[i - 1]);
    const float p1 = positions.at(indices[i]);
    const RGB c0 = fetchRampColor(colors, indices[i - 1]);
    const RGB c1 = fetchRampColor(colors, indices[i]);
    // Here p1 > t and p0 is not above t, so equal keys never cause a division by zero. Keys at 0.2
    // and 0.6 with t = 0.3 give u = 0.25.
    const float u = (t - p0) / (p1 - p0);
    const float w = rampWeight(mode, u, c0, c1);
    return {(c1.r - c0.r) * w + c0.r, (c1.g - c0.g) * w + c0.g, (c1.b - c0.b) * w + c0.b};
}

RGB celIndirect(RGB indirect, float strength, float saturation, RGB tint) {
    RGB I = indirect;
    if (saturation != 1.0f) I = adjustSaturation(I, saturation);
    return {I.r * (tint.r * strength), I.g * (tint.g * strength), I.b * (tint.b * strength)};
}

}  // namespace qd
