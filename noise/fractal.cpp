/*
 * Feeds the octave sums with the host's own noise calls, and turns a finished sum into color
 * through remap.
 */
#include "fractal.h"

#include "color.h"

#include "nodeapi/noise.h"

namespace qd {

float HostNoise::scalar(Vec3 p, float time) {
    return AiPerlin4(p, time);
}

Vec3 HostNoise::vector(Vec3 p, float time) {
    return AiVNoise4(p, time, 1, 0.0f, 0.0f);
}

// Takes no time, so the displacement pattern stays fixed while time changes.
Vec3 HostNoise::displacement(Vec3 p) {
    return AiVNoise3(p, 1, 0.0f, 0.0f);
}

RGB fractalColor(float sum, const RemapParams& r, RGB color1, RGB color2) {
    return mixColors(color1, color2, remap(r, sum));
}

RGB fractalVectorColor(Vec3 sum, const RemapParams& r) {
    return {remap(r, sum.x), remap(r, sum.y), remap(r, sum.z)};
}

}  // namespace qd
