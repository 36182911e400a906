#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "color.h"
#include "digest.h"
#include "flow_noise.h"
#include "remap.h"
#include "param_table.h"
#include "testing.h"

namespace {

using qdtest::kNaN;
using qdtest::kInf;
constexpr float kTwoPi = 6.2831855f;

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// ---------------------------------------------------------------------------
// Tables

TEST(FlowNoiseTables, PermutationStoredTwice) {
    bool seen[256] = {};
    for (int k = 0; k < 256; ++k) {
        EXPECT_FALSE(seen[qd::kFlowPerm[k]]) << "entry " << k << " repeats " << int(qd::kFlowPerm[k]);
        seen[qd::kFlowPerm[k]] = true;
        EXPECT_EQ(qd::kFlowPerm[k + 256], qd::kFlowPerm[k]) << k;
    }
    EXPECT_EQ(qd::kFlowPerm[0], 110);
    EXPECT_EQ(qd::kFlowPerm[255], 99);
}

TEST(FlowNoiseTables, GradientPairsArePerpendicularAndOfOneLength) {
    // A rotation cos w * U + sin w * V keeps the gradient's length only when
    // U and V are perpendicular and equally long.
    for (int h = 0; h < 16; ++h) {
        const float* u = qd::kFlowGradU[h];
        const float* v = qd::kFlowGradV[h];
        EXPECT_NEAR(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], 0.0f, 1e-7f) << h;
        EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 2.0f, 1e-6f) << h;
        EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 2.0f, 1e-6f) << h;
    }
}

// ---------------------------------------------------------------------------
// flowNoise

TEST(FlowNoise, MatchesAStepByStepSinglePrecisionModel) {
    // Bit patterns from a separate model that rounds every step to single
    // precision, except the skew, unskew and corner constants, which are
    // applied in double precision. A plain single-precision skew gives
    // different bits at most of these points.
    struct Case {
        float x, y, z;
        uint32_t angle0, angle1;  // bits of the value at angle 0 and 1
    };
    const Case cases[] = {
        {0.1f, 0.2f, 0.3f, 1053267168u, 1057054053u},
        {-0.37f, 1.25f, 2.5f, 1033622716u, 1051951066u},
        {3.75f, -8.125f, 0.0f, 3198753550u, 3205685925u},
        {255.6f, -0.4f, 17.3f, 3199313896u, 3191842724u},
        {-256.2f, 511.9f, -1.01f, 1047221637u, 3204793957u},
        {1000.5f, 2000.25f, -3000.125f, 1032240996u, 3194797267u},
        {0.0f, 0.0f, 0.0f, 827038703u, 839150542u},
        {-2.0f, -2.0f, -2.0f, 2985909894u, 2984011390u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bitsOf(qd::flowNoise(c.x, c.y, c.z, 0.0f)), c.angle0) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(bitsOf(qd::flowNoise(c.x, c.y, c.z, 1.0f)), c.angle1) << c.x << " " << c.y << " " << c.z;
    }
}

TEST(FlowNoise, DerivativeMatchesFiniteDifferences) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-20.0f, 20.0f);
    const float angles[] = {0.0f, 0.9f, 2.5f};
    int tested = 0, total = 0;
    for (float angle : angles) {
        for (int n = 0; n < 2000; ++n) {
            const float p[3] = {coord(rng), coord(rng), coord(rng)};
            float d[3];
            const float value = qd::flowNoise(p[0], p[1], p[2], angle, &d[0], &d[1], &d[2]);
            EXPECT_EQ(bitsOf(value), bitsOf(qd::flowNoise(p[0], p[1], p[2], angle)));
            for (int axis = 0; axis < 3; ++axis) {
                // Central differences over the step as actually represented.
                auto diff = [&](float h) {
                    float lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
                    lo[axis] -= h;
                    hi[axis] += h;
                    const double f1 = qd::flowNoise(hi[0], hi[1], hi[2], angle);
                    const double f0 = qd::flowNoise(lo[0], lo[1], lo[2], angle);
                    return (f1 - f0) / (static_cast<double>(hi[axis]) - lo[axis]);
                };
                const double coarse = diff(2e-3f), fine = diff(1e-3f);
                ++total;
                // Differences across a simplex boundary disagree with each other: skip.
                if (std::fabs(coarse - fine) > 5e-4) continue;
                ++tested;
                EXPECT_NEAR(d[axis], fine, 2e-3 * std::max(1.0, std::fabs(fine)))
                    << "axis " << axis << " at " << p[0] << " " << p[1] << " " << p[2] << " angle " << angle;
            }
        }
    }
    EXPECT_GT(tested, total * 9 / 10);
}

