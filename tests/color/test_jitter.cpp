// qdJitterColor: the draws, the ranges and the clamp.
#include "color.h"
#include "color_testing.h"
#include "nodeapi/cell_noise2.h"
#include "jitter.h"

namespace {

using qdtest::kNaN;
using qdtest::sameRGB;
using qdtest::str;

// Each range has equal ends, so whatever number is drawn, the blend returns saturation 1, hue
// offset 0 and gain 1. Only the clamp can then alter a color.
qd::JitterRanges neutral(bool clamp) {
    qd::JitterRanges r;
    r.minSaturation = r.maxSaturation = 1.0f;
    r.minHueOffset = r.maxHueOffset = 0.0f;
    r.minGain = r.maxGain = 1.0f;
    r.clamp = clamp;
    return r;
}

// The three draws are listed in the order saturation, hue, gain.
TEST(JitterColor, KernelCases) {
    struct Case {
        const char* what;
        RGB in;
        qd::JitterRanges ranges;
        qd::JitterDraws draws;
        RGB expected;
    };
    // Left untouched, the ranges are saturation 0 to 1, hue offset -0.1 to 0.1 and gain 0.5 to
    // 1.5.
    const qd::JitterRanges defaults;
    const RGB c{0.6f, 0.3f, 0.1f};
    const float l = qd::luminance(c);
    // With all draws at 0 the saturation is 0, which leaves a grey at the luminance, about 0.349;
    // the hue shift cannot move a grey, and gain 0.5 halves it to about 0.175. With saturation and
    // gain draws of 1 the color keeps its saturation and is scaled by 1.5, to {0.9, 0.45, 0.15}.
    const Case cases[] = {
        {"neutral, clamped", {2.0f, -1.0f, 0.5f}, neutral(true), {0.0f, 0.5f, 1.0f}, {1.0f, 0.0f, 0.5f}},
        {"neutral, unclamped", {2.0f, -1.0f, 0.5f}, neutral(false), {1.0f, 0.0f, 0.5f}, {2.0f, -1.0f, 0.5f}},
        {"clamp turns NaN into 0", {kNaN, 0.5f, 1.5f}, neutral(true), {0.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 1.0f}},
        {"draws 0: minimum saturation, hue and gain", c, defaults, {0.0f, 0.0f, 0.0f}, {l * 0.5f, l * 0.5f, l * 0.5f}},
        {"gain draw 1 with full saturation, no hue", c, [] { qd::JitterRanges r; r.minHueOffset = r.maxHueOffset = 0.0f; r.clamp = false; return r; }(), {1.0f, 0.3f, 1.0f}, {c.r * 1.5f, c.g * 1.5f, c.b * 1.5f}},
        {"zero hue range: no shift whatever the draw", {0.25f, 0.5f, 0.75f}, [] { auto r = neutral(false); return r; }(), {0.25f, 0.625f, 0.0f}, {0.25f, 0.5f, 0.75f}},
        {"grey stays grey under any hue offset", {0.4f, 0.4f, 0.4f}, [] { auto r = neutral(false); r.minHueOffset = 0.3f; r.maxHueOffset = 0.45f; return r; }(), {1.0f, 0.5f, 0.0f}, {0.4f, 0.4f, 0.4f}},
    };
    for (const Case& k : cases) {
        const RGB got = qd::jitterColor(k.in, k.ranges, k.draws);
        EXPECT_TRUE(sameRGB(got, k.expected)) << k.what << ": got " << str(got) << ", expected " << str(k.expected);
    }
}

TEST(JitterColor, BlendsInTheTwoTermForm) {
    // (1 - n) * lo + n * hi differs in the last bit from lo + n * (hi - lo) here.
    const float n = 0.11f, lo = 0.1f, hi = 0.7f;
    // Both forms come to about 0.166, so only an exact comparison can tell them apart.
    EXPECT_TRUE(qdtest::sameFloat(qd::blendRange(n, lo, hi), (1.0f - n) * lo + n * hi));
    EXPECT_FALSE(qdtest::sameFloat(qd::blendRange(n, lo, hi), lo + n * (hi - lo)));
    // The hue draw picks the hue offset, the saturation draw the saturation.
    const RGB c{0.6f, 0.3f, 0.1f};
    qd::JitterRanges r;
    r.clamp = false;
    // These draws give saturation 0.25, hue offset 0.25 * -0.1 + 0.75 * 0.1 = 0.05 and gain 1.
    // Unequal draws for saturation and hue make a swap of the two visible.
    const qd::JitterDraws d{0.25f, 0.75f, 0.5f};
    RGB expected = qd::adjustSaturation(c, qd::blendRange(0.25f, 0.0f, 1.0f));
    expected = qd::shiftHue(expected, qd::blendRange(0.75f, -0.1f, 0.1f));
    const float k = qd::blendRange(0.5f, 0.5f, 1.5f);
    expected = {expected.r * k, expected.g * k, expected.b * k};
    EXPECT_TRUE(sameRGB(qd::jitterColor(c, r, d), expected));
}

// The argument is the inside of the JSON parameter object, without braces, so callers can append
// further members to it.
std::string jitterNetwork(const std::string& params) {
    return qdtest::oneNode("qdJitterColor", params);
}

TEST(JitterColorNode, DrawsFromCellNoiseAtTheSignal) {
    for (float signal : {0.0f, 3.0f, -17.5f, 1e6f}) {
        // The signal comes last in the text so that its number can simply be appended. These four
        // signals survive the six decimals of std::to_string unchanged.
        qdtest::Shader s(jitterNetwork(R"("input": [0.6, 0.3, 0.1], "clamp": false, "signal": )" +
                                       std::to_string(signal)));
        // Each draw reads the noise at the signal and at a second coordinate of its own, so the
        // three differ for one signal. The coordinates must equal the node's, in the order
        // saturation, hue, gain.
        const qd::JitterDraws d{AiCellNoise2({signal, 51731.1328125f}), AiCellNoise2({signal, 173.12309265f}),
                                AiCellNoise2({signal, 413.72540283f})};
        qd::JitterRanges r;
        r.clamp = false;
        EXPECT_TRUE(sameRGB(s.evalRGB(), qd::jitterColor({0.6f, 0.3f, 0.1f}, r, d))) << signal;
    }
}

TEST(JitterColorNode, RepeatableAndVaryingWithTheSignal) {
    // Each call sets up a new Shader, so equal colors do not depend on evaluating one instance
    // twice.
    auto colorAt = [](float signal) {
        qdtest::Shader s(jitterNetwork(R"("input": [0.6, 0.3, 0.1], "signal": )" + std::to_string(signal)));
        return s.evalRGB();
    };
    int differing = 0;
    for (int k = 0; k < 20; ++k) {
        const RGB a = colorAt(static_cast<float>(k));
        EXPECT_TRUE(sameRGB(a, colorAt(static_cast<float>(k)))) << k;
        // A signal within the same unit cell of the noise draws the same numbers.
        EXPECT_TRUE(sameRGB(a, colorAt(static_cast<float>(k) + 0.5f))) << k;
        // Compares neighboring whole signals, which lie in different noise cells. The bound of 18
        // out of 20 below leaves room for two pairs that happen to agree.
        differing += !sameRGB(a, colorAt(static_cast<float>(k + 1)));
        // Defaults: never more saturated than the input.
        const qd::HSV in = qd::rgbToHsv({0.6f, 0.3f, 0.1f}), out = qd::rgbToHsv(a);
        // The saturation factor is at most 1, and neither a hue shift nor a gain changes the ratio
        // of the channels' spread to the largest. The largest channel reaches at most 0.6 * 1.5 =
        // 0.9, so the clamp does not cut it. The small factor covers rounding.
        EXPECT_LE(out.s, in.s * (1.0f + 1e-5f)) << k;
    }
    EXPECT_GE(differing, 18);
}

TEST(JitterColorNode, NeutralRangesAndClamp) {
    // maxSaturation is left out because its default is already 1, which closes that range as well.
    const std::string neutralRanges =
        R"("input": [2, -1, 0.5], "minSaturation": 1, "minHueOffset": 0, "maxHueOffset": 0, "minGain": 1, "maxGain": 1)";
    for (float signal : {0.0f, 5.0f, -9.0f}) {
        const std::string sig = ", \"signal\": " + std::to_string(signal);
        qdtest::Shader clamped(jitterNetwork(neutralRanges + sig));
        EXPECT_TRUE(sameRGB(clamped.evalRGB(), {1.0f, 0.0f, 0.5f})) << str(clamped.evalRGB());
        qdtest::Shader open(jitterNetwork(neutralRanges + sig + R"(, "clamp": false)"));
        EXPECT_TRUE(sameRGB(open.evalRGB(), {2.0f, -1.0f, 0.5f})) << str(open.evalRGB());
    }
}

TEST(JitterColorNode, ReadsInputThenSignalThenTheRanges) {
    // The ids in the log are positions in this list. The signal is listed last, as 8, yet read
    // second, right after the input, and the clamp is read last.
    EXPECT_EQ(colortest::evaluationOrder("qdJitterColor",
                                         {"input", "minSaturation", "maxSaturation", "minHueOffset", "maxHueOffset",
                                          "minGain", "maxGain", "clamp", "signal"},
                                         {0.5f, 0, 1, -0.1f, 0.1f, 0.5f, 1.5f, 1, 3}),
              "0 8 1 2 3 4 5 6 7 ");
}

}  // namespace
