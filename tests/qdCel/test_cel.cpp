// qdCel through the host: the cel path, the conditions that skip it, its
// messages, channels and warning, and the tools' view of it.
#include <cmath>

#include "host/messages.h"
#include "param_table.h"

namespace {

using qdtest::Shader;
using qdtest::Warnings;
using Json = nlohmann::json;

// Must equal the value of the surf node in celNetwork, because tests use it to recognize a surface
// color that was passed through.
constexpr RGB kSurface{0.4f, 0.3f, 0.2f};

// qdCel with its surface shader (a qdTestColor) and a MayaRamp from (0.1,
// 0.2, 0.3) at 0 to (0.9, 0.8, 0.7) at 0.5, linear; `celParams` and
// `rampParams` are extra JSON members.
std::string celNetwork(const std::string& celParams = "", const std::string& rampParams = "",
                       const std::string& extraNodes = "") {
    // The separating comma is added only for non-empty extra members, while `extraNodes` must
    // start with its own. Ramp members come after the defaults, and the tests that pass their own
    // position or color count on the later duplicate winning.
    return R"({"nodes": [
        {"name": "cel", "type": "qdCel", "params": {"surfaceShader": {"link": "surf"},
            "diffuseRamp": {"link": "ramp"})" + (celParams.empty() ? "" : ", " + celParams) + R"(}},
        {"name": "surf", "type": "qdTestColor", "params": {"value": [0.4, 0.3, 0.2]}},
        {"name": "ramp", "type": "MayaRamp", "params": {"position": [0, 0.5],
            "color": [[0.1, 0.2, 0.3], [0.9, 0.8, 0.7]], "interpolation": 1)" +
           (rampParams.empty() ? "" : ", " + rampParams) + "}}" + extraNodes + R"(], "root": "cel"})";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced. If `from` does not occur, find returns npos and replace
    // throws std::out_of_range, so a pattern that no longer fits the network text, spaces
    // included, cannot go unnoticed.
    text.replace(text.find(from), from.size(), to);
    return text;
}

bool same(RGB a, RGB b) {
    return qdtest::sameFloat(a.r, b.r) && qdtest::sameFloat(a.g, b.g) && qdtest::sameFloat(a.b, b.b);
}

// Sets the four messages that qdCel reads. It has to run before the evaluation, and a message left
// unset counts as black.
void publish(Shader& s, RGB diffuse, RGB raw, RGB specular, RGB indirect) {
    s.messages().set("qds_diffuse_color", diffuse);
    s.messages().set("qds_direct_diffuse_raw", raw);
    s.messages().set("qds_direct_specular", specular);
    s.messages().set("qds_indirect_diffuse", indirect);
}

RGB channel(const Shader& s, const char* name) {
    const RGB* c = s.aovs().find(name);
    EXPECT_NE(c, nullptr) << "no channel " << name;
    // The fallback of -1 avoids a null dereference and matches none of the colors expected here,
    // so the caller's comparison fails as well.
    return c ? *c : RGB{-1, -1, -1};
}

TEST(Cel, RebuildsTheColorAndWritesItsChannels) {
    Shader s(celNetwork(R"("diffuseDirectStrength": 0.5, "diffuseIndirectStrength": 2,
                           "diffuseIndirectTint": [1, 0.5, 0.25])"));
    publish(s, {0.5f, 1.0f, 2.0f}, {0.5f, 9.0f, -9.0f}, {0.01f, 0.02f, 0.03f}, {0.2f, 0.4f, 0.6f});
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.out_opacity = {0.0f, 0.25f, 0.5f};
    const RGB out = s.evalRGB(sg);
    // t = 0.5 x 0.5 (red only) = 0.25, halfway between the keys.
    const RGB C{(0.9f - 0.1f) * 0.5f + 0.1f, (0.8f - 0.2f) * 0.5f + 0.2f, (0.7f - 0.3f) * 0.5f + 0.3f};
    // The direct strength acts only through t and is not a factor here. With C at about 0.5 in
    // each channel, Dc is (0.25, 0.5, 1).
    const RGB Dc{0.5f * C.r, 1.0f * C.g, 2.0f * C.b};
    // Tint and strength are multiplied first, and the message color after that. The grouping
    // matters because the comparison is exact; the result is about (0.4, 0.4, 0.3).
    const RGB Ic{0.2f * (1.0f * 2.0f), 0.4f * (0.5f * 2.0f), 0.6f * (0.25f * 2.0f)};
    EXPECT_TRUE(same(channel(s, "direct_diffuse_cel"), Dc));
    EXPECT_TRUE(same(channel(s, "direct_diffuse_raw_cel"), C));
    EXPECT_TRUE(same(channel(s, "indirect_diffuse_cel"), Ic));
    EXPECT_EQ(s.aovs().size(), 3);
    // Specular added last: S + (Dc + Ic).
    EXPECT_TRUE(same(out, {0.01f + (Dc.r + Ic.r), 0.02f + (Dc.g + Ic.g), 0.03f + (Dc.b + Ic.b)}));
    // The surface shader runs once although its own color is not part of the sum.
    EXPECT_EQ(s.evals("surf"), 1u);
    EXPECT_EQ(s.evals("ramp"), 0u);  // the link point is never evaluated
}

TEST(Cel, ChannelNamesComeFromTheParameters) {
    Shader s(celNetwork(R"("aov_direct_diffuse_cel": "a", "aov_direct_diffuse_raw_cel": "b",
                           "aov_indirect_diffuse_cel": "c")"));
    s.evalRGB();
    EXPECT_NE(s.aovs().find("a"), nullptr);
    EXPECT_NE(s.aovs().find("b"), nullptr);
    EXPECT_NE(s.aovs().find("c"), nullptr);
    EXPECT_EQ(s.aovs().find("direct_diffuse_cel"), nullptr);
    // Writing a channel is not enough: each chosen name must also be registered with the host as
    // an RGB channel.
    const auto channels = qdhost::registeredChannels();
    for (const char* name : {"a", "b", "c"})
        EXPECT_NE(std::find(channels.begin(), channels.end(), std::make_pair(std::string(name), uint8_t{AI_TYPE_RGB})),
                  channels.end())
            << name;
}

TEST(Cel, SurfaceColorUnchangedOffTheCelPath) {
    // The strengths and tint are linked, so an evaluation on the wrong branch shows.
    const std::string links = R"("diffuseDirectStrength": {"link": "f"}, "diffuseIndirectStrength": {"link": "f"},
                                 "diffuseIndirectSaturation": {"link": "f"}, "diffuseIndirectTint": {"link": "f"})";
    const std::string f = R"(, {"name": "f", "type": "qdTestFloat", "params": {"value": 0.5}})";
    struct Case {
        const char* what;
        std::string network;
        uint16_t rayType;
    };
    // Puts a plain color where the link was, so the ramp node still exists but nothing points to
    // it.
    const std::string unlinked =
        replaced(celNetwork(links, "", f), R"("diffuseRamp": {"link": "ramp"})", R"("diffuseRamp": [1, 1, 1])");
    const Case cases[] = {
        {"shadow ray", celNetwork(links, "", f), 2},
        {"no ray type", celNetwork(links, "", f), 0},
        {"ramp not linked", unlinked, AI_RAY_CAMERA},
        {"empty position array", celNetwork(links, R"("position": [], "color": [])", f), AI_RAY_CAMERA},
    };
    // Each case must return the surface color, write no channel, leave the linked inputs
    // unevaluated and give no warning. A missing or empty ramp is thus not reported, unlike a link
    // to the wrong type of node.
    for (const Case& c : cases) {
        Shader s(c.network);
        publish(s, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1});
        ShaderGlobals sg = qdhost::defaultShaderGlobals();
        sg.Rt = c.rayType;
        sg.out_opacity = AI_RGB_BLACK;
        Warnings warnings;
        const RGB out = s.evalRGB(sg);
        EXPECT_TRUE(same(out, kSurface)) << c.what;
        EXPECT_EQ(s.aovs().size(), 0) << c.what;
        EXPECT_EQ(s.evals("f"), 0u) << c.what;
        EXPECT_TRUE(warnings.items.empty()) << c.what;
    }
    // The camera bit among others takes the cel path, evaluating each linked input once.
    Shader s(celNetwork(links, "", f));
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.Rt = AI_RAY_CAMERA | 4;
    s.evalRGB(sg);
    EXPECT_EQ(s.aovs().size(), 3);
    // Four parameters share the source f, so four evaluations mean one read of each.
    EXPECT_EQ(s.evals("f"), 4u);
}

TEST(Cel, OpacityIsWhiteOnEveryPath) {
    // Shader hands back only the output slot; qdshade reports the opacity.
    const std::string net = qdtest::writeTempFile("cel.json", celNetwork());
    // One sample per input line: the first has no ray type and skips the cel path, the second
    // keeps the defaults and takes it.
    const auto run = qdtest::runTool("qdshade", {"--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good", net},
                                     "{\"Rt\": 0}\n{}\n");
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(Json::parse(line)["opacity"], Json::parse("[1.0, 1.0, 1.0]"));
        ++n;
    }
    // Without the count, a run that printed nothing would pass the loop above.
    EXPECT_EQ(n, 2);
}

TEST(Cel, LinkToAnotherNodeTypeWarnsOnEveryEvaluation) {
    // The ramp node stays in the network, and only the link moves to a node of another type. The
    // surface color is then returned and no channel is written.
    Shader s(replaced(celNetwork("", "", R"(, {"name": "other", "type": "qdTestColor"})"),
                      R"({"link": "ramp"})", R"({"link": "other"})"));
    publish(s, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1});
    Warnings warnings;
    EXPECT_TRUE(same(s.evalRGB(), kSurface));
    EXPECT_EQ(s.aovs().size(), 0);
    s.evalRGB();
    ASSERT_EQ(warnings.items.size(), 2u);
    EXPECT_EQ(warnings.items[0], "[qdCel] diffuseRamp is connected but connection is not a MayaRamp");
    EXPECT_EQ(warnings.items[1], warnings.items[0]);
    // The type of the linked node is checked without evaluating it.
    EXPECT_EQ(s.evals("other"), 0u);
    // No warning off camera rays.
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.Rt = 2;
    s.evalRGB(sg);
    EXPECT_EQ(warnings.items.size(), 2u);
}

