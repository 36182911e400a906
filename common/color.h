// Shared color routines: RGB to hue, saturation, value and back, luminance,
// and the saturation and hue adjustments built on them.
#pragma once

#include "nodeapi/api.h"

namespace qd {

// Hue in turns (0 and 1 red, 1/3 green, 2/3 blue), saturation, value; in the
// three-float layout of RGB.
struct HSV {
    float h, s, v;
};

HSV rgbToHsv(RGB c);
RGB hsvToRgb(HSV c);  // any hue; wraps it into one turn

inline float luminance(RGB c) {
    return (0.71516f * c.g + 0.212671f * c.r) + 0.072169f * c.b;
}

// Each channel c.k * a + (1 - a) * luminance(c). Callers skip it when a is
// exactly 1, which leaves the color bit for bit.
RGB adjustSaturation(RGB c, float a);

// The two-color blend of the texture nodes: c1 * (1 - t) + c2 * t per
// channel, t not clamped (t = 0 gives c1, t = 1 gives c2).
inline RGB mixColors(RGB c1, RGB c2, float t) {
    const float s = 1.0f - t;
    return RGB{c1.r * s + c2.r * t, c1.g * s + c2.g * t, c1.b * s + c2.b * t};
}

// hsvToRgb of rgbToHsv(c) with `offset` turns added to the hue. Callers skip
// it when the offset is exactly 0.
RGB shiftHue(RGB c, float offset);

}  // namespace qd
