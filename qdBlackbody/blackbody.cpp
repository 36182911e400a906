/*
 * Sums Planck's law over the visible wavelengths, weighted by the color-matching table, and turns
 * the resulting chromaticity into RGB. The sum exists twice: once for a single temperature, and
 * once as a table fill that works out the wavelength terms and matrix rows beforehand. Both must
 * perform the same floating-point operations in the same order, or their results drift apart in
 * the last bits. The table has to be filled before a color can be looked up; the lookup then only
 * picks an entry and scales it.
 */
#include "blackbody.h"

#include <cmath>

#include "convert.h"

namespace qd {

// Row k belongs to 380 + 5k nm, so the loops walk rows and wavelengths in step. Row 35, for
// instance, is 555 nm, where the second column peaks at 1.
const float kCie1931[kCieRows][3] = {
    {0.0014f, 0.0000f, 0.0065f},  // 380
    {0.0022f, 0.0001f, 0.0105f},  // 385
    {0.0042f, 0.0001f, 0.0201f},  // 390
    {0.0077f, 0.0002f, 0.0362f},  // 395
    {0.0143f, 0.0004f, 0.0679f},  // 400
    {0.0232f, 0.0006f, 0.1102f},  // 405
    {0.0435f, 0.0012f, 0.2074f},  // 410
    {0.0776f, 0.0022f, 0.3713f},  // 415
    {0.1344f, 0.0040f, 0.6456f},  // 420
    {0.2148f, 0.0073f, 1.0391f},  // 425
    {0.2839f, 0.0116f, 1.3856f},  // 430
    {0.3285f, 0.0168f, 1.6230f},  // 435
    {0.3483f, 0.0230f, 1.7471f},  // 440
    {0.3481f, 0.0298f, 1.7826f},  // 445
    {0.3362f, 0.0380f, 1.7721f},  // 450
    {0.3187f, 0.0480f, 1.7441f},  // 455
    {0.2908f, 0.0600f, 1.6692f},  // 460
    {0.2511f, 0.0739f, 1.5281f},  // 465
    {0.1954f, 0.0910f, 1.2876f},  // 470
    {0.1421f, 0.1126f, 1.0419f},  // 475
    {0.0956f, 0.1390f, 0.8130f},  // 480
    {0.0580f, 0.1693f, 0.6162f},  // 485
    {0.0320f, 0.2080f, 0.4652f},  // 490
    {0.0147f, 0.2586f, 0.3533f},  // 495
    {0.0049f, 0.3230f, 0.2720f},  // 500
    {0.0024f, 0.4073f, 0.2123f},  // 505
    {0.0093f, 0.5030f, 0.1582f},  // 510
    {0.0291f, 0.6082f, 0.1117f},  // 515
    {0.0633f, 0.7100f, 0.0782f},  // 520
    {0.1096f, 0.7932f, 0.0573f},  // 525
    {0.1655f, 0.8620f, 0.0422f},  // 530
    {0.2257f, 0.9149f, 0.0298f},  // 535
    {0.2904f, 0.9540f, 0.0203f},  // 540
    {0.3597f, 0.9803f, 0.0134f},  // 545
    {0.4334f, 0.9950f, 0.0087f},  // 550
    {0.5121f, 1.0000f, 0.0057f},  // 555
    {0.5945f, 0.9950f, 0.0039f},  // 560
    {0.6784f, 0.9786f, 0.0027f},  // 565
    {0.7621f, 0.9520f, 0.0021f},  // 570
    {0.8425f, 0.9154f, 0.0018f},  // 575
    {0.9163f, 0.8700f, 0.0017f},  // 580
    {0.9786f, 0.8163f, 0.0014f},  // 585
    {1.0263f, 0.7570f, 0.0011f},  // 590
    {1.0567f, 0.6949f, 0.0010f},  // 595
    {1.0622f, 0.6310f, 0.0008f},  // 600
    {1.0456f, 0.5668f, 0.0006f},  // 605
    {1.0026f, 0.5030f, 0.0003f},  // 610
    {0.9384f, 0.4412f, 0.0002f},  // 615
    {0.8544f, 0.3810f, 0.0002f},  // 620
    {0.7514f, 0.3210f, 0.0001f},  // 625
    {0.6424f, 0.2650f, 0.0000f},  // 630
    {0.5419f, 0.2170f, 0.0000f},  // 635
    {0.4479f, 0.1750f, 0.0000f},  // 640
    {0.3608f, 0.1382f, 0.0000f},  // 645
    {0.2835f, 0.1070f, 0.0000f},  // 650
    {0.2187f, 0.0816f, 0.0000f},  // 655
    {0.1649f, 0.0610f, 0.0000f},  // 660
    {0.1212f, 0.0446f, 0.0000f},  // 665
    {0.0874f, 0.0320f, 0.0000f},  // 670
    {0.0636f, 0.0232f, 0.0000f},  // 675
    {0.0468f, 0.0170f, 0.0000f},  // 680
    {0.0329f, 0.0119f, 0.0000f},  // 685
    {0.0227f, 0.0082f, 0.0000f},  // 690
    {0.0158f, 0.0057f, 0.0000f},  // 695
    {0.0114f, 0.0041f, 0.0000f},  // 700
    {0.0081f, 0.0029f, 0.0000f},  // 705
    {0.0058f, 0.0021f, 0.0000f},  // 710
    {0.0041f, 0.0015f, 0.0000f},  // 715
    {0.0029f, 0.0010f, 0.0000f},  // 720
    {0.0020f, 0.0007f, 0.0000f},  // 725
    {0.0014f, 0.0005f, 0.0000f},  // 730
    {0.0010f, 0.0004f, 0.0000f},  // 735
    {0.0007f, 0.0002f, 0.0000f},  // 740
    {0.0005f, 0.0002f, 0.0000f},  // 745
    {0.0003f, 0.0001f, 0.0000f},  // 750
    {0.0002f, 0.0001f, 0.0000f},  // 755
    {0.0002f, 0.0001f, 0.0000f},  // 760
    {0.0001f, 0.0000f, 0.0000f},  // 765
    {0.0001f, 0.0000f, 0.0000f},  // 770
    {0.0001f, 0.0000f, 0.0000f},  // 775
    {0.0000f, 0.0000f, 0.0000f},  // 780
};

namespace {

// Planck's law for radiant exitance: c1 / (l^5 (exp(c2 / (T l)) - 1)).
constexpr double kC1 = 3.74183e-16;  // W m^2
// In metre kelvin, so wavelengths must be converted from nanometres to metres before they meet
// this constant.
constexpr double kC2 = 0.014388;     // m K

// One step of the spectral sum: the product and the sum are each formed in
// double from single-precision operands and rounded back to single.
inline float addProduct(float sum, float weight, float m) {
    // Two single-precision factors multiply exactly in double, so the product is rounded just
    // once, here. Merging both lines into one expression would drop that rounding and change the
    // low bits of the table.
    const float product = static_cast<float>(static_cast<double>(weight) * static_cast<double>(m));
    return static_cast<float>(static_cast<double>(sum) + static_cast<double>(product));
}

// Scales the three sums to add up to 1, which removes brightness and leaves only hue. A zero sum
// divides 0 by 0 and yields NaN, which the table fill later turns into black.
inline Chromaticity normalise(float x, float y, float z) {
    const float s = (y + x) + z;
    return {x / s, y / s, z / s};
}

// What a wavelength contributes regardless of temperature: l in metres and
// the numerator l^-5 c1 of Planck's law.
struct WavelengthTerms {
    // Both arrays are indexed by table row, so entry k goes with kCie1931[k].
    double metres[kCieRows];
    double numerator[kCieRows];
};

WavelengthTerms wavelengthTerms() {
    WavelengthTerms w;
    float lambda = kCieFirstWavelength;
    // The limit of 780.1 lets the 780 nm row in. Steps of 5 from 380 are exact in single
    // precision, so k runs from 0 to 80 and fills exactly the 81 rows.
    for (int k = 0; lambda < 780.1f; ++k, lambda += 5.0f) {
        const double l = static_cast<double>(lambda) * 1e-9;
        w.metres[k] = l;
        // Same factors in the same order as the numerator in blackbodyChromaticity; rearranging
        // only one of them would break the bitwise match.
        w.numerator[k] = std::pow(l, -5.0) * kC1;
    }
    return w;
}

// The rows of the Rec. 709 matrix, each divided by its white scale once.
struct RgbRows {
    float m[3][3];
};

// Inverts the matrix whose columns are the primaries. The cross products below are that inverse
// without its determinant, which can be left out because dividing by the white scale cancels any
// common factor.
RgbRows rgbRows(const ColorSystem& cs) {
    const float xr = cs.xRed, yr = cs.yRed, xg = cs.xGreen, yg = cs.yGreen;
    const float xb = cs.xBlue, yb = cs.yBlue, xw = cs.xWhite, yw = cs.yWhite;
    const float zr = 1.0f - (xr + yr), zg = 1.0f - (xg + yg), zb = 1.0f - (xb + yb);
    const float zw = 1.0f - (xw + yw);
    const float rows[3][3] = {
        {yg * zb - yb * zg, xb * zg - xg * zb, xg * yb - xb * yg},
        {yb * zr - yr * zb, xr * zb - xb * zr, xb * yr - xr * yb},
        {yr * zg - yg * zr, xg * zr - xr * zg, xr * yg - xg * yr},
    };
    RgbRows out;
    for (int k = 0; k < 3; ++k) {
        // What the row yields for the white point at unit luminance. After the division white
        // (0.3127, 0.3291, 0.3582) gives 0.3291 in every channel, its own y, so neutrals stay
        // neutral.
        const float w = ((rows[k][1] * yw + rows[k][0] * xw) + rows[k][2] * zw) / yw;
        for (int j = 0; j < 3; ++j) out.m[k][j] = rows[k][j] / w;
    }
    return out;
}

inline float applyRow(const float row[3], Chromaticity c) {
    return (row[0] * c.x + row[1] * c.y) + row[2] * c.z;
}

// The comparison is false for NaN, so NaN becomes 0 as well; std::max(x, 0.0f) would let it
// through.
inline float positiveOrZero(float x) {
    return x > 0.0f ? x : 0.0f;
}

}  // namespace

Chromaticity blackbodyChromaticity(double kelvin) {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float lambda = kCieFirstWavelength;
    for (int k = 0; lambda < 780.1f; ++k, lambda += 5.0f) {
        const double l = static_cast<double>(lambda) * 1e-9;
        // At 0 K the exponent is infinite and the sample becomes 0. At 100 K and 780 nm the
        // exponent is about 184, and the sample of roughly 1e-65 is far too small for single
        // precision, so it also rounds to 0.
        const float m = static_cast<float>((std::pow(l, -5.0) * kC1) / (std::exp(kC2 / (kelvin * l)) - 1.0));
        x = addProduct(x, kCie1931[k][0], m);
        y = addProduct(y, kCie1931[k][1], m);
        z = addProduct(z, kCie1931[k][2], m);
    }
    return normalise(x, y, z);
}

// Negative channels are kept here, for colors outside the system's gamut; only the table fill
// clips them.
RGB xyzToRgb(const ColorSystem& system, Chromaticity c) {
    const RgbRows rows = rgbRows(system);
    return {applyRow(rows.m[0], c), applyRow(rows.m[1], c), applyRow(rows.m[2], c)};
}

// data.table must already point to room for kBlackbodyEntries colors. The fill evaluates 15001 x
// 81, about 1.2 million, exponentials, which is why everything that does not depend on temperature
// is taken out of the loop.
void fillBlackbodyTable(BlackbodyLocalData& data) {
    const WavelengthTerms w = wavelengthTerms();
    const RgbRows rows = rgbRows(kRec709);
    for (int i = 0; i < kBlackbodyEntries; ++i) {
        data.temperature = static_cast<double>(i);
        const double t = data.temperature;
        float x = 0.0f, y = 0.0f, z = 0.0f;
        for (int k = 0; k < kCieRows; ++k) {
            const double l = w.metres[k];
            const float m = static_cast<float>(w.numerator[k] / (std::exp(kC2 / (t * l)) - 1.0));
            x = addProduct(x, kCie1931[k][0], m);
            y = addProduct(y, kCie1931[k][1], m);
            z = addProduct(z, kCie1931[k][2], m);
        }
        const Chromaticity c = normalise(x, y, z);
        // Clipping comes after the conversion, since a valid chromaticity can still lie outside
        // Rec. 709 and give a negative channel.
        data.table[i] = {positiveOrZero(applyRow(rows.m[0], c)), positiveOrZero(applyRow(rows.m[1], c)),
                         positiveOrZero(applyRow(rows.m[2], c))};
    }
}

int blackbodyIndex(float kelvin) {
    // Drops the fraction without interpolating: 1000.9 uses entry 1000, and 20000 is held at 15000
    // below.
    const int i = truncToInt(kelvin, 0);
    if (i > kBlackbodyMaxKelvin) return kBlackbodyMaxKelvin;
    return i < 0 ? 0 : i;
}

RGB blackbodyColor(const RGB* table, const BlackbodyParams& p) {
    RGB c = table[blackbodyIndex(p.temperature)];
    const float pi = p.physicalIntensity;
    // At zero, a negative value or NaN the table color passes through with only the strength
    // applied.
    if (pi > 0.0f) {
        const float t = p.temperature;
        // Uses the temperature as given, not the clamped index: above 15000 K the hue stops
        // changing but the brightness keeps growing.
        const float t4 = (t * t) * (t * t);
        const float e = std::pow(2.0f, p.physicalExposure);
        // With the defaults, 1000 K gives 1e12 x 5.67e-8 = 56700, and 2^-20 brings that down to
        // about 0.054.
        const float scale = static_cast<float>(static_cast<double>(e) * (static_cast<double>(t4) * 5.67e-8));
        // Linear blend between 1 and the physical scale: with a scale of 0.054, an intensity of
        // 0.5 gives about 0.527. Above 1 it extrapolates.
        const float k = scale * pi + (1.0f - pi);
        c = {c.r * k, c.g * k, c.b * k};
    }
    const float s = p.strength;
    return {c.r * s, c.g * s, c.b * s};
}

}  // namespace qd
