/*
 * Checks the Gabor noise at three levels: the cell seed and random generator against a library
 * hash and exact arithmetic, the noise function against a plain reference and its expected
 * correlations, and the qdGaborNoise node through small JSON networks. The function tests build a
 * GaborNoise with gaborSetup and evaluate it at points measured in kernel radii, which is also the
 * side of a cell. The node tests assemble network text, evaluate it at fixed points and compare
 * the colors with another network or with the same formula worked out here. Random inputs come
 * from fixed seeds, so a failure repeats.
 */
#include <OpenImageIO/hash.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "color.h"
#include "nodeapi/fast_exp.h"
#include "gabor.h"
#include "remap.h"
#include "param_table.h"
#include "testing.h"

namespace {

using qdtest::kNaN;
using qdtest::kInf;

// ---------------------------------------------------------------------------
// Cell seed and generator

uint32_t referenceHash(int32_t x, int32_t y, int32_t z, uint32_t offset) {
    // The casts wrap negative cells modulo 2^32, so -1 becomes 0xffffffff. The word order x, y, z,
    // offset is part of the result.
    const uint32_t words[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                               static_cast<uint32_t>(z), offset};
    return OIIO::bjhash::hashword(words, 4, 13);
}

TEST(GaborCellSeed, IsTheLookup3Hashword) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max());
    // Even rounds use cells within 300 of the origin, odd rounds the whole int32 range. Every
    // fourth round, always a near one, fixes the offset at 0; the others draw it.
    std::uniform_int_distribution<int32_t> small(-300, 300);
    for (int n = 0; n < 20000; ++n) {
        const bool near = n % 2 == 0;
        const int32_t x = near ? small(rng) : any(rng), y = near ? small(rng) : any(rng),
                      z = near ? small(rng) : any(rng);
        const uint32_t offset = n % 4 == 0 ? 0u : static_cast<uint32_t>(any(rng));
        const uint32_t want = referenceHash(x, y, z, offset);
        // A hash of 0 has to become 1, because the generator only multiplies its state and would
        // stay at 0 for the whole cell.
        ASSERT_EQ(qd::gaborCellSeed(x, y, z, offset), want == 0 ? 1u : want)
            << x << " " << y << " " << z << " " << offset;
    }
}

TEST(GaborCellSeed, ZeroHashBecomesOne) {
    // Found by searching x for y = 7, z = -3, offset 0.
    ASSERT_EQ(referenceHash(1273927203, 7, -3, 0), 0u);
    EXPECT_EQ(qd::gaborCellSeed(1273927203, 7, -3, 0), 1u);
}

TEST(GaborRandom, DrawsAreInTheClosedUnitInterval) {
    // The state whose next step is 2^32 - 1: its draw rounds to exactly 1.
    uint32_t inverse = qd::GaborRandom::kMultiplier;  // Newton's iteration for the inverse mod 2^32
    // An odd number times itself is 1 modulo 8, so the multiplier starts as its own inverse in the
    // low 3 bits. Each step doubles the correct bits: 6, 12, 24, 48. Four steps already cover 32
    // bits and the fifth changes nothing.
    for (int k = 0; k < 5; ++k) inverse *= 2u - qd::GaborRandom::kMultiplier * inverse;
    ASSERT_EQ(inverse * qd::GaborRandom::kMultiplier, 1u);
    // One step multiplies by kMultiplier, which cancels the inverse and leaves 0xffffffff. As a
    // float that rounds up to 2^32, hence a draw of 1.0f and not a value just below it.
    qd::GaborRandom top{inverse * 0xffffffffu};
    EXPECT_EQ(top.next(), 1.0f);
    EXPECT_EQ(top.state, 0xffffffffu);

    qd::GaborRandom r{12345u};
    for (int n = 0; n < 100000; ++n) {
        const float u = r.next();
        ASSERT_TRUE(u >= 0.0f && u <= 1.0f) << u;
        // An invertible multiplier cannot take a nonzero state to zero, so guarding the seed is
        // enough.
        ASSERT_NE(r.state, 0u);
    }
}

