#include "fractal.h"

#include "host/noise.h"

namespace qd {

float HostNoise::scalar(Vec3 p, float time) {
    return AiPerlin4(p, time);
}

Vec3 HostNoise::vector(Vec3 p, float time) {
    return AiVNoise4(p, time, 1, 0.0f, 0.0f);
}

Vec3 HostNoise::displacement(Vec3 p) {
    return AiVNoise3(p, 1, 0.0f, 0.0f);
}

RGB fractalColor(float sum, const RemapParams& r, RGB color1, RGB color2) {
    const float t = remap(r, sum);
    return {color1.r * (1.0f - t) + color2.r * t, color1.g * (1.0f - t) + color2.g * t,
            color1.b * (1.0f - t) + color2.b * t};
}

RGB fractalVectorColor(Vec3 sum, const RemapParams& r) {
    return {remap(r, sum.x), remap(r, sum.y), remap(r, sum.z)};
}

}  // namespace qd
