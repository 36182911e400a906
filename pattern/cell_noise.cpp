/*
 * Turns cell distances into a feature value and a cell's random draw into a chip with an optional
 * fade. pickChip expects probabilities that have been through normaliseChipProbs, and no function
 * keeps state.
 */
#include "cell_noise.h"

#include <cmath>

namespace qd::cellnoise {

ChipProbs normaliseChipProbs(const ChipProbs& raw) {
    float sum = 0.0f;
    for (float p : raw) sum += p;
    if (sum == 0.0f || !std::isfinite(sum)) return ChipProbs{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    ChipProbs out;
    for (int k = 0; k < kChipCount; ++k) out[k] = raw[k] / sum;
    return out;
}

float featuresValue(float f0, float f1, int octaves) {
    return (f1 - f0) / static_cast<float>(octaves < 1 ? 1 : octaves);
}

// With probabilities {0.5, 0.5, 0, 0, 0} and r = 0.75, last is 1; chip 0 ends at 0.5, so chip 1
// wins, and smooth gives t = 0.25 / 0.5 = 0.5.
ChipPick pickChip(const ChipProbs& probs, double r, bool smooth) {
    int last = kChipCount - 1;
    while (last > 0 && !(probs[last] > 0.0f)) --last;

    ChipPick pick;
    float lower = 0.0f, upper = 0.0f;
    for (int k = 0; k <= last; ++k) {
        lower = upper;
        if (k == last) {
            upper = 1.0f;
        } else {
            upper = upper + probs[k];
        }
        pick.chip = k;
        if (static_cast<double>(upper) > r) break;
    }
    if (smooth && pick.chip > 0) {
        pick.blend = true;
        pick.t = static_cast<float>((r - static_cast<double>(lower)) /
                                    (static_cast<double>(upper) - static_cast<double>(lower)));
    }
    return pick;
}

}  // namespace qd::cellnoise
