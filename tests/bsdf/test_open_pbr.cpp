// The OpenPBR Surface material as one BSDF: white furnace, sampling against
// evaluation, determinism, input checks, and what each input does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bsdf_testing.h"
#include "open_pbr.h"

namespace {

using namespace qdbsdf;
using bsdftest::direction;

// With a base colour of 1 nothing should be absorbed, so an albedo below 1 is energy lost between
// the lobes. One r drives both the specular and the diffuse roughness.
OpenPbrSurface whiteDielectric(float r) {
    OpenPbrSurface s;
    s.base_color = gray(1.0f);
    s.specular_roughness = r;
    s.base_diffuse_roughness = r;
    return s;
}

// Full metalness leaves base_color as the reflectance of the metal, here 1, so the furnace test
// can expect close to 1 back.
OpenPbrSurface whiteMetal(float r) {
    OpenPbrSurface s;
    s.base_color = gray(1.0f);
    s.base_metalness = 1.0f;
    s.specular_roughness = r;
    return s;
}

// Full transmission_weight with the colours left at their defaults. The thin flag chooses between
// a wall with two faces and the boundary of a solid, which refracts.
OpenPbrSurface glass(float r, bool thin) {
    OpenPbrSurface s;
    s.transmission_weight = 1.0f;
    s.specular_roughness = r;
    s.geometry_thin_walled = thin;
    return s;
}

// The surface is a function of roughness rather than a value, because the furnace test rebuilds it
// for each step of its sweep. Initialisers that leave out the last two members get true for both.
struct FurnaceCase {
    // Borrowed pointer; the cases pass string literals, which outlive the vector.
    const char* name;
    std::function<OpenPbrSurface(float)> surface;
    // Goes both to build() and to viewer(), so that the lit face and the side of wo agree. False
    // means the viewer is at negative z.
    bool front = true;
    bool compensated = true;  // expected to keep at least 0.97
};

std::vector<FurnaceCase> furnaceCases() {
    return {
        {"white dielectric base", whiteDielectric},
        {"white metal", whiteMetal},
        {"white metal, anisotropic",
         [](float r) {
             OpenPbrSurface s = whiteMetal(r);
             s.specular_roughness_anisotropy = 0.8f;
             return s;
         }},
        {"glass, solid, from outside", [](float r) { return glass(r, false); }},
        {"glass, solid, from inside", [](float r) { return glass(r, false); }, false},
        {"glass of index 1 (specular_weight 0)",
         [](float r) {
             // F0 scales with specular_weight through the index, so weight 0 means F0 of 0 and
             // index 1: light should pass with no reflection and no loss.
             OpenPbrSurface s = glass(r, false);
             s.specular_weight = 0.0f;
             return s;
         }},
        {"glass, thin-walled", [](float r) { return glass(r, true); }},
        {"glass, thin-walled, back face", [](float r) { return glass(r, true); }, false},
        {"half glass over white, index 2.2",
         [](float r) {
             // r also sets the roughness of the white base, so the dielectric interface and both
             // things below it, glass and diffuse, change together over the sweep.
             OpenPbrSurface s = whiteDielectric(r);
             s.transmission_weight = 0.5f;
             s.specular_ior = 2.2f;
             return s;
         }},
        {"coat over white",
         [](float r) {
             OpenPbrSurface s = whiteDielectric(r);
             s.coat_weight = 1.0f;
             s.coat_roughness = r;
             return s;
         }},
        {"coat over white metal",
         [](float r) {
             // The metal stays at roughness 0.5 so that r moves the coat alone, unlike the case
             // above, where base and coat roughness move together.
             OpenPbrSurface s = whiteMetal(0.5f);
             s.coat_weight = 1.0f;
             s.coat_roughness = r;
             return s;
         }},
        {"fuzz over white",
         [](float r) {
             // The base is held at 0.4, so a change over the sweep comes from the fuzz roughness
             // alone.
             OpenPbrSurface s = whiteDielectric(0.4f);
             s.fuzz_weight = 1.0f;
             s.fuzz_roughness = r;
             return s;
         }},
        {"thin-walled white subsurface",
         [](float r) {
             // Base and subsurface colours are both white, so neither can hide a loss. The nonzero
             // anisotropy splits the scattered light unevenly between the two sides, and the sum
             // must still come to 1.
             OpenPbrSurface s = whiteDielectric(r);
             s.subsurface_weight = 1.0f;
             s.subsurface_color = gray(1.0f);
             s.subsurface_scatter_anisotropy = 0.3f;
             s.geometry_thin_walled = true;
             return s;
         }},
        {"thin film on white metal",
         [](float r) {
             // Marked as not compensated by the last initialiser: the film takes part of the
             // energy of white metal, so this case is held to the upper bound only.
             OpenPbrSurface s = whiteMetal(r);
             s.thin_film_weight = 1.0f;
             s.thin_film_thickness = 0.4f;
             return s;
         },
         true, false},
    };
}

// Keeps the default shading frame and changes only the face. Directions passed to the result must
// be on the matching side, which viewer() provides.
OpenPbrBsdf build(const OpenPbrSurface& s, bool front = true) {
    ShadingGeometry g;
    g.front = front;
    return makeOpenPbrBsdf(s, g);
}

// wo on the side the material faces.
Vec3 viewer(float cosO, float phi, bool front) {
    // Mirrors through the surface by flipping z alone, so the azimuth is kept: a cosine of 0.5 on
    // the back gives z = -0.5 with the same x and y.
    const Vec3 w = direction(cosO, phi);
    return front ? w : Vec3{w.x, w.y, -w.z};
}

TEST(OpenPbrSurface, WhiteFurnace) {
    // Albedo by sampling (f |cos| / pdf; 8 x 1024 randomized quasi-Monte
    // Carlo samples per point): at most 1 (plus four standard errors and
    // 5e-3 for the tables), and at least 0.97 where every lobe is
    // compensated; roughness 0 to 1, wo from normal to grazing.
    const float roughnesses[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f};
    const float cosines[] = {1.0f, 0.8f, 0.5f, 0.3f, 0.1f, 0.03f};
    std::printf("%-36s %8s %8s %8s\n", "white furnace", "min", "max", "max s.e.");
    for (const FurnaceCase& c : furnaceCases()) {
        // The extremes start outside the range of any albedo, so the first point replaces both.
        // They restart for each case and feed only the printed table.
        float lo = 1e9f, hi = -1e9f, se = 0.0f;
        // Raised before each use, so the 36 points of a case take seeds 101 to 136. Restarting it
        // per case keeps the numbers of one case independent of the others in the list.
        uint64_t seed = 100;
        for (float r : roughnesses) {
            const OpenPbrBsdf b = build(c.surface(r), c.front);
            for (float cosO : cosines) {
                const Vec3 wo = viewer(cosO, 0.3f, c.front);
                const bsdftest::Albedo a = bsdftest::albedoOf(
                    [&](float u1, float u2, float u3) { return b.sample(wo, u1, u2, u3); }, 1024, ++seed);
                lo = std::fmin(lo, a.minMean());
                hi = std::fmax(hi, a.maxMean());
                se = std::fmax(se, a.maxError());
                // With a standard error of 0.001 the limit is 1 + 0.004 + 0.005 = 1.009. The
                // largest channel is tested, so a gain in one colour can't be averaged away.
                EXPECT_LE(a.maxMean(), 1.0f + 4.0f * a.maxError() + 5e-3f)
                    << c.name << ", roughness " << r << ", cos " << cosO;
                // The smallest channel is tested here, for the same reason as the largest above.
                if (c.compensated) {
                    EXPECT_GE(a.minMean(), 0.97f) << c.name << ", roughness " << r << ", cos " << cosO;
                }
            }
        }
        std::printf("%-36s %8.4f %8.4f %8.4f\n", c.name, lo, hi, se);
    }
}

// Unlike FurnaceCase this holds a finished surface and its own frame, so tests can cover tilted
// normals and back faces. They read geometry.front to place wo.
struct MaterialCase {
    const char* name;
    OpenPbrSurface surface;
    ShadingGeometry geometry;
};

// Shared by the density, sample-against-eval and thread tests, so a material added here is covered
// by the three of them. Colours are mostly not grey, to expose mixed-up channels.
std::vector<MaterialCase> materialCases() {
    std::vector<MaterialCase> cases;
    ShadingGeometry flat;
    // A tilted shading frame, tangent not along x.
    ShadingGeometry tilted;
    // Normal and tangent are deliberately not perpendicular: their dot product is about 0.07, so
    // the BSDF has to build an orthogonal frame itself. The geometric normal stays at +z, the axis
    // about which the tests draw their directions.
    tilted.normal = normalize(Vec3{0.2f, -0.1f, 1.0f});
    tilted.tangent = normalize(Vec3{1.0f, 1.0f, 0.0f});
    tilted.geometricNormal = {0.0f, 0.0f, 1.0f};

    cases.push_back({"default", OpenPbrSurface{}, flat});
    OpenPbrSurface metal = whiteMetal(0.35f);
    metal.base_color = {0.95f, 0.64f, 0.54f};
    metal.specular_color = {0.9f, 0.85f, 0.8f};
    metal.specular_roughness_anisotropy = 0.5f;
    cases.push_back({"metal, anisotropic, tilted frame", metal, tilted});
    cases.push_back({"glass, solid", glass(0.3f, false), flat});
    ShadingGeometry back = flat;
    back.front = false;
    cases.push_back({"glass, solid, back face", glass(0.3f, false), back});
    OpenPbrSurface thin = glass(0.3f, true);
    thin.transmission_color = {0.9f, 0.6f, 0.3f};
    cases.push_back({"glass, thin-walled, tinted", thin, tilted});
    OpenPbrSurface paint;
    paint.base_color = {0.6f, 0.05f, 0.05f};
    paint.base_metalness = 0.4f;
    paint.specular_roughness = 0.4f;
    paint.coat_weight = 1.0f;
    paint.coat_roughness = 0.15f;
    paint.coat_color = {0.9f, 0.95f, 1.0f};
    // The coat normal leans away from the base normal, so coat and base lobes work in two
    // different frames within one material.
    paint.geometry_coat_normal = normalize(Vec3{-0.1f, 0.05f, 1.0f});
    cases.push_back({"car paint, own coat normal", paint, flat});
    OpenPbrSurface velvet;
    velvet.base_color = {0.2f, 0.05f, 0.3f};
    velvet.base_diffuse_roughness = 0.8f;
    velvet.fuzz_weight = 1.0f;
    velvet.fuzz_color = {0.9f, 0.7f, 1.0f};
    velvet.fuzz_roughness = 0.4f;
    cases.push_back({"fuzz over rough diffuse", velvet, flat});
    OpenPbrSurface leaf;
    leaf.subsurface_weight = 0.8f;
    leaf.subsurface_color = {0.3f, 0.8f, 0.2f};
    leaf.subsurface_scatter_anisotropy = 0.4f;
    leaf.geometry_thin_walled = true;
    leaf.specular_roughness = 0.45f;
    cases.push_back({"thin-walled subsurface", leaf, tilted});
    // The weights lie strictly between 0 and 1, so no layer fully covers or replaces another and
    // the lobes are sampled as a mixture.
    OpenPbrSurface all;
    all.base_metalness = 0.3f;
    all.transmission_weight = 0.4f;
    all.subsurface_weight = 0.3f;
    all.coat_weight = 0.6f;
    all.coat_roughness = 0.25f;
    all.fuzz_weight = 0.5f;
    all.thin_film_weight = 0.5f;
    all.specular_roughness = 0.25f;
    cases.push_back({"every layer at once", all, tilted});
    return cases;
}

// Draws directions with sample() and compares their distribution with pdf() by a chi-square test.
// A mismatch between the two would bias any estimator that divides by the pdf.
TEST(OpenPbrSurface, SamplesFollowTheMaterialDensity) {
    // A p-value can't exceed 1, so the first case replaces this.
    double smallest = 1.0;
    int cases = 0;
    for (const MaterialCase& c : materialCases()) {
        const OpenPbrBsdf b = makeOpenPbrBsdf(c.surface, c.geometry);
        const float side = c.geometry.front ? 1.0f : -1.0f;
        uint64_t seed = 40;
        for (float cosO : {0.8f, 0.3f}) {
            // For a back face the whole vector is negated, x and y included, not only z as in
            // viewer(). Either way wo ends on the side that the material faces.
            const Vec3 wo = normalize(direction(cosO, 0.9f) * side);
            const auto r = bsdftest::chiSquare([&](float u1, float u2, float u3) { return b.sample(wo, u1, u2, u3); },
                                               [&](Vec3 wi) { return b.pdf(wo, wi); }, ++seed);
            EXPECT_TRUE(r.why.empty()) << c.name << " cos " << cosO << ": " << r.why;
            smallest = std::fmin(smallest, r.pValue);
            ++cases;
            EXPECT_GT(r.pValue, bsdftest::chiSquareLevel())
                << c.name << " cos " << cosO << ": chi2 " << r.chi2 << ", " << r.dof << " degrees of freedom";
        }
    }
    std::printf("chi-square, %s: %d cases, smallest p-value %.4g (level %.3g)\n", "materials", cases, smallest,
                bsdftest::chiSquareLevel());
}

// sample() must return exactly the f and pdf that eval() gives for the direction it chose, so that
// a renderer can mix sampled and evaluated directions without a mismatch.
TEST(OpenPbrSurface, SampleReturnsWhatEvalGives) {
    for (const MaterialCase& c : materialCases()) {
        const OpenPbrBsdf b = makeOpenPbrBsdf(c.surface, c.geometry);
        bsdftest::Random rng(9);
        int valid = 0;
        // The sign puts wo on the side the material faces; from the other side no sample would be
        // valid.
        const float side = c.geometry.front ? 1.0f : -1.0f;
        for (int n = 0; n < 3000; ++n) {
            const Vec3 wo = direction(side * rng.next(), 6.28f * rng.next());
            const BsdfSample s = b.sample(wo, rng.next(), rng.next(), rng.next());
            // A sample may fail, for example when its direction ends below the surface. The count
            // after the loop stops these skips from hiding a material that hardly samples at all.
            if (!s.valid()) continue;
            ++valid;
            const BsdfEval e = b.eval(wo, s.wi);
            // Compares bits, not values within a tolerance. Two NaNs with the same bits would pass
            // here, which is why finiteness is checked separately below.
            ASSERT_EQ(std::memcmp(&e.f, &s.f, sizeof(Rgb)), 0) << c.name;
            ASSERT_EQ(e.pdf, s.pdf) << c.name;
            // pdf() is a separate entry point from eval() and must agree to the last bit as well.
            ASSERT_EQ(b.pdf(wo, s.wi), s.pdf) << c.name;
            ASSERT_TRUE(finite(s.f) && s.f.r >= 0.0f && s.f.g >= 0.0f && s.f.b >= 0.0f) << c.name;
        }
        EXPECT_GT(valid, 2000) << c.name;
        // The lobe probabilities are a distribution.
        const OpenPbrBsdf::Layering L = b.layering(direction(0.6f * side, 1.0f));
        float sum = 0.0f;
        for (float p : L.probability) sum += p;
        // The tolerance allows for float rounding in the sum of the probabilities.
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << c.name;
    }
}

TEST(OpenPbrSurface, DeterministicOnEveryThread) {
    // The same bits from four threads at once (the first of them builds the
    // albedo tables while the others wait for them) as from this thread.
    const std::vector<MaterialCase> cases = materialCases();
    // Each call has its own generator with the same seed, its own BSDFs and its own output vector.
    // Threads share only the case list, which is read, and whatever the library shares internally.
    auto run = [&](std::vector<float>* out) {
        bsdftest::Random rng(21);
        for (const MaterialCase& c : cases) {
            const OpenPbrBsdf b = makeOpenPbrBsdf(c.surface, c.geometry);
            for (int n = 0; n < 200; ++n) {
                // Cosines cover -1 to 1 for both directions, so viewers behind the surface and
                // pairs across it are compared too.
                const Vec3 wo = direction(2.0f * rng.next() - 1.0f, 6.28f * rng.next());
                const Vec3 wi = direction(2.0f * rng.next() - 1.0f, 6.28f * rng.next());
                const BsdfEval e = b.eval(wo, wi);
                const BsdfSample s = b.sample(wo, rng.next(), rng.next(), rng.next());
                // Twelve floats per step, giving 9 x 200 x 12 = 21600 per run. Failed samples are
                // recorded as well, so their fields must be repeatable too.
                out->insert(out->end(), {e.f.r, e.f.g, e.f.b, e.pdf, s.wi.x, s.wi.y, s.wi.z, s.f.r, s.f.g, s.f.b,
                                         s.pdf, static_cast<float>(s.flags)});
            }
        }
    };
    std::vector<float> results[4];
    std::vector<std::thread> threads;
    // Each thread gets a pointer to its own element of a fixed array, which never moves while the
    // threads run.
    for (auto& r : results) threads.emplace_back(run, &r);
    // The results may be read only after this, when the threads have finished writing.
    for (auto& t : threads) t.join();
    std::vector<float> here;
    run(&here);
    for (const auto& r : results) {
        // Stops the test on a size mismatch, since memcmp below reads here.size() floats from both
        // buffers.
        ASSERT_EQ(r.size(), here.size());
        EXPECT_EQ(std::memcmp(r.data(), here.data(), here.size() * sizeof(float)), 0);
    }
}

// The finite() test is needed because positive infinity passes the comparisons with zero.
bool finiteNonNegative(Rgb c) { return finite(c) && c.r >= 0.0f && c.g >= 0.0f && c.b >= 0.0f; }

// Every evaluation, sample and value of b stays finite and non-negative.
void expectSane(const OpenPbrBsdf& b, const std::string& what) {
    // Normal, oblique, nearly grazing, exactly in the surface plane, and two from below. Cosine 0
    // matters most, as divisions by a cosine break there. A failed ASSERT leaves only this helper,
    // so the caller goes on to its next input.
    const Vec3 dirs[] = {direction(1.0f, 0.0f), direction(0.7f, 1.0f), direction(0.05f, 2.0f),
                         direction(0.0f, 3.0f), direction(-0.4f, 4.0f), direction(-1.0f, 0.0f)};
    for (const Vec3& wo : dirs) {
        const Rgb em = b.emission(wo);
        ASSERT_TRUE(finiteNonNegative(em)) << what;
        for (const Vec3& wi : dirs) {
            const BsdfEval e = b.eval(wo, wi);
            ASSERT_TRUE(finiteNonNegative(e.f)) << what;
            ASSERT_TRUE(std::isfinite(e.pdf) && e.pdf >= 0.0f) << what;
        }
        // The ends of the random range: 0.99999994 is the largest float below 1. The second number
        // is 1 - u, which is exactly 1 when u is 0.
        for (float u : {0.0f, 0.37f, 0.99999994f}) {
            const BsdfSample s = b.sample(wo, u, 1.0f - u, u);
            // Checked before valid(), because a failed sample must not carry NaN either. Its
            // direction is not tested.
            ASSERT_TRUE(finiteNonNegative(s.f)) << what;
            ASSERT_TRUE(std::isfinite(s.pdf) && s.pdf >= 0.0f) << what;
            if (s.valid()) {
                ASSERT_TRUE(finite(s.wi)) << what;
            }
        }
    }
    // NaN would fail this comparison, so no separate finite check is needed.
    ASSERT_GE(b.opacity(), 0.0f) << what;
    ASSERT_LE(b.opacity(), 1.0f) << what;
    const InteriorMedium m = b.medium();
    ASSERT_TRUE(finiteNonNegative(m.absorption) && finiteNonNegative(m.scattering)) << what;
}

TEST(OpenPbrSurface, BadInputsNeverGiveNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Besides NaN and infinities, finite values that break under squaring: 1e30 squared overflows
    // a float to infinity, and 1e-30 squared underflows to 0.
    const float bad[] = {nan, inf, -inf, -1.0f, 0.0f, 1e30f, -1e30f, 1e-30f};
    // A material where every input matters.
    OpenPbrSurface base;
    // Weights between 0 and 1 keep the layers active together. If one weight were 0, a bad value
    // in that layer's other inputs might never reach the result.
    base.base_metalness = 0.3f;
    base.transmission_weight = 0.4f;
    base.transmission_depth = 0.5f;
    base.transmission_scatter = {0.2f, 0.1f, 0.0f};
    base.subsurface_weight = 0.3f;
    base.coat_weight = 0.6f;
    base.fuzz_weight = 0.5f;
    base.thin_film_weight = 0.5f;
    base.emission_luminance = 10.0f;
    base.geometry_coat_normal = normalize(Vec3{0.1f, 0.0f, 1.0f});
    for (bool thin : {false, true}) {
        for (bool front : {true, false}) {
            OpenPbrSurface s0 = base;
            s0.geometry_thin_walled = thin;
            const std::string where = std::string(thin ? "thin" : "solid") + (front ? ", front" : ", back");
            // The inputs come from the library's table of member pointers, so a float input is
            // covered once it is listed there.
            for (const OpenPbrFloatInput& in : kOpenPbrFloatInputs) {
                for (float v : bad) {
                    // A fresh copy per value, so exactly one input is bad at a time and the
                    // message names the culprit.
                    OpenPbrSurface s = s0;
                    s.*in.member = v;
                    expectSane(build(s, front), std::string(in.name) + " = " + std::to_string(v) + ", " + where);
                }
            }
            for (const OpenPbrColorInput& in : kOpenPbrColorInputs) {
                for (float v : bad) {
                    OpenPbrSurface s = s0;
                    s.*in.member = {v, v, v};
                    expectSane(build(s, front), std::string(in.name) + " = " + std::to_string(v) + ", " + where);
                    // One bad channel between two good ones shows whether it leaks into the others
                    // through an average or a maximum.
                    s.*in.member = {0.5f, v, 0.5f};
                    expectSane(build(s, front), std::string(in.name) + ".g = " + std::to_string(v) + ", " + where);
                }
            }
            for (const OpenPbrVectorInput& in : kOpenPbrVectorInputs) {
                for (float v : bad) {
                    OpenPbrSurface s = s0;
                    // Covers vectors that can't be normalized directly: v = 0 gives length 0, and
                    // v = 1e30 gives a squared length beyond float range.
                    s.*in.member = {v, 0.0f, v};
                    expectSane(build(s, front), std::string(in.name) + " = " + std::to_string(v) + ", " + where);
                }
            }
        }
    }
    // Bad shading geometry: NaN normal, zero tangent, tangent along the
    // normal, normal facing away from the geometric normal.
    const ShadingGeometry geometries[] = {
        {Vec3{nan, 0.0f, 1.0f}, Vec3{1.0f, 0.0f, 0.0f}, Vec3{0.0f, 0.0f, 1.0f}, true},
        {Vec3{0.0f, 0.0f, 1.0f}, Vec3{}, Vec3{0.0f, 0.0f, 1.0f}, true},
        {Vec3{0.0f, 0.0f, 1.0f}, Vec3{0.0f, 0.0f, 1.0f}, Vec3{0.0f, 0.0f, 1.0f}, false},
        {Vec3{0.0f, 0.0f, -1.0f}, Vec3{1.0f, 0.0f, 0.0f}, Vec3{inf, 0.0f, 1.0f}, true},
        {Vec3{}, Vec3{nan, nan, nan}, Vec3{}, true},
    };
    for (const ShadingGeometry& g : geometries) expectSane(makeOpenPbrBsdf(base, g), "bad geometry");
}

TEST(OpenPbrSurface, InputsAreClampedAsDocumented) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const OpenPbrSurface defaults;
    for (const OpenPbrFloatInput& in : kOpenPbrFloatInputs) {
        OpenPbrSurface s;
        // Three rules per input: NaN falls back to the default, while positive and negative
        // infinity clamp to the upper and lower ends of the range in the table.
        s.*in.member = nan;
        EXPECT_EQ(sanitize(s).*in.member, defaults.*in.member) << in.name;
        s.*in.member = inf;
        EXPECT_EQ(sanitize(s).*in.member, in.hi) << in.name;
        s.*in.member = -inf;
        EXPECT_EQ(sanitize(s).*in.member, in.lo) << in.name;
        // Every default is inside its range.
        EXPECT_EQ(sanitize(defaults).*in.member, defaults.*in.member) << in.name;
    }
    OpenPbrSurface s;
    // Channels are repaired one by one: the NaN red becomes 0.8, green clamps from 2 to 1 and blue
    // from -1 to 0.
    s.base_color = {nan, 2.0f, -1.0f};
    s.geometry_normal = {0.0f, 0.0f, 5.0f};
    // One NaN component makes the whole vector zero instead of being patched alone, since a
    // half-repaired tangent would point in an arbitrary direction.
    s.geometry_tangent = {nan, 1.0f, 0.0f};
    const OpenPbrSurface c = sanitize(s);
    EXPECT_EQ(c.base_color.r, 0.8f);
    EXPECT_EQ(c.base_color.g, 1.0f);
    EXPECT_EQ(c.base_color.b, 0.0f);
    EXPECT_EQ(c.geometry_normal.z, 1.0f);
    EXPECT_EQ(lengthSquared(c.geometry_tangent), 0.0f);
}