// ---------------------------------------------------------------------------
// Set-up

TEST(GaborSetup, DefaultFigures) {
    // The radius follows from the 2% cut-off: sqrt(-ln 0.02 / pi) = 1.116, and 1.116 / 1.42 =
    // 0.79. The 1.91 equals 8 / (4 pi / 3), eight impulses per kernel ball counted in a cell whose
    // side is the radius.
    const qd::GaborNoise g = qd::gaborSetup(Vec3{0, 1, 0}, 0, false, 1.0f, 8.0f);
    EXPECT_NEAR(g.kernelWidth, 1.42f, 5e-3f);
    EXPECT_NEAR(g.radius, 0.79f, 5e-3f);
    EXPECT_NEAR(qd::gaborImpulsesPerCell(g), 1.91f, 5e-3f);
    // Envelope at the radius: e^(-pi a^2 r^2) = 0.02.
    EXPECT_NEAR(std::exp(-3.1415927f * g.kernelWidth * g.kernelWidth * g.radiusSquared), 0.02f, 1e-5f);
    // Exact on purpose: the stored powers and reciprocals must be the very floats these
    // expressions give, or results that mix the two would differ in the last bits.
    EXPECT_EQ(g.radiusSquared, g.radius * g.radius);
    EXPECT_EQ(g.radiusCubed, g.radius * g.radius * g.radius);
    EXPECT_EQ(g.inverseRadius, 1.0f / g.radius);
    EXPECT_EQ(g.normalisation, 1.0f / std::sqrt(g.impulseDensity));
    EXPECT_EQ(g.kernelMagnitude, 1.0f);
    EXPECT_EQ(g.bandwidth, 1.0f);
}

TEST(GaborSetup, ClampsBandwidthAndImpulses) {
    struct Case {
        float given, same;
    };
    // Each `given` must act exactly like its in-range `same`. The limits are 0.01 and 100, and NaN
    // goes to the lower one, so it does not spread into the kernel width and radius.
    const Case bandwidths[] = {{0.0f, 0.01f}, {-5.0f, 0.01f}, {1000.0f, 100.0f}, {kInf, 100.0f},
                               {-kInf, 0.01f}, {kNaN, 0.01f}, {0.5f, 0.5f}};
    for (const Case& c : bandwidths) {
        const qd::GaborNoise a = qd::gaborSetup(Vec3{}, 0, false, c.given, 8.0f);
        const qd::GaborNoise b = qd::gaborSetup(Vec3{}, 0, false, c.same, 8.0f);
        EXPECT_EQ(a.bandwidth, c.same) << c.given;
        EXPECT_EQ(a.kernelWidth, b.kernelWidth) << c.given;
        EXPECT_EQ(a.radius, b.radius) << c.given;
    }
    // The limits are 1 and 32, with NaN again at the lower one. Both set-ups share a bandwidth, so
    // 40 and 32 impulses must give the same density and normalisation.
    const Case impulses[] = {{0.5f, 1.0f}, {-3.0f, 1.0f}, {0.0f, 1.0f}, {40.0f, 32.0f},
                             {kNaN, 1.0f}, {kInf, 32.0f}, {12.0f, 12.0f}};
    for (const Case& c : impulses) {
        const qd::GaborNoise a = qd::gaborSetup(Vec3{}, 0, false, 1.0f, c.given);
        const qd::GaborNoise b = qd::gaborSetup(Vec3{}, 0, false, 1.0f, c.same);
        EXPECT_EQ(a.impulseDensity, b.impulseDensity) << c.given;
        EXPECT_EQ(a.normalisation, b.normalisation) << c.given;
    }
}

// ---------------------------------------------------------------------------
// The noise

