// Small vector and colour arithmetic of the BSDF kernels, and the shading
// frame. Directions are unit vectors pointing away from the surface.
#pragma once

#include <cmath>

namespace qdbsdf {

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kInvPi = 0.318309886183790671538f;

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct Rgb {
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float lengthSquared(Vec3 a) { return dot(a, a); }
// Unit vector; the zero vector stays zero.
inline Vec3 normalize(Vec3 a) {
    const float l = std::sqrt(dot(a, a));
    return l > 0.0f ? a * (1.0f / l) : a;
}
inline bool finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }
// The mirror direction of w about the unit normal n.
inline Vec3 reflect(Vec3 w, Vec3 n) { return n * (2.0f * dot(w, n)) - w; }

inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator-(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
inline Rgb operator*(Rgb a, Rgb b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
inline Rgb operator*(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
inline Rgb operator*(float s, Rgb a) { return a * s; }
inline Rgb operator/(Rgb a, Rgb b) { return {a.r / b.r, a.g / b.g, a.b / b.b}; }
inline Rgb& operator+=(Rgb& a, Rgb b) { return a = a + b; }
inline Rgb gray(float v) { return {v, v, v}; }
inline float average(Rgb c) { return (c.r + c.g + c.b) * (1.0f / 3.0f); }
inline bool finite(Rgb c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); }
inline bool isBlack(Rgb c) { return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f; }
// a * (1 - t) + b * t
inline Rgb mix(Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }
inline float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }

inline float sqr(float v) { return v * v; }
inline float safeSqrt(float v) { return std::sqrt(v > 0.0f ? v : 0.0f); }
// v clamped to [lo, hi]; NaN gives lo.
inline float clampf(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }
inline Rgb clampRgb(Rgb c, float lo, float hi) {
    return {clampf(c.r, lo, hi), clampf(c.g, lo, hi), clampf(c.b, lo, hi)};
}

// An orthonormal frame: tangent (local +x), bitangent (+y), normal (+z).
struct Frame {
    Vec3 t{1.0f, 0.0f, 0.0f}, b{0.0f, 1.0f, 0.0f}, n{0.0f, 0.0f, 1.0f};

    Vec3 toLocal(Vec3 w) const { return {dot(w, t), dot(w, b), dot(w, n)}; }
    Vec3 toWorld(Vec3 w) const { return t * w.x + b * w.y + n * w.z; }

    // Any frame around the unit normal n (Duff et al. 2017, branchless).
    static Frame around(Vec3 n) {
        const float sign = std::copysign(1.0f, n.z);
        const float a = -1.0f / (sign + n.z);
        const float c = n.x * n.y * a;
        Frame f;
        f.t = {1.0f + sign * n.x * n.x * a, sign * c, -sign * n.x};
        f.b = {c, sign + n.y * n.y * a, -n.y};
        f.n = n;
        return f;
    }
    // The frame of unit normal n whose tangent is `tangent` made orthogonal
    // to n; a tangent that is not finite or lies along n gives any frame.
    static Frame fromNormalTangent(Vec3 n, Vec3 tangent) {
        const Vec3 t = tangent - n * dot(n, tangent);
        const float l2 = lengthSquared(t);
        if (!(l2 > 1e-12f) || !std::isfinite(l2)) return around(n);
        Frame f;
        f.n = n;
        f.t = t * (1.0f / std::sqrt(l2));
        f.b = cross(n, f.t);
        return f;
    }
};

}  // namespace qdbsdf
