// The BSDF lobes, each in its local frame (normal +z, tangent +x), each with
// eval (f without the cosine, and the pdf of sample), sample and pdf.
// Opaque lobes return nothing for wo on or below the surface; the dielectric
// lobe takes wo on either side (below: inside the medium).
#pragma once

#include "bsdf.h"
#include "fresnel.h"
#include "ggx.h"
#include "math.h"

namespace qdbsdf {

// How near 1 a dielectric's relative index may come: nearer, refraction
// becomes a delta (equal media pass light straight through).
inline constexpr float kEtaNearOne = 1e-3f;

// Cosine-weighted direction in the upper hemisphere, u in [0,1)^2.
Vec3 sampleCosineHemisphere(float u1, float u2);

// Energy-preserving Oren-Nayar diffuse reflection (Portsmouth et al. 2025,
// on Fujii's improved Oren-Nayar): a single-scatter lobe and a multi-scatter
// lobe, whose albedos sum to rho for a white rho. Sigma 0 is Lambert. The
// two colours are separate so that a mix of two albedos stays exact (the
// multi-scatter colour is not linear in rho). Sampled cosine-weighted.
struct EonDiffuse {
    Rgb single;  // rho of the single-scatter lobe
    Rgb multi;   // colour of the multi-scatter lobe
    float sigma = 0.0f;

    static Rgb multiScatterColor(Rgb rho, float sigma);
    static EonDiffuse withAlbedo(Rgb rho, float sigma) { return {rho, multiScatterColor(rho, sigma), sigma}; }
    // Directional albedo of the single-scatter lobe for rho = 1.
    float singleAlbedo(float cosO) const;

    BsdfEval eval(Vec3 wo, Vec3 wi) const;
    BsdfSample sample(Vec3 wo, float u1, float u2) const;
    float pdf(Vec3 wo, Vec3 wi) const { return eval(wo, wi).pdf; }
};

// Lambertian transmission: rho / pi into the hemisphere opposite wo.
struct Translucent {
    Rgb color;

    BsdfEval eval(Vec3 wo, Vec3 wi) const;
    BsdfSample sample(Vec3 wo, float u1, float u2) const;
    float pdf(Vec3 wo, Vec3 wi) const { return eval(wo, wi).pdf; }
};

// The exact conductor Fresnel as a reflectance model.
struct ConductorFresnel {
    Rgb eta, k;
    Rgb operator()(float cosI) const { return fresnelConductor(cosI, eta, k); }
};

// The base metal of OpenPBR: generalized Schlick with its 82-degree tint,
// mixed with the same curve under a thin film by filmWeight.
struct MetalFresnel {
    SchlickF82 schlick;
    float filmWeight = 0.0f;
    ThinFilm film;

    Rgb operator()(float cosI) const {
        const Rgb plain = schlick(cosI);
        if (filmWeight <= 0.0f) return plain;
        return mix(plain, film.overSchlick(cosI, schlick), filmWeight);
    }
};

// Microfacet reflection (GGX, Smith height-correlated) with any reflectance
// model F(cos) -> Rgb; sampled by visible normals.
template <class Fresnel>
struct MicrofacetReflection {
    Ggx ggx;
    Fresnel fresnel;

    BsdfEval eval(Vec3 wo, Vec3 wi) const {
        if (!(wo.z > 0.0f) || !(wi.z > 0.0f)) return {};
        const Vec3 h = normalize(wo + wi);
        const float oh = dot(wo, h);
        if (!(oh > 0.0f)) return {};
        const float d = ggx.D(h);
        const Rgb F = fresnel(oh);
        BsdfEval e;
        e.f = F * (d * ggx.G2(wo, wi) / (4.0f * wo.z * wi.z));
        e.pdf = ggx.pdfVisible(wo, h) / (4.0f * oh);
        return e;
    }
    BsdfSample sample(Vec3 wo, float u1, float u2) const {
        BsdfSample s;
        if (!(wo.z > 0.0f)) return s;
        const Vec3 m = ggx.sampleVisible(wo, u1, u2);
        s.wi = reflect(wo, m);
        const BsdfEval e = eval(wo, s.wi);
        s.f = e.f;
        s.pdf = e.pdf;
        s.flags = microfacetFlags(ggx.maxAlpha(), false);
        return s;
    }
    float pdf(Vec3 wo, Vec3 wi) const { return eval(wo, wi).pdf; }
};

// A rough dielectric interface of relative index eta (the -z side over the
// +z side) reflecting and refracting (Walter et al. 2007), sampled by visible
// normals and then reflection or refraction in proportion to the tinted
// Fresnel weights. A black tint turns that half off (a coat is reflection
// only). The thin film, if any, is on the +z side and applies to wo above.
struct DielectricLobe {
    Ggx ggx;
    float eta = 1.5f;
    Rgb reflectTint{1.0f, 1.0f, 1.0f};
    Rgb transmitTint{1.0f, 1.0f, 1.0f};
    float filmWeight = 0.0f;
    ThinFilm film;

    // eta, kept kEtaNearOne away from 1 where it refracts.
    float relativeEta() const;
    // Fresnel reflectance at cosine cosO of wo with the microfacet normal
    // (wo above the surface when woAbove).
    Rgb reflectance(float cosO, bool woAbove) const;
    BsdfEval eval(Vec3 wo, Vec3 wi) const;
    // u3 chooses reflection or refraction.
    BsdfSample sample(Vec3 wo, float u1, float u2, float u3) const;
    float pdf(Vec3 wo, Vec3 wi) const { return eval(wo, wi).pdf; }
};

// A thin-walled dielectric: a slab with equal media on both sides.
// Reflection is the microfacet lobe with the slab's reflectance
// 2R / (1 + R) (all inner bounces); transmission goes straight through: the
// same lobe mirrored to the other side with the rest, 1 - 2R / (1 + R). The
// two sum to the lobe's albedo for F = 1. Symmetric for wo on either side.
struct ThinDielectricLobe {
    Ggx ggx;
    float eta = 1.5f;
    Rgb reflectTint{1.0f, 1.0f, 1.0f};
    Rgb transmitTint{1.0f, 1.0f, 1.0f};
    float filmWeight = 0.0f;
    ThinFilm film;

    Rgb slabReflectance(float cosO) const;
    BsdfEval eval(Vec3 wo, Vec3 wi) const;
    BsdfSample sample(Vec3 wo, float u1, float u2, float u3) const;
    float pdf(Vec3 wo, Vec3 wi) const { return eval(wo, wi).pdf; }
};

// The sheen of Zeltner et al. 2022: a linearly transformed cosine fitted to
// a volumetric fibre layer, with its fitted directional albedo. f cos is
// albedo(wo) times the LTC density, so it is sampled exactly. Not
// reciprocal (the fit depends on wo only). Roughness clamped to [0.01, 1].
struct ZeltnerSheen {
    float roughness = 0.5f;

    float albedo(float cosO) const;
    BsdfEval eval(Vec3 wo, Vec3 wi) const;
    BsdfSample sample(Vec3 wo, float u1, float u2) const;
    float pdf(Vec3 wo, Vec3 wi) const { return eval(wo, wi).pdf; }
};

}  // namespace qdbsdf