struct NoiseSettings {
    // 0 is isotropic, 1 anisotropic and 2 hybrid, the order of the node's enum. The table below
    // also holds 7 and -1, which lie outside it.
    int mode;
    Vec3 direction;
    float bandwidth, impulses;
};

// Covers both ends of the bandwidth and impulse ranges, a zero and a NaN direction, and two modes
// out of range.
const NoiseSettings kSettings[] = {
    {0, {0, 1, 0}, 1.0f, 8.0f},     {1, {2, 1, 0}, 1.0f, 8.0f},    {2, {0, 3, 0}, 1.0f, 8.0f},
    {0, {0, 1, 0}, 0.01f, 1.0f},    {1, {0, 0, 0}, 100.0f, 32.0f}, {7, {1, -1, 2}, 3.0f, 20.0f},
    {-1, {kNaN, 0, 0}, 0.3f, 5.0f}, {0, {0, 1, 0}, 2.0f, 32.0f},
};

// Compares the two evaluations at 4006 points under eight settings. Bit equality also ties down
// the order of summation: the same kernels added in another order may round differently.
TEST(GaborNoise, SkippingCellsAndDrawsKeepsEveryBit) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> nearOrigin(-4.0f, 4.0f);
    std::uniform_real_distribution<float> far(-3e5f, 3e5f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Vec3> points;
    for (int n = 0; n < 4000; ++n) {
        // Every fourth point lies far out, where neighbouring floats are up to 1/32 apart, so
        // positions inside a cell are coarse.
        const bool isFar = n % 4 == 3;
        Vec3 q{isFar ? far(rng) : nearOrigin(rng), isFar ? far(rng) : nearOrigin(rng),
               isFar ? far(rng) : nearOrigin(rng)};
        // Some points on and next to cell faces, where the reach test is tight.
        if (n % 5 == 1) q.x = std::floor(q.x);
        // The float just below a face belongs to the lower cell: 2 becomes 1.9999999, in cell 1
        // but almost touching cell 2.
        if (n % 5 == 2) q.y = std::nextafter(std::floor(q.y), -1e9f);
        if (n % 5 == 3) q.z = std::floor(q.z) + unit(rng) * 1e-6f;
        points.push_back(q);
    }
    // 1e30 is outside the int32 range, and from 2^24 = 16777216 on, adding 1 to a float may leave
    // it unchanged.
    const float specials[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 16777216.0f};
    for (float s : specials) points.push_back(Vec3{s, 0.5f, -0.5f});
    for (const NoiseSettings& set : kSettings) {
        const qd::GaborNoise g = qd::gaborSetup(set.direction, set.mode, false, set.bandwidth, set.impulses);
        for (const Vec3& q : points) {
            const float fast = qd::gaborNoise(g, q);
            const float plain = qd::gaborNoiseReference(g, q);
            ASSERT_TRUE(qdtest::sameFloat(fast, plain))
                << "mode " << set.mode << " at " << q.x << " " << q.y << " " << q.z << ": " << fast
                << " vs " << plain;
        }
    }
}

// Impulse positions of a cell in isotropic mode (three kernel draws per
// impulse), drawn in the noise's order.
std::vector<Vec3> isotropicImpulses(const qd::GaborNoise& g, int32_t cx, int32_t cy, int32_t cz) {
    // The draws must follow the noise's sequence exactly; one too many or too few would shift all
    // later impulses of the cell.
    qd::GaborRandom rng{qd::gaborCellSeed(cx, cy, cz, 0)};
    const float threshold = fast_exp(-qd::gaborImpulsesPerCell(g));
    int count = 0;
    // Poisson count: uniform draws are multiplied until the product falls to e^-mean. For a mean
    // of 1.91 the threshold is 0.148, so draws of 0.5, 0.6 and 0.4 give products 0.5, 0.3 and
    // 0.12, and the count is 2.
    for (float t = rng.next(); t > threshold; t *= rng.next()) ++count;
    std::vector<Vec3> out;
    for (int k = 0; k < count; ++k) {
        // The position is drawn z first. Separate declarators are evaluated left to right, so this
        // order is guaranteed.
        const float z = rng.next(), y = rng.next(), x = rng.next();
        out.push_back(Vec3{x, y, z});
        // Discards the kernel's three draws so that the next impulse starts at its own position.
        // Another number of kernel draws would need another count here.
        for (int d = 0; d < 3; ++d) rng.next();
    }
    return out;
}