TEST(FlowNoise, DerivativeOnlyWithAllThreeOutputs) {
    float dx = 7.0f, dy = 7.0f;
    const float v = qd::flowNoise(0.3f, 0.4f, 0.5f, 0.0f, &dx, &dy, nullptr);
    EXPECT_EQ(dx, 7.0f);
    EXPECT_EQ(dy, 7.0f);
    EXPECT_EQ(bitsOf(v), bitsOf(qd::flowNoise(0.3f, 0.4f, 0.5f, 0.0f)));
}

// Largest jump of the value where the skewed coordinate of `axis` crosses
// the lattice plane m, over random points of the plane. The smooth change
// over the step is taken out with the derivative on each side.
float largestJumpAcrossPlane(int axis, int m, std::mt19937& rng) {
    std::uniform_real_distribution<float> other(-20.0f, 20.0f);
    std::uniform_real_distribution<float> angle(0.0f, kTwoPi);
    constexpr float eps = 2e-3f;
    float worst = 0.0f;
    for (int n = 0; n < 3000; ++n) {
        float p[3] = {other(rng), other(rng), other(rng)};
        const float w = angle(rng);
        const float rest = p[0] + p[1] + p[2] - p[axis];
        // p[axis] + (p[axis] + rest) / 3 = m
        p[axis] = (3.0f * static_cast<float>(m) - rest) / 4.0f;
        float lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
        lo[axis] -= eps;
        hi[axis] += eps;
        float dlo[3], dhi[3];
        const float f0 = qd::flowNoise(lo[0], lo[1], lo[2], w, &dlo[0], &dlo[1], &dlo[2]);
        const float f1 = qd::flowNoise(hi[0], hi[1], hi[2], w, &dhi[0], &dhi[1], &dhi[2]);
        const float smooth = 0.5f * (dlo[axis] + dhi[axis]) * (hi[axis] - lo[axis]);
        worst = std::max(worst, std::fabs(f1 - f0 - smooth));
    }
    return worst;
}

TEST(FlowNoise, WrapPlanesJumpNoMoreThanOtherPlanes) {
    // The kernel reaches a little beyond its simplex, so every lattice plane
    // has small jumps; the planes where the hash wraps (-1 to 0, and across
    // multiples of 256) must have no larger ones.
    std::mt19937 rng(11);
    for (int axis = 0; axis < 3; ++axis) {
        float wrap = 0.0f, plain = 0.0f;
        for (int m : {0, 256, -256, 512}) wrap = std::max(wrap, largestJumpAcrossPlane(axis, m, rng));
        for (int m : {1, 7, -100, 301}) plain = std::max(plain, largestJumpAcrossPlane(axis, m, rng));
        EXPECT_LT(plain, 1e-2f) << "axis " << axis;
        EXPECT_LE(wrap, 1.5f * plain + 1e-4f) << "axis " << axis << ": wrap " << wrap << ", other " << plain;
    }
}

TEST(FlowNoise, AngleTurnsTheGradients) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coord(-50.0f, 50.0f);
    for (int n = 0; n < 2000; ++n) {
        const float x = coord(rng), y = coord(rng), z = coord(rng);
        const float v0 = qd::flowNoise(x, y, z, 0.0f);
        // A full turn is the same texture up to the rounding of sin and cos.
        EXPECT_NEAR(qd::flowNoise(x, y, z, kTwoPi), v0, 1e-5f);
        // Half a turn negates every gradient.
        EXPECT_NEAR(qd::flowNoise(x, y, z, 3.1415927f), -v0, 1e-5f);
    }
}

