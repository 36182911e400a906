/*
 * Looks up a lat-long radiance image and draws directions from it by importance. The constructor
 * builds a weight per texel, a cumulative table per row and one over the rows; sample() inverts
 * the row table first and then that row's table, and pdf() reads the same weights to give the
 * matching density. radiance(), sample() and pdf() each spell out the direction mapping, so a
 * change to it must reach all three. repairRadiance() stands apart: the constructor does not call
 * it.
 */
#include "environment.h"

#include <algorithm>
#include <cmath>

namespace qdhost {

namespace {

constexpr float kPi = 3.14159265358979f;

float luminance(const float* c) {
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// Index k with cdf[k] <= u < cdf[k + 1] in a non-decreasing table of n + 1
// values from 0 to 1, skipping empty intervals.
int findInterval(const float* cdf, int n, float u) {
    // The last of several equal entries wins: in {0, 0.5, 0.5, 1}, u = 0.5 gives k = 2, not the
    // empty interval 1.
    const float* it = std::upper_bound(cdf, cdf + n + 1, u);
    int k = static_cast<int>(it - cdf) - 1;
    // u at 1 runs past the end and would give n, one beyond the last interval.
    k = std::clamp(k, 0, n - 1);
    while (k > 0 && cdf[k + 1] <= cdf[k]) --k;  // u at 1 into an empty tail
    return k;
}

}  // namespace

RadianceRepairs repairRadiance(std::vector<float>& rgb) {
    RadianceRepairs r;
    // The largest value must be known before the second pass replaces +inf; it starts at 0, so it
    // is never negative.
    for (const float v : rgb)
        if (std::isfinite(v)) r.largest = std::max(r.largest, v);
    for (float& v : rgb) {
        if (std::isnan(v)) {
            ++r.nan;
            v = 0.0f;
        } else if (std::isinf(v)) {
            ++r.infinite;
            v = v > 0.0f ? r.largest : 0.0f;
        } else if (v < 0.0f) {
            ++r.negative;
            v = 0.0f;
        }
    }
    return r;
}

EnvironmentMap::EnvironmentMap(int width, int height, std::vector<float> rgb)
    : width_(std::max(1, width)), height_(std::max(1, height)), rgb_(std::move(rgb)) {
    // A short buffer is padded with black and a long one cut, so texel lookups stay inside it.
    rgb_.resize(static_cast<size_t>(width_) * height_ * 3, 0.0f);
    const size_t n = static_cast<size_t>(width_) * height_;
    weight_.resize(n);
    // Luminance, clamped at 0, with a floor of 1% of the mean so that every
    // direction a bilinear lookup can light has some density.
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const float l = std::max(0.0f, luminance(&rgb_[3 * k]));
        // An infinite luminance would make the sums infinite, so it weighs 0 here; the image keeps
        // its value.
        weight_[k] = std::isfinite(l) ? l : 0.0f;
        sum += weight_[k];
    }
    const float floor = static_cast<float>(0.01 * sum / static_cast<double>(n));
    rowCdf_.assign(static_cast<size_t>(height_) + 1, 0.0f);
    colCdf_.assign(static_cast<size_t>(height_) * (width_ + 1), 0.0f);
    std::vector<double> rowSum(height_);
    double total = 0.0;
    for (int j = 0; j < height_; ++j) {
        // Rows near the poles cover less solid angle, in proportion to sin(theta) at the row's
        // centre.
        const float s = std::sin(kPi * (static_cast<float>(j) + 0.5f) / static_cast<float>(height_));
        float* w = &weight_[static_cast<size_t>(j) * width_];
        float* cdf = &colCdf_[static_cast<size_t>(j) * (width_ + 1)];
        double acc = 0.0;
        for (int i = 0; i < width_; ++i) {
            w[i] = floor > 0.0f ? (w[i] + floor) * s : 0.0f;
            acc += w[i];
            cdf[i + 1] = static_cast<float>(acc);
        }
        const float inv = acc > 0.0 ? static_cast<float>(1.0 / acc) : 0.0f;
        // A row without weight gets evenly spaced values, which keeps its table non-decreasing
        // from 0 to 1.
        for (int i = 1; i <= width_; ++i) cdf[i] = acc > 0.0 ? cdf[i] * inv : static_cast<float>(i) / width_;
        // Rounding could leave the last entry just off 1, so it is set exactly.
        cdf[width_] = 1.0f;
        rowSum[j] = acc;
        total += acc;
    }
    double acc = 0.0;
    for (int j = 0; j < height_; ++j) {
        acc += rowSum[j];
        rowCdf_[j + 1] = total > 0.0 ? static_cast<float>(acc / total) : 0.0f;
    }
    rowCdf_[height_] = 1.0f;
    total_ = static_cast<float>(total);
}

RGB EnvironmentMap::radiance(Vec3 d) const {
    // Direction +x gives atan2(1, 0) = pi / 2, so u = 0.75.
    const float u = 0.5f + std::atan2(d.x, -d.z) / (2.0f * kPi);
    const float v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) / kPi;
    // Texel centres at (i + 0.5) / width: periodic across u, clamped in v.
    const float x = u * static_cast<float>(width_) - 0.5f, y = v * static_cast<float>(height_) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float ax = x - fx, ay = y - fy;
    // At the seam x can be -0.5: with width 4, i0 = -1 wraps to 3 and i1 to 0, blending the two
    // edges half and half.
    int i0 = static_cast<int>(fx) % width_;
    if (i0 < 0) i0 += width_;
    const int i1 = (i0 + 1) % width_;
    const int j0 = std::clamp(static_cast<int>(fy), 0, height_ - 1);
    const int j1 = std::clamp(static_cast<int>(fy) + 1, 0, height_ - 1);
    auto at = [&](int i, int j) { return &rgb_[(static_cast<size_t>(j) * width_ + i) * 3]; };
    const float* a = at(i0, j0);
    const float* b = at(i1, j0);
    const float* c = at(i0, j1);
    const float* e = at(i1, j1);
    float out[3];
    for (int k = 0; k < 3; ++k)
        out[k] = (a[k] * (1.0f - ax) + b[k] * ax) * (1.0f - ay) + (c[k] * (1.0f - ax) + e[k] * ax) * ay;
    return {out[0], out[1], out[2]};
}

