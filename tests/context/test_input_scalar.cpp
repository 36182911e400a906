// qdInputScalar: each input choice through the host, the defined results for
// a missing attribute and an index outside the list, and ray-length.
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "input_scalar.h"
#include "testing.h"
#include "user_data.h"

namespace {

using SgEdit = std::function<void(ShaderGlobals&)>;

// The text of params is pasted unparsed between the braces of the node's params object, so it must
// be comma-separated JSON members without outer braces. An empty string gives an empty object,
// which leaves the parameters at their defaults.
std::string scalarNetwork(const std::string& params) {
    return R"({"nodes": [{"name": "s", "type": "qdInputScalar", "params": {)" + params + "}}]}";
}

// Each call starts from the host's default context, so one case's edit cannot leak into the next.
ShaderGlobals context(const SgEdit& edit) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    // Calling an empty std::function throws, and table rows pass nullptr to mean the default
    // context.
    if (edit) edit(sg);
    return sg;
}

// A user-data set with a float "weight", a point "pref" and a float named "".
qdhost::UserData userData() {
    qdhost::UserData user;
    // Two of the three are decoys. Read by mistake, "pref" (0.9) would give 0.95 through the -1..1
    // remap and "" (0.7) would give 0.85, while the cases expect 0.5.
    user.attributes = {ctxtest::floatAttribute("weight", 0.4f),
                       ctxtest::pointAttribute("pref", {0.9f, 0.9f, 0.9f}),
                       ctxtest::floatAttribute("", 0.7f)};
    return user;
}

// Maps -1..1 onto 0..1, so a raw 0 gives 0.5 and is told apart from a
// clamped negative or a skipped remap.
constexpr const char* kWideRange = R"("RMPinputMin": -1, "RMPinputMax": 1)";

struct Case {
    const char* what;
    // A std::string rather than a literal, because some rows append the wide range at run time.
    std::string params;
    SgEdit edit;
    // The value after the remap, not the raw input: a raw -1 is expected as 0 while clamping is
    // on.
    float expected;
};

TEST(InputScalar, EveryChoiceThroughTheHost) {
    const std::string wide = kWideRange;
    // Rows that set no range use 0..1 with clamping, so a raw 3 or 7 becomes 1. With the wide
    // range the weight 0.4 gives (0.4 + 1) / 2 = 0.7. The largest uint32 rounds to 4294967296 as a
    // float, so dividing by that maximum gives 1.
    const Case cases[] = {
        {"facing-ratio head-on", R"("input": "facing-ratio")", nullptr, 1.0f},
        {"facing-ratio at 53 degrees", R"("input": "facing-ratio")",
         [](auto& sg) { sg.Nf = {0.0f, 0.8f, 0.6f}; }, 0.6f},
        {"facing-ratio behind is clamped to 0", R"("input": "facing-ratio")",
         [](auto& sg) { sg.Nf = {0.0f, 0.0f, -1.0f}; }, 0.0f},
        {"facing-ratio is not clamped before the remap", R"("input": "facing-ratio", "RMPclampEnable": false)",
         [](auto& sg) { sg.Nf = {0.0f, 0.0f, -1.0f}; }, -1.0f},
        {"facing-ratio uses Nf, not N", R"("input": "facing-ratio")",
         [](auto& sg) { sg.N = {0.0f, 0.0f, -1.0f}; sg.Nf = {0.6f, 0.0f, 0.8f}; }, 0.8f},
        {"area unchanged", R"("input": "area")", [](auto& sg) { sg.area = 0.3f; }, 0.3f},
        {"face-index 0", R"("input": "face-index")", [](auto& sg) { sg.fi = 0; }, 0.0f},
        {"face-index 1", R"("input": "face-index")", [](auto& sg) { sg.fi = 1; }, 1.0f},
        {"face-index 7 saturates", R"("input": "face-index")", [](auto& sg) { sg.fi = 7; }, 1.0f},
        {"face-index 7 of 10", R"("input": "face-index", "RMPinputMax": 10)", [](auto& sg) { sg.fi = 7; }, 0.7f},
        {"face-index at the top of uint32", R"("input": "face-index", "RMPinputMax": 4294967296)",
         [](auto& sg) { sg.fi = 0xFFFFFFFFu; }, 1.0f},
        {"ray-depth 0", R"("input": "ray-depth")", [](auto& sg) { sg.Rr = 0; }, 0.0f},
        {"ray-depth 3 saturates", R"("input": "ray-depth")", [](auto& sg) { sg.Rr = 3; }, 1.0f},
        {"ray-depth 3 of 10", R"("input": "ray-depth", "RMPinputMax": 10)", [](auto& sg) { sg.Rr = 3; }, 0.3f},
        {"ray-depth 255", R"("input": "ray-depth", "RMPinputMax": 255)", [](auto& sg) { sg.Rr = 255; }, 1.0f},
        // Origin to point is (3, 4, 0): length 5, whatever the depth.
        {"ray-length is the distance from Ro to P", R"("input": "ray-length", "RMPinputMax": 10)",
         [](auto& sg) { sg.Ro = {1, 2, 3}; sg.P = {4, 6, 3}; sg.Rr = 3; }, 0.5f},
        {"ray-length at the origin", R"("input": "ray-length")",
         [](auto& sg) { sg.Ro = sg.P = {2, 2, 2}; sg.Rr = 1; }, 0.0f},
        {"User reads the float attribute", R"("input": "User", "userName": "weight")", nullptr, 0.4f},
        {"User attribute through the remap", R"("input": "User", "userName": "weight", )" + wide, nullptr, 0.7f},
        {"User without such an attribute is 0 before the remap",
         R"("input": "User", "userName": "missing", )" + wide, nullptr, 0.5f},
        {"User naming a point attribute is 0", R"("input": "User", "userName": "pref", )" + wide, nullptr, 0.5f},
        {"User with an empty name is 0, even beside an attribute named ''",
         R"("input": "User", "userName": "", )" + wide, nullptr, 0.5f},
        {"userName is ignored by the other choices", R"("input": "area", "userName": "weight")",
         [](auto& sg) { sg.area = 0.2f; }, 0.2f},
    };
    for (const Case& c : cases) {
        qdtest::Shader s(scalarNetwork(c.params));
        // Set for every row, so the row that reads area has a real "weight" of 0.4 beside it and
        // would show 0.4 instead of 0.2 if the name were used.
        s.setUserData(userData());
        EXPECT_NEAR(s.evalFloat(context(c.edit)), c.expected, 1e-6f) << c.what;
    }
}

