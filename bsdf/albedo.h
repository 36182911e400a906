// Directional albedos of the GGX lobes, for energy compensation (Turquin
// 2019) and albedo-scaled layering. Built once, at the first call of
// albedoTables() (a function-local static: thread-safe, and each later call
// is one load of a flag, no lock), in about 0.6 s (make bench measures it).
//
// Tables, each entry 256 Hammersley visible-normal samples, looked up with
// linear interpolation and clamped to their ranges:
// - GGX reflection with F = 1, isotropic: 33 cosines of wo (spaced
//   quadratically towards grazing) x 32 roughnesses (sqrt(alpha), 0 to 1);
// - the same, anisotropic: 17 cosines x 9 azimuths of wo (0 to 90 degrees
//   from the rougher axis) x 16 roughnesses of the rougher axis x 9 ratios
//   of the smoother alpha to the rougher;
// - a dielectric interface's reflection and refraction, for wo outside and
//   inside (eta inverted), and a thin-walled slab's reflection: 33 cosines
//   x 32 roughnesses x 16 indices (s = (eta - 1) / (eta + 1) from 0 to 0.6,
//   eta 1 to 4, spaced quadratically towards 1, where grazing Fresnel
//   changes fastest; beyond 4 takes 4's). The cosine axis puts the index's
//   critical angle at its middle whatever the index. These are isotropic:
//   an anisotropic lobe takes them at sqrt(alpha_x alpha_y), scaled by the
//   ratio of its anisotropic GGX albedo to the isotropic one.
// Error against direct integration off the grid (tests/bsdf/test_albedo.cpp
// measures it): median 7e-4, 90th percentile 2.6e-3 for the isotropic
// tables; the largest, up to 3e-2, next to the critical angle at low
// roughness (a near-step there) and at grazing for indices near 1. The
// anisotropic GGX table: below 5e-3 at the points the test draws.
#pragma once

#include <vector>

#include "ggx.h"

namespace qdbsdf {

struct DielectricAlbedo {
    float reflect = 0.0f, transmit = 0.0f;
};

class AlbedoTables {
public:
    static constexpr int kCosines = 33;
    static constexpr int kRoughnesses = 32;
    static constexpr int kIors = 16;
    static constexpr float kMaxS = 0.6f;
    static constexpr int kAnisoCosines = 17;
    static constexpr int kAzimuths = 9;
    static constexpr int kAnisoRoughnesses = 16;
    static constexpr int kRatios = 9;
    static constexpr int kSamples = 256;

    AlbedoTables();

    // Albedo of GGX reflection with F = 1 at |cos wo| and alpha.
    float ggx(float cosO, float alpha) const;
    // The same for anisotropic roughness and wo in the lobe's frame.
    float ggx(Vec3 wo, Alpha a) const;
    // Albedos of the reflection and the refraction of a rough dielectric
    // interface, untinted, eta = the far side's index over wo's side.
    DielectricAlbedo dielectric(float cosO, float alpha, float eta) const;
    DielectricAlbedo dielectric(Vec3 wo, Alpha a, float eta) const;
    // Albedo of the reflection of a thin-walled slab of index eta >= 1 (its
    // transmission is ggx() minus this).
    float slabReflect(float cosO, float alpha, float eta) const;
    float slabReflect(Vec3 wo, Alpha a, float eta) const;

    // The integrals the tables hold, at any point, with `samples` samples.
    static float integrateGgx(Vec3 wo, Alpha a, int samples);
    static float integrateGgx(float cosO, float alpha, int samples);
    static DielectricAlbedo integrateDielectric(float cosO, float alpha, float eta, int samples);
    static float integrateSlabReflect(float cosO, float alpha, float eta, int samples);

    // The cosine axis of the isotropic tables: the cosine at coordinate x in
    // [0, 1] for a table whose critical angle has cosine `edge` (0: none),
    // and back.
    static float cosineAt(float x, float edge);
    static float coordinateOf(float cosO, float edge);
    // Cosine of the critical angle for relative index eta < 1 (0 otherwise).
    static float criticalCosine(float eta);

private:
    float lookup(const std::vector<float>& table, int side, float cosO, float alpha, float eta, bool perIor) const;
    // Anisotropic over isotropic GGX albedo at wo (1 for isotropic a).
    float anisotropyRatio(Vec3 wo, Alpha a) const;

    std::vector<float> ggx_;                 // [roughness][cosine]
    std::vector<float> anisotropic_;         // [ratio][roughness][azimuth][cosine]
    std::vector<float> reflect_, transmit_;  // [side][ior][roughness][cosine]
    std::vector<float> slab_;                // [ior][roughness][cosine]
};

const AlbedoTables& albedoTables();

}  // namespace qdbsdf
