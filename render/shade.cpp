/*
 * Turns a ray hit into the point, normals and tangents that shading reads, and picks origins for
 * the rays that leave it. fillShaderGlobals lets sphereHit or meshHit write the surface data, then
 * applies the object's normal flip and derives the viewer-facing normals from the result.
 * shadowOrigin and offsetOrigin read that filled sg back, so they must run after it. shadowOrigin
 * ends in offsetOrigin on each of its paths, with or without moving the point first.
 */
#include "shade.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/matrix.h"
#include "host/vecmath.h"

namespace qdhost {

namespace {

constexpr float kPi = 3.14159265358979f;

Vec3 faceForward(Vec3 n, Vec3 dir) {
    return dot(n, dir) > 0.0f ? -n : n;
}

// u, v, Po, dPdu, dPdv of a sphere hit; u runs round the y axis, v from the
// bottom pole (0) to the top (1).
void sphereHit(const SceneObject& o, Vec3 worldP, ShaderGlobals& sg, bool full) {
    Vec3 po = transformPoint(worldP, o.toObject);
    const float len = length(po);
    // Rescaling onto the radius removes the rounding error of org + dir * t. A point at the centre
    // has no direction, so it gets the top pole.
    po = len > 0.0f ? po * (o.radius / len) : Vec3{0.0f, o.radius, 0.0f};
    sg.Po = po;
    sg.P = transformPoint(po, o.toWorld);
    const Vec3 n = po * (1.0f / o.radius);
    // Normals take the inverse matrix so that they stay perpendicular to the surface under
    // non-uniform scale.
    sg.N = normalize(transformNormal(n, o.toObject));
    sg.Ng = sg.N;
    if (!full) return;
    float phi = std::atan2(po.z, po.x);
    // atan2 gives -pi to pi, and the wrap keeps u in 0..1: a point on the -z axis has phi -pi/2,
    // becomes 3pi/2, and gets u = 0.75.
    if (phi < 0.0f) phi += 2.0f * kPi;
    // The clamp keeps a ratio rounded just past 1 from making acos return NaN.
    const float theta = std::acos(std::clamp(po.y / o.radius, -1.0f, 1.0f));
    sg.u = phi / (2.0f * kPi);
    sg.v = 1.0f - theta / kPi;
    const Vec3 dpdu{-2.0f * kPi * po.z, 0.0f, 2.0f * kPi * po.x};
    const float st = std::sin(theta), ct = std::cos(theta);
    const Vec3 dpdtheta{o.radius * ct * std::cos(phi), -o.radius * st, o.radius * ct * std::sin(phi)};
    sg.dPdu = transformVector(dpdu, o.toWorld);
    // v falls as theta grows (v = 1 - theta / pi), hence the factor -pi.
    sg.dPdv = transformVector(dpdtheta * -kPi, o.toWorld);
    sg.area = length(cross(sg.dPdu, sg.dPdv));
}

template <class T>
T interp(const T& a, const T& b, const T& c, float b0, float b1, float b2);

template <>
Vec3 interp(const Vec3& a, const Vec3& b, const Vec3& c, float b0, float b1, float b2) {
    return a * b0 + b * b1 + c * b2;
}
template <>
Vec2 interp(const Vec2& a, const Vec2& b, const Vec2& c, float b0, float b1, float b2) {
    return {a.x * b0 + b.x * b1 + c.x * b2, a.y * b0 + b.y * b1 + c.y * b2};
}

// Positions and rest points are looked up through the vertex indices, but normals and UVs are
// stored per face corner, at t to t + 2. Returns the rest position, or Po without one.
Vec3 meshHit(const SceneObject& o, const Hit& hit, ShaderGlobals& sg, bool full) {
    const Mesh& m = o.mesh;
    const size_t t = static_cast<size_t>(hit.prim) * 3;
    const uint32_t i0 = m.indices[t], i1 = m.indices[t + 1], i2 = m.indices[t + 2];
    const float b1 = hit.u, b2 = hit.v, b0 = 1.0f - b1 - b2;
    sg.Po = interp(m.positions[i0], m.positions[i1], m.positions[i2], b0, b1, b2);
    sg.P = transformPoint(sg.Po, o.toWorld);
    // The triangle's world-space frame, built once with the scene.
    const TriangleFrame f = hit.prim < o.frames.size() ? o.frames[hit.prim] : triangleFrame(o, hit.prim);
    const Vec3 e1 = f.e1, e2 = f.e2;
    sg.area = f.area;
    sg.Ng = f.Ng;
    sg.N = m.normals.empty()
               ? sg.Ng
               : normalize(transformNormal(interp(m.normals[t], m.normals[t + 1], m.normals[t + 2], b0, b1, b2),
                                           o.toObject));
    if (!(dot(sg.N, sg.N) > 0.0f)) sg.N = sg.Ng;  // length(N) > 0, without the root
    if (!full) return sg.Po;
    // Without UVs these defaults make u = b1 and v = b2, with e1 and e2 as the tangents.
    Vec2 uv0{0, 0}, uv1{1, 0}, uv2{0, 1};
    if (!m.uvs.empty()) {
        uv0 = m.uvs[t];
        uv1 = m.uvs[t + 1];
        uv2 = m.uvs[t + 2];
    }
    const Vec2 uv = interp(uv0, uv1, uv2, b0, b1, b2);
    sg.u = uv.x;
    sg.v = uv.y;
    // dP/du, dP/dv from the triangle's UV layout; its edges when degenerate.
    const float du1 = uv1.x - uv0.x, dv1 = uv1.y - uv0.y, du2 = uv2.x - uv0.x, dv2 = uv2.y - uv0.y;
    // Solves e1 = du1 * dPdu + dv1 * dPdv, and likewise e2, for the tangents. UVs (0,0), (2,0),
    // (0,1) give det 2 and dPdu = e1 / 2.
    const float det = du1 * dv2 - dv1 * du2;
    if (std::fabs(det) > 1e-12f) {
        const float inv = 1.0f / det;
        sg.dPdu = (e1 * dv2 - e2 * dv1) * inv;
        sg.dPdv = (e2 * du1 - e1 * du2) * inv;
    } else {
        sg.dPdu = e1;
        sg.dPdv = e2;
    }
    return o.hasRest ? interp(m.rest[i0], m.rest[i1], m.rest[i2], b0, b1, b2) : sg.Po;
}

}  // namespace

Vec3 fillShaderGlobals(const Scene& scene, const Hit& hit, Vec3 org, Vec3 dir, ShaderGlobals& sg,
                       bool full) {
    const SceneObject& o = scene.objects[hit.object];
    sg.Ro = org;
    sg.Rd = dir;
    sg.fi = hit.prim;
    sg.object = hit.object;
    // These point into the scene's object, so they hold only while scene.objects stays in place.
    sg.M = &o.toWorld;
    sg.Minv = &o.toObject;
    Vec3 pref;
    if (o.kind == SceneObject::Kind::Sphere) {
        sphereHit(o, org + dir * hit.t, sg, full);
        pref = sg.Po;
    } else {
        pref = meshHit(o, hit, sg, full);
    }
    // Must precede the lines below, which copy or turn the flipped normals.
    if (o.flipNormals) {
        sg.N = -sg.N;
        sg.Ng = -sg.Ng;
    }
    sg.Ns = sg.N;
    sg.Nf = faceForward(sg.N, dir);
    sg.Ngf = faceForward(sg.Ng, dir);
    sg.Ld = Vec3{0.0f, 0.0f, 0.0f};
    if (full && !scene.lights.empty()) {
        // Only the first light sets Ld; probe fills and scenes without lights keep zero.
        const Light& l = scene.lights.front();
        switch (l.type) {
        case Light::Type::Point: sg.Ld = normalize(l.position - sg.P); break;
        case Light::Type::Distant: sg.Ld = -l.direction; break;
        case Light::Type::Quad:
        case Light::Type::Disk: sg.Ld = normalize(l.center - sg.P); break;
        case Light::Type::Environment: sg.Ld = sg.Nf; break;  // light from every side
        }
    }
    return pref;
}

Vec3 offsetOrigin(const ShaderGlobals& sg, Vec3 towards) {
    // Float spacing grows with the coordinates, so the offset does too: a largest coordinate of 9
    // gives 0.001.
    const float scale = 1e-4f * (1.0f + std::max({std::fabs(sg.P.x), std::fabs(sg.P.y), std::fabs(sg.P.z)}));
    const Vec3 n = dot(sg.Ng, towards) >= 0.0f ? sg.Ng : -sg.Ng;
    return sg.P + n * scale;
}

Vec3 shadowOrigin(const Scene& scene, const ShaderGlobals& sg, Vec3 towards) {
    if (sg.object < 0 || static_cast<size_t>(sg.object) >= scene.objects.size()) return offsetOrigin(sg, towards);
    const SceneObject& o = scene.objects[static_cast<size_t>(sg.object)];
    const Mesh& m = o.mesh;
    const size_t t = static_cast<size_t>(sg.fi) * 3;
    if (o.kind == SceneObject::Kind::Sphere || m.normals.empty() || t + 2 >= m.normals.size() ||
        !(dot(sg.N, towards) > 0.0f) || !(dot(sg.Ng, towards) > 0.0f))
        return offsetOrigin(sg, towards);
    // In object space: the corners, their normals and the barycentric
    // coordinates of Po.
    const Vec3 p0 = m.positions[m.indices[t]], p1 = m.positions[m.indices[t + 1]], p2 = m.positions[m.indices[t + 2]];
    const Vec3 e1 = p1 - p0, e2 = p2 - p0, d = sg.Po - p0;
    const float d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2), dd1 = dot(d, e1), dd2 = dot(d, e2);
    // Zero for a triangle without area, which would divide by zero below.
    const float den = d11 * d22 - d12 * d12;
    if (!(std::fabs(den) > 0.0f)) return offsetOrigin(sg, towards);
    // Recovers the barycentrics from Po, as sg does not keep them. With e1 = (2,0,0), e2 = (0,2,0)
    // and d = (1,0.5,0), b1 is 0.5 and b2 is 0.25.
    const float b1 = (d22 * dd1 - d12 * dd2) / den, b2 = (d11 * dd2 - d12 * dd1) / den, b0 = 1.0f - b1 - b2;
    // The mesh's normals are stored unflipped, while sg.N already carries the flip.
    const float sign = o.flipNormals ? -1.0f : 1.0f;
    const Vec3 corners[3] = {p0, p1, p2};
    const float weights[3] = {b0, b1, b2};
    Vec3 q = sg.Po;
    for (int i = 0; i < 3; ++i) {
        const Vec3 n = normalize(m.normals[t + static_cast<size_t>(i)]) * sign;
        // Zero or negative, so the subtraction moves q outwards along n: height -0.2 at weight 0.5
        // lifts it by 0.1. Measuring from sg.Po rather than q keeps the corners independent of
        // order.
        const float below = std::fmin(0.0f, dot(sg.Po - corners[i], n));
        q = q - n * (weights[i] * below);
    }
    ShaderGlobals moved = sg;
    moved.P = transformPoint(q, o.toWorld);
    // A corner normal that normalizes to NaN ends here, at the unmoved point.
    if (!(std::isfinite(moved.P.x) && std::isfinite(moved.P.y) && std::isfinite(moved.P.z))) moved.P = sg.P;
    return offsetOrigin(moved, towards);
}

}  // namespace qdhost
