/*
 * Pins the numeric results of qd::remap, called directly, and of the qdRemapFloat node, evaluated
 * from a JSON network through the host. The direct tests start from default parameters and change
 * a few fields, so a failure points at one stage or combination. Comparisons are bitwise-minded
 * where NaN, signed zero or the last bit matter, and tolerant where a curve may round. The node
 * tests add the mask, which mixes the input with its remap, and count node evaluations to show
 * which links were followed.
 */
#include <cmath>
#include <limits>

#include "remap.h"
#include "testing.h"

namespace {

using qdtest::kNaN;

struct RemapCase {
    const char* what;
    qd::RemapParams params;
    float x;
    float expected;
};

// Lets a table row state only what differs from the defaults. The edit is a plain function
// pointer, so the lambdas passed in must not capture anything.
qd::RemapParams with(void (*edit)(qd::RemapParams&)) {
    qd::RemapParams p;
    edit(p);
    return p;
}

TEST(Remap, EdgeCases) {
    // The gain 1 rows straddle its step: 0.49 gives 0 and 0.5 already gives 1. For contrast 2, 0.5
    // + (0.75 - 0.5) * 2 is 1, while 0.2 lands at -0.1 and is clamped to 0.
    const RemapCase cases[] = {
        {"defaults, inside", {}, 0.25f, 0.25f},
        {"defaults, above", {}, 1.5f, 1.0f},
        {"defaults, below", {}, -0.5f, 0.0f},
        {"no clamp, negative skips the curves", with([](auto& p) { p.clampEnable = false; }), -0.5f, -0.5f},
        {"no clamp, above", with([](auto& p) { p.clampEnable = false; }), 1.5f, 1.5f},
        {"bias 0.25", with([](auto& p) { p.bias = 0.25f; }), 0.5f, 0.25f},
        {"gain 1 below half", with([](auto& p) { p.gain = 1.0f; }), 0.49f, 0.0f},
        {"gain 1 at half", with([](auto& p) { p.gain = 1.0f; }), 0.5f, 1.0f},
        {"gain 1 above half", with([](auto& p) { p.gain = 1.0f; }), 0.8f, 1.0f},
        {"bias 0", with([](auto& p) { p.bias = 0.0f; }), 0.7f, 0.0f},
        {"bias 0 at 0", with([](auto& p) { p.bias = 0.0f; }), 0.0f, 0.0f},
        {"bias 1", with([](auto& p) { p.bias = 1.0f; }), 0.3f, 1.0f},
        {"bias 1 at 0 (powf(0, 0) is 1)", with([](auto& p) { p.bias = 1.0f; }), 0.0f, 1.0f},
        {"gain 0", with([](auto& p) { p.gain = 0.0f; }), 0.2f, 0.5f},
        {"gain 0 at 0.9", with([](auto& p) { p.gain = 0.0f; }), 0.9f, 0.5f},
        {"contrast 2 at 0.75", with([](auto& p) { p.contrast = 2.0f; }), 0.75f, 1.0f},
        {"contrast 2 at 0.2", with([](auto& p) { p.contrast = 2.0f; }), 0.2f, 0.0f},
        {"empty input range, clamped", with([](auto& p) { p.inputMax = 0.0f; }), 0.3f, 1.0f},
        {"empty input range, unclamped", with([](auto& p) { p.inputMax = 0.0f; p.clampEnable = false; }), 0.3f, kNaN},
        {"clampMin above clampMax", with([](auto& p) { p.clampMin = 0.8f; p.clampMax = 0.2f; }), 0.5f, 0.8f},
        {"clampMin equal clampMax with threshold", with([](auto& p) { p.clampMin = p.clampMax = 0.5f; p.threshold = true; }), 0.3f, kNaN},
        {"threshold without clamp", with([](auto& p) { p.clampEnable = false; p.threshold = true; p.clampMin = 0.5f; }), 0.25f, 0.25f},
        {"threshold re-expands", with([](auto& p) { p.threshold = true; p.clampMin = 0.25f; p.clampMax = 0.75f; }), 0.5f, 0.5f},
        {"NaN input becomes clampMax", {}, kNaN, 1.0f},
        {"NaN bias is not neutral", with([](auto& p) { p.bias = kNaN; }), 0.5f, 0.0f},
    };
    for (const RemapCase& c : cases)
        EXPECT_TRUE(qdtest::sameFloat(qd::remap(c.params, c.x), c.expected))
            << c.what << ": got " << qd::remap(c.params, c.x) << ", expected " << c.expected;
}

// These values come out of a logarithm and a power, so they get a tolerance: 0.5 to the power
// log(0.75) / log(0.5) is 0.75, halved 0.375, and 0.75 mirrors that to 0.625.
TEST(Remap, CurvesUpToRounding) {
    qd::RemapParams gain;
    gain.gain = 0.25f;
    EXPECT_NEAR(qd::remap(gain, 0.25f), 0.375f, 1e-6f);
    EXPECT_NEAR(qd::remap(gain, 0.75f), 0.625f, 1e-6f);
    qd::RemapParams contrast;
    contrast.contrast = 2.0f;
    EXPECT_NEAR(qd::remap(contrast, 0.6f), 0.7f, 1e-6f);
}

TEST(Remap, ThresholdWithCrossedBoundsIsNegativeZero) {
    qd::RemapParams p;
    p.clampMin = 0.8f;
    p.clampMax = 0.2f;
    p.threshold = true;
    // Crossed bounds clamp 0.5 to 0.8, so re-expanding divides 0.8 - 0.8 by 0.2 - 0.8: zero over a
    // negative number, which is -0.
    const float r = qd::remap(p, 0.5f);
    EXPECT_EQ(r, 0.0f);
    // The comparison above holds for both zeros; the sign bit is what tells them apart.
    EXPECT_TRUE(std::signbit(r));
}

TEST(Remap, OutputRangeUsesTheTwoTermForm) {
    // (1 - t) * a + t * b, not a + t * (b - a): the forms differ in the last bit here.
    qd::RemapParams p;
    p.clampEnable = false;
    p.outputMin = 0.1f;
    p.outputMax = 0.7f;
    const float t = 0.3f;
    EXPECT_TRUE(qdtest::sameFloat(qd::remap(p, t), (1.0f - t) * 0.1f + t * 0.7f));
}

// qdRemapFloat through the host.
std::string remapFloatNetwork(const std::string& params) {
    return R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {)" + params + "}}]}";
}