TEST(Cel, MissingMessagesCountAsBlack) {
    Shader s(celNetwork());
    s.messages().set("qds_direct_specular", {0.25f, 0.5f, 0.75f});  // only this one published
    EXPECT_TRUE(same(s.evalRGB(), {0.25f, 0.5f, 0.75f}));
    // With nothing published the output is black, not the surface color. The raw channel still
    // shows the ramp, because t is 0 and the lookup happens before the multiplication by the black
    // diffuse color.
    Shader none(celNetwork());
    EXPECT_TRUE(same(none.evalRGB(), AI_RGB_BLACK));
    EXPECT_TRUE(same(channel(none, "direct_diffuse_cel"), AI_RGB_BLACK));
    EXPECT_TRUE(same(channel(none, "direct_diffuse_raw_cel"), {0.1f, 0.2f, 0.3f}));  // the ramp at t = 0
    EXPECT_TRUE(same(channel(none, "indirect_diffuse_cel"), AI_RGB_BLACK));
}

TEST(Cel, RampModeAndStrengthReachTheLookup) {
    // Black at 0 to white at 1: the raw channel is w at t.
    const std::string ramp = R"("position": [0, 1], "color": [[0, 0, 0], [1, 1, 1]], "interpolation": )";
    struct Case {
        int mode;
        float red;
        float expected;
    };
    // t is red times the default strength, clamped to 0 and 1. Red 1 gives 0.75, red 2 gives 1.5
    // and so 1, and red -1 gives 0. Modes -1 and 7 behave like the step mode, which holds the key
    // at 0 and returns black.
    const Case cases[] = {
        {1, 1.0f, 0.75f},     // default strength 0.75
        {2, 1.0f, 0.5625f},   // 0.75^2
        {0, 1.0f, 0.0f},      // step
        {-1, 1.0f, 0.0f},
        {7, 1.0f, 0.0f},
        {1, -1.0f, 0.0f},     // t clamped to 0
        {0, 2.0f, 1.0f},      // t clamped to 1: the last key in any mode
    };
    for (const Case& c : cases) {
        Shader s(celNetwork("", ramp + std::to_string(c.mode)));
        s.messages().set("qds_direct_diffuse_raw", {c.red, 0, 0});
        s.evalRGB();
        // The ramp is grey, so green carries the looked-up weight although only red was published.
        EXPECT_EQ(channel(s, "direct_diffuse_raw_cel").g, c.expected) << "mode " << c.mode << " red " << c.red;
    }
}

