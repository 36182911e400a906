// Fresnel reflectances against closed forms at known points.
#include <gtest/gtest.h>

#include <cmath>

#include "fresnel.h"

namespace {

using namespace qdbsdf;

// Lagarde's formulation of the unpolarized dielectric reflectance: an
// algebraically different route to the same function.
float lagarde(float c, float eta) {
    const float g2 = eta * eta + c * c - 1.0f;
    if (g2 < 0.0f) return 1.0f;
    const float g = std::sqrt(g2);
    return 0.5f * sqr((g - c) / (g + c)) * (1.0f + sqr((c * (g + c) - 1.0f) / (c * (g - c) + 1.0f)));
}

TEST(Fresnel, DielectricAtKnownPoints) {
    struct Case {
        float cosI, eta, expected;
        const char* what;
    };
    const float brewster15 = std::cos(std::atan(1.5f));
    // At Brewster's angle only the perpendicular part reflects:
    // rs = (n1^2 - n2^2) / (n1^2 + n2^2) with n1 = 1, n2 = 1.5.
    const float rsBrewster = sqr((1.0f - 2.25f) / (1.0f + 2.25f));
    const Case cases[] = {
        {1.0f, 1.5f, 0.04f, "normal incidence, glass"},
        {1.0f, 1.33f, sqr(0.33f / 2.33f), "normal incidence, water"},
        {-1.0f, 1.5f, 0.04f, "normal incidence from inside"},
        {1.0f, 1.0f, 0.0f, "no interface"},
        {0.0f, 1.5f, 1.0f, "grazing"},
        {brewster15, 1.5f, 0.5f * rsBrewster, "Brewster's angle"},
        {-0.5f, 1.5f, 1.0f, "inside past the critical angle (TIR)"},
        {0.5f, 1.0f / 1.5f, 1.0f, "eta below 1 past the critical angle"},
        {-std::sqrt(1.0f - 1.0f / 2.25f) - 1e-3f, 1.5f, lagarde(std::sqrt(1.0f - 1.0f / 2.25f) + 1e-3f, 1.0f / 1.5f),
         "inside just before the critical angle"},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(fresnelDielectric(c.cosI, c.eta), c.expected, 2e-5f) << c.what;
    }
}

TEST(Fresnel, DielectricAgreesWithLagardesForm) {
    for (float eta : {1.05f, 1.33f, 1.5f, 2.4f, 0.75f}) {
        for (int i = 0; i <= 20; ++i) {
            const float c = static_cast<float>(i) / 20.0f;
            EXPECT_NEAR(fresnelDielectric(c, eta), lagarde(c, eta), 1e-5f) << "eta " << eta << " cos " << c;
        }
    }
}

TEST(Fresnel, ConductorAtKnownPoints) {
    // Normal incidence: ((n - 1)^2 + k^2) / ((n + 1)^2 + k^2).
    const Rgb eta{0.183f, 0.421f, 1.373f}, k{3.424f, 2.346f, 1.770f};
    const Rgb f0 = fresnelConductor(1.0f, eta, k);
    auto normal = [](float n, float kk) { return (sqr(n - 1.0f) + kk * kk) / (sqr(n + 1.0f) + kk * kk); };
    EXPECT_NEAR(f0.r, normal(eta.r, k.r), 1e-5f);
    EXPECT_NEAR(f0.g, normal(eta.g, k.g), 1e-5f);
    EXPECT_NEAR(f0.b, normal(eta.b, k.b), 1e-5f);
    // Grazing reflects everything.
    EXPECT_NEAR(fresnelConductor(0.0f, eta, k).r, 1.0f, 1e-5f);
    // No extinction is a dielectric.
    for (float c : {0.1f, 0.4f, 0.8f}) {
        EXPECT_NEAR(fresnelConductor(c, gray(1.5f), gray(0.0f)).g, fresnelDielectric(c, 1.5f), 1e-5f) << c;
    }
}

TEST(Fresnel, F82TintHitsItsTintAt82Degrees) {
    SchlickF82 f;
    f.r0 = {0.9f, 0.6f, 0.3f};
    f.t82 = {0.5f, 0.8f, 1.0f};
    SchlickF82 plain = f;
    plain.t82 = gray(1.0f);
    const float c82 = 1.0f / 7.0f;
    const Rgb at = f(c82), ref = plain(c82);
    EXPECT_NEAR(at.r, 0.5f * ref.r, 1e-5f);
    EXPECT_NEAR(at.g, 0.8f * ref.g, 1e-5f);
    EXPECT_NEAR(at.b, ref.b, 1e-6f);
    // Normal incidence and grazing are untouched by the tint.
    EXPECT_NEAR(f(1.0f).r, 0.9f, 1e-6f);
    EXPECT_NEAR(f(0.0f).g, 1.0f, 1e-6f);
    // Plain Schlick: r0 + (1 - r0)(1 - cos)^5.
    EXPECT_NEAR(plain(0.5f).r, 0.9f + 0.1f * std::pow(0.5f, 5.0f), 1e-6f);
    // The dip is the deepest at 82 degrees.
    for (float c : {0.05f, 0.1f, 0.2f, 0.3f}) EXPECT_GT(f(c).r / plain(c).r, 0.5f - 1e-5f) << c;
    // Never negative, even for a full dip on a dark r0.
    SchlickF82 deep;
    deep.r0 = gray(0.0f);
    deep.t82 = gray(0.0f);
    for (int i = 0; i <= 50; ++i) EXPECT_GE(deep(i / 50.0f).r, 0.0f);
}

TEST(Fresnel, SchlickAverageMatchesQuadrature) {
    SchlickF82 f;
    f.r0 = {0.95f, 0.64f, 0.54f};
    f.t82 = {0.9f, 0.7f, 0.8f};
    double sum[3] = {};
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const float c = (i + 0.5f) / n;
        const Rgb v = f(c);
        sum[0] += 2.0 * c * v.r / n;
        sum[1] += 2.0 * c * v.g / n;
        sum[2] += 2.0 * c * v.b / n;
    }
    const Rgb avg = f.average();
    EXPECT_NEAR(avg.r, sum[0], 1e-4);
    EXPECT_NEAR(avg.g, sum[1], 1e-4);
    EXPECT_NEAR(avg.b, sum[2], 1e-4);
}

