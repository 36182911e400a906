/*
 * Runs the correction chain on a working copy and keeps the untouched input for the final mix.
 * Each step takes the result of the one before, so reordering them changes the output.
 */
#include "remap_color.h"

#include <cmath>

#include "color.h"

namespace qd {

RGB remapColor(const RemapColorParams& p) {
    const RGB in = p.input;
    if (!(p.mask > 0.0f)) return in;

    // Always applied: with gamma 1 the exponent is exactly 1, an identity.
    const float g = 1.0f / p.gamma;
    RGB c{std::pow(in.r, g), std::pow(in.g, g), std::pow(in.b, g)};

    if (p.saturation != 1.0f) c = adjustSaturation(c, p.saturation);
    if (p.hueOffset != 0.0f) c = shiftHue(c, p.hueOffset);
    // Scales the distance from the pivot: contrast 2 around 0.18 takes 0.28 to 0.1 * 2 + 0.18 =
    // 0.38.
    if (p.contrast != 1.0f) {
        const float k = p.contrast, pivot = p.contrastPivot;
        c = {(c.r - pivot) * k + pivot, (c.g - pivot) * k + pivot, (c.b - pivot) * k + pivot};
    }

    const float m = std::pow(2.0f, p.exposure);
    c = {(c.r * m) * p.gain, (c.g * m) * p.gain, (c.b * m) * p.gain};

    // A mask of 0.25 gives 0.75 of the input plus 0.25 of the corrected color.
    if (p.mask < 1.0f) {
        const float w = p.mask, keep = 1.0f - p.mask;
        c = {keep * in.r + c.r * w, keep * in.g + c.g * w, keep * in.b + c.b * w};
    }
    return c;
}

}  // namespace qd
