// qdCellNoise: chip choice and features value as pure functions, and the
// node through the host.
#include <cmath>
#include <string>

#include "color.h"
#include "cell_noise.h"
#include "nodeapi/cellular.h"
#include "remap.h"
#include "testing.h"

namespace {

using namespace qd::cellnoise;

// Five shares of 0.2. The node test also uses them as the expected result of the node's default
// probabilities.
const ChipProbs kEqual = normaliseChipProbs({1, 1, 1, 1, 1});

TEST(ChipProbs, NormalisedByTheirSum) {
    // The sum is 8, a power of two, so the shares are exact floats and can be compared with ==.
    // Sums of zero, NaN or infinity cannot be divided by and fall back to chip 1.
    const ChipProbs p = normaliseChipProbs({1, 3, 0, 2, 2});
    EXPECT_EQ(p[0], 1.0f / 8.0f);
    EXPECT_EQ(p[1], 3.0f / 8.0f);
    EXPECT_EQ(p[2], 0.0f);
    // Nothing to share out: chip 1 takes everything.
    for (const ChipProbs& raw : {ChipProbs{0, 0, 0, 0, 0}, ChipProbs{1, -1, 0, 0, 0},
                                 ChipProbs{NAN, 1, 1, 1, 1}, ChipProbs{INFINITY, 1, 1, 1, 1}})
        EXPECT_EQ(normaliseChipProbs(raw), (ChipProbs{1, 0, 0, 0, 0}));
}

TEST(ChipPick, BandsAndTheirBounds) {
    // Each bound as a draw: exactly representable, since 0.2f = 13421773 * 2^-26.
    const double c1 = static_cast<double>(kEqual[0]);
    const double c2 = static_cast<double>(kEqual[0] + kEqual[1]);
    // 13421773 * 2^-26 * 2^32 = 858993472, so this id divided by 2^32 is exactly 0.2f. The draw is
    // a double, which holds such quotients without rounding.
    EXPECT_EQ(chipDraw(858993472u), c1);
    struct Case {
        double r;
        int chip;
    };
    // A band includes its lower bound and excludes its upper one: c1 itself is chip 1, the double
    // just below it chip 0. The largest draw, 1 - 2^-32, stays below 1 and falls to the last chip.
    const Case cases[] = {
        {0.0, 0}, {std::nextafter(c1, 0.0), 0}, {c1, 1}, {std::nextafter(c2, 0.0), 1}, {c2, 2},
        {0.7, 3}, {0.85, 4}, {chipDraw(0xffffffffu), 4},
    };
    for (const Case& c : cases) EXPECT_EQ(pickChip(kEqual, c.r, false).chip, c.chip) << c.r;
}

TEST(ChipPick, ZeroProbabilityChipsAreNeverChosen) {
    // These normalise to bounds whose fourth sums to 0.99999994: the draws in
    // the gap below 1 still go to the last chip that has a share.
    const ChipProbs gap = normaliseChipProbs({0.3f, 5.0f, 0.3f, 1.0f, 0.0f});
    // Added left to right, because another grouping could round to another float and miss the
    // bound under test.
    const float c4 = ((gap[0] + gap[1]) + gap[2]) + gap[3];
    ASSERT_LT(c4, 1.0f);
    EXPECT_EQ(pickChip(gap, static_cast<double>(c4), false).chip, 3);
    EXPECT_EQ(pickChip(gap, chipDraw(0xffffffffu), true).chip, 3);

    // The shares 0.5, 0, 0.5, 0, 0 leave the second band empty, with both of its bounds at 0.5.
    const ChipProbs holes = normaliseChipProbs({1, 0, 1, 0, 0});
    // The odd step changes high and low bits together and visits 65535 ids. The next value would
    // be 0xffffffff, which ends the loop before the counter can wrap.
    for (uint32_t id = 0; id < 0xffff0000u; id += 0x10001u) {
        const int chip = pickChip(holes, chipDraw(id), true).chip;
        EXPECT_TRUE(chip == 0 || chip == 2) << id;
    }
    EXPECT_EQ(pickChip(holes, 0.5, false).chip, 2);  // r on the bound skips the empty chip
    // The fallback gives everything to the first chip. It has no previous color, so it stays flat
    // even with smoothing on.
    EXPECT_EQ(pickChip(normaliseChipProbs({0, 0, 0, 0, 0}), 0.99, true).chip, 0);
    EXPECT_FALSE(pickChip(normaliseChipProbs({0, 0, 0, 0, 0}), 0.99, true).blend);
}

TEST(ChipPick, SmoothChipsFadeInFromThePreviousColor) {
    EXPECT_FALSE(pickChip(kEqual, 0.1, true).blend);  // the first chip is flat
    const double c2 = static_cast<double>(kEqual[0] + kEqual[1]);
    const double c3 = static_cast<double>((kEqual[0] + kEqual[1]) + kEqual[2]);
    // At its lower bound a chip still shows the previous chip's color, and t rises to 1 across the
    // band. The next band starts from that color, so there is no jump between chips.
    const ChipPick start = pickChip(kEqual, c2, true);
    EXPECT_TRUE(start.blend);
    EXPECT_EQ(start.chip, 2);
    EXPECT_EQ(start.t, 0.0f);
    const ChipPick mid = pickChip(kEqual, (c2 + c3) / 2.0, true);
    EXPECT_FLOAT_EQ(mid.t, 0.5f);
    const ChipPick last = pickChip(kEqual, 0.9, true);
    EXPECT_EQ(last.chip, 4);
    // The last band starts at 1 - 0.2 = 0.8, so a draw of 0.9 gives t = 0.1 / 0.2 = 0.5.
    EXPECT_FLOAT_EQ(last.t, static_cast<float>((0.9 - double(1.0f - kEqual[4])) / 0.2));
    EXPECT_FALSE(pickChip(kEqual, 0.9, false).blend);
}

TEST(FeaturesValue, DividedByOctavesOfAtLeastOne) {
    // The value is the second distance minus the first, over the octaves: (1 - 0.25) / 3 = 0.25.
    // For 0 and -4 the divisor is 1, which avoids a division by zero or a flipped sign.
    EXPECT_EQ(featuresValue(0.25f, 1.0f, 3), 0.25f);
    EXPECT_EQ(featuresValue(0.25f, 1.0f, 0), 0.75f);
    EXPECT_EQ(featuresValue(0.25f, 1.0f, -4), 0.75f);
}

// --- the node through the host

std::string cellNoise(const std::string& params, const std::string& extraNodes = "") {
    return R"({"nodes": [{"name": "c", "type": "qdCellNoise", "params": {)" + params + "}}" +
           extraNodes + R"(], "root": "c"})";
}

ShaderGlobals at(Vec3 p) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.P = p;
    // The object point is a rotation of the world point, and u and v are a tenth of x and y, so
    // reading the wrong space generally changes the result.
    sg.Po = Vec3{p.z, p.x, p.y};
    sg.u = p.x * 0.1f;
    sg.v = p.y * 0.1f;
    return sg;
}