// Albedo at wo (sampling estimate).
Rgb albedoAt(const OpenPbrBsdf& b, Vec3 wo, int samples = 20000) {
    // albedoOf repeats its run 8 times, so 20000 samples become 2500 per run. The fixed seed makes
    // the estimate repeatable, which the tight tolerances below rely on.
    return bsdftest::albedoOf([&](float u1, float u2, float u3) { return b.sample(wo, u1, u2, u3); }, samples / 8, 3)
        .mean;
}

TEST(OpenPbrSurface, MetalAndDielectricReflectances) {
    const Vec3 up{0.0f, 0.0f, 1.0f};
    // A smooth metal reflects its base colour at normal incidence.
    OpenPbrSurface m = whiteMetal(0.0f);
    m.base_color = {0.9f, 0.5f, 0.2f};
    const Rgb metal = albedoAt(build(m), up);
    EXPECT_NEAR(metal.r, 0.9f, 5e-3f);
    EXPECT_NEAR(metal.g, 0.5f, 5e-3f);
    EXPECT_NEAR(metal.b, 0.2f, 5e-3f);
    // A smooth dielectric over black reflects F0 = 0.04, scaled by
    // specular_weight through the index.
    OpenPbrSurface d;
    // A black base leaves only the specular reflection in the measured albedo.
    d.base_color = gray(0.0f);
    d.specular_roughness = 0.0f;
    EXPECT_NEAR(albedoAt(build(d), up).g, 0.04f, 1e-3f);
    d.specular_weight = 2.0f;
    EXPECT_NEAR(albedoAt(build(d), up).g, 0.08f, 1.5e-3f);
    d.specular_weight = 0.0f;
    EXPECT_NEAR(albedoAt(build(d), up).g, 0.0f, 1e-6f);
    // specular_color tints the dielectric's reflection only.
    d.specular_weight = 1.0f;
    d.specular_color = {1.0f, 0.5f, 0.0f};
    const Rgb tinted = albedoAt(build(d), up);
    EXPECT_NEAR(tinted.r, 0.04f, 1e-3f);
    EXPECT_NEAR(tinted.g, 0.02f, 1e-3f);
    EXPECT_NEAR(tinted.b, 0.0f, 1e-6f);
}

