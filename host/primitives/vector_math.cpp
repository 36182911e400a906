// Vector helpers of the host: usability of a vector and the polar frame.
#include <cmath>

#include "nodeapi/vector_math.h"

bool AiV3Exists(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) &&
           (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f);
}

void AiBuildLocalFramePolar(Vec3* u, Vec3* v, const Vec3* N) {
    // Scaled by the largest magnitude first, so that huge components do not
    // overflow the length.
    const bool finite = std::isfinite(N->x) && std::isfinite(N->y) && std::isfinite(N->z);
    const float m = std::fmax(std::fabs(N->x), std::fmax(std::fabs(N->y), std::fabs(N->z)));
    if (!finite || !(m > 0.0f)) {
        *u = Vec3{1.0f, 0.0f, 0.0f};
        *v = Vec3{0.0f, 1.0f, 0.0f};
        return;
    }
    const float x = N->x / m, y = N->y / m, z = N->z / m;
    const float len = std::sqrt(x * x + y * y + z * z);
    const float cosTheta = std::fmax(-1.0f, std::fmin(1.0f, z / len));
    const float sinTheta = std::sqrt(std::fmax(0.0f, 1.0f - cosTheta * cosTheta));
    const float phi = std::atan2(y, x);
    const float cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    *u = Vec3{cosTheta * cosPhi, cosTheta * sinPhi, -sinTheta};
    *v = Vec3{-sinPhi, cosPhi, 0.0f};
}
