// The host's gradient noise primitives: lattice zeros, range, smoothness,
// determinism across threads, non-finite and huge inputs, and the octave,
// distortion and lacunarity arguments of the vector noises.
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "nodeapi/noise.h"
#include "testing.h"

namespace {

using qdtest::kNaN;
using qdtest::kInf;

struct Point4 {
    float x, y, z, w;
};

// A fixed seed gives the same points from run to run, so a failure can be repeated. Callers pass
// different seeds to work on different points.
std::vector<Point4> randomPoints(int count, float extent, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-extent, extent);
    std::vector<Point4> points(count);
    for (Point4& p : points) p = {d(rng), d(rng), d(rng), d(rng)};
    return points;
}

float perlin(const Point4& p) {
    return AiPerlin4(Vec3{p.x, p.y, p.z}, p.w);
}

// The three vector noises at one octave, as functions of four coordinates.
Vec3 vnoise3(const Point4& p) {
    // One octave without distortion is the bare noise; the lacunarity of 0 plays no part, as
    // OctavesAndLacunarity checks.
    return AiVNoise3(Vec3{p.x, p.y, p.z}, 1, 0.0f, 0.0f);
}
Vec3 vnoise4(const Point4& p) {
    return AiVNoise4(Vec3{p.x, p.y, p.z}, p.w, 1, 0.0f, 0.0f);
}

// Every component of every noise at p, for tests that treat them alike.
std::vector<float> allNoises(const Point4& p) {
    // Callers rely on this order: index 0 is AiPerlin4, 1 to 3 are AiVNoise3 and 4 to 6 are
    // AiVNoise4.
    const Vec3 a = vnoise3(p), b = vnoise4(p);
    return {perlin(p), a.x, a.y, a.z, b.x, b.y, b.z};
}

TEST(GradientNoise, ZeroAtLatticePoints) {
    // The points include negative coordinates, a step across 256, and values around 2^23 =
    // 8388608, from where a float has no fraction left. Comparing with 0.0f also accepts a
    // negative zero.
    const Point4 lattice[] = {{0, 0, 0, 0},       {1, 2, 3, 4},           {-1, -7, 5, -2},
                              {255, 256, 257, 0}, {-65536, 1e6f, 3, -9},  {8388608, -8388609, 0, 1}};
    for (const Point4& p : lattice)
        for (float n : allNoises(p)) EXPECT_EQ(n, 0.0f) << p.x << " " << p.y << " " << p.z << " " << p.w;
}

TEST(GradientNoise, StaysInRangeAndUsesIt) {
    // Seven is the number of values allNoises returns, and each gets its own set of points.
    for (int which = 0; which < 7; ++which) {
        float lo = 0.0f, hi = 0.0f;
        double sumSquares = 0.0;
        const auto points = randomPoints(100000, 300.0f, 11 + which);
        for (const Point4& p : points) {
            const float n = allNoises(p)[which];
            ASSERT_LE(std::fabs(n), 1.0f) << "noise " << which << " at " << p.x << " " << p.y << " " << p.z;
            lo = std::min(lo, n);
            hi = std::max(hi, n);
            sumSquares += double(n) * n;
        }
        // The extremes alone could come from a few spikes. The root mean square shows that the
        // noise is neither nearly flat nor pressed against its limits; the sum is kept in double
        // because it gathers 100000 small terms.
        const double rms = std::sqrt(sumSquares / points.size());
        EXPECT_LT(lo, -0.5f) << "noise " << which;
        EXPECT_GT(hi, 0.5f) << "noise " << which;
        EXPECT_GT(rms, 0.12) << "noise " << which;
        EXPECT_LT(rms, 0.4) << "noise " << which;
    }
}