TEST(OpenPbrSurface, CoatTintsAndDarkensWhatIsBelow) {
    const Vec3 wo = direction(0.7f, 0.0f);
    OpenPbrSurface grey;
    grey.base_color = gray(0.5f);
    grey.coat_weight = 1.0f;
    grey.coat_darkening = 0.0f;
    const float light = albedoAt(build(grey), wo).g;
    grey.coat_darkening = 1.0f;
    const float dark = albedoAt(build(grey), wo).g;
    // With base albedo E = 0.5 and, say, K = 0.6, the darkening factor is 0.4 / 0.7 = 0.57. For E
    // = 1 it is 0.4 / 0.4 = 1, the white case below. The margin of 0.02 keeps sampling noise from
    // passing the test.
    EXPECT_LT(dark, light - 0.02f);
    // Darkening follows (1 - K) / (1 - E K) with K the coat's internal
    // reflection: a white base is not darkened at all.
    OpenPbrSurface white = whiteDielectric(0.3f);
    white.coat_weight = 1.0f;
    const Rgb w = albedoAt(build(white), wo);
    EXPECT_GT(w.g, 0.98f);
    // A red coat leaves the base red, its own reflection white.
    white.coat_color = {1.0f, 0.0f, 0.0f};
    const Rgb red = albedoAt(build(white), wo);
    EXPECT_GT(red.r, 0.98f);
    // Blue light that enters the coat is absorbed, so what remains is the reflection at its
    // surface, which coat_color does not tint.
    EXPECT_LT(red.b, 0.1f);
    EXPECT_GT(red.b, 0.03f);  // the coat's own Fresnel reflection
}

