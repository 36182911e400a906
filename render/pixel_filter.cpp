#include "pixel_filter.h"

#include <algorithm>
#include <cmath>

namespace qdhost {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

bool pixelFilterFromName(const std::string& name, PixelFilter& filter) {
    for (int k = 0; k < 4; ++k)
        if (name == kPixelFilterNames[k]) {
            filter = static_cast<PixelFilter>(k);
            return true;
        }
    return false;
}

float defaultFilterWidth(PixelFilter filter) {
    switch (filter) {
    case PixelFilter::Box: return 1.0f;
    case PixelFilter::BlackmanHarris: return 3.0f;
    default: return 2.0f;
    }
}

float filterProfile(PixelFilter filter, float width, float x) {
    const double r = 0.5 * width, ax = std::fabs(static_cast<double>(x));
    if (!(ax < r)) return 0.0f;
    switch (filter) {
    case PixelFilter::Box: return 1.0f;
    case PixelFilter::Triangle: return static_cast<float>(1.0 - ax / r);
    case PixelFilter::Gaussian: {
        // Standard deviation a quarter of the width, lowered by its value at
        // the edge so that it meets 0 there.
        const double sigma = 0.5 * r;
        const double edge = std::exp(-r * r / (2.0 * sigma * sigma));
        return static_cast<float>(std::max(0.0, std::exp(-ax * ax / (2.0 * sigma * sigma)) - edge));
    }
    case PixelFilter::BlackmanHarris: {
        const double t = ax / width;  // -1/2 .. 1/2 over the width
        const double v = 0.35875 + 0.48829 * std::cos(2.0 * kPi * t) + 0.14128 * std::cos(4.0 * kPi * t) +
                         0.01168 * std::cos(6.0 * kPi * t);
        return static_cast<float>(std::max(0.0, v));
    }
    }
    return 0.0f;
}

FilterSampler::FilterSampler(PixelFilter filter, float width) : width_(width), cdf_(kBins + 1, 0.0f) {
    // The profile integrated bin by bin (midpoint rule on four sub-steps).
    std::vector<double> sum(kBins + 1, 0.0);
    const double step = static_cast<double>(width) / kBins;
    for (int k = 0; k < kBins; ++k) {
        double area = 0.0;
        for (int s = 0; s < 4; ++s) {
            const double x = -0.5 * width + (k + (s + 0.5) / 4.0) * step;
            area += filterProfile(filter, width, static_cast<float>(x));
        }
        sum[k + 1] = sum[k] + area;
    }
    for (int k = 0; k <= kBins; ++k) cdf_[k] = static_cast<float>(sum[k] / sum[kBins]);
    cdf_[kBins] = 1.0f;
    guide_.resize(kGuide);
    for (int j = 0; j < kGuide; ++j) {
        const float u = static_cast<float>(j) / static_cast<float>(kGuide);
        guide_[j] = static_cast<uint16_t>(std::upper_bound(cdf_.begin() + 1, cdf_.end() - 1, u) - cdf_.begin());
    }
}

float FilterSampler::offset(float u) const {
    // The bin whose share brackets u: the first edge of 1 .. kBins - 1 above
    // u (kBins when none), as std::upper_bound finds it, then linear within
    // the bin (the profile is taken as constant over a bin). u * kGuide is
    // exact (a power of two), so guide_[j] never lies past that edge.
    int k;
    if (u >= 0.0f) {
        const int j = u < 1.0f ? static_cast<int>(u * static_cast<float>(kGuide)) : kGuide - 1;
        k = guide_[j];
        while (k < kBins && !(u < cdf_[k])) ++k;
    } else {
        k = static_cast<int>(std::upper_bound(cdf_.begin() + 1, cdf_.end() - 1, u) - cdf_.begin());
    }
    --k;
    const float lo = cdf_[k], hi = cdf_[k + 1];
    const float f = hi > lo ? (u - lo) / (hi - lo) : 0.5f;
    const float x = (static_cast<float>(k) + std::clamp(f, 0.0f, 1.0f)) / static_cast<float>(kBins);
    return (x - 0.5f) * width_;
}

}  // namespace qdhost
