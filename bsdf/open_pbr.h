// The OpenPBR Surface material: its inputs under MaterialX 1.39's names and
// defaults, and the layered BSDF they make, evaluated and sampled as one.
//
// Layering is by albedo scaling, top to bottom, each layer's directional
// albedo at wo taken from the tables of albedo.h:
//   fuzz (Zeltner sheen)
//   over coat (rough dielectric reflection; own normal, roughness, index;
//        its colour and darkening tint what is below)
//   over mix(dielectric base, metal (F82-tinted Schlick), base_metalness)
//   dielectric base = one rough dielectric interface (index modulated by
//        specular_weight and relative to the coat), whose refraction carries
//        transmission_weight, over mix(subsurface, diffuse (EON),
//        subsurface_weight) for the rest.
// The reflection and refraction of an interface share one Fresnel, and
// every GGX lobe is compensated for multiple scattering (Turquin 2019): the
// dielectric lobes are divided by their single-scatter albedo (reflection
// plus refraction, so a non-absorbing interface keeps all energy), the
// metal multiplied by 1 + Favg (1 - E) / E.
//
// Sampling picks one lobe in proportion to its weight times its albedo
// estimate at wo, samples it, and returns the whole material's f and pdf
// for that direction (one-sample MIS over the lobes: the pdf is the
// probability-weighted sum of the lobes' pdfs), exactly what eval returns.
//
// Frames: the base lobes use the shading normal and tangent (or
// geometry_normal/geometry_tangent when set), the coat its own. The material
// turns to face wo: on a back face (front false) both normals are flipped;
// a thin-walled surface is then the same from both sides, a closed one is
// seen from inside its medium (the interface's index inverted, no coat, no
// fuzz: they sit outside). A wo below the shading hemisphere (shading normals
// bent away from the viewer) is lifted to it; a wo behind the geometric
// normal on the side `front` names sees nothing (f 0, no sample).
//
// Approximations to warn about: subsurface scattering of a closed surface is
// a diffuse lobe of subsurface_color (no transport under the surface);
// dispersion is not modelled (transmission_dispersion_* are read and
// ignored); the interior medium is a value for the integrator (medium()).
#pragma once

#include <cstddef>

#include "bsdf.h"
#include "lobes.h"
#include "math.h"