TEST(GaborNoise, SkippingKeepsImpulsesJustInsideTheRadius) {
    // Points just inside the radius of an impulse that lies at its cell's
    // face, reached from the next cell: the cell's nearest point is then
    // almost as far as the radius, the tightest case for the reach test.
    const qd::GaborNoise g = qd::gaborSetup(Vec3{0, 1, 0}, 0, false, 1.0f, 32.0f);
    int tested = 0;
    for (int32_t cx = -20; cx < 20; ++cx)
        for (int32_t cy = -20; cy < 20; ++cy)
            for (const Vec3& u : isotropicImpulses(g, cx, cy, 3)) {
                const float base[3] = {static_cast<float>(cx) + u.x, static_cast<float>(cy) + u.y, 3.0f + u.z};
                const float at[3] = {u.x, u.y, u.z};
                for (int axis = 0; axis < 3; ++axis) {
                    // With u = 0.999 the point lands at 1.9985, in the next cell. It is 0.9995
                    // from the impulse, inside the radius of 1, while the impulse's cell begins
                    // 0.9985 away. Near the lower face the step goes the other way.
                    const float step = at[axis] > 0.998f ? 0.9995f : at[axis] < 0.002f ? -0.9995f : 0.0f;
                    if (step == 0.0f) continue;
                    float q[3] = {base[0], base[1], base[2]};
                    q[axis] += step;
                    const Vec3 p{q[0], q[1], q[2]};
                    ASSERT_TRUE(qdtest::sameFloat(qd::gaborNoise(g, p), qd::gaborNoiseReference(g, p)))
                        << p.x << " " << p.y << " " << p.z;
                    ++tested;
                }
            }
    // Guards against a loop that tests nothing. 1600 cells with 7.64 impulses each, three axes and
    // a 0.4% chance per axis make about 147 hits likely.
    EXPECT_GT(tested, 50);
}

TEST(GaborNoise, DefinedForEveryPoint) {
    const qd::GaborNoise g = qd::gaborSetup(Vec3{0, 1, 0}, 0, false, 1.0f, 8.0f);
    // NaN and infinite points reach no kernel; huge ones give a finite value.
    for (float s : {kNaN, kInf, -kInf}) EXPECT_EQ(qd::gaborNoise(g, Vec3{s, 0.5f, 0.5f}), 0.0f) << s;
    // Converting 1e30 straight to an int would be undefined in C++, so the result has to come from
    // a defined rule for such cells.
    for (float s : {1e30f, -1e30f}) EXPECT_TRUE(std::isfinite(qd::gaborNoise(g, Vec3{s, 0.5f, 0.5f}))) << s;
}

// Correlation of the noise at points p and p + offset over random p.
double correlation(const qd::GaborNoise& g, Vec3 offset) {
    // Reseeding on each call gives every offset the same 4000 base points, so results for
    // different offsets are comparable.
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> coord(-400.0f, 400.0f);
    double sab = 0, saa = 0, sbb = 0;
    for (int n = 0; n < 4000; ++n) {
        const Vec3 p{coord(rng), coord(rng), coord(rng)};
        const Vec3 p2{p.x + offset.x, p.y + offset.y, p.z + offset.z};
        auto at = [&](Vec3 v) {
            // Scaling by inverseRadius lets callers give offsets in the units of the frequency
            // vectors, where length 2 means two cycles per unit.
            return qd::gaborNoise(g, Vec3{v.x * g.inverseRadius, v.y * g.inverseRadius, v.z * g.inverseRadius});
        };
        const double a = at(p), b = at(p2);
        sab += a * b;
        saa += a * a;
        sbb += b * b;
    }
    // No mean is subtracted, so this measures correlation about zero. If the noise were zero at
    // all the points, 0 / 0 would give NaN and the comparisons below would fail.
    return sab / std::sqrt(saa * sbb);
}

