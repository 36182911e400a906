// The GGX distribution: normalization, visible normals, OpenPBR's roughness
// mapping.
#include <gtest/gtest.h>

#include <cmath>

#include "bsdf_testing.h"
#include "ggx.h"

namespace {

using namespace qdbsdf;

// Integral over the hemisphere of g(m), by the midpoint rule in (cos, phi),
// with cos spaced more finely near 1 (where narrow lobes sit).
template <class F>
double hemisphere(F g, int nc = 2000, int np = 512) {
    double sum = 0.0;
    for (int i = 0; i < nc; ++i) {
        // cos = 1 - t^2 puts samples densely near the pole.
        const double t0 = static_cast<double>(i) / nc, t1 = static_cast<double>(i + 1) / nc;
        const double tm = 0.5 * (t0 + t1);
        const double c = 1.0 - tm * tm;
        const double dc = (t1 * t1 - t0 * t0);
        for (int j = 0; j < np; ++j) {
            const double phi = 2.0 * M_PI * (j + 0.5) / np;
            sum += g(bsdftest::direction(static_cast<float>(c), static_cast<float>(phi))) * dc * (2.0 * M_PI / np);
        }
    }
    return sum;
}

TEST(Ggx, ProjectedAreaOfNormalsIsOne) {
    const Alpha alphas[] = {{0.05f, 0.05f}, {0.3f, 0.3f}, {1.0f, 1.0f}, {0.5f, 0.1f}, {0.08f, 0.6f}, {1.2f, 0.06f}};
    for (const Alpha a : alphas) {
        const Ggx g{a.x, a.y};
        const double area = hemisphere([&](Vec3 m) { return g.D(m) * m.z; });
        EXPECT_NEAR(area, 1.0, 2e-3) << a.x << " x " << a.y;
    }
}

TEST(Ggx, VisibleNormalsIntegrateToOneAndMaskingIsConsistent) {
    // For every wo: the visible-normal density integrates to 1, which is
    // Smith's G1 relation: integral of max(0, wo.m) D(m) = cos(wo) / G1(wo).
    const Ggx g{0.4f, 0.15f};
    for (float c : {1.0f, 0.7f, 0.3f, 0.05f}) {
        for (float phi : {0.0f, 1.0f, 2.5f}) {
            const Vec3 wo = bsdftest::direction(c, phi);
            const double total = hemisphere([&](Vec3 m) { return g.pdfVisible(wo, m); });
            EXPECT_NEAR(total, 1.0, 3e-3) << c << " " << phi;
        }
    }
}

TEST(Ggx, SampledVisibleNormalsFollowTheirDensity) {
    const Ggx g{0.35f, 0.12f};
    for (float c : {0.9f, 0.4f, -0.6f}) {
        const Vec3 wo = bsdftest::direction(c, 0.7f);
        // Normals live in the upper hemisphere: bin them as directions.
        const auto r = bsdftest::chiSquare(
            [&](float u1, float u2, float) {
                BsdfSample s;
                s.wi = g.sampleVisible(wo, u1, u2);
                s.pdf = 1.0f;
                return s;
            },
            [&](Vec3 m) { return g.pdfVisible(wo.z < 0.0f ? -wo : wo, m); }, 11);
        EXPECT_TRUE(r.why.empty()) << r.why;
        EXPECT_GT(r.pValue, bsdftest::chiSquareLevel()) << "cos " << c << " chi2 " << r.chi2 << " dof " << r.dof;
    }
}

TEST(Ggx, OpenPbrRoughnessMapping) {
    // Isotropic: alpha = roughness^2.
    const Alpha iso = openPbrAlpha(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(iso.x, 0.25f);
    EXPECT_FLOAT_EQ(iso.y, 0.25f);
    // Anisotropy stretches along the tangent and keeps alpha_x alpha_y at
    // most roughness^4.
    const Alpha half = openPbrAlpha(0.5f, 0.5f);
    EXPECT_NEAR(half.x, 0.25f * std::sqrt(2.0f / 1.25f), 1e-6f);
    EXPECT_NEAR(half.y, 0.5f * half.x, 1e-6f);
    EXPECT_LE(half.x * half.y, 0.0625f);
    // Zero roughness and full anisotropy clamp to the smallest alpha.
    const Alpha zero = openPbrAlpha(0.0f, 0.0f);
    EXPECT_EQ(zero.x, kMinAlpha);
    const Alpha line = openPbrAlpha(0.6f, 1.0f);
    EXPECT_EQ(line.y, kMinAlpha);
    EXPECT_NEAR(line.x, 0.36f * std::sqrt(2.0f), 1e-6f);
}

}  // namespace