namespace qdbsdf {

// Every input of open_pbr_surface with its default. A zero vector for a
// geometry_* input means "unset": the shading geometry's normal or tangent.
struct OpenPbrSurface {
    float base_weight = 1.0f;
    Rgb base_color{0.8f, 0.8f, 0.8f};
    float base_diffuse_roughness = 0.0f;
    float base_metalness = 0.0f;
    float specular_weight = 1.0f;
    Rgb specular_color{1.0f, 1.0f, 1.0f};
    float specular_roughness = 0.3f;
    float specular_ior = 1.5f;
    float specular_roughness_anisotropy = 0.0f;
    float transmission_weight = 0.0f;
    Rgb transmission_color{1.0f, 1.0f, 1.0f};
    float transmission_depth = 0.0f;
    Rgb transmission_scatter{0.0f, 0.0f, 0.0f};
    float transmission_scatter_anisotropy = 0.0f;
    float transmission_dispersion_scale = 0.0f;
    float transmission_dispersion_abbe_number = 20.0f;
    float subsurface_weight = 0.0f;
    Rgb subsurface_color{0.8f, 0.8f, 0.8f};
    float subsurface_radius = 1.0f;
    Rgb subsurface_radius_scale{1.0f, 0.5f, 0.25f};
    float subsurface_scatter_anisotropy = 0.0f;
    float fuzz_weight = 0.0f;
    Rgb fuzz_color{1.0f, 1.0f, 1.0f};
    float fuzz_roughness = 0.5f;
    float coat_weight = 0.0f;
    Rgb coat_color{1.0f, 1.0f, 1.0f};
    float coat_roughness = 0.0f;
    float coat_roughness_anisotropy = 0.0f;
    float coat_ior = 1.6f;
    float coat_darkening = 1.0f;
    float thin_film_weight = 0.0f;
    float thin_film_thickness = 0.5f;  // micrometres
    float thin_film_ior = 1.4f;
    float emission_luminance = 0.0f;  // nits
    Rgb emission_color{1.0f, 1.0f, 1.0f};
    float geometry_opacity = 1.0f;
    bool geometry_thin_walled = false;
    Vec3 geometry_normal{};
    Vec3 geometry_coat_normal{};
    Vec3 geometry_tangent{};
    Vec3 geometry_coat_tangent{};
};

// The inputs as a table: name, member and the range every value is clamped
// to before use (NaN takes the default; +-inf the nearer bound). The
// material reads its inputs through sanitize(), which walks these tables.
struct OpenPbrFloatInput {
    const char* name;
    float OpenPbrSurface::*member;
    float lo, hi;
};
struct OpenPbrColorInput {
    const char* name;
    Rgb OpenPbrSurface::*member;
    float lo, hi;
};
struct OpenPbrVectorInput {
    const char* name;
    Vec3 OpenPbrSurface::*member;
};

inline constexpr float kMaxIor = 100.0f;
inline constexpr float kMinIor = 1.0f / kMaxIor;

inline constexpr OpenPbrFloatInput kOpenPbrFloatInputs[] = {
    {"base_weight", &OpenPbrSurface::base_weight, 0.0f, 1.0f},
    {"base_diffuse_roughness", &OpenPbrSurface::base_diffuse_roughness, 0.0f, 1.0f},
    {"base_metalness", &OpenPbrSurface::base_metalness, 0.0f, 1.0f},
    {"specular_weight", &OpenPbrSurface::specular_weight, 0.0f, 1000.0f},
    {"specular_roughness", &OpenPbrSurface::specular_roughness, 0.0f, 1.0f},
    {"specular_ior", &OpenPbrSurface::specular_ior, kMinIor, kMaxIor},
    {"specular_roughness_anisotropy", &OpenPbrSurface::specular_roughness_anisotropy, 0.0f, 1.0f},
    {"transmission_weight", &OpenPbrSurface::transmission_weight, 0.0f, 1.0f},
    {"transmission_depth", &OpenPbrSurface::transmission_depth, 0.0f, 1e30f},
    {"transmission_scatter_anisotropy", &OpenPbrSurface::transmission_scatter_anisotropy, -1.0f, 1.0f},
    {"transmission_dispersion_scale", &OpenPbrSurface::transmission_dispersion_scale, 0.0f, 1.0f},
    {"transmission_dispersion_abbe_number", &OpenPbrSurface::transmission_dispersion_abbe_number, 1e-3f, 1e6f},
    {"subsurface_weight", &OpenPbrSurface::subsurface_weight, 0.0f, 1.0f},
    {"subsurface_radius", &OpenPbrSurface::subsurface_radius, 0.0f, 1e30f},
    {"subsurface_scatter_anisotropy", &OpenPbrSurface::subsurface_scatter_anisotropy, -1.0f, 1.0f},
    {"fuzz_weight", &OpenPbrSurface::fuzz_weight, 0.0f, 1.0f},
    {"fuzz_roughness", &OpenPbrSurface::fuzz_roughness, 0.0f, 1.0f},
    {"coat_weight", &OpenPbrSurface::coat_weight, 0.0f, 1.0f},
    {"coat_roughness", &OpenPbrSurface::coat_roughness, 0.0f, 1.0f},
    {"coat_roughness_anisotropy", &OpenPbrSurface::coat_roughness_anisotropy, 0.0f, 1.0f},
    {"coat_ior", &OpenPbrSurface::coat_ior, kMinIor, kMaxIor},
    {"coat_darkening", &OpenPbrSurface::coat_darkening, 0.0f, 1.0f},
    {"thin_film_weight", &OpenPbrSurface::thin_film_weight, 0.0f, 1.0f},
    {"thin_film_thickness", &OpenPbrSurface::thin_film_thickness, 0.0f, 1000.0f},
    {"thin_film_ior", &OpenPbrSurface::thin_film_ior, kMinIor, kMaxIor},
    {"emission_luminance", &OpenPbrSurface::emission_luminance, 0.0f, 1e12f},
    {"geometry_opacity", &OpenPbrSurface::geometry_opacity, 0.0f, 1.0f},
};

inline constexpr OpenPbrColorInput kOpenPbrColorInputs[] = {
    {"base_color", &OpenPbrSurface::base_color, 0.0f, 1.0f},
    {"specular_color", &OpenPbrSurface::specular_color, 0.0f, 1.0f},
    {"transmission_color", &OpenPbrSurface::transmission_color, 0.0f, 1.0f},
    {"transmission_scatter", &OpenPbrSurface::transmission_scatter, 0.0f, 1.0f},
    {"subsurface_color", &OpenPbrSurface::subsurface_color, 0.0f, 1.0f},
    {"subsurface_radius_scale", &OpenPbrSurface::subsurface_radius_scale, 0.0f, 1.0f},
    {"fuzz_color", &OpenPbrSurface::fuzz_color, 0.0f, 1.0f},
    {"coat_color", &OpenPbrSurface::coat_color, 0.0f, 1.0f},
    {"emission_color", &OpenPbrSurface::emission_color, 0.0f, 1e6f},
};

// Non-finite or zero vectors are unset.
inline constexpr OpenPbrVectorInput kOpenPbrVectorInputs[] = {
    {"geometry_normal", &OpenPbrSurface::geometry_normal},
    {"geometry_coat_normal", &OpenPbrSurface::geometry_coat_normal},
    {"geometry_tangent", &OpenPbrSurface::geometry_tangent},
    {"geometry_coat_tangent", &OpenPbrSurface::geometry_coat_tangent},
};

// The inputs with every value in its range.
OpenPbrSurface sanitize(const OpenPbrSurface& in);

// Where the material is shaded, in world space: the shading normal and
// tangent, the geometric normal (outward, as the mesh winds), and whether
// wo is on the geometric normal's side.
struct ShadingGeometry {
    Vec3 normal{0.0f, 0.0f, 1.0f};
    Vec3 tangent{1.0f, 0.0f, 0.0f};
    Vec3 geometricNormal{0.0f, 0.0f, 1.0f};
    bool front = true;
};

// The medium under a closed transmissive surface (transmission_depth > 0),
// per unit of scene length, for the integrator.
struct InteriorMedium {
    bool present = false;
    Rgb absorption, scattering;
    float anisotropy = 0.0f;
};

class OpenPbrBsdf {
public:
    enum Lobe { kFuzz, kCoat, kSpecular, kMetal, kDiffuse, kTranslucent, kLobeCount };

