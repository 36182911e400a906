// The procedural family: constants, ramps and splits (valuel at u = 0,
// valuet at v = 0 as MaterialX's implementations and its ramp4 nodegraph
// place it).
#include "mtlx_testing.h"

namespace {

using mxtest::Json;

ShaderGlobals at(float u, float v) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.u = u;
    sg.v = v;
    return sg;
}

TEST(ProceduralNodes, RampsAndSplitsFollowTheShadingPointsTexcoord) {
    const Json lr = {{"valuel", 0}, {"valuer", 10}};
    const Json tb = {{"valuet", {0, 0}}, {"valueb", {10, 20}}};
    const struct {
        const char* type;
        Json params;
        float u, v;
        std::vector<float> expected;
    } kCases[] = {
        {"ND_ramplr_float", lr, 0.25f, 0.9f, {2.5f}},
        {"ND_ramplr_float", lr, 1.5f, 0.0f, {10}},   // clamped to the edge
        {"ND_ramplr_float", lr, -1.0f, 0.0f, {0}},
        {"ND_ramptb_vector2", tb, 0.0f, 0.25f, {2.5f, 5}},
        {"ND_ramptb_vector2", tb, 0.0f, 1.0f, {10, 20}},
        {"ND_splitlr_float", lr, 0.49f, 0.0f, {0}},
        {"ND_splitlr_float", lr, 0.5f, 0.0f, {10}},  // the centre belongs to the right
        {"ND_splittb_vector2", tb, 0.0f, 0.75f, {10, 20}},
        {"ND_splittb_vector2", {{"valuet", {1, 2}}, {"center", 0.9}}, 0.0f, 0.75f, {1, 2}},
        {"ND_constant_color4", {{"value", {1, 2, 3, 4}}}, 0.5f, 0.5f, {1, 2, 3, 4}},
    };
    for (const auto& c : kCases)
        EXPECT_TRUE(mxtest::near(mxtest::eval(c.type, c.params, at(c.u, c.v)), c.expected, 1e-6f))
            << c.type << " " << c.params.dump() << " at " << c.u << ", " << c.v;
}

// A texcoord the network sets (or links) replaces the shading point's.
TEST(ProceduralNodes, ASetTexcoordWinsOverTheShadingPoint) {
    EXPECT_EQ(mxtest::eval("ND_ramplr_float", {{"valuer", 10}, {"texcoord", {0.5, 0}}}, at(0.1f, 0.1f)),
              std::vector<float>{5});
    // Set to its declared value (0, 0), it is still set.
    EXPECT_EQ(mxtest::eval("ND_ramplr_float", {{"valuer", 10}, {"texcoord", {0, 0}}}, at(0.9f, 0.1f)),
              std::vector<float>{0});
    const Json helpers = {{{"name", "c"}, {"type", "ND_constant_vector2"}, {"params", {{"value", {0.75, 0}}}}}};
    EXPECT_EQ(mxtest::eval("ND_ramplr_float", {{"valuer", 4}, {"texcoord", {{"link", "c"}}}}, at(0.1f, 0.1f), helpers),
              std::vector<float>{3});
}

}  // namespace