bool EnvironmentMap::sample(float u1, float u2, Vec3& d, float& pdf) const {
    // A total of 0 means a black map, which has no distribution to draw from.
    if (!(total_ > 0.0f)) return false;
    const int j = findInterval(rowCdf_.data(), height_, u2);
    const float r0 = rowCdf_[j], r1 = rowCdf_[j + 1];
    // The place of u2 within its interval is reused as the position inside the row; the cap, the
    // largest float below 1, stops it reaching the next row.
    const float dv = r1 > r0 ? std::clamp((u2 - r0) / (r1 - r0), 0.0f, 0x1.fffffep-1f) : 0.5f;
    const float* cdf = &colCdf_[static_cast<size_t>(j) * (width_ + 1)];
    const int i = findInterval(cdf, width_, u1);
    const float c0 = cdf[i], c1 = cdf[i + 1];
    const float du = c1 > c0 ? std::clamp((u1 - c0) / (c1 - c0), 0.0f, 0x1.fffffep-1f) : 0.5f;
    const float u = (static_cast<float>(i) + du) / static_cast<float>(width_);
    const float v = (static_cast<float>(j) + dv) / static_cast<float>(height_);
    const float theta = v * kPi, phi = (u - 0.5f) * 2.0f * kPi;
    const float st = std::sin(theta);
    // The density divides by sin(theta), so the poles are refused.
    if (!(st > 0.0f)) return false;
    d = {st * std::sin(phi), std::cos(theta), -st * std::cos(phi)};
    const float w = weight_[static_cast<size_t>(j) * width_ + i];
    // The texel's probability times width * height is a density over the unit square; 2 pi^2
    // sin(theta) converts it to solid angle. A constant image gives about 1 / (4 pi), uniform over
    // the sphere.
    pdf = w / total_ * static_cast<float>(width_) * static_cast<float>(height_) / (2.0f * kPi * kPi * st);
    return pdf > 0.0f;
}

float EnvironmentMap::pdf(Vec3 d) const {
    if (!(total_ > 0.0f)) return 0.0f;
    const float u = 0.5f + std::atan2(d.x, -d.z) / (2.0f * kPi);
    const float theta = std::acos(std::clamp(d.y, -1.0f, 1.0f));
    const float st = std::sin(theta);
    if (!(st > 0.0f)) return 0.0f;
    // The nearest texel without blending, because sample() draws uniformly within a texel. The
    // clamp catches u = 1.
    const int i = std::clamp(static_cast<int>(u * static_cast<float>(width_)), 0, width_ - 1);
    const int j = std::clamp(static_cast<int>(theta / kPi * static_cast<float>(height_)), 0, height_ - 1);
    const float w = weight_[static_cast<size_t>(j) * width_ + i];
    return w / total_ * static_cast<float>(width_) * static_cast<float>(height_) / (2.0f * kPi * kPi * st);
}

}  // namespace qdhost
