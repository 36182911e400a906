// Transfer curves of qdColorSpace: each decodes one encoded channel value to
// linear light. Primaries are left alone.
#pragma once

#include "nodeapi/api.h"

namespace qd {

// sRGB (IEC 61966-2-1) decoding; values above 1 pass through, the linear
// segment also serves negative values.
float srgbToLinear(float c);

// Cineon log decoding, black at code value 95 and white at 685; `c` is the
// code value divided by 1023. Never negative: NaN and values below black
// give 0.
float cineonToLinear(float c);

// LogC decoding with its EI 800 parameters; no clamp.
float logcToLinear(float c);

// The two Cineon constants: offset = 10^((95 - 685) * 0.002 / 0.6), the
// black code value through the curve; A = 1 / (1 - offset); B = A - 1.
struct CineonConstants {
    float offset, a, b;
};
const CineonConstants& cineonConstants();

enum class TransferCurve : int { SRGB = 0, Cineon = 1, LogC = 2 };
inline constexpr const char* kTransferCurveNames[] = {"sRGB", "Cineon", "LogC", nullptr};

// Each channel through the curve of enum index `curve`; any other index
// returns the color unchanged.
RGB decodeColor(RGB c, int curve);

}  // namespace qd
