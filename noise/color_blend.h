// The last step of the two-color noise textures.
#pragma once

#include "host/api.h"

namespace qd {

// c1 * (1 - t) + c2 * t, per channel.
inline RGB mixColors(RGB c1, RGB c2, float t) {
    const float s = 1.0f - t;
    return RGB{c1.r * s + c2.r * t, c1.g * s + c2.g * t, c1.b * s + c2.b * t};
}

}  // namespace qd
