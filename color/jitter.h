// Random but repeatable color variation of qdJitterColor.
#pragma once

#include "nodeapi/api.h"

namespace qd {

// Second coordinates of the three cell-noise draws, one per draw, the first
// coordinate being the signal.
inline constexpr float kSaturationDrawY = 51731.133f;
inline constexpr float kHueDrawY = 173.1231f;
inline constexpr float kGainDrawY = 413.7254f;

struct JitterRanges {
    float minSaturation = 0.0f, maxSaturation = 1.0f;
    float minHueOffset = -0.1f, maxHueOffset = 0.1f;
    float minGain = 0.5f, maxGain = 1.5f;
    bool clamp = true;
};

// Three draws in [0, 1]: saturation, hue offset, gain.
struct JitterDraws {
    float saturation, hue, gain;
};

// (1 - n) * lo + n * hi, in that form.
inline float blendRange(float n, float lo, float hi) {
    return (1.0f - n) * lo + n * hi;
}

// Saturation, hue offset and gain picked by the draws, then the optional
// clamp to [0, 1] (a NaN channel becomes 0).
RGB jitterColor(RGB input, const JitterRanges& ranges, const JitterDraws& draws);

}  // namespace qd
