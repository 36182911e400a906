/*
 * Decodes a color by sending each channel on its own through one scalar curve. decodeColor picks
 * the curve by index and perChannel applies it. The Cineon curve also reads constants shared by
 * all calls, while the other two hold theirs inline.
 */
#include "transfer.h"

#include <cmath>

namespace qd {

namespace {

// The scale and shift pin both ends of the curve: white gives 1 * a - b = 1, and black gives
// offset * a - b = 0.
CineonConstants makeCineonConstants() {
    CineonConstants k;
    k.offset = std::pow(10.0f, -1.9666667f);
    k.a = 1.0f / (1.0f - k.offset);
    k.b = k.a - 1.0f;
    return k;
}

// Computed when the library loads, before any node method can run, and
// only read afterwards.
const CineonConstants kCineon = makeCineonConstants();

template <float (*Curve)(float)>
RGB perChannel(RGB c) {
    return {Curve(c.r), Curve(c.g), Curve(c.b)};
}

}  // namespace

const CineonConstants& cineonConstants() {
    return kCineon;
}

float srgbToLinear(float c) {
    if (c > 1.0f) return c;
    // Compared in double, so the threshold is 0.04045 itself and not its rounding to float.
    if (static_cast<double>(c) <= 0.04045) return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float cineonToLinear(float c) {
    // White, c = 685 / 1023, gives t = 0, so x = 0 and v = a - b = 1.
    const float t = c * 1023.0f - 685.0f;
    const float x = static_cast<float>((static_cast<double>(t) * 0.002) / 0.6);
    const float v = std::pow(10.0f, x) * kCineon.a - kCineon.b;
    return v > 0.0f ? v : 0.0f;
}

float logcToLinear(float c) {
    // Logarithmic part above the cut, straight line below it. For c = 0.385537 the power is 1 and
    // the result (1 - 0.052272) / 5.555556, about 0.1706.
    if (c > 0.149658203125f) return (std::pow(10.0f, (c - 0.385537f) / 0.2471896f) - 0.052272f) / 5.555556f;
    return (c - 0.092809f) / 5.367655f;
}

RGB decodeColor(RGB c, int curve) {
    switch (curve) {
    case static_cast<int>(TransferCurve::SRGB): return perChannel<srgbToLinear>(c);
    case static_cast<int>(TransferCurve::Cineon): return perChannel<cineonToLinear>(c);
    case static_cast<int>(TransferCurve::LogC): return perChannel<logcToLinear>(c);
    default: return c;
    }
}

}  // namespace qd
