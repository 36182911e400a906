// qdPattern: the waves, and the node's per-sample enums through the host.
#include <cmath>
#include <string>

#include "periodic.h"
#include "remap.h"
#include "testing.h"

namespace {

using namespace qd::periodic;

// The saw rows fit x / 4 minus its floor: -1 gives -0.25 + 1 = 0.75 and 6 gives 1.5 - 1 = 0.5. A
// shape outside the three known ones, above or below, gives 0. The comparison is exact, so a
// change in rounding fails here too.
TEST(Wave, Values) {
    struct Case {
        int shape;
        float x, expected;
    };
    const Case cases[] = {
        {kSaw, -1.0f, 0.75f}, {kSaw, 4.0f, 0.0f}, {kSaw, 1.0f, 0.25f}, {kSaw, -4.0f, 0.0f},
        {kSaw, 6.0f, 0.5f},   {kSquare, 0.0f, 0.0f}, {kSquare, 1.0f, 1.0f}, {kSquare, -1.0f, 0.0f},
        {kSquare, 4.0f, 0.0f}, {kSine, 0.0f, 0.0f}, {kSine, 1.0f, std::sin(1.0f)},
        {3, 1.0f, 0.0f},      {-1, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wave(c.shape, c.x), c.expected) << "shape " << c.shape << " at " << c.x;
    // A non-finite input may come out as NaN or as 0, depending on the shape. An infinity or any
    // other number is a failure.
    for (float bad : {NAN, INFINITY, -INFINITY})
        for (int shape : {kSine, kSquare, kSaw}) {
            const float w = wave(shape, bad);
            EXPECT_TRUE(std::isnan(w) || w == 0.0f) << shape;
        }
}

TEST(Wave, AxisCoordinate) {
    const Vec3 p{1.0f, 2.0f, 3.0f};
    EXPECT_EQ(axisCoordinate(p, kAxisX), 1.0f);
    EXPECT_EQ(axisCoordinate(p, kAxisY), 2.0f);
    EXPECT_EQ(axisCoordinate(p, kAxisZ), 3.0f);
    // An index outside the enum, on either side, falls back to x.
    EXPECT_EQ(axisCoordinate(p, 7), 1.0f);
    EXPECT_EQ(axisCoordinate(p, -1), 1.0f);
}

// `params` is spliced between the braces of the params object, so it holds bare JSON members.
// `extraNodes` lands right after the closing brace of node p and must bring its own leading comma.
std::string patternNode(const std::string& params, const std::string& extraNodes = "") {
    return R"({"nodes": [{"name": "p", "type": "qdPattern", "params": {)" + params + "}}" + extraNodes +
           R"(], "root": "p"})";
}

// Po is P shifted by a different amount on each axis, so a node that reads the wrong space gives a
// visibly different number.
ShaderGlobals at(Vec3 P, float u = 0.0f, float v = 0.0f) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.P = P;
    sg.Po = Vec3{P.x + 1.0f, P.y + 2.0f, P.z + 3.0f};
    sg.u = u;
    sg.v = v;
    return sg;
}

TEST(PatternNode, DefaultStripesAcrossWorldX) {
    qdtest::Shader s(patternNode(""));
    // The expected period rests on the default frequency of 5: at a quarter of it, 5x is pi / 2
    // and the sine is 1. The y and z of that sample are non-zero to show that they play no part.
    const float period = 2.0f * 3.14159265f / 5.0f;
    // Peak of the sine, and the negative half clamped to color1.
    EXPECT_NEAR(s.evalRGB(at({period / 4.0f, 7.0f, -3.0f})).r, 1.0f, 1e-6f);
    for (float f : {0.55f, 0.7f, 0.9f}) EXPECT_EQ(s.evalRGB(at({period * f, 0, 0})).g, 0.0f);
    EXPECT_NEAR(s.evalRGB(at({period * 1.25f, 0, 0})).b, 1.0f, 1e-5f);
}

TEST(PatternNode, AxisZInUVIsTheWaveOfTheOffset) {
    // UV has no third coordinate, so z counts as 0 and only the offset reaches the sine. The
    // result is 2 sin(0.5), about 0.96, whatever u and v are.
    qdtest::Shader s(patternNode(R"("space": "UV", "axis": "Z", "offset": 0.5, "color2": [2, 2, 2])"));
    for (float u : {0.0f, 0.3f, 0.9f})
        EXPECT_EQ(s.evalRGB(at({u * 10, u, 3}, u, 1.0f - u)).r, 2.0f * std::sin(0.5f));
}

TEST(PatternNode, SquareAtZeroIsColor1) {
    qdtest::Shader s(patternNode(R"("shape": "square", "color1": [0.25, 0.5, 0.75])"));
    const RGB c = s.evalRGB(at({0, 1, 1}));
    EXPECT_TRUE(c.r == 0.25f && c.g == 0.5f && c.b == 0.75f);
}

// space, axis and shape each linked to a float source that returns u, so
// that every sample picks its own value (u = index + 0.25, truncated).
TEST(PatternNode, EnumLinksTakeEffectPerSample) {
    const std::string source = R"(, {"name": "u", "type": "qdTestFloat", "params": {"useU": true}})";
    struct Case {
        const char* param;
        const char* fixed;
        float (*expected)(const ShaderGlobals& sg, int index);  // raw wave, clamping off
    };
    const Case cases[] = {
        {"axis", R"("shape": "saw", "frequency": 1)",
         [](const ShaderGlobals& sg, int k) { return wave(kSaw, axisCoordinate(sg.P, k)); }},
        {"shape", R"("axis": "Y", "frequency": 1)",
         [](const ShaderGlobals& sg, int k) { return wave(k, sg.P.y); }},
        {"space", R"("shape": "saw", "frequency": 1)",
         [](const ShaderGlobals& sg, int k) {  // Pref falls back to Po
             return wave(kSaw, k == 0 ? sg.P.x : k == 3 ? sg.u : sg.Po.x);
         }},
    };
    for (const Case& c : cases) {
        // One shader serves all four samples, so an enum value kept from the first sample would
        // fail on the next.
        qdtest::Shader s(patternNode(std::string(c.fixed) + R"(, "RMPclampEnable": false, ")" + c.param +
                                         R"(": {"link": "u"})",
                                     source));
        // Index 3 is UV for space but lies past the end of the other two enums: axis then reads x,
        // and shape gives 0.
        for (int k = 0; k < 4; ++k) {
            const ShaderGlobals sg = at({0.3f, 0.5f, 0.7f}, static_cast<float>(k) + 0.25f, 0.125f);
            EXPECT_EQ(s.evalRGB(sg).r, c.expected(sg, k)) << c.param << " = " << k;
        }
    }
}

TEST(PatternNode, LinkedPReplacesTheSpaceAndIsScaled) {
    // The linked 0.75 times frequency 2 is 1.5, and the saw of that is 0.375. Using u instead
    // would give 0.25, and the world x of 5 would give 0.5, so neither can pass for the link.
    qdtest::Shader s(patternNode(R"("shape": "saw", "frequency": 2, "space": "UV", "P": {"link": "pt"})",
                                 R"(, {"name": "pt", "type": "qdTestVector", "params": {"value": [0.75, 9, 9]}})"));
    EXPECT_EQ(s.evalRGB(at({5, 5, 5}, 0.5f, 0.5f)).r, 0.375f);  // saw(1.5)
}

}  // namespace