TEST(GaborNoise, AnisotropyModesShapeTheSpectrum) {
    // Frequency vectors of length 2: half a wavelength is 0.25.
    const qd::GaborNoise aniso = qd::gaborSetup(Vec3{2, 0, 0}, 1, false, 1.0f, 8.0f);
    // Half a period flips the sign of the cosine. The envelope alone correlates as e^(-pi a^2 d^2
    // / 2), about 0.82 at d = 0.25, so roughly -0.82 is expected here and +0.82 along the stripes.
    EXPECT_LT(correlation(aniso, Vec3{0.25f, 0, 0}), -0.5);  // across the stripes
    EXPECT_GT(correlation(aniso, Vec3{0, 0.25f, 0}), 0.5);   // along them
    EXPECT_GT(correlation(aniso, Vec3{0, 0, 0.25f}), 0.5);
    // Hybrid: directions in the xy plane only, so nothing oscillates along z.
    const qd::GaborNoise hybrid = qd::gaborSetup(Vec3{0, 2, 0}, 2, false, 1.0f, 8.0f);
    EXPECT_GT(correlation(hybrid, Vec3{0, 0, 0.25f}), 0.5);
    // Averaged over directions in the plane, the cosine gives the Bessel value J0(pi) = -0.30.
    // With the envelope that is about -0.25, so only the sign is tested.
    EXPECT_LT(correlation(hybrid, Vec3{0.25f, 0, 0}), 0.0);
    EXPECT_LT(correlation(hybrid, Vec3{0, 0.25f, 0}), 0.0);
    // Isotropic: unit frequency vectors over the sphere, the same along every axis.
    const qd::GaborNoise iso = qd::gaborSetup(Vec3{0, 2, 0}, 0, false, 1.0f, 8.0f);
    // Unit frequencies spread over a sphere average to sin(2 pi d) / (2 pi d), which is 0 at d =
    // 0.5. At 0.15 it is 0.86, or about 0.80 with the envelope.
    for (Vec3 o : {Vec3{0.5f, 0, 0}, Vec3{0, 0.5f, 0}, Vec3{0, 0, 0.5f}})
        EXPECT_NEAR(correlation(iso, o), 0.0, 0.1);
    for (Vec3 o : {Vec3{0.15f, 0, 0}, Vec3{0, 0.15f, 0}, Vec3{0, 0, 0.15f}})
        EXPECT_GT(correlation(iso, o), 0.4);
}

TEST(GaborNoise, ZeroDirectionGivesBlobsWithoutOscillation) {
    // Anisotropic with a zero frequency vector: every kernel is its envelope
    // times cos(phase), so the noise is smooth over a whole kernel radius.
    const qd::GaborNoise g = qd::gaborSetup(Vec3{0, 0, 0}, 1, false, 1.0f, 8.0f);
    const qd::GaborNoise striped = qd::gaborSetup(Vec3{3, 0, 0}, 1, false, 1.0f, 8.0f);
    // The envelope alone leaves about 0.91 at this offset. With three cycles per unit, 0.17 is
    // close to half a period, so the striped noise turns negative.
    EXPECT_GT(correlation(g, Vec3{0.17f, 0, 0}), 0.8);
    EXPECT_LT(correlation(striped, Vec3{0.17f, 0, 0}), 0.0);
}

// ---------------------------------------------------------------------------
// The node

