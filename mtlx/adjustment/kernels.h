// The arithmetic of the standard library's adjustment nodes.
#pragma once

#include <algorithm>
#include <cmath>

#include "frame/values.h"

namespace mx::adjustment {

// outlow + (in - inlow) (outhigh - outlow) / (inhigh - inlow): an empty
// input range divides by zero.
struct Remap {
    float operator()(float in, float inlow, float inhigh, float outlow, float outhigh) const {
        return outlow + (in - inlow) * (outhigh - outlow) / (inhigh - inlow);
    }
};

// 0 at or below low, 1 at or above high (high wins when low >= high), the
// Hermite curve between.
inline float smoothstep(float in, float low, float high) {
    if (in >= high) return 1.0f;
    if (in <= low) return 0.0f;
    const float t = (in - low) / (high - low);
    return t * t * (3.0f - 2.0f * t);
}

// H, S and V in [0, 1] (H 0 for greys), by Foley and van Dam's method as
// MaterialX's implementations use it.
inline Vec<3> rgbToHsv(const Vec<3>& c) {
    const float r = c[0], g = c[1], b = c[2];
    const float lo = std::min(r, std::min(g, b)), hi = std::max(r, std::max(g, b));
    const float delta = hi - lo;
    const float v = hi;
    const float s = hi > 0.0f ? delta / hi : 0.0f;
    float h = 0.0f;
    if (s > 0.0f) {
        if (r >= hi) h = (g - b) / delta;
        else if (g >= hi) h = 2.0f + (b - r) / delta;
        else h = 4.0f + (r - g) / delta;
        h *= 1.0f / 6.0f;
        if (h < 0.0f) h += 1.0f;
    }
    return {{h, s, v}};
}

// Hue wraps at 0 and 1; a saturation below 1e-4 is grey.
inline Vec<3> hsvToRgb(const Vec<3>& hsv) {
    const float s = hsv[1], v = hsv[2];
    if (!(s >= 1e-4f)) return {{v, v, v}};
    const float h = 6.0f * (hsv[0] - std::floor(hsv[0]));
    const int sector = std::clamp(static_cast<int>(h), 0, 5);  // h is in [0, 6]: 6 only by rounding
    const float f = h - static_cast<float>(sector);
    const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    switch (sector) {
    case 0: return {{v, t, p}};
    case 1: return {{q, v, p}};
    case 2: return {{p, v, t}};
    case 3: return {{p, q, v}};
    case 4: return {{t, p, v}};
    default: return {{v, p, q}};
    }
}

}  // namespace mx::adjustment
