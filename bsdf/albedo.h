// Directional albedos of the GGX lobes, for energy compensation (Turquin
// 2019) and albedo-scaled layering. Built once, at the first call of
// albedoTables() (a function-local static: thread-safe, and each later call
// is one load of a flag, no lock), in about 0.3 s (make bench measures it).
//
// Resolution: 33 cosines of wo x 32 roughnesses (sqrt(alpha), 0 to 1) x 16
// relative indices for the dielectric tables (s = (eta - 1) / (eta + 1),
// 0 to 0.6: eta 1 to 4, and the same inverted for wo inside the denser
// medium); the cosine axis is spaced quadratically towards grazing and,
// inside, around the critical angle (albedo.cpp). Each entry integrates 256
// Hammersley visible-normal samples; lookups interpolate linearly and clamp
// to the ranges (eta beyond 4 takes 4's). Error against a 65536-sample
// integration off the grid (tests/bsdf/test_albedo.cpp): below 5e-3 for the
// GGX, outside and slab tables; below 2.5e-2 for the inside tables, whose
// worst is next to the critical angle at low roughness (a near-step there).
#pragma once

#include <vector>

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
    static constexpr int kSamples = 256;

    AlbedoTables();

    // Albedo of GGX reflection with F = 1, at |cos wo| and alpha (for
    // anisotropic roughness, sqrt(alpha_x alpha_y)).
    float ggx(float cosO, float alpha) const;
    // Albedos of the reflection and the refraction of a rough dielectric
    // interface, untinted, eta = the far side's index over wo's side.
    DielectricAlbedo dielectric(float cosO, float alpha, float eta) const;
    // Albedo of the reflection of a thin-walled slab of index eta (its
    // transmission is ggx() minus this).
    float slabReflect(float cosO, float alpha, float eta) const;

    // The integrals the tables hold, at any point, with `samples` samples.
    static float integrateGgx(float cosO, float alpha, int samples);
    static DielectricAlbedo integrateDielectric(float cosO, float alpha, float eta, int samples);
    static float integrateSlabReflect(float cosO, float alpha, float eta, int samples);

    // The table's cosine axis (see albedo.cpp).
    static float cosineAt(float x, float edge);
    static float coordinateOf(float cosO, float edge);
    // Cosine of the critical angle for relative index eta < 1 (0 otherwise).
    static float criticalCosine(float eta);

private:
    float lookup(const std::vector<float>& table, int side, float cosO, float alpha, float eta, bool perIor) const;

    std::vector<float> ggx_;
    std::vector<float> reflect_, transmit_;  // [side][ior][roughness][cosine]
    std::vector<float> slab_;                // [ior][roughness][cosine]
};

const AlbedoTables& albedoTables();

}  // namespace qdbsdf
