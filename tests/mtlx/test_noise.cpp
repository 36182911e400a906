// The noise family against the standard's stated properties: gradient noise
// zero-centred and about [-1, 1] with amplitude and pivot applied, the
// fractal sum of octaves, cell noise constant per cell in [0, 1], Worley
// distances ordered and jittered about the cell centres; and against values
// of MaterialX's reference noise worked out independently (a transcription
// of its algorithm in Python, in double precision).
#include <cmath>

#include "mtlx_testing.h"
#include "noise/kernels.h"

namespace {

using mxtest::Json;
namespace k = mx::noise;

ShaderGlobals at(float u, float v, Vec3 Po = {0, 0, 0}) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.u = u;
    sg.v = v;
    sg.Po = sg.P = Po;
    return sg;
}

TEST(NoiseKernels, MatchTheReferenceNoise) {
    EXPECT_NEAR(k::perlin(mx::Vec<2>{{0.3f, 0.7f}}), 0.0407437f, 2e-6f);
    EXPECT_NEAR(k::perlin(mx::Vec<2>{{-1.25f, 3.5f}}), 0.3849104f, 2e-6f);
    EXPECT_NEAR(k::perlin(mx::Vec<2>{{10.1f, -7.9f}}), 0.1952275f, 2e-6f);
    EXPECT_NEAR(k::perlin(mx::Vec<3>{{0.3f, 0.7f, 0.2f}}), 0.2737119f, 2e-6f);
    EXPECT_NEAR(k::perlin(mx::Vec<3>{{-1.25f, 3.5f, 2.75f}}), -0.2477612f, 2e-6f);
    EXPECT_NEAR(k::perlin(mx::Vec<3>{{10.1f, -7.9f, 0.5f}}), 0.1930520f, 2e-6f);
    const mx::Vec<3> v = k::perlin3(mx::Vec<2>{{0.3f, 0.7f}});
    EXPECT_NEAR(v[0], 0.0407437f, 2e-6f);
    EXPECT_NEAR(v[1], 0.6510122f, 2e-6f);
    EXPECT_NEAR(v[2], -0.3023903f, 2e-6f);
    const mx::Vec<3> w = k::worley<3>({{0.3f, 0.7f}}, 1.0f, 0);
    EXPECT_NEAR(w[0], 0.6009495f, 2e-6f);
    EXPECT_NEAR(w[1], 0.6325187f, 2e-6f);
    EXPECT_NEAR(w[2], 1.0459246f, 2e-6f);
    const mx::Vec<2> w2 = k::worley<2>({{5.5f, -2.25f}}, 0.5f, 0);
    EXPECT_NEAR(w2[0], 0.2273743f, 2e-6f);
    EXPECT_NEAR(w2[1], 0.8695452f, 2e-6f);
}

// Zero at every lattice point, within [-1, 1], centred, reaching well past
// half the range; decorrelated channels.
TEST(NoiseKernels, GradientNoiseRangeAndProperties) {
    for (int x = -3; x <= 3; ++x)
        for (int y = -3; y <= 3; ++y) {
            EXPECT_EQ(k::perlin(mx::Vec<2>{{float(x), float(y)}}), 0.0f);
            EXPECT_EQ(k::perlin(mx::Vec<3>{{float(x), float(y), 2.0f}}), 0.0f);
        }
    double sum2 = 0, sum3 = 0, most2 = 0, most3 = 0, xy = 0, xx = 0, yy = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const float a = 0.61803f * static_cast<float>(i % 631) + 0.001f * static_cast<float>(i);
        const float b = 0.41421f * static_cast<float>(i % 557) - 0.0007f * static_cast<float>(i);
        const float c = 0.2718f * static_cast<float>(i % 443);
        const float f2 = k::perlin(mx::Vec<2>{{a, b}}), f3 = k::perlin(mx::Vec<3>{{a, b, c}});
        sum2 += f2;
        sum3 += f3;
        most2 = std::max(most2, std::fabs(double(f2)));
        most3 = std::max(most3, std::fabs(double(f3)));
        const mx::Vec<3> v = k::perlin3(mx::Vec<3>{{a, b, c}});
        xy += v[0] * v[1];
        xx += v[0] * v[0];
        yy += v[1] * v[1];
    }
    EXPECT_LT(std::fabs(sum2 / n), 0.01);
    EXPECT_LT(std::fabs(sum3 / n), 0.01);
    EXPECT_LE(most2, 1.0);
    EXPECT_LE(most3, 1.0);
    EXPECT_GT(most2, 0.6);
    EXPECT_GT(most3, 0.6);
    EXPECT_LT(std::fabs(xy / std::sqrt(xx * yy)), 0.05);
}

