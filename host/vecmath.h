// Small vector arithmetic for the host and the renderer (not for node kernels).
#pragma once

#include <cmath>

#include "hash.h"
#include "nodeapi/api.h"

namespace qdhost {

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed: x cross y gives z. Swapping the arguments flips the sign, so their order matters
// to callers building frames.
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// Unit vector; the zero vector stays zero.
inline Vec3 normalize(Vec3 a) {
    // (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The test below also fails for a NaN
    // length, which returns the input unchanged.
    const float l = length(a);
    return l > 0.0f ? a * (1.0f / l) : a;
}
// False as soon as one component is NaN or infinite; AiTraceProbe uses it to turn such ray origins
// into misses.
inline bool finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

inline RGB operator+(RGB a, RGB b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
// Multiplies channel by channel, as when a colour filters another; it is not a dot product.
inline RGB operator*(RGB a, RGB b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
inline RGB operator*(RGB a, float s) { return {a.r * s, a.g * s, a.b * s}; }

}  // namespace qdhost
