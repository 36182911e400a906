// The pixel filter: camera sample positions are drawn from it, so that
// every sample of a pixel weighs the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene.h"

namespace qdhost {

inline constexpr const char* kPixelFilterNames[] = {"box", "triangle", "gaussian", "blackman-harris"};

// False when `name` names no filter.
bool pixelFilterFromName(const std::string& name, PixelFilter& filter);
// The width a filter has when options.filterWidth is not given.
float defaultFilterWidth(PixelFilter filter);

// The filter's profile along one axis at `x` pixels from the pixel centre;
// 0 outside |x| < width / 2. Never negative.
float filterProfile(PixelFilter filter, float width, float x);

// Filter importance sampling along one axis: the inverse of the profile's
// cumulative distribution, tabulated once. The 2D filters are separable,
// so each axis is drawn on its own.
class FilterSampler {
public:
    FilterSampler(PixelFilter filter, float width);
    // The offset from the pixel centre, in [-width / 2, width / 2], whose
    // share of the filter's integral below it is u (in [0, 1)).
    float offset(float u) const;

private:
    static constexpr int kBins = 4096;
    // Where the search for u starts: guide_[j] is the first bin edge above
    // j / kGuide, so that u in [j / kGuide, (j + 1) / kGuide) needs a short
    // scan up from it (mostly none: 1 + kBins / kGuide edges are compared on
    // average) in place of a binary search of mispredicted branches.
    static constexpr int kGuide = 16384;
    float width_;
    std::vector<float> cdf_;  // kBins + 1 values, 0 to 1, over the bins
    std::vector<uint16_t> guide_;  // kGuide values
};

}  // namespace qdhost
