/*
 * Splits a texture coordinate into three overlapping randomised tiles and weighs their samples.
 * hexTiles finds the simplex triangle around the point, then seeds each corner's rotation, scale
 * and offset from its integer id alone, so a tile looks the same from every point it covers. The
 * caller samples at the returned coordinates and passes the same HexTiles to blendWeights, since
 * weight k belongs to coord k.
 */
#include "hextile.h"

#include <cmath>

namespace mx::texture {

namespace {

float fract(float x) {
    return x - std::floor(x);
}

// A 2D hash to [0, 1)^2 (the "hash without sine" of MaterialX's version).
Vec<2> hash(const Vec<2>& p) {
    float p3[3] = {fract(p[0] * 0.1031f), fract(p[1] * 0.1030f), fract(p[0] * 0.0973f)};
    const float d = p3[0] * (p3[1] + 33.33f) + p3[1] * (p3[2] + 33.33f) + p3[2] * (p3[0] + 33.33f);
    for (float& x : p3) x += d;
    return {{fract((p3[0] + p3[1]) * p3[2]), fract((p3[0] + p3[2]) * p3[1])}};
}

float mix(float a, float b, float t) {
    return a * (1.0f - t) + b * t;
}

constexpr float kDegrees = 3.14159265358979f / 180.0f;

}  // namespace

HexTiles hexTiles(const Vec<2>& coord, const Vec<2>& ddx, const Vec<2>& ddy, const HexSettings& s) {
    const float sqrt3x2 = std::sqrt(3.0f) * 2.0f;
    const Vec<2> st = coord * sqrt3x2;
    // Into the skewed grid of simplex triangles.
    const Vec<2> skewed{{st[0] - 0.57735027f * st[1], 1.15470054f * st[1]}};
    const float fx = fract(skewed[0]), fy = fract(skewed[1]), fz = 1.0f - fx - fy;
    const float upper = -fz >= 0.0f ? 1.0f : 0.0f;  // in the upper triangle of the cell
    const float sign = 2.0f * upper - 1.0f;
    HexTiles t;
    // Fractions (0.7, 0.6) give fz = -0.3, the upper triangle, and weights 0.3, 0.4, 0.3. The
    // order must match ids below.
    t.weight[0] = -fz * sign;
    t.weight[1] = upper - fy * sign;
    t.weight[2] = upper - fx * sign;
    const float bx = std::floor(skewed[0]), by = std::floor(skewed[1]);
    const Vec<2> ids[3] = {{{bx + upper, by + upper}}, {{bx + upper, by + 1.0f - upper}}, {{bx + 1.0f - upper, by + upper}}};
    for (int k = 0; k < 3; ++k) {
        const Vec<2>& id = ids[k];
        // Undoes the skew and the sqrt3x2 factor, returning the corner to the units of coord.
        const Vec<2> centre{{(id[0] + 0.5f * id[1]) / sqrt3x2, (id[1] / 1.15470054f) / sqrt3x2}};
        const Vec<2> r = hash(id + Vec<2>{{0.12345f, 0.12345f}});
        // With s.rotation at 0 the angle is the range's start, not zero; s.scale at 0 does give 1.
        const float angle = mix(s.rotationRange[0] * kDegrees, s.rotationRange[1] * kDegrees, r[0] * s.rotation);
        const float sn = std::sin(angle), cs = std::cos(angle);
        const float scale = mix(1.0f, mix(s.scaleRange[0], s.scaleRange[1], r[1]), s.scale);
        const Vec<2> offset{{mix(s.offsetRange[0], s.offsetRange[1], r[0] * s.offset),
                             mix(s.offsetRange[0], s.offsetRange[1], r[1] * s.offset)}};
        // A row vector times the rotation, over the scale.
        auto turn = [&](const Vec<2>& v) { return Vec<2>{{(v[0] * cs - v[1] * sn) / scale, (v[0] * sn + v[1] * cs) / scale}}; };
        t.coord[k] = turn(coord - centre) + centre + offset;
        // Derivatives take only the linear part, as translations drop out.
        t.ddx[k] = turn(ddx);
        t.ddy[k] = turn(ddy);
        t.rotation[k] = angle;
    }
    return t;
}

float schlickGain(float x, float r) {
    const float rr = std::fmin(std::fmax(r, 0.001f), 0.999f);
    // r = 0.25 takes x = 0.25 to 0.125 and 0.75 to 0.875.
    const float a = (1.0f / rr - 2.0f) * (1.0f - 2.0f * x);
    return x < 0.5f ? x / (a + 1.0f) : (a - x) / (a - 1.0f);
}

Vec<3> blendWeights(const HexTiles& t, const Vec<3>& colorWeight, float falloff) {
    Vec<3> w;
    // The power sharpens the seams: 0.5 against 0.25 becomes 128 to 1.
    for (int k = 0; k < 3; ++k) w[k] = colorWeight[k] * std::pow(t.weight[k], 7.0f);
    float sum = w[0] + w[1] + w[2];
    for (int k = 0; k < 3; ++k) w[k] /= sum;
    if (falloff != 0.5f) {
        for (int k = 0; k < 3; ++k) w[k] = schlickGain(w[k], falloff);
        sum = w[0] + w[1] + w[2];
        for (int k = 0; k < 3; ++k) w[k] /= sum;
    }
    return w;
}

}  // namespace mx::texture