// One-sided first and second differences meet across a lattice plane: the
// fade has continuous first and second derivatives there (a linear or cubic
// fade fails this), and nothing jumps.
TEST(GradientNoise, SmoothAcrossLatticePlanes) {
    // A coordinate of at most 50 and steps of 1/64 fit in a float without rounding, so the
    // differences below measure the noise and not the error of its input.
    const float e = 1.0f / 64.0f;  // exact steps
    double worstJump = 0.0, worstSlope = 0.0, worstCurvature = 0.0;
    for (const Point4& base : randomPoints(2000, 50.0f, 3)) {
        for (int axis = 0; axis < 4; ++axis) {
            Point4 p = base;
            float* c = &p.x + axis;
            *c = std::floor(*c);  // on a lattice plane of this axis
            const float k = *c;
            // The call moves p along the chosen axis through c; the other three coordinates keep
            // their random values.
            auto at = [&](float offset) {
                *c = k + offset;
                return double(perlin(p));
            };
            const double m2 = at(-2 * e), m1 = at(-e), z = at(0), p1 = at(e), p2 = at(2 * e);
            worstJump = std::max(worstJump, std::fabs(p1 - m1));
            // For a smooth function the two slopes differ by about e times the second derivative,
            // so 0.15 allows one of 0.15 * 64 = 9.6. A kink would leave a gap that does not shrink
            // with e.
            worstSlope = std::max(worstSlope, std::fabs((p1 - z) - (z - m1)) / e);
            // These second differences are centred on e and -e, so for a smooth function they
            // differ by about 2e = 1/32 of the third derivative. The bound of 4 thus allows about
            // 128, while a jump in curvature would come through in full.
            worstCurvature = std::max(worstCurvature, std::fabs((p2 - 2 * p1 + z) - (z - 2 * m1 + m2)) / (e * e));
        }
    }
    EXPECT_LT(worstJump, 0.1);
    EXPECT_LT(worstSlope, 0.15);
    EXPECT_LT(worstCurvature, 4.0);
}

// Small steps anywhere give small changes (bounded gradient).
TEST(GradientNoise, Continuous) {
    for (const Point4& p : randomPoints(20000, 100.0f, 5)) {
        const std::vector<float> a = allNoises(p);
        // Moving four coordinates by 0.001 is a step of length 0.002, so the bound of 0.02 allows
        // an average slope of 10 along it.
        const std::vector<float> b = allNoises({p.x + 1e-3f, p.y - 1e-3f, p.z + 1e-3f, p.w - 1e-3f});
        for (size_t k = 0; k < a.size(); ++k) ASSERT_LT(std::fabs(a[k] - b[k]), 0.02f) << k;
    }
}

TEST(GradientNoise, SameBitsOnEveryThread) {
    const auto points = randomPoints(20000, 1000.0f, 9);
    std::vector<float> reference;
    for (const Point4& p : points)
        for (float n : allNoises(p)) reference.push_back(n);
    // The four result vectors exist before a thread starts and the outer vector is not resized
    // afterwards, so the references the threads hold stay valid. Each thread appends to its own.
    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&points, &r] {
            for (const Point4& p : points)
                for (float n : allNoises(p)) r.push_back(n);
        });
    // The results may be read once the threads have been joined, not before.
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_EQ(r.size(), reference.size());
        for (size_t k = 0; k < r.size(); ++k) ASSERT_TRUE(qdtest::sameFloat(r[k], reference[k])) << k;
    }
}