TEST(OpenPbrSurface, TransmissionThroughBothSides) {
    // From inside a smooth closed glass, past the critical angle, all
    // reflects; at normal incidence nearly all leaves.
    const OpenPbrBsdf inside = build(glass(0.0f, false), false);
    bsdftest::Random rng(4);
    // At index 1.5 the critical angle has sine 1 / 1.5 = 0.667, a cosine of about 0.745. A cosine
    // of 0.5 is well past it, so each sample must reflect.
    const Vec3 steep = viewer(0.5f, 1.0f, false);
    const Vec3 normal = viewer(1.0f, 0.0f, false);
    int transmitted = 0;
    for (int n = 0; n < 1000; ++n) {
        const BsdfSample grazing = inside.sample(steep, rng.next(), rng.next(), rng.next());
        ASSERT_TRUE(grazing.valid());
        EXPECT_TRUE(grazing.flags & kReflection);
        const BsdfSample straight = inside.sample(normal, rng.next(), rng.next(), rng.next());
        // About 4% of the samples at normal incidence reflect instead, so direction and eta are
        // checked for the transmitted ones only.
        if (straight.flags & kTransmission) {
            ++transmitted;
            EXPECT_GT(straight.wi.z, 0.999f);  // out through the front
            EXPECT_NEAR(straight.eta, 1.0f / 1.5f, 1e-5f);
        }
    }
    // F0 = 0.04 leaves 0.96. Over 1000 draws the standard deviation is about 0.006, so 0.02 allows
    // roughly three of them.
    EXPECT_NEAR(transmitted / 1000.0f, 0.96f, 0.02f);
    // A thin wall is the same from both sides: the back face's f for wo, wi
    // mirrored through the surface equals the front face's.
    OpenPbrSurface thin = glass(0.3f, true);
    // Anisotropy and fuzz are added because they depend on the frame: flipping the face must not
    // turn the tangent or drop a layer.
    thin.specular_roughness_anisotropy = 0.6f;
    thin.fuzz_weight = 0.5f;
    thin.base_color = {0.7f, 0.5f, 0.3f};
    thin.transmission_weight = 0.5f;
    const OpenPbrBsdf front = build(thin, true), back = build(thin, false);
    for (int n = 0; n < 200; ++n) {
        const Vec3 wo = direction(rng.next(), 6.28f * rng.next());
        const Vec3 wi = direction(2.0f * rng.next() - 1.0f, 6.28f * rng.next());
        const BsdfEval a = front.eval(wo, wi);
        const BsdfEval b = back.eval({wo.x, wo.y, -wo.z}, {wi.x, wi.y, -wi.z});
        // Absolute tolerance up to 1 and relative above it: a value of 20 may differ by 2e-4.
        ASSERT_NEAR(a.f.g, b.f.g, 1e-5f * std::fmax(1.0f, a.f.g));
        ASSERT_NEAR(a.pdf, b.pdf, 1e-5f * std::fmax(1.0f, a.pdf));
    }
}

