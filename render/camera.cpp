/*
 * Turns film positions into world-space rays, and the rays' per-pixel changes into texture-space
 * derivatives at a hit. The constructor fixes a view basis and frame scales once; ray() then
 * projects a pixel and its right and lower neighbours through the lens centre and keeps the
 * differences. setTextureDifferentials() rebuilds those neighbouring rays at the hit, so sg.P,
 * sg.Ng, sg.dPdu and sg.dPdv must be filled in before it is called.
 */
#include "camera.h"

#include <cmath>

#include "host/vecmath.h"

namespace qdhost {

namespace {
constexpr float kPi = 3.14159265358979f;
}

Vec2 concentricDisk(float u, float v) {
    const float a = 2.0f * u - 1.0f, b = 2.0f * v - 1.0f;
    // The centre would fall into the second branch below and divide 0 by 0.
    if (a == 0.0f && b == 0.0f) return {0.0f, 0.0f};
    float r, phi;
    if (std::fabs(a) > std::fabs(b)) {
        r = a;
        phi = (kPi / 4.0f) * (b / a);
    } else {
        // The coordinate of larger magnitude, sign included, is the radius: u = 0.5, v = 1 gives a
        // = 0, b = 1, so r = 1, phi = pi / 2 and the point (0, 1).
        r = b;
        phi = (kPi / 2.0f) - (kPi / 4.0f) * (a / b);
    }
    return {r * std::cos(phi), r * std::sin(phi)};
}

CameraRays::CameraRays(const Camera& c, int w, int h) : projection_(c.projection), width_(w), height_(h) {
    origin_ = c.position;
    const Vec3 view = c.lookAt - c.position;
    forward_ = normalize(view);
    // The up vector must not be parallel to the view direction, or this cross product vanishes.
    // up_ needs no normalising, being the product of two perpendicular unit vectors.
    right_ = normalize(cross(forward_, c.up));
    up_ = cross(right_, forward_);
    tanHalf_ = std::tan(c.fov * 0.5f * kPi / 180.0f);
    aspect_ = static_cast<float>(w) / static_cast<float>(h);
    halfWidth_ = 0.5f * c.orthoWidth;
    aperture_ = c.aperture;
    focus_ = c.focusDistance > 0.0f ? c.focusDistance : length(view);
}

// Inlined into ray(): its three rays then overlap.
[[gnu::always_inline]] inline void CameraRays::pinhole(float px, float py, Vec3& org, Vec3& dir) const {
    const float x = 2.0f * px / static_cast<float>(width_) - 1.0f;
    const float y = 1.0f - 2.0f * py / static_cast<float>(height_);
    if (projection_ == Camera::Projection::Orthographic) {
        // Dividing by the aspect keeps pixels square: 200 x 100 pixels with orthoWidth 4 span 2
        // units either side of the centre in x and 1 in y.
        org = origin_ + right_ * (x * halfWidth_) + up_ * (y * halfWidth_ / aspect_);
        dir = forward_;
    } else {
        org = origin_;
        dir = normalize(forward_ + right_ * (x * tanHalf_ * aspect_) + up_ * (y * tanHalf_));
    }
}

CameraRay CameraRays::ray(float px, float py, float lensU, float lensV) const {
    CameraRay r;
    pinhole(px, py, r.origin, r.dir);
    Vec3 ox, dx, oy, dy;
    pinhole(px + 1.0f, py, ox, dx);
    pinhole(px, py + 1.0f, oy, dy);
    r.dOdx = ox - r.origin;
    r.dOdy = oy - r.origin;
    r.dDdx = dx - r.dir;
    r.dDdy = dy - r.dir;
    if (aperture_ > 0.0f) {
        // Through the lens point towards where the centre ray meets the
        // focus plane (at focus_ along the view direction).
        const Vec3 focusPoint = r.origin + r.dir * (focus_ / dot(r.dir, forward_));
        const Vec2 d = concentricDisk(lensU, lensV);
        // The focus point is fixed before the origin moves, so all lens positions of one film
        // position converge on it.
        r.origin = r.origin + right_ * (d.x * aperture_) + up_ * (d.y * aperture_);
        r.dir = normalize(focusPoint - r.origin);
    }
    return r;
}

void setTextureDifferentials(const CameraRay& ray, ShaderGlobals& sg) {
    sg.dudx = sg.dudy = sg.dvdx = sg.dvdy = 0.0f;
    const Vec3 n = sg.Ng;
    const float dn = dot(ray.dir, n);
    // Written as a negated comparison so that NaN is turned away along with grazing rays; the
    // derivatives then keep the zeros set above.
    if (!(std::fabs(dn) > 1e-8f)) return;
    // Where the offset rays meet the hit's tangent plane, relative to P.
    auto offset = [&](Vec3 dO, Vec3 dD) {
        const Vec3 o = ray.origin + dO, d = ray.dir + dD;
        const float den = dot(d, n);
        if (!(std::fabs(den) > 1e-8f)) return Vec3{0.0f, 0.0f, 0.0f};
        const float t = dot(sg.P - o, n) / den;
        return o + d * t - sg.P;
    };
    const Vec3 px = offset(ray.dOdx, ray.dDdx), py = offset(ray.dOdy, ray.dDdy);
    // Least squares of dP = du dPdu + dv dPdv.
    const float a = dot(sg.dPdu, sg.dPdu), b = dot(sg.dPdu, sg.dPdv), c = dot(sg.dPdv, sg.dPdv);
    // The determinant is 0 when dPdu and dPdv are parallel or one is zero, where no unique du and
    // dv exist.
    const float det = a * c - b * b;
    if (!(std::fabs(det) > 1e-20f)) return;
    const float inv = 1.0f / det;
    auto solve = [&](Vec3 d, float& du, float& dv) {
        const float e = dot(sg.dPdu, d), f = dot(sg.dPdv, d);
        du = (c * e - b * f) * inv;
        dv = (a * f - b * e) * inv;
        if (!std::isfinite(du) || !std::isfinite(dv)) du = dv = 0.0f;
    };
    solve(px, sg.dudx, sg.dvdx);
    solve(py, sg.dudy, sg.dvdy);
}

}  // namespace qdhost
