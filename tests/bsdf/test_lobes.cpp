// Every lobe: its samples against its density (chi-square), sample() against
// eval(), reciprocity, energy, and degenerate directions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bsdf_testing.h"
#include "lobes.h"

namespace {

using namespace qdbsdf;
using bsdftest::direction;

// One lobe behind a common signature, so that every test can loop over different lobe types. Both
// functions take wo first; sample takes three random numbers even where the lobe uses two.
struct LobeCase {
    std::string name;
    std::function<BsdfEval(Vec3, Vec3)> eval;
    std::function<BsdfSample(Vec3, float, float, float)> sample;
    bool reciprocal = true;  // its reflection is (the sheen fit is not)
    bool twoSided = false;   // takes wo below the surface
};

// Wraps a lobe whose sample() takes two random numbers; the third is dropped. Each lambda holds
// its own copy of the lobe, so the caller may change and reuse its variable afterwards.
template <class L>
LobeCase twoD(std::string name, L lobe, bool reciprocal = true) {
    return {std::move(name), [lobe](Vec3 o, Vec3 i) { return lobe.eval(o, i); },
            [lobe](Vec3 o, float u1, float u2, float) { return lobe.sample(o, u1, u2); }, reciprocal, false};
}
// Wraps a lobe that needs the third random number as well. These cases are marked reciprocal, so
// ReflectionIsReciprocal checks each of them.
template <class L>
LobeCase threeD(std::string name, L lobe, bool twoSided) {
    return {std::move(name), [lobe](Vec3 o, Vec3 i) { return lobe.eval(o, i); },
            [lobe](Vec3 o, float u1, float u2, float u3) { return lobe.sample(o, u1, u2, u3); }, true, twoSided};
}

// Builds a fresh list on each call. The lobe variables are reused from case to case, and a field
// that is not set again keeps its value from the case before.
std::vector<LobeCase> lobeCases() {
    std::vector<LobeCase> cases;
    cases.push_back(twoD("Lambert", EonDiffuse::withAlbedo({0.8f, 0.5f, 0.2f}, 0.0f)));
    cases.push_back(twoD("EON 0.5", EonDiffuse::withAlbedo({0.8f, 0.5f, 0.2f}, 0.5f)));
    cases.push_back(twoD("EON 1", EonDiffuse::withAlbedo(gray(1.0f), 1.0f)));
    cases.push_back(twoD("translucent", Translucent{{0.9f, 0.7f, 0.5f}}));

    MicrofacetReflection<MetalFresnel> metal;
    metal.ggx = {0.2f, 0.2f};
    metal.fresnel.schlick.r0 = {0.95f, 0.64f, 0.54f};
    metal.fresnel.schlick.t82 = {0.9f, 0.8f, 0.7f};
    cases.push_back(twoD("metal F82", metal));
    metal.ggx = {0.45f, 0.09f};
    cases.push_back(twoD("metal anisotropic", metal));
    // Only the roughness and the film change: r0 and t82 carry over, so the film lies on the same
    // metal as in the two cases above.
    metal.ggx = {0.3f, 0.3f};
    metal.fresnel.filmWeight = 1.0f;
    metal.fresnel.film = {1.5f, 350.0f};
    cases.push_back(twoD("metal thin film", metal));
    MicrofacetReflection<ConductorFresnel> gold;
    gold.ggx = {0.15f, 0.25f};
    gold.fresnel = {{0.183f, 0.421f, 1.373f}, {3.424f, 2.346f, 1.770f}};
    cases.push_back(twoD("conductor", gold));

    DielectricLobe glass;
    glass.ggx = {0.3f, 0.3f};
    glass.eta = 1.5f;
    cases.push_back(threeD("dielectric", glass, true));
    glass.ggx = {0.5f, 0.12f};
    glass.eta = 1.33f;
    glass.reflectTint = {1.0f, 0.8f, 0.6f};
    glass.transmitTint = {0.5f, 0.9f, 0.7f};
    cases.push_back(threeD("dielectric anisotropic tinted", glass, true));
    glass.ggx = {0.25f, 0.25f};
    // From above the surface, refraction now ends at sin = 1 / 1.5 = 0.667, a cosine of about
    // 0.745. Of the cosines that SamplesFollowTheirDensity uses, 0.85 lies before that angle and
    // 0.25 past it.
    glass.eta = 1.0f / 1.5f;
    // The tints of the previous case are still in glass; without this reset they would colour this
    // case too.
    glass.reflectTint = gray(1.0f);
    glass.transmitTint = gray(1.0f);
    cases.push_back(threeD("dielectric eta below 1", glass, true));
    DielectricLobe coat;
    coat.ggx = {0.2f, 0.2f};
    coat.eta = 1.6f;
    coat.transmitTint = gray(0.0f);
    cases.push_back(threeD("coat (reflection only)", coat, true));
    DielectricLobe filmed = coat;
    // filmed starts as a copy of coat, whose transmit tint is 0, so the tint goes back to 1 to
    // bring refraction into the case.
    filmed.transmitTint = gray(1.0f);
    filmed.filmWeight = 0.7f;
    filmed.film = {1.3f, 450.0f};
    cases.push_back(threeD("dielectric thin film", filmed, true));

    ThinDielectricLobe thin;
    thin.ggx = {0.25f, 0.25f};
    thin.eta = 1.5f;
    thin.transmitTint = {0.9f, 0.8f, 0.7f};
    cases.push_back(threeD("thin-walled", thin, true));

    cases.push_back(twoD("sheen 0.3", ZeltnerSheen{0.3f}, false));
    cases.push_back(twoD("sheen 0.8", ZeltnerSheen{0.8f}, false));
    return cases;
}

// The comparisons already reject NaN but would let infinity through, which is why finite() is
// asked as well.
bool finiteNonNegative(Rgb c) { return finite(c) && c.r >= 0.0f && c.g >= 0.0f && c.b >= 0.0f; }

// Bins the directions from sample() and compares the counts with the integral of eval().pdf. The
// pdf that sample() itself returns plays no part here; SampleReturnsWhatEvalGives ties the two
// together.
TEST(Lobes, SamplesFollowTheirDensity) {
    double smallest = 1.0;
    int cases = 0;
    for (const LobeCase& c : lobeCases()) {
        std::vector<float> cosines{0.85f, 0.25f};
        if (c.twoSided) cosines.push_back(-0.6f);
        // The seed restarts for each lobe and runs 2, 3, 4 over its cosines, so adding or moving a
        // lobe in the list leaves the results of the others unchanged.
        uint64_t seed = 1;
        for (float cosO : cosines) {
            const Vec3 wo = direction(cosO, 0.4f);
            const auto r = bsdftest::chiSquare([&](float u1, float u2, float u3) { return c.sample(wo, u1, u2, u3); },
                                               [&](Vec3 wi) { return c.eval(wo, wi).pdf; }, ++seed);
            // When why is set, chiSquare() has returned early with a p-value of 0, so the
            // significance check below fails too and the smallest p-value printed is 0.
            EXPECT_TRUE(r.why.empty()) << c.name << " cos " << cosO << ": " << r.why;
            smallest = std::fmin(smallest, r.pValue);
            // The list gives 10 one-sided lobes with 2 cosines and 6 two-sided ones with 3, so 38
            // cases. They count towards the kChiSquareCases (64) over which the significance level
            // is split.
            ++cases;
            EXPECT_GT(r.pValue, bsdftest::chiSquareLevel())
                << c.name << " cos " << cosO << ": chi2 " << r.chi2 << ", " << r.dof << " degrees of freedom";
        }
    }
    std::printf("chi-square, %s: %d cases, smallest p-value %.4g (level %.3g)\n", "lobes", cases, smallest,
                bsdftest::chiSquareLevel());
}

TEST(Lobes, SampleReturnsWhatEvalGives) {
    for (const LobeCase& c : lobeCases()) {
        bsdftest::Random rng(7);
        int valid = 0;
        for (int n = 0; n < 2000; ++n) {
            // Two-sided lobes get cosines from -1 to 1, the others from 0 to 1.
            const float cosO = c.twoSided ? 2.0f * rng.next() - 1.0f : rng.next();
            const Vec3 wo = direction(cosO, 6.28f * rng.next());
            const BsdfSample s = c.sample(wo, rng.next(), rng.next(), rng.next());
            if (!s.valid()) continue;
            ++valid;
            const BsdfEval e = c.eval(wo, s.wi);
            // The match is bit for bit, so sample() has to reach f by the same arithmetic as
            // eval(); even a reordered sum can fail here. Equal NaNs would pass, and the
            // finiteNonNegative check below catches those.
            ASSERT_EQ(std::memcmp(&e.f, &s.f, sizeof(Rgb)), 0) << c.name;
            ASSERT_EQ(e.pdf, s.pdf) << c.name;
            ASSERT_TRUE(finiteNonNegative(s.f)) << c.name;
            ASSERT_NEAR(lengthSquared(s.wi), 1.0f, 1e-4f) << c.name;
            // Opposite signs of z mean that light crossed the surface: 0.6 and -0.8 give -0.48.
            // The two checks below then require exactly one of the transmission and reflection
            // flags.
            const bool transmitted = s.wi.z * wo.z < 0.0f;
            ASSERT_EQ(transmitted, (s.flags & kTransmission) != 0) << c.name;
            ASSERT_EQ(!transmitted, (s.flags & kReflection) != 0) << c.name;
        }
        // Invalid samples are skipped above, so without this a lobe that mostly fails to sample
        // would pass unnoticed.
        EXPECT_GT(valid, 1000) << c.name;
    }
}

// Swaps the two directions and compares f. Both stay above the surface because refraction between
// different indices is not symmetric in this plain form.
TEST(Lobes, ReflectionIsReciprocal) {
    for (const LobeCase& c : lobeCases()) {
        if (!c.reciprocal) continue;
        bsdftest::Random rng(11);
        for (int n = 0; n < 500; ++n) {
            const Vec3 a = direction(0.02f + 0.98f * rng.next(), 6.28f * rng.next());
            const Vec3 b = direction(0.02f + 0.98f * rng.next(), 6.28f * rng.next());
            const Rgb ab = c.eval(a, b).f, ba = c.eval(b, a).f;
            // The tolerance follows the largest channel: a value of 50 allows 1e-3. The floor of
            // 1e-3 keeps it at 2e-8 where f is nearly 0.
            const float scale = std::fmax(1e-3f, std::fmax(ab.r, std::fmax(ab.g, ab.b)));
            ASSERT_NEAR(ab.r, ba.r, 2e-5f * scale) << c.name;
            ASSERT_NEAR(ab.g, ba.g, 2e-5f * scale) << c.name;
            ASSERT_NEAR(ab.b, ba.b, 2e-5f * scale) << c.name;
        }
    }
}

// Integral of f cos over the upper hemisphere by the midpoint rule.
template <class F>
double reflectedAlbedo(F f, int nc = 400, int np = 400) {
    double sum = 0.0;
    for (int i = 0; i < nc; ++i) {
        const float c = (i + 0.5f) / nc;
        for (int j = 0; j < np; ++j) {
            const Vec3 wi = direction(c, 2.0f * kPi * (j + 0.5f) / np);
            sum += f(wi) * c;
        }
    }
    // Cells uniform in cos and phi all cover the same solid angle, so it is factored out of the
    // loop. For f = 1 / pi the mean cosine of 0.5 gives 0.5 * 2 pi / pi = 1.
    return sum * (1.0 / nc) * (2.0 * M_PI / np);
}

TEST(Lobes, EnergyPreservingOrenNayarKeepsAllEnergy) {
    // White EON reflects everything at every angle and roughness (where the
    // qualitative Oren-Nayar would lose up to a fifth).
    for (float sigma : {0.0f, 0.3f, 0.7f, 1.0f}) {
        const EonDiffuse d = EonDiffuse::withAlbedo(gray(1.0f), sigma);
        for (float cosO : {1.0f, 0.6f, 0.2f, 0.03f}) {
            const Vec3 wo = direction(cosO, 0.0f);
            const double e = reflectedAlbedo([&](Vec3 wi) { return d.eval(wo, wi).f.g; });
            EXPECT_NEAR(e, 1.0, 2e-3) << "sigma " << sigma << " cos " << cosO;
            // And its single-scatter part alone is the closed form.
            EonDiffuse single = d;
            // With multi at 0, eval() is left with the single-scatter term. Checking it apart from
            // the total shows errors that would cancel in the sum.
            single.multi = gray(0.0f);
            const double s = reflectedAlbedo([&](Vec3 wi) { return single.eval(wo, wi).f.g; });
            EXPECT_NEAR(s, d.singleAlbedo(cosO), 2e-3) << "sigma " << sigma << " cos " << cosO;
        }
    }
}

TEST(Lobes, SheenReflectsItsFittedAlbedo) {
    for (float r : {0.05f, 0.3f, 0.6f, 1.0f}) {
        const ZeltnerSheen sheen{r};
        for (float cosO : {0.95f, 0.5f, 0.1f}) {
            const Vec3 wo = direction(cosO, 1.0f);
            const double e = reflectedAlbedo([&](Vec3 wi) { return sheen.eval(wo, wi).f.r; }, 800, 400);
            const float fit = sheen.albedo(cosO);
            // The tolerance has a fixed and a relative part: a fit of 0.4 allows 5e-3, a fit near
            // 0 about 3e-3.
            EXPECT_NEAR(e, fit, 3e-3 + 5e-3 * fit) << "roughness " << r << " cos " << cosO;
            EXPECT_GE(fit, 0.0f);
            EXPECT_LE(fit, 1.0f);
        }
    }
}

TEST(Lobes, SheenLeansBackTowardsTheViewer) {
    // The LTC frame's +x is wo's azimuth: at grazing, fibres send more light
    // back towards wo than on forward (as the Charlie sheen does), in every
    // azimuth of wo.
    for (float r : {0.3f, 0.6f, 0.9f}) {
        // A frame that did not turn with wo could still pass at azimuth 0, so two other azimuths
        // are tried.
        for (float phi : {0.0f, 1.3f, 4.0f}) {
            const ZeltnerSheen sheen{r};
            const Vec3 wo = direction(0.2f, phi);
            const float back = sheen.eval(wo, wo).f.r;
            // Adding pi to the azimuth gives the mirror direction of wo. Its cosine equals that of
            // the backward direction, so the two values differ only through the lobe's lean.
            const float forward = sheen.eval(wo, direction(0.2f, phi + kPi)).f.r;
            EXPECT_GT(back, 1.05f * forward) << "roughness " << r << ", azimuth " << phi;
        }
    }
}

TEST(Lobes, DegenerateDirectionsGiveNoNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vec3 n{0.0f, 0.0f, 1.0f};
    const Vec3 grazing{1.0f, 0.0f, 0.0f};
    // A tiny positive z passes a test for z > 0 but makes a division by the cosine enormous.
    const Vec3 nearGrazing = normalize(Vec3{1.0f, 0.0f, 1e-7f});
    const Vec3 other = direction(0.5f, 2.0f);
    struct Pair {
        Vec3 wo, wi;
        const char* what;
    };
    // With wi = -wo the sum of the two directions is zero and cannot be normalized into a half
    // vector; a zero wo has no direction at all. One-sided lobes get these pairs too, including
    // the wo below the surface.
    const Pair pairs[] = {
        {n, n, "wo = wi = n"},
        {n, -n, "wi = -wo = -n"},
        {other, -other, "wi = -wo"},
        {other, other, "wi = wo"},
        {grazing, other, "grazing wo"},
        {nearGrazing, nearGrazing, "near-grazing both"},
        {other, grazing, "grazing wi"},
        {-n, other, "wo = -n"},
        {Vec3{}, other, "zero wo"},
        {other, Vec3{nan, 0.0f, 1.0f}, "NaN wi"},
        {Vec3{inf, 0.0f, 0.0f}, other, "infinite wo"},
    };
    std::vector<LobeCase> cases = lobeCases();
    // Smooth lobes at the clamp.
    DielectricLobe smooth;
    smooth.ggx = {kMinAlpha, kMinAlpha};
    cases.push_back(threeD("smooth dielectric", smooth, true));
    ThinDielectricLobe thin;
    thin.ggx = {kMinAlpha, kMinAlpha};
    cases.push_back(threeD("smooth thin-walled", thin, true));
    MicrofacetReflection<MetalFresnel> mirror;
    mirror.ggx = {kMinAlpha, kMinAlpha};
    mirror.fresnel.schlick.r0 = gray(0.9f);
    cases.push_back(twoD("smooth metal", mirror));
    cases.push_back(twoD("sheen 0", ZeltnerSheen{0.0f}, false));
    for (const LobeCase& c : cases) {
        for (const Pair& p : pairs) {
            const BsdfEval e = c.eval(p.wo, p.wi);
            EXPECT_TRUE(finiteNonNegative(e.f)) << c.name << ", " << p.what;
            EXPECT_TRUE(std::isfinite(e.pdf) && e.pdf >= 0.0f) << c.name << ", " << p.what;
            // The end values are the smallest and largest numbers that Random::next() can return,
            // 0 and 1 - 2^-24.
            for (float u : {0.0f, 0.5f, 0.99999994f}) {
                const BsdfSample s = c.sample(p.wo, u, u, u);
                EXPECT_TRUE(finiteNonNegative(s.f)) << c.name << ", " << p.what;
                EXPECT_TRUE(std::isfinite(s.pdf) && s.pdf >= 0.0f) << c.name << ", " << p.what;
                // f and pdf must be finite even for a failed sample, but its direction is not
                // looked at.
                if (s.valid()) {
                    EXPECT_TRUE(finite(s.wi)) << c.name << ", " << p.what;
                }
            }
        }
    }
}

TEST(Lobes, SmoothLobesSampleTheMirrorAndRefraction) {
    // At the roughness clamp, samples go where a mirror and Snell's law
    // send them, flagged specular.
    const Vec3 wo = direction(0.6f, 0.3f);
    const Vec3 mirror{-wo.x, -wo.y, wo.z};
    DielectricLobe glass;
    glass.ggx = {kMinAlpha, kMinAlpha};
    glass.eta = 1.5f;
    int reflected = 0, refracted = 0;
    bsdftest::Random rng(3);
    for (int n = 0; n < 200; ++n) {
        const BsdfSample s = glass.sample(wo, rng.next(), rng.next(), rng.next());
        ASSERT_TRUE(s.valid());
        EXPECT_TRUE(s.flags & kSpecular);
        if (s.flags & kReflection) {
            ++reflected;
            EXPECT_NEAR(dot(s.wi, mirror), 1.0f, 1e-5f);
        } else {
            ++refracted;
            // sin(theta_t) = sin(theta_i) / eta, in wo's plane of incidence.
            const float sinI = std::sqrt(1.0f - wo.z * wo.z);
            // wo.z = 0.6 gives sinI = 0.8, so the refracted sine should be 0.8 / 1.5 = 0.533.
            EXPECT_NEAR(std::sqrt(1.0f - s.wi.z * s.wi.z), sinI / 1.5f, 1e-3f);
            EXPECT_LT(s.wi.z, 0.0f);
            EXPECT_NEAR(s.eta, 1.5f, 1e-6f);
            // A zero cross product of the horizontal parts puts wi in wo's plane of incidence; the
            // negative product on the next line puts it on the far side of the normal.
            EXPECT_NEAR(s.wi.x * wo.y - s.wi.y * wo.x, 0.0f, 1e-3f);
            EXPECT_LT(s.wi.x * wo.x, 0.0f);
        }
    }
    // Fresnel at 53 degrees on glass is about 0.05.
    EXPECT_GT(refracted, 160);
    // A share of 0.05 would be about 10 of the 200 samples, so both bounds leave wide room for
    // chance.
    EXPECT_GT(reflected, 2);
    // A thin wall lets light straight through.
    ThinDielectricLobe thin;
    thin.ggx = {kMinAlpha, kMinAlpha};
    for (int n = 0; n < 50; ++n) {
        const BsdfSample s = thin.sample(wo, rng.next(), rng.next(), rng.next());
        if (s.flags & kTransmission) {
            EXPECT_NEAR(dot(s.wi, -wo), 1.0f, 1e-5f);
        }
    }
    // Past the critical angle from inside, everything reflects.
    const Vec3 inside = direction(-0.5f, 1.0f);
    // The sine at cosine 0.5 is 0.866, and 0.866 * 1.5 = 1.3 exceeds 1, so no refracted direction
    // exists. This relies on glass still having the eta and smallest roughness set above.
    for (int n = 0; n < 50; ++n) {
        const BsdfSample s = glass.sample(inside, rng.next(), rng.next(), rng.next());
        ASSERT_TRUE(s.valid());
        EXPECT_TRUE(s.flags & kReflection);
    }
}

}  // namespace