    // World directions. f without the cosine; pdf in solid angle.
    BsdfEval eval(Vec3 wo, Vec3 wi) const;
    float pdf(Vec3 wo, Vec3 wi) const { return eval(wo, wi).pdf; }
    // u1, u2 sample the chosen lobe's direction; uLobe chooses the lobe (and,
    // rescaled, between reflection and refraction).
    BsdfSample sample(Vec3 wo, float u1, float u2, float uLobe) const;

    // Emitted radiance towards wo (emission_luminance * emission_color, seen
    // through the coat).
    Rgb emission(Vec3 wo) const;
    // geometry_opacity: the fraction of the footprint covered (cut-outs).
    float opacity() const { return opacity_; }
    InteriorMedium medium() const { return medium_; }
    // Whether subsurface_weight is carried by the diffuse approximation.
    bool approximatesSubsurface() const { return approximatesSubsurface_; }

    // The weight (RGB, layering and compensation) and the selection
    // probability of each lobe at wo.
    struct Layering {
        Rgb weight[kLobeCount];
        float probability[kLobeCount] = {};
    };
    Layering layering(Vec3 wo) const;

private:
    friend OpenPbrBsdf makeOpenPbrBsdf(const OpenPbrSurface& surface, const ShadingGeometry& geometry);

    struct Local {
        Vec3 wo, woCoat;
        bool facing = false;  // wo on the side the material faces
    };
    Local localWo(Vec3 wo) const;
    Layering layeringAt(const Local& l) const;
    BsdfEval evalAt(const Layering& layers, const Local& l, Vec3 wi) const;

    Frame frame_, coatFrame_;
    Vec3 facing_{0.0f, 0.0f, 1.0f};  // the geometric normal on wo's side
    bool thinWalled_ = false;

    ZeltnerSheen fuzz_;
    float fuzzWeight_ = 0.0f;
    Rgb fuzzColor_;

    DielectricLobe coat_;
    float coatWeight_ = 0.0f;
    Alpha coatAlpha_;
    Rgb coatTint_;  // coat colour times darkening, on everything below

    MicrofacetReflection<MetalFresnel> metal_;
    float metalWeight_ = 0.0f;
    Rgb metalAverageF_;

    float dielectricWeight_ = 0.0f;  // 1 - metalness
    DielectricLobe specular_;
    ThinDielectricLobe thinSpecular_;
    Alpha specularAlpha_;
    float transmissionWeight_ = 0.0f;

    EonDiffuse diffuse_;
    Translucent translucent_;

    Rgb emission_;
    float emissionCoatWeight_ = 0.0f;
    Rgb emissionCoatTint_;  // coat colour times (1 - F0 of the coat)

    float opacity_ = 1.0f;
    InteriorMedium medium_;
    bool approximatesSubsurface_ = false;
};

// The layered BSDF of `surface` at `geometry`; inputs are sanitized first.
OpenPbrBsdf makeOpenPbrBsdf(const OpenPbrSurface& surface, const ShadingGeometry& geometry);

}  // namespace qdbsdf