TEST(FlowNoise, DefinedForEveryInput) {
    // NaN propagates; infinite and huge coordinates leave every corner far
    // outside its kernel. Run under UBSan this also checks the lattice
    // conversions.
    const float specials[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
    for (float s : specials) {
        for (int axis = 0; axis < 3; ++axis) {
            float p[3] = {0.25f, 0.5f, 0.75f};
            p[axis] = s;
            float d[3];
            const float v = qd::flowNoise(p[0], p[1], p[2], 0.5f, &d[0], &d[1], &d[2]);
            if (s != s) EXPECT_TRUE(std::isnan(v)) << axis;
            else EXPECT_EQ(v, 0.0f) << s << " on axis " << axis;
        }
    }
}

// The value and derivatives, bit for bit, at ordinary, lattice, wrapping,
// huge and non-finite points, for angles with every sign and size. The
// digests were recorded from the reference kernel; any changed bit fails.
TEST(FlowNoise, OutputsPinnedBitForBit) {
    const float angles[] = {0.0f, 1.0f, -2.5f, 3.1415927f, kTwoPi, 100.0f, -1e-20f, 1e30f, kNaN, kInf};
    qdtest::Stream stream{77};
    qdtest::Digest value, derivative;
    for (int i = 0; i < 200000; ++i) {
        float p[3] = {stream.awkward(), stream.awkward(), stream.awkward()};
        if (i % 3 == 0) {  // mostly finite, small points, where most corners count
            for (float& c : p)
                if (!(std::fabs(c) < 1e4f)) c = stream.uniform(-600.0f, 600.0f);
        }
        const float angle = angles[i % std::size(angles)];
        float d[3] = {-7.0f, -7.0f, -7.0f};
        derivative.add(qd::flowNoise(p[0], p[1], p[2], angle, &d[0], &d[1], &d[2]));
        for (float c : d) derivative.add(c);
        value.add(qd::flowNoise(p[0], p[1], p[2], angle));
    }
    EXPECT_EQ(value.h, 0xcfcce090976ceec1ull) << std::hex << value.h;
    EXPECT_EQ(derivative.h, 0x24ab9eb066349106ull) << std::hex << derivative.h;
}

// ---------------------------------------------------------------------------
// The octave sum

TEST(FlowNoiseSum, NoAdvectionIsAPlainOctaveSum) {
    qd::FlowOctaves s;
    s.octaves = 3;
    s.advection = 0.0f;
    s.angle = 0.4f;
    s.lacunarity = 2.0f;  // exact scaling of the point
    s.gain = 0.5f;
    const Vec3 p{1.3f, -0.7f, 2.2f};
    const float plain = qd::flowNoise(p.x, p.y, p.z, s.angle) +
                        qd::flowNoise(2 * p.x, 2 * p.y, 2 * p.z, s.angle) * 0.5f +
                        qd::flowNoise(4 * p.x, 4 * p.y, 4 * p.z, s.angle) * 0.25f;
    EXPECT_FLOAT_EQ(qd::flowNoiseSum(p, s), plain);
    s.advection = 0.25f;
    EXPECT_GT(std::fabs(qd::flowNoiseSum(p, s) - plain), 1e-4f);  // advection moves octaves 2 and 3
}

TEST(FlowNoiseSum, TurbulenceFoldsValuesButNotTheAdvection) {
    // Two octaves with gain 1: the turbulent sum is |n1| + |n2| with n2 taken
    // at the point advected by the unfolded derivative of octave 1.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
    qd::FlowOctaves s;
    s.gain = 1.0f;
    s.advection = 0.5f;
    int negativeFirst = 0;
    for (int n = 0; n < 500; ++n) {
        const Vec3 p{coord(rng), coord(rng), coord(rng)};
        s.turbulent = false;
        s.octaves = 1;
        const float n1 = qd::flowNoiseSum(p, s);
        s.octaves = 2;
        const float n2 = qd::flowNoiseSum(p, s) - n1;
        s.turbulent = true;
        const float folded = qd::flowNoiseSum(p, s);
        EXPECT_GE(folded, 0.0f);
        EXPECT_NEAR(folded, std::fabs(n1) + std::fabs(n2), 1e-6f);
        negativeFirst += n1 < 0.0f;
    }
    EXPECT_GT(negativeFirst, 100);  // the case that shows the difference occurs
}

TEST(FlowNoiseSum, NoOctaves) {
    qd::FlowOctaves s;
    for (int octaves : {0, -3, std::numeric_limits<int>::min()}) {
        s.octaves = octaves;
        EXPECT_EQ(bitsOf(qd::flowNoiseSum(Vec3{0.3f, 0.2f, 0.1f}, s)), 0u);
    }
}

// The sums after 0, 1, ..., count octaves, every octave run.
std::vector<float> fullLoopSums(Vec3 p, const qd::FlowOctaves& s, int count) {
    std::vector<float> sums{0.0f};
    float a = 1.0f, sum = 0.0f;
    Vec3 o{0.0f, 0.0f, 0.0f};
    for (int i = 0; i < count; ++i) {
        float d[3];
        float n = qd::flowNoise(p.x + o.x, p.y + o.y, p.z + o.z, s.angle, &d[0], &d[1], &d[2]);
        if (s.turbulent) n = std::fabs(n);
        sum = sum + n * a;
        sums.push_back(sum);
        o = {o.x - d[0] * s.advection * a, o.y - d[1] * s.advection * a, o.z - d[2] * s.advection * a};
        a = a * s.gain;
        p = {p.x * s.lacunarity, p.y * s.lacunarity, p.z * s.lacunarity};
    }
    return sums;
}

TEST(FlowNoiseSum, EarlyStopEndsOnTheFullLoopsSum) {
    // The loop stops once its state (point, offset, amplitude, sum) repeats;
    // every count must still give the full loop's sum.
    const Vec3 p{0.3f, 0.2f, 0.1f};
    struct Case {
        const char* what;
        Vec3 p;
        float lacunarity, gain, advection = 0.25f, angle = 0.5f;
        bool turbulent = false;
        bool stops = true;  // the state repeats within the 400 reference octaves
    };
    const Case cases[] = {
        {"defaults", p, 2.172f, 0.5f},
        {"turbulent", p, 2.172f, 0.5f, 0.25f, 0.5f, true},
        {"gain 0", p, 2.172f, 0.0f},
        {"gain 0, infinite advection: NaN after the amplitude is 0", p, 2.172f, 0.0f, kInf},
        {"lacunarity 1.5: the amplitude underflows before the point overflows", p, 1.5f, 0.5f},
        {"lacunarity 1", p, 1.0f, 0.5f},
        {"lacunarity 0.5", p, 0.5f, 0.5f},
        {"negative lacunarity", p, -2.172f, 0.5f},
        {"negative gain", p, 1.0f, -0.5f},
        {"gain 2", p, 2.172f, 2.0f},
        {"gain -1", p, 2.172f, -1.0f},
        {"NaN gain", p, 2.172f, kNaN},
        {"infinite gain", p, 1.0f, kInf},
        {"NaN lacunarity", p, kNaN, 0.5f},
        {"infinite lacunarity", p, kInf, 0.5f},
        {"NaN advection", p, 2.172f, 0.5f, kNaN},
        {"infinite advection", p, 1.0f, 0.5f, kInf},
        {"NaN angle", p, 2.172f, 0.5f, 0.25f, kNaN},
        {"at the origin", {0.0f, 0.0f, 0.0f}, 2.172f, 0.5f},
        {"NaN point", {kNaN, 0.2f, 0.1f}, 2.172f, 0.5f},
        {"infinite point", {0.3f, -kInf, 0.1f}, 1.0f, 0.5f},
        {"lacunarity 1, gain 1: no repeat", p, 1.0f, 1.0f, 0.0f, 0.5f, false, false},
        {"lacunarity one step above 1: no repeat", p, 1.0000001f, 0.5f, 0.25f, 0.5f, false, false},
    };
    constexpr int kReach = 400;
    const auto start = std::chrono::steady_clock::now();
    int huge = 0;
    for (const Case& c : cases) {
        qd::FlowOctaves s;
        s.lacunarity = c.lacunarity;
        s.gain = c.gain;
        s.advection = c.advection;
        s.angle = c.angle;
        s.turbulent = c.turbulent;
        const std::vector<float> full = fullLoopSums(c.p, s, kReach);
        for (int n = 0; n <= kReach; ++n) {
            s.octaves = n;
            const float sum = qd::flowNoiseSum(c.p, s);
            ASSERT_TRUE(qdtest::sameFloat(sum, full[n])) << c.what << ", " << n << " octaves: " << sum << " against " << full[n];
        }
        if (!c.stops) continue;
        for (int n : {1000000000, 1000000001, std::numeric_limits<int>::max()}) {
            s.octaves = n;
            const float sum = qd::flowNoiseSum(c.p, s);
            const float expected = full[n % 2 == 0 ? kReach : kReach - 1];
            EXPECT_TRUE(qdtest::sameFloat(sum, expected)) << c.what << ", " << n << " octaves: " << sum << " against " << expected;
            ++huge;
        }
    }
    // Run in full, one of these sums takes about a minute.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0) << huge << " sums of a billion octaves or more";
}

// The octave sum, bit for bit, over every setting that changes its path:
// octave counts (none, one, many), lacunarity, gain, angle and advection of
// every sign and size, non-finite ones included, and turbulence.
TEST(FlowNoiseSum, OutputsPinnedBitForBit) {
    const int octaves[] = {4, 1, 2, 0, 7, -1, 12};
    const float lacunarities[] = {2.172f, 2.0f, 0.5f, -1.3f, 0.0f, 1e30f, kNaN};
    const float gains[] = {0.5f, 1.0f, -0.7f, 0.0f, 2.5f, kInf};
    const float angles[] = {0.0f, 0.4f, -2.0f, 50.0f, kNaN};
    const float advections[] = {0.25f, 0.0f, -1.0f, 3.0f, 1e20f, kNaN};
    qdtest::Stream stream{5};
    qdtest::Digest digest;
    for (int i = 0; i < 100000; ++i) {
        Vec3 p{stream.awkward(), stream.awkward(), stream.awkward()};
        if (i % 2 == 0) p = {stream.uniform(-20.0f, 20.0f), stream.uniform(-20.0f, 20.0f), p.z};
        qd::FlowOctaves s;
        s.octaves = octaves[stream.below(static_cast<int>(std::size(octaves)))];
        s.lacunarity = lacunarities[stream.below(static_cast<int>(std::size(lacunarities)))];
        s.gain = gains[stream.below(static_cast<int>(std::size(gains)))];
        s.angle = angles[stream.below(static_cast<int>(std::size(angles)))];
        s.advection = advections[stream.below(static_cast<int>(std::size(advections)))];
        s.turbulent = stream.below(2) == 1;
        digest.add(qd::flowNoiseSum(p, s));
    }
    EXPECT_EQ(digest.h, 0x06d1b97e7a3a567cull) << std::hex << digest.h;
}

// ---------------------------------------------------------------------------
// The node

std::string flowNetwork(const std::string& params, const std::string& extraNodes = "") {
    return R"({"nodes": [{"name": "f", "type": "qdFlowNoise", "params": {)" + params + "}}" + extraNodes +
           R"(], "root": "f"})";
}

ShaderGlobals atUV(float u, float v) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.u = u;
    sg.v = v;
    sg.P = Vec3{5.0f, 6.0f, 7.0f};
    return sg;
}

