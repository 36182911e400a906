// The albedo tables: their error off the grid, and what they hold against
// an integration that does not use visible normals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "albedo.h"
#include "bsdf_testing.h"
#include "lobes.h"

namespace {

using namespace qdbsdf;

TEST(AlbedoTables, OffGridErrorIsWithinTheDocumentedBound) {
    // Random points off the grid, indices drawn towards 1 (where coats put
    // them), against 16384-sample integrations: the typical (median) error
    // and the worst.
    const AlbedoTables& t = albedoTables();
    constexpr int kReference = 16384;
    std::vector<float> errors;
    bsdftest::Random rng(5);
    for (int n = 0; n < 160; ++n) {
        const float cosO = 0.01f + 0.99f * rng.next();
        const float r = rng.next();
        const float alpha = std::fmax(r * r, kMinAlpha);
        const float eta = 1.0f + 2.5f * rng.next() * rng.next();
        errors.push_back(std::fabs(t.ggx(cosO, alpha) - AlbedoTables::integrateGgx(cosO, alpha, kReference)));
        for (float e : {eta, 1.0f / eta}) {
            const DielectricAlbedo ref = AlbedoTables::integrateDielectric(cosO, alpha, e, kReference);
            const DielectricAlbedo got = t.dielectric(cosO, alpha, e);
            errors.push_back(std::fabs(got.reflect - ref.reflect));
            errors.push_back(std::fabs(got.transmit - ref.transmit));
        }
        const float slab = AlbedoTables::integrateSlabReflect(cosO, alpha, eta, kReference);
        errors.push_back(std::fabs(t.slabReflect(cosO, alpha, eta) - slab));
    }
    std::sort(errors.begin(), errors.end());
    const float median = errors[errors.size() / 2], p90 = errors[errors.size() * 9 / 10], worst = errors.back();
    std::printf("albedo tables off the grid: median error %.4f, 90th percentile %.4f, largest %.4f\n", median, p90,
                worst);
    EXPECT_LT(median, 3e-3f);
    EXPECT_LT(p90, 1e-2f);
    EXPECT_LT(worst, 3.5e-2f);
}

TEST(AlbedoTables, AnisotropicGgxOffGrid) {
    const AlbedoTables& t = albedoTables();
    float worst = 0.0f;
    bsdftest::Random rng(8);
    for (int n = 0; n < 48; ++n) {
        const Vec3 wo = bsdftest::direction(0.02f + 0.98f * rng.next(), 6.28f * rng.next());
        const float ax = std::fmax(sqr(rng.next()), kMinAlpha);
        const Alpha a{ax, std::fmax(ax * rng.next(), kMinAlpha)};
        const Alpha swapped{a.y, a.x};
        const Vec3 turned{wo.y, wo.x, wo.z};
        const float ref = AlbedoTables::integrateGgx(wo, a, 65536);
        worst = std::fmax(worst, std::fabs(t.ggx(wo, a) - ref));
        // The same lobe with its axes exchanged.
        worst = std::fmax(worst, std::fabs(t.ggx(turned, swapped) - ref));
    }
    std::printf("anisotropic GGX albedo table, largest error off the grid: %.4f\n", worst);
    EXPECT_LT(worst, 1e-2f);
}

TEST(AlbedoTables, CosineAxisRoundTrips) {
    for (float edge : {0.0f, 0.3f, 0.92f}) {
        for (int i = 0; i <= 32; ++i) {
            const float x = i / 32.0f;
            EXPECT_NEAR(AlbedoTables::coordinateOf(AlbedoTables::cosineAt(x, edge), edge), x, 2e-3f) << edge;
        }
        if (edge > 0.0f) {
            EXPECT_FLOAT_EQ(AlbedoTables::cosineAt(0.5f, edge), edge);
        }
    }
}

TEST(AlbedoTables, HoldTheIntegralOfTheLobes) {
    // The table's GGX albedo against a plain hemisphere integral of the
    // metal lobe with F = 1; and a dielectric's reflection and refraction
    // add up to 1 where the lobe is smooth (no masking).
    const AlbedoTables& t = albedoTables();
    for (float alpha : {0.05f, 0.3f, 0.8f}) {
        MicrofacetReflection<SchlickF82> white;
        white.ggx = {alpha, alpha};
        white.fresnel.r0 = gray(1.0f);
        for (float cosO : {0.9f, 0.5f, 0.2f}) {
            const Vec3 wo = bsdftest::direction(cosO, 0.0f);
            // Importance-free midpoint rule with cos = 1 - t^2 near the pole.
            double sum = 0.0;
            const int nc = 1500, np = 600;
            for (int i = 0; i < nc; ++i) {
                const double t0 = double(i) / nc, t1 = double(i + 1) / nc, tm = 0.5 * (t0 + t1);
                const float c = static_cast<float>(1.0 - tm * tm);
                for (int j = 0; j < np; ++j) {
                    const Vec3 wi = bsdftest::direction(c, 2.0f * kPi * (j + 0.5f) / np);
                    sum += white.eval(wo, wi).f.r * c * (t1 * t1 - t0 * t0) * (2.0 * M_PI / np);
                }
            }
            EXPECT_NEAR(t.ggx(cosO, alpha), sum, 5e-3) << alpha << " " << cosO;
        }
    }
    for (float eta : {1.2f, 1.5f, 2.5f, 1.0f / 1.5f}) {
        const DielectricAlbedo d = t.dielectric(1.0f, 0.0f, eta);
        EXPECT_NEAR(d.reflect + d.transmit, 1.0f, 1e-3f) << eta;
        EXPECT_NEAR(d.reflect, fresnelDielectric(1.0f, eta), 2e-3f) << eta;
    }
    // Rough interfaces lose energy to masking, most at grazing.
    const DielectricAlbedo rough = t.dielectric(0.1f, 1.0f, 1.5f);
    EXPECT_LT(rough.reflect + rough.transmit, 0.9f);
    // Past the critical angle from inside, a smooth interface reflects all.
    const DielectricAlbedo tir = t.dielectric(0.3f, 0.0f, 1.0f / 1.5f);
    EXPECT_NEAR(tir.reflect, 1.0f, 2e-3f);
    EXPECT_NEAR(tir.transmit, 0.0f, 1e-3f);
}

}  // namespace