TEST(ThinFilm, ReducesToTheSubstrateWhereThereIsNoFilm) {
    for (float c : {1.0f, 0.7f, 0.3f}) {
        // A film of index 1 is no interface: the substrate's reflectance at
        // any thickness.
        const ThinFilm vacuum{1.0f, 400.0f};
        const Rgb r = vacuum.overDielectric(c, 1.5f);
        EXPECT_NEAR(r.r, fresnelDielectric(c, 1.5f), 2e-3f) << c;
        EXPECT_NEAR(r.b, fresnelDielectric(c, 1.5f), 2e-3f) << c;
        // A vanishing film of the substrate's own index likewise.
        const ThinFilm same{1.5f, 1.0f};
        EXPECT_NEAR(same.overDielectric(c, 1.5f).g, fresnelDielectric(c, 1.5f), 3e-3f) << c;
    }
    SchlickF82 metal;
    metal.r0 = {0.9f, 0.6f, 0.3f};
    const Rgb m = ThinFilm{1.0f, 300.0f}.overSchlick(1.0f, metal);
    EXPECT_NEAR(m.r, 0.9f, 3e-3f);
    EXPECT_NEAR(m.b, 0.3f, 3e-3f);
}

TEST(ThinFilm, IridescesWithThickness) {
    // A film of index 1.8 on glass: the colour changes with thickness, and
    // each channel stays a reflectance.
    Rgb previous{};
    int changes = 0;
    for (float nm = 100.0f; nm <= 1000.0f; nm += 50.0f) {
        const Rgb r = ThinFilm{1.8f, nm}.overDielectric(0.9f, 1.5f);
        for (float v : {r.r, r.g, r.b}) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
        if (std::fabs(r.r - r.b) > 0.01f) ++changes;
        if (nm > 100.0f && std::fabs(r.g - previous.g) > 1e-3f) ++changes;
        previous = r;
    }
    EXPECT_GT(changes, 10);
    // Thick films average towards the incoherent sum of the two interfaces,
    // between the bare substrate's and a much brighter value.
    const Rgb thick = ThinFilm{1.8f, 20000.0f}.overDielectric(1.0f, 1.5f);
    EXPECT_GT(thick.g, fresnelDielectric(1.0f, 1.5f));
    EXPECT_LT(thick.g, 0.2f);
}

}  // namespace
