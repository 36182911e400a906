// What every lobe and the whole material return.
//
// Conventions, for lobes and material alike:
// - f is the BSDF value without the cosine: the integrator multiplies by
//   |cos(wi, n)| itself. f * |cos| / pdf is the sample weight.
// - pdf is a density in solid angle over the whole sphere of wi.
// - Lobes work in their local frame (normal +z, tangent +x); the material
//   takes world directions and keeps a frame per lobe.
// - wo is the direction towards the viewer, wi towards the light; both unit,
//   pointing away from the surface.
// - No lobe is a Dirac delta: roughness is clamped to kMinAlpha, so every f
//   and pdf is finite and sample() agrees with eval() for its direction. A
//   lobe narrower than kSpecularAlpha flags its samples kSpecular; an
//   integrator may treat those as delta (skip light samples against them).
// - Transmission is the energy form (no 1/eta^2 radiance scaling); a sample
//   through a solid interface reports eta so an integrator can apply it.
#pragma once

#include <cstdint>

#include "math.h"

namespace qdbsdf {

// GGX roughness (alpha) below which a lobe is clamped, and below which its
// samples are flagged specular.
inline constexpr float kMinAlpha = 1e-4f;
inline constexpr float kSpecularAlpha = 1e-3f;

enum LobeFlags : uint8_t {
    kReflection = 1,
    kTransmission = 2,
    kDiffuse = 4,
    kGlossy = 8,
    kSpecular = 16,
};

struct BsdfEval {
    Rgb f;
    float pdf = 0.0f;
};

struct BsdfSample {
    Vec3 wi;
    Rgb f;
    float pdf = 0.0f;  // 0: no sample (the path ends)
    uint8_t flags = 0;
    // Relative index of refraction crossed (the side wi enters over the side
    // wo leaves); 1 for reflection and thin-walled transmission.
    float eta = 1.0f;

    bool valid() const { return pdf > 0.0f; }
};

// The flags of a microfacet lobe of roughness alpha (the larger of the two).
inline uint8_t microfacetFlags(float alpha, bool transmission) {
    return static_cast<uint8_t>((transmission ? kTransmission : kReflection) |
                                (alpha < kSpecularAlpha ? kSpecular : kGlossy));
}

}  // namespace qdbsdf