TEST(Cel, SaturationOneLeavesTheIndirectTermBitForBit) {
    Shader s(celNetwork());
    // These values do not survive a blend with the luminance, even at full saturation. The
    // luminance is about 2e37 here, so subtracting it from 0.3 and adding it back would lose the
    // 0.3, and the sign of -0 would go too.
    const RGB I{-0.0f, 0.3f, 3e38f};
    s.messages().set("qds_indirect_diffuse", I);
    s.evalRGB();
    EXPECT_TRUE(same(channel(s, "indirect_diffuse_cel"), I));

    // At saturation 0 each channel becomes the luminance, here 0.0425 + 0.2861 + 0.0433, about
    // 0.372.
    Shader grey(celNetwork(R"("diffuseIndirectSaturation": 0)"));
    grey.messages().set("qds_indirect_diffuse", {0.2f, 0.4f, 0.6f});
    grey.evalRGB();
    const RGB g = channel(grey, "indirect_diffuse_cel");
    EXPECT_EQ(g.r, g.g);
    EXPECT_EQ(g.g, g.b);
    EXPECT_NEAR(g.r, (0.71516f * 0.4f + 0.212671f * 0.2f) + 0.072169f * 0.6f, 1e-7f);
}

TEST(Cel, ColorArrayShorterThanPositionsReadsNothingOutside) {
    // Three keys, one color: keys 1 and 2 read past the color array, which
    // the host answers with black and a warning (ASan checks the rest).
    Shader s(celNetwork("", R"("position": [0, 0.5, 1], "color": [[1, 1, 1]])"));
    s.messages().set("qds_diffuse_color", {1, 1, 1});
    s.messages().set("qds_direct_diffuse_raw", {1, 1, 1});  // t = 0.75: keys 1 and 2
    Warnings warnings;
    const RGB out = s.evalRGB();
    EXPECT_TRUE(same(channel(s, "direct_diffuse_raw_cel"), AI_RGB_BLACK));
    EXPECT_TRUE(same(out, AI_RGB_BLACK));
    // One warning for each of the two keys around t. The white color of key 0 is not used, so the
    // result is black.
    ASSERT_EQ(warnings.items.size(), 2u);
    EXPECT_NE(warnings.items[0].find("index 1 out of range (1 elements)"), std::string::npos) << warnings.items[0];
    EXPECT_NE(warnings.items[0].find("qdCel/qdCel.cpp"), std::string::npos);
}