std::string gaborNetwork(const std::string& params, const std::string& extraNodes = "") {
    // The parameters are spliced in as raw JSON members, without a comma at either end. Extra
    // nodes must begin with a comma, since they follow the first node in the array.
    return R"({"nodes": [{"name": "g", "type": "qdGaborNoise", "params": {)" + params + "}}" + extraNodes +
           R"(], "root": "g"})";
}

ShaderGlobals atPoint(float x, float y, float z) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.P = sg.Po = Vec3{x, y, z};
    return sg;
}

const Vec3 kPoints[] = {{0.1f, 0.2f, 0.3f}, {1.7f, -2.2f, 0.4f}, {-3.3f, 0.9f, 5.1f}, {10.2f, 11.7f, -8.4f},
                        {0.55f, 0.05f, -0.6f}, {2.25f, 3.5f, 1.125f}};

std::vector<RGB> render(const std::string& network) {
    qdtest::Shader s(network);
    std::vector<RGB> out;
    for (const Vec3& p : kPoints) out.push_back(s.evalRGB(atPoint(p.x, p.y, p.z)));
    return out;
}

using qdtest::sameRGB;

bool sameImage(const std::vector<RGB>& a, const std::vector<RGB>& b) {
    // Both images must have the same length; those from render() have one color per entry of
    // kPoints.
    for (size_t k = 0; k < a.size(); ++k)
        if (!sameRGB(a[k], b[k])) return false;
    return true;
}

// Remap without clamping, from -1 to 1: the noise shows both signs.
constexpr const char* kWide = R"("RMPinputMin": -1, "RMPinputMax": 1, "RMPclampEnable": false)";

