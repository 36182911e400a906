// The shading point's geometric properties as MaterialX names them
// (position, normal, tangent, bitangent, texcoord) in its coordinate spaces:
// "model" and "object" are the shaded object's own space, "world" the
// scene's.
#pragma once

#include "nodeapi/api.h"
#include "values.h"

namespace mx {

enum class Space { Model, Object, World };

// The index of a space name as the nodedefs' enums list them
// (model, object, world).
constexpr Space spaceOf(int index) {
    return index == 2 ? Space::World : index == 1 ? Space::Object : Space::Model;
}

// Row vector times matrix: a point (with translation) or a direction.
inline Vec<3> pointTimes(const Vec<3>& p, const Matrix& m) {
    return {{p[0] * m.m[0][0] + p[1] * m.m[1][0] + p[2] * m.m[2][0] + m.m[3][0],
             p[0] * m.m[0][1] + p[1] * m.m[1][1] + p[2] * m.m[2][1] + m.m[3][1],
             p[0] * m.m[0][2] + p[1] * m.m[1][2] + p[2] * m.m[2][2] + m.m[3][2]}};
}
inline Vec<3> vectorTimes(const Vec<3>& v, const Matrix& m) {
    return {{v[0] * m.m[0][0] + v[1] * m.m[1][0] + v[2] * m.m[2][0],
             v[0] * m.m[0][1] + v[1] * m.m[1][1] + v[2] * m.m[2][1],
             v[0] * m.m[0][2] + v[1] * m.m[1][2] + v[2] * m.m[2][2]}};
}
// A normal moved by the transform whose inverse is `inverse`:
// n' = n * transpose(inverse).
inline Vec<3> normalTimes(const Vec<3>& n, const Matrix& inverse) {
    const auto& m = inverse.m;
    return {{n[0] * m[0][0] + n[1] * m[0][1] + n[2] * m[0][2],
             n[0] * m[1][0] + n[1] * m[1][1] + n[2] * m[1][2],
             n[0] * m[2][0] + n[1] * m[2][1] + n[2] * m[2][2]}};
}

// World to the object's space and back; identity when the context has no
// transforms.
inline Vec<3> pointToObject(const ShaderGlobals& sg, const Vec<3>& p) {
    return sg.Minv ? pointTimes(p, *sg.Minv) : p;
}
inline Vec<3> pointToWorld(const ShaderGlobals& sg, const Vec<3>& p) {
    return sg.M ? pointTimes(p, *sg.M) : p;
}
inline Vec<3> vectorToObject(const ShaderGlobals& sg, const Vec<3>& v) {
    return sg.Minv ? vectorTimes(v, *sg.Minv) : v;
}
inline Vec<3> vectorToWorld(const ShaderGlobals& sg, const Vec<3>& v) {
    return sg.M ? vectorTimes(v, *sg.M) : v;
}
inline Vec<3> normalToObject(const ShaderGlobals& sg, const Vec<3>& n) {
    return sg.M ? normalTimes(n, *sg.M) : n;
}
inline Vec<3> normalToWorld(const ShaderGlobals& sg, const Vec<3>& n) {
    return sg.Minv ? normalTimes(n, *sg.Minv) : n;
}

inline Vec<3> position(const ShaderGlobals& sg, Space s) {
    return s == Space::World ? vec(sg.P) : vec(sg.Po);
}
// Unit length in every space.
inline Vec<3> normal(const ShaderGlobals& sg, Space s) {
    return normalize(s == Space::World ? vec(sg.N) : normalToObject(sg, vec(sg.N)));
}
inline Vec<3> tangent(const ShaderGlobals& sg, Space s) {
    const Vec<3> t = vec(sg.dPdu);
    return normalize(s == Space::World ? t : vectorToObject(sg, t));
}
inline Vec<3> bitangent(const ShaderGlobals& sg, Space s) {
    const Vec<3> b = vec(sg.dPdv);
    return normalize(s == Space::World ? b : vectorToObject(sg, b));
}
inline Vec<2> texcoord(const ShaderGlobals& sg) {
    return {{sg.u, sg.v}};
}

// The geometric properties that inputs default to, as the library's
// geompropdefs name them.
enum class Geomprop { Unknown, UV0, Pobject, Nobject, Tobject, Bobject, Pworld, Nworld, Tworld, Bworld };

constexpr bool sameText(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr Geomprop geompropNamed(const char* name) {
    constexpr struct {
        const char* name;
        Geomprop g;
    } kNames[] = {{"UV0", Geomprop::UV0},       {"Pobject", Geomprop::Pobject}, {"Nobject", Geomprop::Nobject},
                  {"Tobject", Geomprop::Tobject}, {"Bobject", Geomprop::Bobject}, {"Pworld", Geomprop::Pworld},
                  {"Nworld", Geomprop::Nworld},   {"Tworld", Geomprop::Tworld},   {"Bworld", Geomprop::Bworld}};
    for (const auto& n : kNames)
        if (sameText(name, n.name)) return n.g;
    return Geomprop::Unknown;
}

template <Geomprop G>
auto geomprop(const ShaderGlobals& sg) {
    if constexpr (G == Geomprop::UV0) return texcoord(sg);
    else if constexpr (G == Geomprop::Pobject) return position(sg, Space::Object);
    else if constexpr (G == Geomprop::Pworld) return position(sg, Space::World);
    else if constexpr (G == Geomprop::Nobject) return normal(sg, Space::Object);
    else if constexpr (G == Geomprop::Nworld) return normal(sg, Space::World);
    else if constexpr (G == Geomprop::Tobject) return tangent(sg, Space::Object);
    else if constexpr (G == Geomprop::Tworld) return tangent(sg, Space::World);
    else if constexpr (G == Geomprop::Bobject) return bitangent(sg, Space::Object);
    else return bitangent(sg, Space::World);
}

}  // namespace mx
