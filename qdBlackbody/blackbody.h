// Blackbody colors: Planck's law integrated against the CIE 1931 2-degree
// color-matching functions, converted to Rec. 709 RGB.
#pragma once

#include "nodeapi/api.h"

namespace qd {

// The CIE 1931 2-degree observer, x-bar, y-bar, z-bar at 5 nm from 380 to
// 780 nm inclusive, rounded to four decimals.
inline constexpr int kCieRows = 81;
inline constexpr float kCieFirstWavelength = 380.0f;
extern const float kCie1931[kCieRows][3];

// A named set of primaries and a white point, as chromaticities.
struct ColorSystem {
    const char* name;
    float xRed, yRed;
    float xGreen, yGreen;
    float xBlue, yBlue;
    float xWhite, yWhite;
};

// Rec. 709 primaries, white point D65.
inline constexpr ColorSystem kRec709{"Rec709", 0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3291f};

struct Chromaticity {
    float x, y, z;
};

// The CIE chromaticity of a black body at `kelvin`; (x, y, z) sum to 1. At
// temperatures where every weighted sample rounds to zero (0 K and up to
// about 140 K) the sum is zero and the result NaN.
Chromaticity blackbodyChromaticity(double kelvin);

// A chromaticity to RGB in `system`: the white point maps to (1, 1, 1) at
// unit luminance, so a neutral comes out at about its y.
RGB xyzToRgb(const ColorSystem& system, Chromaticity c);

// One entry per whole kelvin, 0 to kBlackbodyMaxKelvin.
inline constexpr int kBlackbodyMaxKelvin = 15000;
inline constexpr int kBlackbodyEntries = kBlackbodyMaxKelvin + 1;

// A node instance's local data.
struct BlackbodyLocalData {
    RGB* table;          // kBlackbodyEntries colors, entry i at i kelvin
    double temperature;  // the temperature being integrated while the table is built
};

// Fills data.table: entry i is xyzToRgb(kRec709, blackbodyChromaticity(i))
// with every channel not above 0 (NaN included) set to 0. What depends on
// the wavelength alone is computed once per wavelength, with the same
// operations as blackbodyChromaticity, so every entry is bit for bit the
// same.
void fillBlackbodyTable(BlackbodyLocalData& data);

// The table entry for `kelvin`: its whole part, at most the last entry;
// negative temperatures and NaN give entry 0.
int blackbodyIndex(float kelvin);

struct BlackbodyParams {
    float temperature = 1000.0f;
    float strength = 1.0f;
    float physicalIntensity = 1.0f;
    float physicalExposure = -20.0f;
};

// The table color at the temperature, scaled by physicalIntensity's blend
// of 1 and the radiant exitance sigma T^4 2^exposure, then by strength.
RGB blackbodyColor(const RGB* table, const BlackbodyParams& p);

}  // namespace qd
