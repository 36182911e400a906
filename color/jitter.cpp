/*
 * Blends each of the three draws into its range, then applies saturation, hue offset and gain in
 * that order, with the optional clamp last.
 */
#include "jitter.h"

#include "color.h"

namespace qd {

namespace {

float clampUnit(float x) {
    // Written as a negated test so that NaN, which fails every comparison, lands here too.
    if (!(x > 0.0f)) return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

}  // namespace

RGB jitterColor(RGB input, const JitterRanges& r, const JitterDraws& d) {
    RGB c = input;
    const float a = blendRange(d.saturation, r.minSaturation, r.maxSaturation);
    if (a != 1.0f) c = adjustSaturation(c, a);
    const float h = blendRange(d.hue, r.minHueOffset, r.maxHueOffset);
    if (h != 0.0f) c = shiftHue(c, h);
    // A draw of 0.25 over the range 0.5 to 1.5 gives 0.75 * 0.5 + 0.25 * 1.5 = 0.75.
    const float k = blendRange(d.gain, r.minGain, r.maxGain);
    c = {c.r * k, c.g * k, c.b * k};
    if (r.clamp) c = {clampUnit(c.r), clampUnit(c.g), clampUnit(c.b)};
    return c;
}

}  // namespace qd