TEST(GaborNoiseNode, ComputesTheScaledNoise) {
    qdtest::Shader s(gaborNetwork(std::string(kWide) + R"(, "frequency": 2.5, "anisotropy": "hybrid",
        "anisotropyDirection": [1, 2, 0.5], "bandwidth": 1.5, "impulses": 12.9, "turbulent": true,
        "color1": [0.1, 0.2, 0.3], "color2": [0.9, 0.5, 0.0])"));
    // Takes 12 impulses for the node's 12.9, because the node drops the fraction before set-up.
    const qd::GaborNoise g = qd::gaborSetup(Vec3{1, 2, 0.5f}, 2, false, 1.5f, 12.0f);
    qd::RemapParams r;
    r.inputMin = -1.0f;
    r.clampEnable = false;
    for (const Vec3& p : kPoints) {
        // Frequency multiplies before inverseRadius. Float products grouped differently may differ
        // in the last bit.
        const Vec3 q{p.x * 2.5f * g.inverseRadius, p.y * 2.5f * g.inverseRadius, p.z * 2.5f * g.inverseRadius};
        // Turbulence folds the scaled value before the remap; folding afterwards would act on a
        // different range.
        const float v = std::fabs(qd::gaborScale(g.kernelWidth, qd::gaborNoise(g, q)));
        const RGB want = qd::mixColors(RGB{0.1f, 0.2f, 0.3f}, RGB{0.9f, 0.5f, 0.0f}, qd::remap(r, v));
        EXPECT_TRUE(sameRGB(s.evalRGB(atPoint(p.x, p.y, p.z)), want)) << p.x;
    }
}

TEST(GaborNoiseNode, ScaleMapsThreeSpreadsToAHalf) {
    // s = sqrt(1 / (4 sqrt 2 a^3)); a value of 3 s maps to 0.5.
    const float a = 1.4192f;
    // Here s is about 0.249, so 0.746 maps to 0.5 and -1.492 to -1. The scale divides by 6 s and
    // keeps the sign.
    const float s = std::sqrt(1.0f / (4.0f * std::sqrt(2.0f) * a * a * a));
    EXPECT_NEAR(qd::gaborScale(a, 3.0f * s), 0.5f, 1e-6f);
    EXPECT_NEAR(qd::gaborScale(a, -6.0f * s), -1.0f, 1e-6f);
}

TEST(GaborNoiseNode, ImpulsesAreTruncatedAndClamped) {
    struct Case {
        const char* given;
        const char* same;
    };
    // The fraction goes first, then the limits 1 and 32 apply: 0.5 becomes 0 and then 1. NaN and
    // the infinities are quoted because JSON has no number for them.
    const Case cases[] = {{"8.7", "8"},  {"0.5", "1"},    {"0", "1"},     {"-3", "1"},     {"40", "32"},
                          {"\"nan\"", "1"}, {"\"inf\"", "32"}, {"\"-inf\"", "1"}, {"1e30", "32"}, {"-1e30", "1"}};
    for (const Case& c : cases) {
        const auto a = render(gaborNetwork(std::string(kWide) + R"(, "impulses": )" + c.given));
        const auto b = render(gaborNetwork(std::string(kWide) + R"(, "impulses": )" + c.same));
        EXPECT_TRUE(sameImage(a, b)) << c.given << " vs " << c.same;
    }
    // The count matters at all.
    EXPECT_FALSE(sameImage(render(gaborNetwork(std::string(kWide) + R"(, "impulses": 1)")),
                           render(gaborNetwork(std::string(kWide) + R"(, "impulses": 32)"))));
}

TEST(GaborNoiseNode, FilterChangesNothing) {
    for (const char* mode : {"isotropic", "anisotropic", "hybrid"}) {
        // The unclamped remap matters here: with clamping, differences in the negative half would
        // be hidden.
        const std::string base = std::string(kWide) + R"(, "anisotropy": ")" + mode + R"(")";
        EXPECT_TRUE(sameImage(render(gaborNetwork(base + R"(, "filter": false)")),
                              render(gaborNetwork(base + R"(, "filter": true)"))))
            << mode;
    }
}

TEST(GaborNoiseNode, LinksOnCachedSettingsChangeNothing) {
    // The cached settings keep the values set on the node (here their
    // defaults); the linked source, 3, would be 3 impulses, hybrid, on, UV.
    const std::string source = R"(, {"name": "x", "type": "qdTestFloat", "params": {"value": 3}})";
    const std::string base = kWide;
    const auto plain = render(gaborNetwork(base));
    for (const char* linked : {"impulses", "anisotropy", "filter", "turbulent", "space"}) {
        qdtest::Shader s(gaborNetwork(base + R"(, ")" + linked + R"(": {"link": "x"})", source));
        for (size_t k = 0; k < std::size(kPoints); ++k)
            EXPECT_TRUE(sameRGB(s.evalRGB(atPoint(kPoints[k].x, kPoints[k].y, kPoints[k].z)), plain[k])) << linked;
        // Equal colors alone would not show that the link was left unread; the zero count does.
        EXPECT_EQ(s.evals("x"), 0u) << linked;
    }
    // Per-sample parameters do follow their links.
    EXPECT_FALSE(sameImage(render(gaborNetwork(base + R"(, "bandwidth": {"link": "x"})", source)), plain));
    const std::string vector = R"(, {"name": "v", "type": "qdTestVector", "params": {"value": [0, 3, 0]}})";
    // The linked vector (0, 3, 0) differs from the default (0, 1, 0) only in length, which is the
    // frequency in this mode. The isotropic default uses unit frequencies, hence the switch.
    const std::string aniso = base + R"(, "anisotropy": "anisotropic")";
    EXPECT_FALSE(sameImage(render(gaborNetwork(aniso + R"(, "anisotropyDirection": {"link": "v"})", vector)),
                           render(gaborNetwork(aniso))));
}

TEST(GaborNoiseNode, DefaultRemapClampsTheNegativeHalfToColor1) {
    const std::string colors = R"("color1": [0.2, 0.3, 0.4], "color2": [1, 0.9, 0.8])";
    qdtest::Shader plain(gaborNetwork(colors));
    qdtest::Shader folded(gaborNetwork(colors + R"(, "turbulent": true)"));
    qdtest::Shader raw(gaborNetwork(std::string(kWide) + R"(, "color1": [0, 0, 0], "color2": [1, 1, 1])"));
    int negative = 0;
    for (int n = 0; n < 200; ++n) {
        const ShaderGlobals sg = atPoint(0.37f * n, 0.11f * n, -0.23f * n);
        // Linear remap from -1 to 1: v = 2 r - 1.
        const float v = 2.0f * raw.evalRGB(sg).r - 1.0f;
        const RGB p = plain.evalRGB(sg), f = folded.evalRGB(sg);
        // Samples within 1e-4 of zero are skipped, since rounding could give them either sign. For
        // v = -0.3 the plain node clamps to 0 and returns color1, while the folded one uses 0.3
        // and gives red 0.2 + 0.8 * 0.3 = 0.44.
        if (v < -1e-4f) {
            ++negative;
            EXPECT_TRUE(sameRGB(p, RGB{0.2f, 0.3f, 0.4f})) << n;
            EXPECT_GT(f.r, 0.2f) << n;  // folded onto the positive half
        } else if (v > 1e-4f) {
            EXPECT_NEAR(f.r, p.r, 1e-6f) << n;
        }
    }
    // Makes sure the negative branch ran often enough for its checks to count.
    EXPECT_GT(negative, 40);
}

TEST(NoiseExamples, EvaluateTheSameOnOneAndOnManyThreads) {
    // Every render thread evaluates one instance at once; the results must
    // not depend on how the samples are spread over the threads.
    std::string lines;
    for (int n = 0; n < 400; ++n) {
        // A 20 by 20 grid: n % 20 is the column and the integer quotient n / 20 the row, so both
        // coordinates run from 0 to 0.95.
        const float u = static_cast<float>(n % 20) / 20.0f, v = static_cast<float>(n / 20) / 20.0f;
        lines += "{\"u\": " + std::to_string(u) + ", \"v\": " + std::to_string(v) + ", \"P\": [" +
                 std::to_string(u * 3) + ", " + std::to_string(v * 3) + ", 0.5]}\n";
    }
    const std::string input = qdtest::writeTempFile("samples.jsonl", lines);
    for (const char* example : {"flow-noise-uv", "gabor-noise-uv"}) {
        const std::string network = std::string(QD_SOURCE_DIR) + "/examples/" + example + ".json";
        const qdtest::ToolRun one = qdtest::runTool("qdshade", {"--threads", "1", "--input", input, network});
        const qdtest::ToolRun many = qdtest::runTool("qdshade", {"--threads", "4", "--input", input, network});
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_EQ(many.status, 0) << many.err;
        // One output line per sample. Without this check, two empty outputs would compare equal.
        EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 400) << example;
        EXPECT_EQ(one.out, many.out) << example;
    }
}

TEST(GaborNoiseNode, ParameterTable) {
    // The shared remap rows are spliced between turbulent and color1, so the text before them ends
    // with a comma and the text after begins with one.
    qdtest::expectParamTable("qdGaborNoise", std::string(R"([
        ["space", "enum", "world", ["world", "object", "Pref", "UV"]],
        ["frequency", "float", 1.0],
        ["anisotropy", "enum", "isotropic", ["isotropic", "anisotropic", "hybrid"]],
        ["anisotropyDirection", "vector", [0.0, 1.0, 0.0]], ["filter", "bool", false],
        ["bandwidth", "float", 1.0], ["impulses", "float", 8.0], ["turbulent", "bool", false],)") +
                                                  qdtest::kRemapRows + R"(,
        ["color1", "RGB", [0.0, 0.0, 0.0]], ["color2", "RGB", [1.0, 1.0, 1.0]],
        ["P", "point", [0.0, 0.0, 0.0]]])");
}

}  // namespace
