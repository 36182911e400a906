// The arithmetic of the standard library's geometric nodes: transforms
// between spaces, the normal map, and the normal of a height field from
// its differences across the pixel.
#pragma once

#include <cstring>

#include "frame/geometry.h"
#include "frame/values.h"

namespace mx::geometry {

// A space a transform node names: "model" and "object" are the object's
// own, "world" (or nothing: the renderer's working space) the scene's.
// False for a name of neither.
inline bool spaceNamed(const char* name, Space& space) {
    if (!name || !*name || std::strcmp(name, "world") == 0) space = Space::World;
    else if (std::strcmp(name, "object") == 0) space = Space::Object;
    else if (std::strcmp(name, "model") == 0) space = Space::Model;
    else {
        space = Space::World;
        return false;
    }
    return true;
}

enum class Kind { Point, Vector, Normal };

inline Vec<3> transform(const ShaderGlobals& sg, Vec<3> v, Space from, Space to, Kind kind) {
    const bool fromWorld = from == Space::World, toWorld = to == Space::World;
    if (fromWorld == toWorld) return v;
    switch (kind) {
    case Kind::Point: return toWorld ? pointToWorld(sg, v) : pointToObject(sg, v);
    case Kind::Vector: return toWorld ? vectorToWorld(sg, v) : vectorToObject(sg, v);
    case Kind::Normal: return toWorld ? normalToWorld(sg, v) : normalToObject(sg, v);
    }
    return v;
}

// A normal map value (channels in [0, 1]) in the frame of N, T, B: T and B
// are first made orthonormal to N (dPdu and dPdv need not be), the map's
// x and y scaled; a value of all zeros gives N.
inline Vec<3> normalmap(const Vec<3>& value, const Vec<2>& scale, const Vec<3>& N, const Vec<3>& T,
                        const Vec<3>& B) {
    if (value[0] == 0.0f && value[1] == 0.0f && value[2] == 0.0f) return N;
    const Vec<3> v = value * 2.0f - Vec<3>{{1.0f, 1.0f, 1.0f}};
    const Vec<3> Tn = normalize(T - N * dot(T, N));
    const Vec<3> Bn = normalize(B - N * dot(B, N) - Tn * dot(B, Tn));
    return normalize(Tn * (v[0] * scale[0]) + Bn * (v[1] * scale[1]) + N * v[2]);
}

// The encoded tangent-space normal of a height field, from the height and
// texture coordinate at the shading point and one step along each of the
// pixel's two axes: MaterialX's heighttonormal with its Sobel scale (1/16).
struct HeightSamples {
    float h, hx, hy;         // at the point, one step along x, along y
    Vec<2> t, tx, ty;        // the texture coordinate there
};
inline Vec<3> heightToNormal(const HeightSamples& s, float scale) {
    const float k = scale * (1.0f / 16.0f);
    const Vec<3> tangent{{s.tx[0] - s.t[0], s.tx[1] - s.t[1], (s.hx - s.h) * k}};
    const Vec<3> bitangent{{s.ty[0] - s.t[0], s.ty[1] - s.t[1], (s.hy - s.h) * k}};
    Vec<3> n = cross(tangent, bitangent);
    constexpr float kEps = 1e-8f;
    if (!(dot(n, n) >= kEps * kEps)) n = {{0.0f, 0.0f, 1.0f}};
    else if (n[2] < 0.0f) n = n * -1.0f;
    return normalize(n) * 0.5f + Vec<3>{{0.5f, 0.5f, 0.5f}};
}

}  // namespace mx::geometry
