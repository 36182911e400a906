#include "color.h"

#include <cmath>

#include "convert.h"

namespace qd {

HSV rgbToHsv(RGB c) {
    // Largest and smallest channel, by plain comparisons.
    float hi = c.r, lo = c.r;
    if (c.g > hi) hi = c.g;
    if (c.b > hi) hi = c.b;
    if (c.g < lo) lo = c.g;
    if (c.b < lo) lo = c.b;
    const float d = hi - lo;
    if (!(hi > 0.0f)) return {0.0f, 0.0f, hi};
    const float s = d / hi;
    if (!(s > 0.0f)) return {0.0f, s, hi};
    float h;
    if (c.r >= hi)
        h = (c.g - c.b) / d;
    else if (c.g >= hi)
        h = (c.b - c.r) / d + 2.0f;
    else
        h = (c.r - c.g) / d + 4.0f;
    h = h / 6.0f;
    if (h < 0.0f) h = h + 1.0f;
    return {h, s, hi};
}

RGB hsvToRgb(HSV c) {
    const float v = c.v, s = c.s;
    if (s < 0.0001f) return {v, v, v};
    float x = (c.h - std::floor(c.h)) * 6.0f;
    // A hue just below a whole turn wraps to 1 - ulp, which rounds to a full
    // turn: that is sector 0 again, not the sector-5 formula at f = 0
    // (which would give magenta for red).
    if (x >= 6.0f) x = 0.0f;
    const int i = truncToInt(x);
    const float f = x - static_cast<float>(i);
    const float p = (1.0f - s) * v;
    const float q = (1.0f - f * s) * v;
    const float t = (1.0f - (1.0f - f) * s) * v;
    switch (i) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

RGB adjustSaturation(RGB c, float a) {
    const float l = luminance(c);
    return {c.r * a + (1.0f - a) * l, c.g * a + (1.0f - a) * l, c.b * a + (1.0f - a) * l};
}

RGB shiftHue(RGB c, float offset) {
    HSV hsv = rgbToHsv(c);
    hsv.h = hsv.h + offset;
    return hsvToRgb(hsv);
}

}  // namespace qd
