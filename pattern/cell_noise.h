// Cell noise arithmetic: the features value and the choice of a chip from a
// cell identifier.
#pragma once

#include <array>
#include <cstdint>

#include "nodeapi/api.h"

namespace qd::cellnoise {

enum Mode : int { kFeatures = 0, kChips = 1 };
inline constexpr const char* kModeNames[] = {"features", "chips", nullptr};

constexpr int kChipCount = 5;
using ChipProbs = std::array<float, kChipCount>;

// Each probability divided by their single-precision sum (taken in order
// 1..5). A sum of 0, or one that is not finite, has no bands to share out:
// the result is {1, 0, 0, 0, 0}, so that chip 1 always wins, unblended.
ChipProbs normaliseChipProbs(const ChipProbs& raw);

// (F1 - F0) / octaves; an octave count below 1 counts as 1.
float featuresValue(float f0, float f1, int octaves);

// The identifier as a number in [0, 1): id * 2^-32, exactly.
inline double chipDraw(uint32_t id) {
    return static_cast<double>(id) * 0x1p-32;
}

// The chip of a draw r among normalised probabilities: chip k (0-based) is
// the first whose cumulative bound c(k) exceeds r (r equal to a bound takes
// the next chip). The upper bound of the last chip with a non-zero
// probability is 1 rather than a rounded sum, so a chip of probability 0
// never wins, not even in the rounding gap below 1.
//
// With `smooth`, a chip past the first is a fade from the previous chip's
// color: blend = true and t = (r - c(k-1)) / (c(k) - c(k-1)), in double and
// rounded to single.
struct ChipPick {
    int chip = 0;
    bool blend = false;
    float t = 0.0f;
};
ChipPick pickChip(const ChipProbs& probs, double r, bool smooth);

// The point whose cell vector colors a random chip: identifiers that share a
// quotient by 100 share it.
inline Vec3 randomChipPoint(uint32_t id) {
    return Vec3{static_cast<float>(id / 100u), 0.0f, 0.0f};
}

}  // namespace qd::cellnoise
