// Fresnel reflectances: exact dielectric and conductor, the generalized
// Schlick curve with its 82-degree tint, and thin-film interference.
#pragma once

#include "math.h"

namespace qdbsdf {

// Reflectances of the two polarizations (s: perpendicular, p: parallel).
struct Polarized {
    float s = 0.0f, p = 0.0f;
};

// Dielectric interface of relative index eta (transmitted side over incident
// side), at cosI = cosine of the incident direction with the normal. A
// negative cosI means the incident direction is on the other side: eta is
// inverted. Total internal reflection gives 1.
Polarized fresnelDielectricPolarized(float cosI, float eta);
float fresnelDielectric(float cosI, float eta);

// Conductor of complex relative index eta + i k at cosI in [0, 1].
Polarized fresnelConductorPolarized(float cosI, float eta, float k);
Rgb fresnelConductor(float cosI, Rgb eta, Rgb k);

// The generalized Schlick curve with Hoffman's 82-degree factor: r0 at normal
// incidence, r90 at grazing, exponent q, and the reflectance at
// acos(1/7) (about 82 degrees) multiplied by t82. Clamped to [0, 1] (a deep
// dip would go negative near 60 degrees).
struct SchlickF82 {
    Rgb r0;
    Rgb r90{1.0f, 1.0f, 1.0f};
    Rgb t82{1.0f, 1.0f, 1.0f};
    float exponent = 5.0f;

    Rgb operator()(float cosI) const;
    // Its cosine-weighted hemispherical average (exact for exponent 5,
    // before the clamp).
    Rgb average() const;
};

// A thin dielectric film of index filmEta and thickness in nanometres over a
// substrate, in vacuum: the Airy summation of Belcour & Barla 2017 (three
// orders beyond the incoherent term), integrated against their Gaussian fits
// of the CIE matching functions and converted to linear Rec.709, clamped to
// [0, 1]. cosI in [0, 1].
struct ThinFilm {
    float filmEta = 1.4f;
    float thicknessNm = 500.0f;

    // Over a dielectric substrate of index eta (relative to vacuum).
    Rgb overDielectric(float cosI, float eta) const;
    // Over a generalized Schlick substrate: its curve at the refracted angle
    // for both polarizations, and the step phase of an index derived from r0.
    Rgb overSchlick(float cosI, const SchlickF82& substrate) const;
};

// The index whose normal-incidence reflectance is f0, f0 in [0, 1).
float iorFromF0(float f0);

}  // namespace qdbsdf
