// The host's ramp node type: keys in any order, equal positions in array
// order, each interpolation, and black where there is no color.
#include "testing.h"

namespace {

using qdtest::Shader;

TEST(MayaRamp, LooksUpTheRampAtV) {
    // Keys out of order, two at 0.5: black 0, red then green at 0.5, white 1.
    const std::string keys = R"("position": [1, 0.5, 0, 0.5],
        "color": [[1, 1, 1], [1, 0, 0], [0, 0, 0], [0, 1, 0]], "interpolation": )";
    struct Case {
        int mode;
        float v;
        RGB expected;
    };
    const Case cases[] = {
        {1, -1.0f, {0, 0, 0}},      {1, 0.25f, {0.5f, 0, 0}}, {1, 0.5f, {0, 1, 0}},
        {1, 0.75f, {0.5f, 1, 0.5f}}, {1, 1.0f, {1, 1, 1}},     {1, 9.0f, {1, 1, 1}},
        {0, 0.75f, {0, 1, 0}},       {7, 0.25f, {0, 0, 0}},    {2, 0.75f, {0.25f, 1, 0.25f}},
        {3, 0.75f, {0.75f, 1, 0.75f}},
    };
    for (const Case& c : cases) {
        Shader s(qdtest::oneNode("MayaRamp", keys + std::to_string(c.mode)));
        ShaderGlobals sg = qdhost::defaultShaderGlobals();
        sg.v = c.v;
        const RGB r = s.evalRGB(sg);
        EXPECT_NEAR(r.r, c.expected.r, 1e-6f) << "mode " << c.mode << " v " << c.v;
        EXPECT_NEAR(r.g, c.expected.g, 1e-6f) << "mode " << c.mode << " v " << c.v;
        EXPECT_NEAR(r.b, c.expected.b, 1e-6f) << "mode " << c.mode << " v " << c.v;
    }
    // No keys, or fewer colors than keys: black where there is no color.
    EXPECT_EQ(Shader(qdtest::oneNode("MayaRamp", "")).evalRGB().g, 0.0f);
    Shader shortColors(qdtest::oneNode("MayaRamp", R"("position": [0, 1], "color": [[1, 1, 1]])"));
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.v = 0.5f;
    EXPECT_NEAR(shortColors.evalRGB(sg).g, 0.5f, 1e-6f);
}

}  // namespace