TEST(OpenPbrSurface, FramesFollowTheNormalInputs) {
    // A smooth mirror with geometry_normal tilted reflects about that normal.
    OpenPbrSurface mirror = whiteMetal(0.0f);
    const Vec3 n = normalize(Vec3{0.3f, 0.0f, 1.0f});
    mirror.geometry_normal = n;
    const OpenPbrBsdf b = build(mirror);
    const Vec3 wo = direction(0.8f, 2.0f);
    // A perfectly smooth metal has a single reflected direction, so the three random numbers can
    // be any values.
    const BsdfSample s = b.sample(wo, 0.3f, 0.6f, 0.5f);
    ASSERT_TRUE(s.valid());
    EXPECT_NEAR(dot(s.wi, reflect(wo, n)), 1.0f, 1e-5f);
    // A viewer behind the surface (the side `front` does not name) sees
    // nothing.
    EXPECT_EQ(average(b.eval(-wo, direction(0.5f, 0.0f)).f), 0.0f);
    EXPECT_FALSE(b.sample(-wo, 0.3f, 0.6f, 0.5f).valid());
    // A shading normal bent away from the viewer still shades (wo lifted).
    ShadingGeometry bent;
    // The normal is about (0.95, 0, 0.32) and the viewer below about (-0.99, 0, 0.1), so their dot
    // product is near -0.91 although the viewer is above the real surface. Without lifting wo,
    // such views would turn black.
    bent.normal = normalize(Vec3{0.9f, 0.0f, 0.3f});
    const OpenPbrBsdf d = makeOpenPbrBsdf(OpenPbrSurface{}, bent);
    const Vec3 behind = direction(0.1f, kPi);  // below the bent normal, above the surface
    const BsdfSample t = d.sample(behind, 0.5f, 0.5f, 0.9f);
    EXPECT_TRUE(t.valid());
    EXPECT_GT(average(d.eval(behind, direction(0.9f, 0.0f)).f), 0.0f);
}

