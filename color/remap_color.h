// The color-correction chain of qdRemapColor.
#pragma once

#include "nodeapi/api.h"

namespace qd {

struct RemapColorParams {
    RGB input{0.18f, 0.18f, 0.18f};
    float gamma = 1.0f;
    float saturation = 1.0f;
    float hueOffset = 0.0f;
    float contrast = 1.0f;
    float contrastPivot = 0.18f;
    float gain = 1.0f;
    float exposure = 0.0f;
    float mask = 1.0f;
};

// Gamma, saturation, hue, contrast, exposure with gain, then the mask mix
// with the input. A mask not above 0 (NaN included) returns the input as is.
RGB remapColor(const RemapColorParams& p);

}  // namespace qd