TEST(NoiseKernels, FractalSumsOctaves) {
    const mx::Vec<3> p{{0.37f, 1.91f, -2.3f}};
    EXPECT_EQ(k::fractal(p, 1, 2.0f, 0.5f), k::perlin(p));
    EXPECT_NEAR(k::fractal(p, 3, 2.5f, 0.4f),
                k::perlin(p) + 0.4f * k::perlin(p * 2.5f) + 0.16f * k::perlin(p * 6.25f), 1e-6f);
    EXPECT_EQ(k::fractal(p, 0, 2.0f, 0.5f), 0.0f);
    EXPECT_EQ(k::fractal(p, -5, 2.0f, 0.5f), 0.0f);
    // A huge count stops at the cap and stays defined.
    EXPECT_EQ(k::fractal(p, 1 << 30, 1.5f, 0.5f), k::fractal(p, k::kMaxOctaves, 1.5f, 0.5f));
}

// Non-finite and huge coordinates: no undefined arithmetic, NaN where there
// is no position, a finite value on the outermost cell.
TEST(NoiseKernels, EveryCoordinateIsDefined) {
    const float nan = mxtest::kNaN, inf = mxtest::kInf;
    EXPECT_TRUE(std::isnan(k::perlin(mx::Vec<2>{{nan, 0.5f}})));
    EXPECT_TRUE(std::isnan(k::perlin(mx::Vec<3>{{0.5f, inf, 0.5f}})));
    EXPECT_TRUE(std::isfinite(k::perlin(mx::Vec<3>{{1e30f, -1e30f, 3e9f}})));
    EXPECT_TRUE(std::isfinite(k::fractal(mx::Vec<2>{{1e30f, 0.5f}}, 8, 2.0f, 0.5f)));
    const mx::Vec<2> w = k::worley<2>({{1e30f, -1e30f}}, 1.0f, 0);
    EXPECT_TRUE(std::isfinite(w[0]) && w[0] <= w[1]);
}

TEST(NoiseNodes, AmplitudeAndPivot) {
    const ShaderGlobals sg = at(0.3f, 0.7f, {0.3f, 0.7f, 0.2f});
    const float n2 = mxtest::eval("ND_noise2d_float", {})[0], n3 = mxtest::eval("ND_noise3d_float", {})[0];
    EXPECT_EQ(n2, 0.0f);  // (0, 0): a lattice point
    EXPECT_EQ(n3, 0.0f);
    EXPECT_NEAR(mxtest::eval("ND_noise2d_float", {{"amplitude", 0.5}, {"pivot", 0.5}}, sg)[0], 0.5f + 0.5f * 0.0407437f, 1e-6f);
    EXPECT_NEAR(mxtest::eval("ND_noise3d_float", {{"amplitude", 2}, {"pivot", -1}}, sg)[0], -1 + 2 * 0.2737119f, 1e-6f);
    // Per-channel amplitude; the fourth channel is the scalar noise moved by (19, 73).
    const std::vector<float> v = mxtest::eval("ND_noise2d_vector4", {{"amplitude", {1, 2, 0, 1}}, {"pivot", 1}}, sg);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NEAR(v[0], 1 + 0.0407437f, 1e-6f);
    EXPECT_NEAR(v[1], 1 + 2 * 0.6510122f, 1e-6f);
    EXPECT_EQ(v[2], 1.0f);
    EXPECT_NEAR(v[3], 1 + k::perlin(mx::Vec<2>{{19.3f, 73.7f}}), 1e-6f);
    // The vector2 fractal: the second channel at the point moved by (19, 193).
    const std::vector<float> f = mxtest::eval("ND_fractal2d_vector2", {{"octaves", 2}}, sg);
    EXPECT_NEAR(f[1], k::fractal(mx::Vec<2>{{19.3f, 193.7f}}, 2, 2.0f, 0.5f), 1e-6f);
}