using qdtest::sameRGB;

// Expected defaults of chipColor1 to chipColor5; the chip tests leave these parameters unset.
const RGB kChips[5] = {{0.383f, 0.318f, 0.252f}, {0.383f, 0.191f, 0.01f}, {0.635f, 0.612f, 0.563f},
                       {0.509f, 0.361f, 0.213f}, {0.593f, 0.472f, 0.248f}};

std::vector<Vec3> points() {
    std::vector<Vec3> ps;
    // Fractional parts of multiples of two constants spread the points evenly without a generator.
    // For k = 1, x = 0.7549 * 23 - 11 = 6.36. Negative coordinates are included.
    for (int k = 0; k < 300; ++k)
        ps.push_back(Vec3{std::fmod(k * 0.7548777f, 1.0f) * 23.0f - 11.0f,
                          std::fmod(k * 0.5698403f, 1.0f) * 17.0f - 8.0f, k * 0.013f});
    return ps;
}

// Every mode against the kernels fed from AiCellular at the same point.
TEST(CellNoiseNode, MatchesTheKernelsAtEveryPoint) {
    // The fields repeat what `params` sets and fill in the node's defaults for the rest, such as
    // lacunarity 2.121. The two must be changed together.
    struct Case {
        const char* params;
        int octaves;
        float frequency, lacunarity, randomness;
        bool smooth, random;
        bool features;
    };
    const Case cases[] = {
        {R"("frequency": 1.5)", 1, 1.5f, 2.121f, 1.0f, false, false, true},
        {R"("octaves": 3, "lacunarity": 1.7, "randomness": 0.4, "frequency": 0.8, "RMPinputMax": 0.6)",
         3, 0.8f, 1.7f, 0.4f, false, false, true},
        {R"("mode": "chips", "octaves": 2, "frequency": 2)", 2, 2.0f, 2.121f, 1.0f, false, false, false},
        {R"("mode": "chips", "smoothChips": true, "randomness": 0.6)", 1, 1.0f, 2.121f, 0.6f, true, false, false},
        {R"("mode": "chips", "randomChips": true, "smoothChips": true)", 1, 1.0f, 2.121f, 1.0f, true, true, false},
    };
    for (const Case& c : cases) {
        qdtest::Shader s(cellNoise(c.params));
        qd::RemapParams remap;
        // The case with three octaves is the one that sets RMPinputMax, so the octave count serves
        // as its marker.
        remap.inputMax = c.octaves == 3 ? 0.6f : 1.0f;
        for (const Vec3& p : points()) {
            const Vec3 q{p.x * c.frequency, p.y * c.frequency, p.z * c.frequency};
            float F[4];
            uint32_t ID[4];
            AiCellular(q, 4, c.octaves, c.lacunarity, c.randomness, F, nullptr, ID);
            RGB expected;
            if (c.features) {
                expected = qd::mixColors({0, 0, 0}, {1, 1, 1}, qd::remap(remap, featuresValue(F[0], F[1], c.octaves)));
            } else if (c.random) {
                // Random colors come straight from the cell id and take precedence over smoothing,
                // which the last case also turns on.
                const Vec3 v = AiVCellNoise3(randomChipPoint(ID[0]));
                expected = RGB{v.x, v.y, v.z};
            } else {
                const ChipPick pick = pickChip(kEqual, chipDraw(ID[0]), c.smooth);
                // Index chip - 1 stays in range because blend is false for chip 0.
                expected = pick.blend ? qd::mixColors(kChips[pick.chip - 1], kChips[pick.chip], pick.t)
                                      : kChips[pick.chip];
            }
            const RGB got = s.evalRGB(at(p));
            ASSERT_TRUE(sameRGB(got, expected))
                << c.params << " at " << p.x << ", " << p.y << ": got " << got.r << " " << got.g
                << " " << got.b << ", expected " << expected.r << " " << expected.g << " " << expected.b;
        }
    }
}