TEST(GradientNoise, NonFiniteAndHugeCoordinates) {
    struct Case {
        const char* what;
        Point4 p;
        bool nan4;  // NaN expected from the 4D noises (else finite, within [-1, 1])
        bool nan3;  // the same for AiVNoise3, which does not read w
    };
    // 3e9 lies beyond the largest int32, 2147483647, so a plain cast of the floor to int would not
    // do. The large values with a fraction are exact in a float and so lie between lattice points.
    const Case cases[] = {
        {"NaN x", {kNaN, 0.5f, 0.5f, 0.5f}, true, true},
        {"NaN w", {0.5f, 0.5f, 0.5f, kNaN}, true, false},
        {"+inf x", {kInf, 0.5f, 0.3f, 0.2f}, false, false},
        {"-inf z", {0.5f, 0.4f, -kInf, 0.2f}, false, false},
        {"+inf w", {0.1f, 0.4f, 0.7f, kInf}, false, false},
        {"1e30 y", {0.5f, 1e30f, 0.3f, 0.2f}, false, false},
        {"-1e30 w", {0.5f, 0.6f, 0.3f, -1e30f}, false, false},
        {"beyond int32", {3e9f, -3e9f, 0.25f, 0.75f}, false, false},
        {"large with fraction", {1e6f + 0.5f, -4e6f + 0.25f, 0.5f, 0.5f}, false, false},
        {"largest floats", {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 0.5f, 0.5f}, false, false},
        {"denormal", {1e-40f, -1e-40f, 0.5f, 0.5f}, false, false},
    };
    for (const Case& c : cases) {
        const std::vector<float> values = allNoises(c.p);
        for (size_t k = 0; k < values.size(); ++k) {
            const bool expectNaN = (k >= 1 && k <= 3) ? c.nan3 : c.nan4;
            // A NaN fails the comparison in the else branch too, so an unexpected one is caught
            // there.
            if (expectNaN)
                EXPECT_TRUE(std::isnan(values[k])) << c.what << " noise " << k;
            else
                EXPECT_TRUE(std::fabs(values[k]) <= 1.0f) << c.what << " noise " << k << ": " << values[k];
        }
    }
    // Huge and infinite coordinates lie on the lattice.
    for (float big : {kInf, -kInf, 1e30f, -3e9f})
        for (float n : allNoises({big, -big, big, big})) EXPECT_EQ(n, 0.0f) << big;
    // Deterministic there too.
    EXPECT_TRUE(qdtest::sameFloat(perlin({kInf, 0.5f, 0.3f, 0.2f}), perlin({kInf, 0.5f, 0.3f, 0.2f})));
}

TEST(VectorNoise, ComponentsAreDecorrelated) {
    double sxy = 0, sxz = 0, sxp = 0, sxx = 0;
    for (const Point4& p : randomPoints(50000, 100.0f, 13)) {
        const Vec3 v = vnoise4(p);
        const float s = perlin(p);
        // The sums are not divided by the count, which cancels in the ratios below. Identical
        // components would give a ratio of 1, and chance over 50000 points about 1 / sqrt(50000) =
        // 0.0045, well under the limit of 0.05.
        sxy += double(v.x) * v.y;
        sxz += double(v.x) * v.z;
        sxp += double(v.x) * s;
        sxx += double(v.x) * v.x;
    }
    EXPECT_LT(std::fabs(sxy / sxx), 0.05);
    EXPECT_LT(std::fabs(sxz / sxx), 0.05);
    EXPECT_LT(std::fabs(sxp / sxx), 0.05);
}