TEST(InputScalar, RemapBlockShapesTheRawValue) {
    // The numbers also fix the order of the steps: with the output range applied before the bias,
    // 0.5 would become 0.75 and then 0.5625.
    qdtest::Shader s(scalarNetwork(R"("input": "area", "RMPbias": 0.25, "RMPoutputMin": 0.5, "RMPoutputMax": 1)"));
    // bias 0.25 squares 0.5; the output range then maps 0.25 to 0.625.
    EXPECT_FLOAT_EQ(s.evalFloat(context([](auto& sg) { sg.area = 0.5f; })), 0.625f);
}

// `input` linked to a float: the host truncates it, saturating, so NaN gives
// facing-ratio and every value outside 0..5 a raw 0.
TEST(InputScalar, LinkedInputIndexOutsideTheList) {
    using qdtest::kInf;
    struct LinkCase {
        float index;
        float expected;  // through the -1..1 remap: facing-ratio 0.6 gives 0.8
    };
    // Facing-ratio gives 0.8, area 0.95 and a raw 0 gives 0.5, so each row tells which branch ran.
    // Rounding 1.9 instead of truncating it would select index 2, not area.
    const LinkCase cases[] = {
        {1.9f, 0.95f},  // truncated to 1, area: 0.9 of -1..1
        {6.0f, 0.5f},   {-1.0f, 0.5f},  {1e30f, 0.5f}, {-1e30f, 0.5f},
        {kInf, 0.5f},   {-kInf, 0.5f},  {std::numeric_limits<float>::quiet_NaN(), 0.8f},
    };
    // With two nodes the network names its root, so that "s" is evaluated and "i" only feeds its
    // input.
    qdtest::Shader s(R"({"nodes": [
        {"name": "s", "type": "qdInputScalar",
         "params": {"input": {"link": "i"}, "RMPinputMin": -1, "RMPinputMax": 1}},
        {"name": "i", "type": "qdTestFloat", "params": {"value": 0}}], "root": "s"})");
    Node& source = *s.network().find("i");
    const ShaderGlobals sg = context([](auto& g) { g.Nf = {0.0f, 0.8f, 0.6f}; g.area = 0.9f; });
    for (const LinkCase& c : cases) {
        // Changes the value of "i" in place; the same shader is evaluated again without being
        // rebuilt, so each evaluation has to pick up the new number.
        s.network().setFloat(source, 0, c.index);
        EXPECT_NEAR(s.evalFloat(sg), c.expected, 1e-6f) << "input index " << c.index;
    }
}

TEST(InputScalarKernels, RayLengthAndFacingRatio) {
    // 4 + 9 + 36 = 49, whose root is 7; the swapped call below checks that direction does not
    // matter.
    EXPECT_FLOAT_EQ(qd::rayLength({0, 0, 0}, {2, 3, 6}), 7.0f);
    EXPECT_FLOAT_EQ(qd::rayLength({2, 3, 6}, {0, 0, 0}), 7.0f);
    // The square of 1e30 is far above the largest float, about 3.4e38.
    EXPECT_TRUE(std::isinf(qd::rayLength({0, 0, 0}, {1e30f, 0, 0})));  // overflows to +inf, not NaN
    // The first argument points towards the surface, so the ratio is the negated dot product:
    // opposite vectors give 1, perpendicular ones 0.
    EXPECT_FLOAT_EQ(qd::facingRatio({0, 0, -1}, {0, 0, 1}), 1.0f);
    EXPECT_FLOAT_EQ(qd::facingRatio({1, 0, 0}, {0, 0, 1}), 0.0f);
    EXPECT_FLOAT_EQ(qd::facingRatio({0.6f, 0, -0.8f}, {0, 0, 1}), 0.8f);
}

}  // namespace

namespace {

// Other examples drive their parameters from this one: in a bake it must
// be u itself.
TEST(InputScalarExample, UGradientIsU) {
    qdtest::Shader s(qdtest::readFile(QD_SOURCE_DIR "/examples/input-scalar-u.json"));
    for (float u : {0.0f, 0.1f, 0.5f, 0.9375f, 1.0f}) {
        ShaderGlobals sg = qdhost::defaultShaderGlobals();
        sg.u = u;
        // Differs from u everywhere but at 0.5, so an example that returned v would fail.
        sg.v = 1.0f - u;
        sg.P = sg.Po = {u, sg.v, 0.0f};
        // Exact equality, where EXPECT_FLOAT_EQ would let a few last-place steps through; 0.1,
        // which has no exact binary form, would expose a rounding step on the way.
        EXPECT_EQ(s.evalFloat(sg), u);
    }
}

}  // namespace
