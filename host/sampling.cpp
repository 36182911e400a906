/*
 * Turns a shading point into a repeatable seed, and a seed plus a cell index into a jittered
 * position in that cell. No state is kept, so results depend on the arguments alone.
 */
#include "sampling.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "hash.h"

namespace qdhost {

uint32_t pointSeed(const ShaderGlobals& sg) {
    uint32_t h = 0x9e3779b9u;
    for (float f : {sg.P.x, sg.P.y, sg.P.z}) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        h = hash32(h ^ u);
    }
    h = hash32(h ^ sg.fi);
    return hash32(h ^ static_cast<uint32_t>(sg.object));
}

void stratifiedSample(uint32_t seed, int n, int k, float sample[2]) {
    // n must be positive. With n = 4, k = 6 gives i = 2, j = 1: x from [0.5, 0.75), y from [0.25,
    // 0.5).
    const int j = k / n, i = k - j * n;  // k % n, from the one division
    const uint32_t h = hash32(seed ^ hash32(static_cast<uint32_t>(k) * 0x632be5abu));
    const float inv = 1.0f / static_cast<float>(n);
    constexpr float kBelowOne = 0x1.fffffep-1f;
    // The sum can round up to the next integer, as 3 + 0.99999994 does to 4, so the clamp keeps
    // the result below 1.
    sample[0] = std::fmin((static_cast<float>(i) + unitFloat(h)) * inv, kBelowOne);
    sample[1] = std::fmin((static_cast<float>(j) + unitFloat(hash32(h))) * inv, kBelowOne);
}

}  // namespace qdhost
