// The anisotropic GGX (Trowbridge-Reitz) microfacet distribution in the
// local frame (normal +z, tangent +x): its density, Smith height-correlated
// masking-shadowing, and visible-normal sampling (Heitz 2018).
#pragma once

#include "bsdf.h"
#include "math.h"

namespace qdbsdf {

struct Alpha {
    float x = 0.0f, y = 0.0f;
};

// OpenPBR's roughness and anisotropy to GGX alphas along the tangent and
// bitangent: alpha_x = r^2 sqrt(2 / (1 + (1 - a)^2)), alpha_y = (1 - a) alpha_x;
// each clamped to [kMinAlpha, 1].
Alpha openPbrAlpha(float roughness, float anisotropy);

struct Ggx {
    float ax = 0.5f, ay = 0.5f;

    // D(m); 0 for m below the surface.
    float D(Vec3 m) const {
        if (m.z <= 0.0f) return 0.0f;
        const float x = m.x / ax, y = m.y / ay;
        const float t = x * x + y * y + m.z * m.z;
        return 1.0f / (kPi * ax * ay * t * t);
    }
    // Smith's Lambda of direction w (either side).
    float lambda(Vec3 w) const {
        const float cos2 = w.z * w.z;
        if (!(cos2 > 0.0f)) return 1e30f;
        const float a2tan2 = (sqr(ax * w.x) + sqr(ay * w.y)) / cos2;
        return 0.5f * (std::sqrt(1.0f + a2tan2) - 1.0f);
    }
    float G1(Vec3 w) const { return 1.0f / (1.0f + lambda(w)); }
    // Height-correlated masking-shadowing.
    float G2(Vec3 wo, Vec3 wi) const { return 1.0f / (1.0f + lambda(wo) + lambda(wi)); }

    // A normal of the upper hemisphere visible from wo (wo below the
    // surface samples the normals visible from -wo), u in [0,1)^2.
    Vec3 sampleVisible(Vec3 wo, float u1, float u2) const;
    // Density of sampleVisible's normal m, in solid angle of m.
    float pdfVisible(Vec3 wo, Vec3 m) const {
        const float c = std::fabs(wo.z);
        const float om = wo.z < 0.0f ? -dot(wo, m) : dot(wo, m);
        if (!(c > 0.0f) || !(om > 0.0f)) return 0.0f;
        return G1(wo) * om * D(m) / c;
    }
    float maxAlpha() const { return ax > ay ? ax : ay; }
};

}  // namespace qdbsdf