void expectSameRGB(RGB a, RGB b, const std::string& what) {
    EXPECT_TRUE(qdtest::sameFloat(a.r, b.r) && qdtest::sameFloat(a.g, b.g) && qdtest::sameFloat(a.b, b.b))
        << what << ": (" << a.r << ", " << a.g << ", " << a.b << ") vs (" << b.r << ", " << b.g << ", "
        << b.b << ")";
}

TEST(FlowNoiseNode, ComputesTheRemappedOctaveSum) {
    qdtest::Shader s(flowNetwork(R"("frequency": 3, "octaves": 5, "lacunarity": 1.9, "gain": 0.6,
        "angle": 1.1, "advection": 0.3, "turbulent": true, "RMPinputMin": -0.2, "RMPinputMax": 1.4,
        "color1": [0.1, 0.2, 0.3], "color2": [0.9, 0.5, 0.0])"));
    qd::FlowOctaves o;
    o.octaves = 5;
    o.lacunarity = 1.9f;
    o.gain = 0.6f;
    o.angle = 1.1f;
    o.advection = 0.3f;
    o.turbulent = true;
    qd::RemapParams r;
    r.inputMin = -0.2f;
    r.inputMax = 1.4f;
    for (float u : {0.1f, 0.37f, 0.8f}) {
        const float v = 1.0f - u;
        const float sum = qd::flowNoiseSum(Vec3{u * 3.0f, v * 3.0f, 0.0f}, o);
        const RGB want = qd::mixColors(RGB{0.1f, 0.2f, 0.3f}, RGB{0.9f, 0.5f, 0.0f}, qd::remap(r, sum));
        expectSameRGB(s.evalRGB(atUV(u, v)), want, "u " + std::to_string(u));
    }
}

TEST(FlowNoiseNode, NoOctavesGiveColor1) {
    for (const char* octaves : {"0", "-2"}) {
        qdtest::Shader s(flowNetwork(std::string(R"("color1": [0.2, 0.4, 0.6], "octaves": )") + octaves));
        expectSameRGB(s.evalRGB(atUV(0.3f, 0.6f)), RGB{0.2f, 0.4f, 0.6f}, octaves);
    }
}

TEST(FlowNoiseNode, CachedSettingsIgnoreLinks) {
    // space, octaves and turbulent come from the values set on the node (here
    // their defaults); the linked source would give other settings.
    const std::string source = R"(, {"name": "x", "type": "qdTestFloat", "params": {"value": 1}})";
    const std::string base = R"("RMPinputMin": -1, "RMPinputMax": 1, "RMPclampEnable": false)";
    qdtest::Shader plain(flowNetwork(base));
    const RGB want = plain.evalRGB(atUV(0.4f, 0.7f));
    for (const char* linked : {"octaves", "turbulent", "space"}) {
        qdtest::Shader s(flowNetwork(base + R"(, ")" + linked + R"(": {"link": "x"})", source));
        expectSameRGB(s.evalRGB(atUV(0.4f, 0.7f)), want, linked);
        EXPECT_EQ(s.evals("x"), 0u) << linked;
    }
    // A linked per-sample parameter does take effect.
    qdtest::Shader gain(flowNetwork(base + R"(, "gain": {"link": "x"})", source));
    const RGB linked = gain.evalRGB(atUV(0.4f, 0.7f));
    EXPECT_EQ(gain.evals("x"), 1u);
    EXPECT_FALSE(qdtest::sameFloat(linked.r, want.r));
}

// The node's color, bit for bit, through the host: each lookup space, the
// defaults, settings cached in Update (octaves, turbulence), the per-sample
// ones, a remap that clamps or not, a linked P and a linked angle that vary
// with the sample.
TEST(FlowNoiseNode, OutputsPinnedBitForBit) {
    const std::string sources = R"(, {"name": "u", "type": "qdTestFloat", "params": {"useU": true}},
        {"name": "v", "type": "qdTestFloat", "params": {"useV": true}})";
    const std::string networks[] = {
        flowNetwork(""),
        flowNetwork(R"("space": "world", "frequency": 0.7)"),
        flowNetwork(R"("space": "object", "octaves": 7, "turbulent": true)"),
        flowNetwork(R"("space": "Pref", "octaves": 1, "angle": 2.2)"),
        flowNetwork(R"("frequency": 13, "lacunarity": 1.5, "gain": 0.8, "advection": -0.6,
            "RMPinputMin": -1, "RMPinputMax": 1, "RMPclampEnable": false, "color1": [1, 0.5, 0.2],
            "color2": [-0.5, 2, 0.25])"),
        flowNetwork(R"("octaves": 0, "color1": [0.2, 0.4, 0.6])"),
        flowNetwork(R"("space": "world", "frequency": 1e30, "octaves": 3)"),
        flowNetwork(R"("P": {"link": "u"}, "angle": {"link": "v"}, "RMPbias": 0.3, "RMPgain": 0.7)", sources),
    };
    qdtest::Stream stream{31};
    qdtest::Digest digest;
    for (const std::string& network : networks) {
        qdtest::Shader s(network);
        for (int i = 0; i < 2000; ++i) {
            ShaderGlobals sg = qdhost::defaultShaderGlobals();
            sg.u = i % 5 == 0 ? stream.awkward() : stream.uniform(-2.0f, 3.0f);
            sg.v = i % 5 == 0 ? stream.awkward() : stream.uniform(-2.0f, 3.0f);
            sg.P = Vec3{stream.uniform(-50.0f, 50.0f), stream.uniform(-50.0f, 50.0f), stream.awkward()};
            sg.Po = Vec3{stream.awkward(), stream.uniform(-5.0f, 5.0f), stream.uniform(-5.0f, 5.0f)};
            const RGB c = s.evalRGB(sg);
            digest.add(c.r);
            digest.add(c.g);
            digest.add(c.b);
        }
    }
    EXPECT_EQ(digest.h, 0x22af0dc788fb5251ull) << std::hex << digest.h;
}

TEST(FlowNoiseNode, ParameterTable) {
    qdtest::expectParamTable("qdFlowNoise", std::string(R"([
        ["space", "enum", "UV", ["world", "object", "Pref", "UV"]],
        ["frequency", "float", 1.0], ["octaves", "int", 4], ["lacunarity", "float", 2.172],
        ["gain", "float", 0.5], ["angle", "float", 0.0], ["advection", "float", 0.25],
        ["turbulent", "bool", false],)") + qdtest::kRemapRows + R"(,
        ["color1", "RGB", [0.0, 0.0, 0.0]], ["color2", "RGB", [1.0, 1.0, 1.0]],
        ["P", "point", [0.0, 0.0, 0.0]]])");
}

}  // namespace
