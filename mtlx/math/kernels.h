// The arithmetic of the standard library's math nodes, per component, as
// the Standard Nodes document and MaterialX's own implementations define it.
// Floats follow IEEE arithmetic (a division by zero is an infinity or a
// NaN); integers wrap in two's complement and never trap; conversions to
// integers saturate.
#pragma once

#include <cmath>
#include <cstdint>

#include "convert.h"
#include "frame/matrix.h"
#include "frame/values.h"

namespace mx::math {

inline constexpr float kDegrees = 3.14159265358979323846f / 180.0f;

struct Add {
    float operator()(float a, float b) const { return a + b; }
    int32_t operator()(int32_t a, int32_t b) const {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    }
};
struct Subtract {
    float operator()(float a, float b) const { return a - b; }
    int32_t operator()(int32_t a, int32_t b) const {
        return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    }
};
struct Multiply {
    float operator()(float a, float b) const { return a * b; }
};
struct Divide {
    float operator()(float a, float b) const { return a / b; }
};
// a - b * floor(a / b): the sign of b, as GLSL's mod (and MaterialX's
// modulo) give it.
struct Modulo {
    float operator()(float a, float b) const { return a - b * std::floor(a / b); }
};
struct Power {
    float operator()(float a, float b) const { return std::pow(a, b); }
};
// amount - in
struct Invert {
    float operator()(float in, float amount) const { return amount - in; }
};
// NaN-aware: a NaN on one side gives the other side.
struct Min {
    float operator()(float a, float b) const { return std::fmin(a, b); }
};
struct Max {
    float operator()(float a, float b) const { return std::fmax(a, b); }
};
// min(max(in, low), high): a NaN input gives low.
struct Clamp {
    float operator()(float in, float low, float high) const { return std::fmin(std::fmax(in, low), high); }
};
struct Atan2 {
    float operator()(float y, float x) const { return std::atan2(y, x); }
};

inline float fract(float x) { return x - std::floor(x); }
// -1, 0 or 1; a NaN gives 0.
inline float sign(float x) { return x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f; }
// Halves away from zero.
inline float round(float x) { return std::round(x); }

// The integer variants of floor, ceil and round, saturating (NaN gives 0).
inline int32_t floorToInteger(float x) { return qd::floorToInt(x); }
inline int32_t ceilToInteger(float x) { return qd::truncToInt(std::ceil(x)); }
inline int32_t roundToInteger(float x) { return qd::truncToInt(std::round(x)); }

// Rotations as MaterialX's implementations turn them: by `degrees`
// clockwise seen from the tip of the axis ((1, 0) turned by 90 is (0, -1)).
inline Vec<2> rotate2d(const Vec<2>& v, float degrees) {
    const float s = std::sin(degrees * kDegrees), c = std::cos(degrees * kDegrees);
    return {{c * v[0] + s * v[1], -s * v[0] + c * v[1]}};
}
inline Vec<3> rotate3d(const Vec<3>& v, float degrees, const Vec<3>& axisIn) {
    const Vec<3> a = normalize(axisIn);
    const float s = std::sin(degrees * kDegrees), c = std::cos(degrees * kDegrees), oc = 1.0f - c;
    const float x = a[0], y = a[1], z = a[2];
    // Rows of the rotation applied to a row vector.
    const float m[3][3] = {{oc * x * x + c, oc * x * y - z * s, oc * z * x + y * s},
                           {oc * x * y + z * s, oc * y * y + c, oc * y * z - x * s},
                           {oc * z * x - y * s, oc * y * z + x * s, oc * z * z + c}};
    Vec<3> r;
    for (int j = 0; j < 3; ++j) r[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j];
    return r;
}

// transformmatrix: a vector2 as (x, y, 1) by a matrix33, a vector3 as
// (x, y, z, 1) by a matrix44; the extra component is dropped, with no divide.
inline Vec<2> transform(const Vec<2>& v, const Mat<3>& m) {
    const Vec<3> r = times(Vec<3>{{v[0], v[1], 1.0f}}, m);
    return {{r[0], r[1]}};
}
inline Vec<3> transform(const Vec<3>& v, const Mat<3>& m) { return times(v, m); }
inline Vec<3> transform(const Vec<3>& v, const Mat<4>& m) {
    const Vec<4> r = times(Vec<4>{{v[0], v[1], v[2], 1.0f}}, m);
    return {{r[0], r[1], r[2]}};
}
inline Vec<4> transform(const Vec<4>& v, const Mat<4>& m) { return times(v, m); }

// creatematrix: the inputs are the rows; vector3 rows of a matrix44 get a
// fourth entry of 0, the last row 1.
inline Mat<3> rows(const Vec<3>& a, const Vec<3>& b, const Vec<3>& c) {
    return {{{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}}};
}
inline Mat<4> rows(const Vec<3>& a, const Vec<3>& b, const Vec<3>& c, const Vec<3>& d) {
    return {{{a[0], a[1], a[2], 0.0f}, {b[0], b[1], b[2], 0.0f}, {c[0], c[1], c[2], 0.0f}, {d[0], d[1], d[2], 1.0f}}};
}
inline Mat<4> rows(const Vec<4>& a, const Vec<4>& b, const Vec<4>& c, const Vec<4>& d) {
    return {{{a[0], a[1], a[2], a[3]}, {b[0], b[1], b[2], b[3]}, {c[0], c[1], c[2], c[3]}, {d[0], d[1], d[2], d[3]}}};
}

}  // namespace mx::math
