// qdRemapColor: the correction chain and the node's parameter reads.
#include <cmath>

#include "color.h"
#include "color_testing.h"
#include "remap_color.h"

namespace {

using qdtest::kInf;
using qdtest::kNaN;
using qdtest::sameRGB;
using qdtest::str;

// Starts from the default parameters, sets the input, then lets edit change the rest. Since edit
// is a plain function pointer, a lambda passed here must not capture anything.
qd::RemapColorParams with(RGB input, void (*edit)(qd::RemapColorParams&)) {
    qd::RemapColorParams p;
    p.input = input;
    edit(p);
    return p;
}

// Every step away from its neutral value.
void everyStep(qd::RemapColorParams& p) {
    // The mask is not touched, so it keeps its default, at which the corrected color is returned
    // in full.
    p.gamma = 2.2f;
    p.saturation = 0.7f;
    p.hueOffset = 0.1f;
    p.contrast = 1.3f;
    p.contrastPivot = 0.2f;
    p.gain = 0.8f;
    p.exposure = 0.5f;
}

TEST(RemapColor, ExactCases) {
    struct Case {
        const char* what;
        qd::RemapColorParams p;
        RGB expected;
    };
    const RGB c{0.3f, 0.6f, 0.9f};
    // In the case with a negative channel, 0.25 becomes 0.5 by gamma, (0.5 - 0.18) * 0.5 + 0.18 =
    // 0.34 by contrast and 0.68 by exposure, while the NaN of the first channel stays in that
    // channel. The NaN cases pin how the guards compare: a mask test written as mask <= 0 would
    // let NaN through, whereas a NaN saturation or contrast must count as different from 1 and run
    // its step.
    const Case cases[] = {
        {"defaults are an exact identity", with(c, [](auto&) {}), c},
        {"defaults keep inf, -0 and NaN", with({kInf, -0.0f, kNaN}, [](auto&) {}), {kInf, -0.0f, kNaN}},
        {"defaults keep negative values", with({-0.5f, 2.0f, 1e-30f}, [](auto&) {}), {-0.5f, 2.0f, 1e-30f}},
        {"mask 0 returns the input", with(c, [](auto& p) { everyStep(p); p.mask = 0.0f; }), c},
        {"mask below 0 returns the input", with(c, [](auto& p) { everyStep(p); p.mask = -1.0f; }), c},
        {"mask NaN returns the input", with(c, [](auto& p) { everyStep(p); p.mask = kNaN; }), c},
        {"mask 0 keeps NaN and -0", with({kNaN, -0.0f, 1.0f}, [](auto& p) { p.gamma = 2.0f; p.mask = 0.0f; }), {kNaN, -0.0f, 1.0f}},
        {"gamma 2 on 0.25", with({0.25f, 0.25f, 0.25f}, [](auto& p) { p.gamma = 2.0f; }), {0.5f, 0.5f, 0.5f}},
        {"negative channel with gamma 2 is NaN, through later steps", with({-0.25f, 0.25f, 1.0f}, [](auto& p) { p.gamma = 2.0f; p.exposure = 1.0f; p.contrast = 0.5f; }), {kNaN, ((0.5f - 0.18f) * 0.5f + 0.18f) * 2.0f, ((1.0f - 0.18f) * 0.5f + 0.18f) * 2.0f}},
        {"saturation 0 on red", with({1.0f, 0.0f, 0.0f}, [](auto& p) { p.saturation = 0.0f; }), {0.212671f, 0.212671f, 0.212671f}},
        {"contrast 0 gives the pivot", with(c, [](auto& p) { p.contrast = 0.0f; p.contrastPivot = 0.4f; }), {0.4f, 0.4f, 0.4f}},
        {"contrast 0 then exposure and gain", with(c, [](auto& p) { p.contrast = 0.0f; p.contrastPivot = 0.4f; p.exposure = 1.0f; p.gain = 3.0f; }), {(0.4f * 2.0f) * 3.0f, (0.4f * 2.0f) * 3.0f, (0.4f * 2.0f) * 3.0f}},
        {"exposure 1 doubles", with(c, [](auto& p) { p.exposure = 1.0f; }), {0.6f, 1.2f, 1.8f}},
        {"exposure -1 halves", with(c, [](auto& p) { p.exposure = -1.0f; }), {0.15f, 0.3f, 0.45f}},
        {"gain after exposure", with(c, [](auto& p) { p.exposure = 1.0f; p.gain = 0.1f; }), {(0.3f * 2.0f) * 0.1f, (0.6f * 2.0f) * 0.1f, (0.9f * 2.0f) * 0.1f}},
        {"NaN saturation is not neutral", with(c, [](auto& p) { p.saturation = kNaN; }), {kNaN, kNaN, kNaN}},
        {"NaN contrast is not neutral", with(c, [](auto& p) { p.contrast = kNaN; }), {kNaN, kNaN, kNaN}},
    };
    for (const Case& k : cases) {
        // Products are grouped in the expected values as (c * 2^exposure) * gain; another grouping
        // can differ in the last bit and would fail this exact comparison.
        const RGB got = qd::remapColor(k.p);
        EXPECT_TRUE(sameRGB(got, k.expected)) << k.what << ": got " << str(got) << ", expected " << str(k.expected);
    }
}

TEST(RemapColor, MaskMixesWithTheFullyCorrectedColor) {
    const RGB in{0.3f, 0.6f, 0.9f};
    const RGB full = qd::remapColor(with(in, everyStep));
    // Without a visible correction, the mask checks that follow would hold for any mix.
    EXPECT_FALSE(sameRGB(full, in));
    const RGB half = qd::remapColor(with(in, [](auto& p) { everyStep(p); p.mask = 0.5f; }));
    EXPECT_TRUE(sameRGB(half, {0.5f * in.r + full.r * 0.5f, 0.5f * in.g + full.g * 0.5f, 0.5f * in.b + full.b * 0.5f}));
    // A mask above 1 must count as 1. A plain mix at 2 would overshoot to 2 * full - in, and an
    // infinite mask would turn it into infinities or NaN.
    EXPECT_TRUE(sameRGB(qd::remapColor(with(in, [](auto& p) { everyStep(p); p.mask = 2.0f; })), full));
    EXPECT_TRUE(sameRGB(qd::remapColor(with(in, [](auto& p) { everyStep(p); p.mask = kInf; })), full));
}

TEST(RemapColor, StepsRunInOrder) {
    // gamma, saturation, hue, contrast, exposure with gain, composed by hand.
    const RGB in{0.3f, 0.6f, 0.9f};
    qd::RemapColorParams p = with(in, everyStep);
    // The exponent is the reciprocal of gamma, rounded to float once and used for all three
    // channels. Taking the power in another precision would break the exact match at the end.
    const float g = 1.0f / p.gamma;
    RGB c{std::pow(in.r, g), std::pow(in.g, g), std::pow(in.b, g)};
    c = qd::adjustSaturation(c, p.saturation);
    c = qd::shiftHue(c, p.hueOffset);
    // Scales the distance from the pivot: 0.5 becomes (0.5 - 0.2) * 1.3 + 0.2 = 0.59, while 0.2
    // stays in place.
    auto con = [&](float x) { return (x - p.contrastPivot) * p.contrast + p.contrastPivot; };
    c = {con(c.r), con(c.g), con(c.b)};
    // Exposure counts in doublings, so 0.5 multiplies by about 1.414. Being a plain factor, it has
    // to follow contrast; applied before, it would also move colors relative to the pivot.
    const float m = std::pow(2.0f, p.exposure);
    c = {(c.r * m) * p.gain, (c.g * m) * p.gain, (c.b * m) * p.gain};
    EXPECT_TRUE(sameRGB(qd::remapColor(p), c)) << str(qd::remapColor(p)) << " vs " << str(c);
}

TEST(RemapColor, FullTurnOfHueIsCloseToNoShift) {
    const RGB in{0.3f, 0.6f, 0.9f};
    // An offset of 1 is not the neutral 0, so the color does travel through hue and back. It
    // returns to the same hue, but with rounding, hence the tolerance.
    const RGB got = qd::remapColor(with(in, [](auto& p) { p.hueOffset = 1.0f; }));
    EXPECT_NEAR(got.r, in.r, 1e-6f);
    EXPECT_NEAR(got.g, in.g, 1e-6f);
    EXPECT_NEAR(got.b, in.b, 1e-6f);
}

TEST(RemapColor, GuardsKeepColorsThatTheRoutinesWouldChange) {
    // saturation exactly 1 and hue offset exactly 0 pass colors through bit
    // for bit, including those that the round trip through hue would move.
    int checked = 0;
    for (float r = 0.01f; r < 1.0f; r += 0.01f) {
        const RGB c{r, 0.3f, 0.7f};
        // A color that both routines leave alone would pass with or without the guards, so it
        // proves nothing and is skipped.
        if (sameRGB(qd::shiftHue(c, 0.0f), c) && sameRGB(qd::adjustSaturation(c, 1.0f), c)) continue;
        ++checked;
        EXPECT_TRUE(sameRGB(qd::remapColor(with(c, [](auto&) {})), c)) << str(c);
    }
    // Makes sure that the loop did not skip every color.
    EXPECT_GT(checked, 0);
}

// Through the host.
TEST(RemapColorNode, ReadsAllNineParametersInIndexOrder) {
    // The position in this list is the id that the probe linked to that parameter writes to the
    // log, so ascending ids mean reads in this order.
    const std::vector<std::string> names = {"input", "gamma", "saturation", "hueOffset", "contrast",
                                            "contrastPivot", "gain", "exposure", "mask"};
    EXPECT_EQ(colortest::evaluationOrder("qdRemapColor", names, {0.5f, 1, 1, 0, 1, 0.18f, 1, 0, 1}),
              "0 1 2 3 4 5 6 7 8 ");
    // A zero mask still reads every parameter first.
    EXPECT_EQ(colortest::evaluationOrder("qdRemapColor", names, {0.5f, 1, 1, 0, 1, 0.18f, 1, 0, 0}),
              "0 1 2 3 4 5 6 7 8 ");
}

TEST(RemapColorNode, ComputesTheKernel) {
    // The numbers repeat those of everyStep and have to change together with them; only the mask
    // is added, on both sides.
    qdtest::Shader s(qdtest::oneNode("qdRemapColor",
        R"("input": [0.3, 0.6, 0.9], "gamma": 2.2, "saturation": 0.7, "hueOffset": 0.1, "contrast": 1.3,
           "contrastPivot": 0.2, "gain": 0.8, "exposure": 0.5, "mask": 0.75)"));
    qd::RemapColorParams p = with({0.3f, 0.6f, 0.9f}, everyStep);
    p.mask = 0.75f;
    EXPECT_TRUE(sameRGB(s.evalRGB(), qd::remapColor(p)));
    // With no parameters given, every step is neutral and the node's default input, a grey of
    // 0.18, comes back bit for bit.
    qdtest::Shader defaults(qdtest::oneNode("qdRemapColor", ""));
    EXPECT_TRUE(sameRGB(defaults.evalRGB(), {0.18f, 0.18f, 0.18f}));
}

}  // namespace