TEST(RemapFloat, MaskMixesInputAndRemap) {
    struct Case {
        const char* params;
        float expected;
    };
    // With a positive mask m the result is (1 - m) * x + m * r. The last row shows that a negative
    // mask leaves the input alone: mixing -1 with its remap 0 would give -2.
    const Case cases[] = {
        {R"("input": 1.5, "mask": 0)", 1.5f},          // input unchanged
        {R"("input": 1.5, "mask": 0.5)", 1.25f},       // average of 1.5 and 1
        {R"("input": 1.5, "mask": 2)", 0.5f},          // 2r - x
        {R"("input": 1.5, "mask": "nan")", 1.5f},      // NaN mask skips the stage
        {R"("input": 0.5, "RMPbias": 0.25)", 0.25f},
        {R"("input": -1, "mask": -1)", -1.0f},
    };
    for (const Case& c : cases) {
        qdtest::Shader s(remapFloatNetwork(c.params));
        EXPECT_FLOAT_EQ(s.evalFloat(), c.expected) << c.params;
    }
}

TEST(RemapFloat, MaskZeroEvaluatesNoRemapParameter) {
    qdtest::Shader s(R"({"nodes": [
        {"name": "r", "type": "qdRemapFloat",
         "params": {"input": 0.3, "mask": {"link": "m"}, "RMPbias": {"link": "b"}, "RMPclampMax": {"link": "b"}}},
        {"name": "m", "type": "qdTestFloat", "params": {"value": 0}},
        {"name": "b", "type": "qdTestFloat", "params": {"value": 0.25}}], "root": "r"})");
    EXPECT_FLOAT_EQ(s.evalFloat(), 0.3f);
    EXPECT_EQ(s.evals("r"), 1u);
    EXPECT_EQ(s.evals("m"), 1u);
    EXPECT_EQ(s.evals("b"), 0u);

    // Changes the mask on the live network, so the same shader now has to follow the links it
    // skipped before.
    s.network().setFloat(*s.network().find("m"), 0, 1.0f);
    s.evalFloat();
    EXPECT_EQ(s.evals("b"), 2u);  // both linked remap parameters, once each
}

}  // namespace