TEST(OpenPbrSurface, EmissionOpacityAndMedium) {
    OpenPbrSurface s;
    s.emission_luminance = 100.0f;
    s.emission_color = {1.0f, 0.5f, 0.25f};
    s.geometry_opacity = 0.25f;
    const Vec3 up{0.0f, 0.0f, 1.0f};
    Rgb e = build(s).emission(up);
    // Emission is luminance times colour. It is not scaled by the opacity of 0.25, which the
    // caller gets separately from opacity().
    EXPECT_FLOAT_EQ(e.r, 100.0f);
    EXPECT_FLOAT_EQ(e.b, 25.0f);
    EXPECT_FLOAT_EQ(build(s).opacity(), 0.25f);
    // Through a coat: tinted by its colour and by 1 - F0 at normal
    // incidence, and faded towards grazing.
    s.coat_weight = 1.0f;
    s.coat_color = {0.5f, 1.0f, 1.0f};
    // F0 for a coat of index 1.6: (0.6 / 2.6) squared is about 0.053. Red is 100 x 0.5 and green
    // 0.5 x 100 before this loss, so both come to about 47.3.
    const float f0 = sqr(0.6f / 2.6f);
    e = build(s).emission(up);
    EXPECT_NEAR(e.r, 50.0f * (1.0f - f0), 1e-3f);
    EXPECT_NEAR(e.g, 50.0f * (1.0f - f0), 1e-3f);
    EXPECT_LT(build(s).emission(direction(0.05f, 0.0f)).g, 0.3f * e.g);

    OpenPbrSurface g = glass(0.2f, false);
    EXPECT_FALSE(build(g).medium().present);
    g.transmission_depth = 2.0f;
    g.transmission_color = {0.5f, 0.25f, 1.0f};
    const InteriorMedium m = build(g).medium();
    ASSERT_TRUE(m.present);
    // The medium must reach transmission_color after transmission_depth: exp(-0.3466 x 2) = 0.5
    // for red. A channel of 1 gives no absorption.
    EXPECT_NEAR(m.absorption.r, std::log(2.0f) / 2.0f, 1e-6f);
    EXPECT_NEAR(m.absorption.g, std::log(4.0f) / 2.0f, 1e-6f);
    EXPECT_NEAR(m.absorption.b, 0.0f, 1e-6f);
    // A thin wall encloses no volume, so the same depth and colour give no medium.
    g.geometry_thin_walled = true;
    EXPECT_FALSE(build(g).medium().present);

    OpenPbrSurface skin;
    skin.subsurface_weight = 0.5f;
    EXPECT_TRUE(build(skin).approximatesSubsurface());
    EXPECT_FALSE(build(OpenPbrSurface{}).approximatesSubsurface());
    // A black, non-transmissive, unreflective material has nothing to sample.
    OpenPbrSurface black;
    // No lobe has any weight left, so sample() must report failure instead of dividing by a total
    // of zero.
    black.base_color = gray(0.0f);
    black.specular_weight = 0.0f;
    EXPECT_FALSE(build(black).sample(up, 0.5f, 0.5f, 0.5f).valid());
}

}  // namespace
