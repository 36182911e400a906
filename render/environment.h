// A lat-long environment image and its importance-sampling distribution:
// the image's luminance times sin(theta), a marginal distribution over rows
// and a conditional one per row, built once when the map is made.
#pragma once

#include <cstddef>
#include <vector>

#include "nodeapi/api.h"

namespace qdhost {

// What repairRadiance replaced.
struct RadianceRepairs {
    size_t nan = 0, infinite = 0, negative = 0;  // -inf counts as infinite
    float largest = 0.0f;                        // what +inf became
    size_t total() const { return nan + infinite + negative; }
};

// Makes every value radiance: NaN and negative values (-inf too) become 0,
// +inf the largest finite value of `rgb` (0 when there is none).
RadianceRepairs repairRadiance(std::vector<float>& rgb);

// Directions map to the image as u = 0.5 + atan2(x, -z) / 2pi (the image's
// centre looks along -z, its left and right edges along +z) and
// v = acos(y) / pi (the top row looks up, +y).
class EnvironmentMap {
public:
    // From `width` x `height` RGB triples, top row first.
    EnvironmentMap(int width, int height, std::vector<float> rgb);

    int width() const { return width_; }
    int height() const { return height_; }
    // Bilinear radiance towards unit direction `d`.
    RGB radiance(Vec3 d) const;
    // A direction drawn in proportion to the distribution from (u1, u2) in
    // [0, 1)^2, with its solid-angle density; false when the map is black.
    bool sample(float u1, float u2, Vec3& d, float& pdf) const;
    // The solid-angle density of sample() towards `d`.
    float pdf(Vec3 d) const;

private:
    int width_, height_;
    std::vector<float> rgb_;
    std::vector<float> weight_;    // per texel: sampling weight
    std::vector<float> rowCdf_;    // per row: height_ + 1 values from 0 to 1
    std::vector<float> colCdf_;    // per row: width_ + 1 values from 0 to 1
    float total_ = 0.0f;           // sum of the weights
};

}  // namespace qdhost
