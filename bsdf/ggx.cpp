#include "ggx.h"

#include <cmath>

namespace qdbsdf {

Alpha openPbrAlpha(float roughness, float anisotropy) {
    const float inv = 1.0f - anisotropy;
    const float ax = roughness * roughness * std::sqrt(2.0f / (1.0f + inv * inv));
    const float ay = inv * ax;
    return {clampf(ax, kMinAlpha, 1.0f), clampf(ay, kMinAlpha, 1.0f)};
}

Vec3 Ggx::sampleVisible(Vec3 wo, float u1, float u2) const {
    // The hemisphere configuration: stretch wo to unit roughness.
    Vec3 vh = normalize(Vec3{ax * wo.x, ay * wo.y, wo.z});
    if (vh.z < 0.0f) vh = -vh;
    const float lensq = vh.x * vh.x + vh.y * vh.y;
    const Vec3 t1 = lensq > 0.0f ? Vec3{-vh.y, vh.x, 0.0f} * (1.0f / std::sqrt(lensq)) : Vec3{1.0f, 0.0f, 0.0f};
    const Vec3 t2 = cross(vh, t1);
    // A point on the projected hemisphere: a disk whose far half is squashed.
    const float r = std::sqrt(u1);
    const float phi = 2.0f * kPi * u2;
    const float p1 = r * std::cos(phi);
    float p2 = r * std::sin(phi);
    const float s = 0.5f * (1.0f + vh.z);
    p2 = (1.0f - s) * safeSqrt(1.0f - p1 * p1) + s * p2;
    const Vec3 nh = t1 * p1 + t2 * p2 + vh * safeSqrt(1.0f - p1 * p1 - p2 * p2);
    // Back to the ellipsoid configuration.
    return normalize(Vec3{ax * nh.x, ay * nh.y, nh.z > 0.0f ? nh.z : 0.0f});
}

}  // namespace qdbsdf