// Cell noise: the host's, one value in [0, 1] per unit cell.
TEST(NoiseNodes, CellNoiseIsConstantPerCell) {
    for (float base : {0.0f, 3.0f, -7.0f}) {
        const float a = mxtest::eval("ND_cellnoise2d_float", {}, at(base + 0.1f, 0.2f))[0];
        const float b = mxtest::eval("ND_cellnoise2d_float", {}, at(base + 0.9f, 0.95f))[0];
        const float c = mxtest::eval("ND_cellnoise2d_float", {}, at(base + 1.1f, 0.2f))[0];
        EXPECT_EQ(a, b);
        EXPECT_NE(a, c);
        EXPECT_TRUE(a >= 0 && a <= 1);
        const float d = mxtest::eval("ND_cellnoise3d_float", {}, at(0, 0, {base + 0.2f, 0.5f, 0.5f}))[0];
        const float e = mxtest::eval("ND_cellnoise3d_float", {}, at(0, 0, {base + 0.8f, 0.1f, 0.9f}))[0];
        EXPECT_EQ(d, e);
        EXPECT_TRUE(d >= 0 && d <= 1);
    }
}

TEST(NoiseNodes, WorleyDistancesAndSolidCells) {
    for (const char* type : {"ND_worleynoise2d_vector3", "ND_worleynoise3d_vector3"}) {
        SCOPED_TRACE(type);
        // Without jitter the features sit at the cell centres: 0 at a centre,
        // sqrt(1/2) at a corner.
        EXPECT_TRUE(mxtest::near(mxtest::eval(type, {{"jitter", 0}}, at(0.5f, 0.5f, {0.5f, 0.5f, 0.5f})), {0, 1, 1}, 1e-6f));
        const float corner = mxtest::eval(type, {{"jitter", 0}}, at(1, 1, {1, 1, 0.5f}))[0];
        EXPECT_NEAR(corner, std::sqrt(0.5f), 1e-6f);
        for (int i = 0; i < 50; ++i) {
            const float x = 0.173f * i, y = -0.291f * i;
            const std::vector<float> f = mxtest::eval(type, {}, at(x, y, {x, y, 0.3f}));
            EXPECT_TRUE(f[0] <= f[1] && f[1] <= f[2]) << x << " " << y;
            // Within its cell's neighbourhood: no farther than a cell diagonal.
            EXPECT_LE(f[0], std::sqrt(3.0f));
        }
    }
    // Solid: the nearest feature's cell, one value for the whole region.
    const float a = mxtest::eval("ND_worleynoise2d_float", {{"style", 1}, {"jitter", 0}}, at(0.4f, 0.4f))[0];
    const float b = mxtest::eval("ND_worleynoise2d_float", {{"style", 1}, {"jitter", 0}}, at(0.6f, 0.55f))[0];
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a >= 0 && a <= 1);
    const float c = mxtest::eval("ND_worleynoise3d_float", {{"style", 1}, {"jitter", 0}}, at(0, 0, {0.4f, 0.4f, 0.4f}))[0];
    const float d = mxtest::eval("ND_worleynoise3d_float", {{"style", 1}, {"jitter", 0}}, at(0, 0, {0.6f, 0.55f, 0.45f}))[0];
    EXPECT_EQ(c, d);
    EXPECT_TRUE(c >= 0 && c <= 1);
}

}  // namespace