TEST(VectorNoise, OctavesAndLacunarity) {
    const float lacunarity = 2.5f;
    for (const Point4& r : randomPoints(500, 20.0f, 17)) {
        const Vec3 p{r.x, r.y, r.z};
        // The coordinates are scaled step by step, not by L * L at once, because the sums are
        // compared without a tolerance and another rounding would show.
        const Vec3 pl{p.x * lacunarity, p.y * lacunarity, p.z * lacunarity};
        const Vec3 pll{pl.x * lacunarity, pl.y * lacunarity, pl.z * lacunarity};
        // Three octaves: amplitudes 1, 1/2, 1/4 at p, p*L, p*L*L; t the same in every octave.
        const Vec3 a3 = AiVNoise3(p, 1, 0, 0), b3 = AiVNoise3(pl, 1, 0, 0), c3 = AiVNoise3(pll, 1, 0, 0);
        // The expected sum adds the octaves from the first to the last. Summing in another order
        // may round differently and fail here.
        const Vec3 s3 = AiVNoise3(p, 3, 0.0f, lacunarity);
        EXPECT_TRUE(qdtest::sameFloat(s3.x, a3.x + b3.x * 0.5f + c3.x * 0.25f));
        EXPECT_TRUE(qdtest::sameFloat(s3.z, a3.z + b3.z * 0.5f + c3.z * 0.25f));
        const Vec3 a4 = AiVNoise4(p, r.w, 1, 0, 0), b4 = AiVNoise4(pl, r.w, 1, 0, 0);
        const Vec3 s4 = AiVNoise4(p, r.w, 2, 0.0f, lacunarity);
        EXPECT_TRUE(qdtest::sameFloat(s4.y, a4.y + b4.y * 0.5f));
        // Lacunarity is not used with one octave.
        EXPECT_TRUE(qdtest::sameFloat(AiVNoise4(p, r.w, 1, 0.0f, 7.0f).x, a4.x));
        EXPECT_TRUE(qdtest::sameFloat(AiVNoise3(p, 1, 0.0f, -3.0f).y, a3.y));
    }
    // No octaves, no noise.
    for (int octaves : {0, -1, std::numeric_limits<int>::min()}) {
        // Distortion and lacunarity are not zero here, so the zero result must come from the
        // octave count.
        const Vec3 v3 = AiVNoise3(Vec3{0.3f, 0.6f, 0.1f}, octaves, 1.0f, 2.0f);
        const Vec3 v4 = AiVNoise4(Vec3{0.3f, 0.6f, 0.1f}, 0.4f, octaves, 1.0f, 2.0f);
        EXPECT_EQ(v3.x, 0.0f);
        EXPECT_EQ(v3.y, 0.0f);
        EXPECT_EQ(v3.z, 0.0f);
        EXPECT_EQ(v4.x, 0.0f);
        EXPECT_EQ(v4.y, 0.0f);
        EXPECT_EQ(v4.z, 0.0f);
    }
    // Any octave count is bounded work: the amplitude underflows long before.
    const Vec3 many = AiVNoise3(Vec3{0.3f, 0.6f, 0.1f}, std::numeric_limits<int>::max(), 0.0f, 2.0f);
    // Doubling carries 0.6 past the largest float after 129 steps, before an amplitude halved from
    // 1 reaches zero after 150. The sum may therefore meet infinite coordinates and must still be
    // finite.
    EXPECT_TRUE(std::isfinite(many.x) && std::isfinite(many.y) && std::isfinite(many.z));
}

TEST(VectorNoise, Distortion) {
    int changed = 0;
    for (const Point4& r : randomPoints(500, 20.0f, 19)) {
        const Vec3 p{r.x, r.y, r.z};
        const Vec3 plain = AiVNoise4(p, r.w, 1, 0.0f, 0.0f);
        const Vec3 bent = AiVNoise4(p, r.w, 1, 1.0f, 0.0f);
        const Vec3 slightly = AiVNoise4(p, r.w, 1, 1e-4f, 0.0f);
        // Counted rather than asserted, since a single point may happen to give the same value;
        // more than 450 of the 500 must differ.
        if (bent.x != plain.x) ++changed;
        // The displacement grows from zero with the distortion.
        EXPECT_LT(std::fabs(slightly.x - plain.x), 0.01f);
        EXPECT_LT(std::fabs(AiVNoise3(p, 1, 1e-4f, 0.0f).y - AiVNoise3(p, 1, 0.0f, 0.0f).y), 0.01f);
    }
    EXPECT_GT(changed, 450);
}

TEST(VectorNoise, TimeChangesTheFourDimensionalNoise) {
    int changed = 0;
    // Both times lie between lattice planes, at 0.25 and 0.75, where the noise is not forced to
    // zero. The bool adds 1 for each point whose x component differs.
    for (const Point4& r : randomPoints(200, 20.0f, 23))
        changed += AiVNoise4(Vec3{r.x, r.y, r.z}, 0.25f, 1, 0, 0).x != AiVNoise4(Vec3{r.x, r.y, r.z}, 0.75f, 1, 0, 0).x;
    EXPECT_GT(changed, 190);
}

}  // namespace