TEST(CellNoiseNode, BisectorOfTwoFeaturesIsColor1) {
    // Randomness 0 puts the features at the cell centres; x = 1 is halfway
    // between those of cells 0 and 1.
    qdtest::Shader s(cellNoise(R"("randomness": 0, "color1": [0.1, 0.2, 0.3])"));
    EXPECT_TRUE(sameRGB(s.evalRGB(at({1.0f, 0.5f, 0.5f})), RGB{0.1f, 0.2f, 0.3f}));
    // The centres at 0.5 and 1.5 are 0.4 and 0.6 away, so v = 0.2, and mixing 0.1 with the default
    // white gives 0.28.
    const RGB off = s.evalRGB(at({0.9f, 0.5f, 0.5f}));
    EXPECT_NEAR(off.r, 0.1f * 0.8f + 0.2f, 1e-5f);  // v = 0.6 - 0.4
}

TEST(CellNoiseNode, OctavesZeroInFeaturesModeIsOne) {
    qdtest::Shader one(cellNoise(R"("octaves": 1)")), zero(cellNoise(R"("octaves": 0)")),
        negative(cellNoise(R"("octaves": -2)"));
    for (const Vec3& p : points()) {
        // Matching colors mean that the distances, and not just the divisor, are those of one
        // octave.
        const RGB a = one.evalRGB(at(p));
        EXPECT_TRUE(sameRGB(zero.evalRGB(at(p)), a));
        EXPECT_TRUE(sameRGB(negative.evalRGB(at(p)), a));
    }
}

TEST(CellNoiseNode, ProbabilitiesSummingToZeroGiveChipColor1) {
    qdtest::Shader s(cellNoise(
        R"("mode": "chips", "smoothChips": true, "chipProb1": 0, "chipProb2": 0, "chipProb3": 0, "chipProb4": 0, "chipProb5": 0)"));
    for (const Vec3& p : points()) ASSERT_TRUE(sameRGB(s.evalRGB(at(p)), kChips[0]));
}

TEST(CellNoiseNode, UpdateSettingsIgnoreLinks) {
    // Links on mode, octaves and a probability: the values set on the node hold.
    const std::string sources =
        R"(, {"name": "one", "type": "qdTestFloat", "params": {"value": 1}},
             {"name": "five", "type": "qdTestFloat", "params": {"value": 5}})";
    qdtest::Shader linked(cellNoise(
        R"("mode": {"link": "one"}, "octaves": {"link": "five"}, "chipProb1": {"link": "five"})", sources));
    // The default mode is features; the linked 1 would select chips. chipProb1 does not affect the
    // colors in features mode, so for that link only the count of "five" tells.
    qdtest::Shader plain(cellNoise(""));
    for (const Vec3& p : points()) EXPECT_TRUE(sameRGB(linked.evalRGB(at(p)), plain.evalRGB(at(p))));
    EXPECT_EQ(linked.evals("one"), 0u);
    EXPECT_EQ(linked.evals("five"), 0u);
}

TEST(CellNoiseNode, ReadsEveryColorInBothModesAndTheRemapOnlyForFeatures) {
    const std::string sources = R"(, {"name": "col", "type": "qdTestColor"},
                                     {"name": "f", "type": "qdTestFloat", "params": {"value": 0.2}})";
    const std::string links =
        R"("color1": {"link": "col"}, "color2": {"link": "col"}, "chipColor1": {"link": "col"},
           "chipColor2": {"link": "col"}, "chipColor3": {"link": "col"}, "chipColor4": {"link": "col"},
           "chipColor5": {"link": "col"}, "RMPbias": {"link": "f"})";
    for (const char* mode : {R"("mode": "features")", R"("mode": "chips")",
                             R"("mode": "chips", "randomChips": true)", R"("mode": "chips", "smoothChips": true)"}) {
        // A new shader for each mode starts the counters at zero, and one sample is evaluated. All
        // seven color links, two feature colors and five chip colors, are then read once each,
        // even those the mode does not use.
        qdtest::Shader s(cellNoise(links + ", " + mode, sources));
        s.evalRGB(at({0.3f, 0.4f, 0.5f}));
        EXPECT_EQ(s.evals("col"), 7u) << mode;
        EXPECT_EQ(s.evals("f"), std::string(mode).find("features") != std::string::npos ? 1u : 0u) << mode;
    }
}

}  // namespace