TEST(Cel, QdshadeReportsChannelsOpacityAndWarnings) {
    // The two input lines give one sample on the cel path and one with ray type 2. The second must
    // report an empty channel object and the plain surface color.
    const auto run = qdtest::runTool(
        "qdshade", {QD_SOURCE_DIR "/examples/cel.json"},
        R"({"messages": {"qds_diffuse_color": [1, 1, 1], "qds_direct_diffuse_raw": [0.45, 0, 0]}})"
        "\n{\"Rt\": 2}\n");
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    const Json a = Json::parse(first), b = Json::parse(second);
    // t = 0.45: the example's step ramp holds the key at 0.3.
    EXPECT_EQ(a["aovs"]["direct_diffuse_raw_cel"], Json::parse("[0.55, 0.5, 0.5]"));
    EXPECT_EQ(a["aovs"].size(), 3u);
    EXPECT_EQ(a["opacity"], Json::parse("[1.0, 1.0, 1.0]"));
    EXPECT_EQ(b["aovs"], Json::object());
    EXPECT_EQ(b["out"], Json::parse("[0.4, 0.3, 0.2]"));

    // Points the ramp link at the surface node, which exists but has the wrong type.
    const std::string net = replaced(celNetwork(), R"({"link": "ramp"})", R"({"link": "surf"})");
    const auto warned = qdtest::runTool(
        "qdshade", {"--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good", qdtest::writeTempFile("bad.json", net)},
        "{}\n{}\n");
    ASSERT_EQ(warned.status, 0) << warned.err;
    std::istringstream wl(warned.out);
    int n = 0;
    // The warning is part of each sample's JSON record and is repeated for every sample, while the
    // error stream stays empty.
    for (std::string line; std::getline(wl, line); ++n)
        EXPECT_EQ(Json::parse(line)["warnings"],
                  Json::parse(R"(["[qdCel] diffuseRamp is connected but connection is not a MayaRamp"])"));
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(warned.err.empty()) << warned.err;
}

TEST(Cel, ParameterTableThroughQdinfo) {
    // The defaults of the three aov parameters are the channel names that the other tests look up,
    // so a change here breaks those as well.
    qdtest::expectParamTable("qdCel", "RGB", R"([
        ["surfaceShader", "RGB", [0.0, 0.0, 0.0]],
        ["diffuseDirectStrength", "float", 0.75],
        ["diffuseRamp", "RGB", [0.0, 0.0, 0.0]],
        ["diffuseIndirectStrength", "float", 1.0],
        ["diffuseIndirectSaturation", "float", 1.0],
        ["diffuseIndirectTint", "RGB", [1.0, 1.0, 1.0]],
        ["aov_direct_diffuse_cel", "string", "direct_diffuse_cel"],
        ["aov_direct_diffuse_raw_cel", "string", "direct_diffuse_raw_cel"],
        ["aov_indirect_diffuse_cel", "string", "indirect_diffuse_cel"],
        ["aiEnableMatte", "bool", false],
        ["aiMatteColor", "RGB", [0.0, 0.0, 0.0]],
        ["aiMatteColorA", "float", 0.0]])");
    // This call gives no output type. Both arrays default to empty, so a ramp with no keys set is
    // the same case as the empty position array that keeps the surface color.
    qdtest::expectParamTable("MayaRamp", R"([
        ["position", "float[]", []],
        ["color", "RGB[]", []],
        ["interpolation", "int", 1]])");
    // The host's own type comes from no plug-in file.
    EXPECT_EQ(qdtest::qdinfoNode("MayaRamp").value("file", Json()), "");
}

}  // namespace
