/*
 * Checks the two layer nodes, qdLayerColor and qdLayerFloat, by building small JSON networks as
 * text, sampling them and looking at both the value and the number of times each source node ran.
 * The string helpers assemble a network whose root "L" is the node under test, and the counted
 * sources beside it show how far evaluation went. The rule behind most cases is that the highest
 * layer taking part decides how many layers run, and that those are blended from the bottom over
 * black. The parameter table test fixes the order of parameters that the update test relies on
 * when it addresses them by index.
 */
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "blend_modes.h"
#include "param_table.h"

namespace {

using nlohmann::json;

// The list has no length and ends at a null pointer, so a table passed here must keep its
// terminator or the loop runs past its end.
json names(const char* const* list) {
    json a = json::array();
    for (; *list; ++list) a.push_back(*list);
    return a;
}

// The rows are built in declaration order: three per color layer (value, alpha, blend) and two per
// float layer. The alpha of color layer n therefore sits at index 3 * (n - 1) + 1, which the
// update test below uses.
TEST(LayerNodes, ParameterTables) {
    json color = json::array(), flt = json::array();
    for (int n = 1; n <= 8; ++n) {
        const std::string layer = "layer" + std::to_string(n);
        // Each row has three or four elements and is not a list of pairs, so nlohmann reads the
        // braces as an array and not as an object.
        color.push_back({layer, "RGB", {0.0, 0.0, 0.0}});
        color.push_back({layer + "a", "float", 0.0});
        color.push_back({layer + "blend", "enum", "Normal", names(qd::kBlendModeNames)});
        flt.push_back({layer, "float", 0.0});
        flt.push_back({layer + "a", "float", 0.0});
    }
    qdtest::expectParamTable("qdLayerColor", "RGB", color);
    qdtest::expectParamTable("qdLayerFloat", "float", flt);
    // The value names exactly as users see them.
    EXPECT_EQ(color[2][3].size(), 25u);
    // Row 2 is layer1blend and element 3 its value names. With 25 names the valid indices are 0 to
    // 24, which makes 25 the first index out of range in the compose test.
    EXPECT_EQ(color[2][3][16], "Linear Dodge");
}

// A layer color network: `params` of the layer node "L" plus counted sources.
std::string layerColor(const std::string& params, const std::string& sources = "") {
    // The raw strings close the params and the node but leave the node array open, so `sources`
    // must begin with a comma when it is not empty.
    return R"({"root": "L", "nodes": [{"name": "L", "type": "qdLayerColor", "params": {)" + params + "}}" +
           sources + "]}";
}

// Counted color sources c1..c8 and a float source zero (value 0).
const std::string kColorSources = R"(,
    {"name": "c1", "type": "qdTestColor", "params": {"value": [0.1, 0.2, 0.3]}},
    {"name": "c2", "type": "qdTestColor", "params": {"value": [0.2, 0.3, 0.4]}},
    {"name": "c3", "type": "qdTestColor", "params": {"value": [0.3, 0.4, 0.5]}},
    {"name": "c4", "type": "qdTestColor", "params": {"value": [0.4, 0.5, 0.6]}},
    {"name": "c5", "type": "qdTestColor", "params": {"value": [0.5, 0.6, 0.7]}},
    {"name": "c6", "type": "qdTestColor", "params": {"value": [0.6, 0.7, 0.8]}},
    {"name": "c7", "type": "qdTestColor", "params": {"value": [0.7, 0.8, 0.9]}},
    {"name": "c8", "type": "qdTestColor", "params": {"value": [0.8, 0.9, 1.0]}},
    {"name": "zero", "type": "qdTestFloat", "params": {"value": 0}})";

// Puts `more` first and then links layer1 to layer8 to c1 to c8. No alpha is added, so only the
// alphas in `more` make a layer take part.
std::string allColorsLinked(const std::string& more) {
    std::string p = more;
    for (int n = 1; n <= 8; ++n) {
        const std::string k = std::to_string(n);
        // The separator is left out only on the first pass with an empty `more`; a leading comma
        // would make the JSON invalid.
        p += (p.empty() ? "" : ", ") + std::string("\"layer") + k + R"(": {"link": "c)" + k + "\"}";
    }
    return p;
}

// How many of the layer colors c1..c8 ran in the last sample: 1 each for
// the evaluated layers, from the bottom, and 0 above.
void expectLayersEvaluated(const qdtest::Shader& s, int count) {
    for (int n = 1; n <= 8; ++n) {
        std::string source = "c";
        source += std::to_string(n);
        // With count 3, c1 to c3 must have run exactly once and c4 to c8 not at all. A source
        // evaluated twice fails as well as one that was skipped.
        EXPECT_EQ(s.evals(source), n <= count ? 1u : 0u) << "layer " << n;
    }
}

TEST(LayerColor, EvaluatesOnlyUpToTheHighestActiveLayer) {
    struct Case {
        const char* what;
        std::string params;
        int layersEvaluated;
    };
    // Alphas left out default to 0. In the third row layer6a is the highest that is not 0, so six
    // layers run even though layers 1 and 2 are set to 0 explicitly. NaN and negative alphas count
    // because they differ from 0, and a link counts whatever value it delivers.
    const Case cases[] = {
        {"all alphas 0", "", 0},
        {"layer3a 1", R"("layer3a": 1)", 3},
        {"lower alphas 0 do not lower it", R"("layer1a": 0, "layer6a": 0.2, "layer2a": 0)", 6},
        {"a NaN alpha counts", R"("layer4a": "nan")", 4},
        {"a negative alpha counts", R"("layer2a": -0.5)", 2},
        {"a linked alpha counts even at 0", R"("layer5a": {"link": "zero"}, "layer2a": 1)", 5},
        {"all eight", R"("layer8a": 1)", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh network for each case keeps evaluation counts from leaking from one row to the
        // next.
        qdtest::Shader s(layerColor(allColorsLinked(c.params), kColorSources));
        s.evalRGB();
        expectLayersEvaluated(s, c.layersEvaluated);
    }
    // With no layer taking part not even the blend or alpha links run.
    qdtest::Shader idle(layerColor(R"("layer1blend": 0, "layer1": {"link": "c1"}, "layer2": {"link": "c2"})",
                                   kColorSources));
    const RGB black = idle.evalRGB();
    EXPECT_EQ(black.r, 0.0f);
    EXPECT_EQ(black.g, 0.0f);
    EXPECT_EQ(black.b, 0.0f);
    // The node itself must have run once; otherwise the zero count for c1 would prove nothing.
    EXPECT_EQ(idle.evals("L"), 1u);
    EXPECT_EQ(idle.evals("c1"), 0u);
}

TEST(LayerColor, ComposesBottomUpFromBlack) {
    struct Case {
        const char* params;
        RGB expected;
    };
    // Each step gives under * (1 - alpha) + blended * alpha, starting from black. Alpha is not
    // clamped: a white layer at alpha 2 gives 0 * -1 + 1 * 2 = 2. Over black, Multiply stays 0
    // while Screen returns the layer's own color.
    const Case cases[] = {
        {R"("layer1": [1, 1, 1], "layer1a": 0.5)", {0.5f, 0.5f, 0.5f}},
        {R"("layer1": [1, 1, 1], "layer1a": 2)", {2.0f, 2.0f, 2.0f}},
        {R"("layer1": [0.3, 0.6, 0.9], "layer1a": 1, "layer1blend": "Multiply")", {0.0f, 0.0f, 0.0f}},
        {R"("layer1": [0.3, 0.6, 0.9], "layer1a": 1, "layer1blend": "Screen")", {0.3f, 0.6f, 0.9f}},
        {R"("layer3": [0.3, 0.6, 0.9], "layer3a": 1)", {0.3f, 0.6f, 0.9f}},
        // 0.5 after layer 1, doubled by Add at half strength: 0.5 * 0.5 + 0.5 * 1.
        {R"("layer1": [1, 1, 1], "layer1a": 0.5, "layer2": [0.5, 0.5, 0.5], "layer2a": 0.5, "layer2blend": "Add")",
         {0.75f, 0.75f, 0.75f}},
        // An out-of-range mode index (only a link carries one) blends as Normal.
        {R"("layer1": [0.3, 0.6, 0.9], "layer1a": 1, "layer1blend": {"link": "i25"})", {0.3f, 0.6f, 0.9f}},
        {R"("layer1": [0.3, 0.6, 0.9], "layer1a": 1, "layer1blend": {"link": "iMinus1"})", {0.3f, 0.6f, 0.9f}},
    };
    // The two indices lie just outside the valid range on either side, 25 past the last name and
    // -1 below the first.
    const std::string indices = R"(, {"name": "i25", "type": "qdTestFloat", "params": {"value": 25}},
        {"name": "iMinus1", "type": "qdTestFloat", "params": {"value": -1}})";
    for (const Case& c : cases) {
        qdtest::Shader s(layerColor(c.params, indices));
        const RGB got = s.evalRGB();
        EXPECT_FLOAT_EQ(got.r, c.expected.r) << c.params;
        EXPECT_FLOAT_EQ(got.g, c.expected.g) << c.params;
        EXPECT_FLOAT_EQ(got.b, c.expected.b) << c.params;
    }
}

TEST(LayerColor, ZeroAlphaLayerBelowTheTopStillBlendsNaN) {
    // Layer 1 has alpha 0 but lies below the top layer, so it is blended:
    // its finite channels leave the result alone, its NaN channel (0 * NaN)
    // poisons it.
    qdtest::Shader s(layerColor(R"("layer1": ["nan", 0, 0], "layer2": [0.2, 0.2, 0.2], "layer2a": 0.5)"));
    const RGB got = s.evalRGB();
    EXPECT_TRUE(std::isnan(got.r));
    // Green is finite in both layers: 0 after layer 1, then 0 * 0.5 + 0.2 * 0.5 = 0.1.
    EXPECT_FLOAT_EQ(got.g, 0.1f);
}

// The same node instance is sampled three times while its alphas change, so a highest layer
// remembered from the start would show up as a wrong count.
TEST(LayerColor, UpdateTracksAlphaChangesAndLinks) {
    qdtest::Shader s(layerColor(allColorsLinked(R"("layer2a": 1)"), kColorSources));
    s.evalRGB();
    expectLayersEvaluated(s, 2);

    qdhost::Network& net = s.network();
    Node& layers = *net.find("L");
    // Index 16 is the second of the three parameters of the sixth layer. The update that follows
    // tells the node of the change before the next sample.
    net.setFloat(layers, 3 * 5 + 1, 0.5f);  // layer6a
    net.update(layers);
    s.evalRGB();
    expectLayersEvaluated(s, 6);

    // The linked source delivers 0, yet all eight layers must run, since a linked alpha takes part
    // whatever its value is.
    net.link(layers, 3 * 7 + 1, *net.find("zero"), -1);  // layer8a linked
    net.update(layers);
    s.evalRGB();
    expectLayersEvaluated(s, 8);

    net.finish();
    // The node is still read after finish, which must have released its local data and cleared the
    // pointer.
    EXPECT_EQ(layers.localData, nullptr);
}

// All three sources are present in each network, so a source that no parameter links to simply
// reports 0 evaluations.
std::string layerFloat(const std::string& params) {
    return R"({"root": "L", "nodes": [{"name": "L", "type": "qdLayerFloat", "params": {)" + params + R"(}},
        {"name": "v1", "type": "qdTestFloat", "params": {"value": 0.25}},
        {"name": "v3", "type": "qdTestFloat", "params": {"value": 0.75}},
        {"name": "zero", "type": "qdTestFloat", "params": {"value": 0}}]})";
}

TEST(LayerFloat, ComposesAndEvaluatesLazily) {
    struct Case {
        const char* params;
        float expected;
        unsigned v1Evals, v3Evals;
    };
    // In the second row layer 1 gives 0 * 0.5 + 1 * 0.5 = 0.5 and layer 2 then 0.5 * 0.5 + 0 * 0.5
    // = 0.25. In the third, v1 runs at alpha 0 because it lies below the top layer 2, while v3
    // above it does not. In the fourth, the linked alpha of 0 makes layer 3 run without changing
    // the 0.25 from layer 1.
    const Case cases[] = {
        {R"("layer1": {"link": "v1"}, "layer3": {"link": "v3"})", 0.0f, 0, 0},
        {R"("layer1": 1, "layer1a": 0.5, "layer2": 0, "layer2a": 0.5)", 0.25f, 0, 0},
        {R"("layer2": 0.7, "layer2a": 1, "layer1": {"link": "v1"}, "layer3": {"link": "v3"})", 0.7f, 1, 0},
        {R"("layer3a": {"link": "zero"}, "layer1": {"link": "v1"}, "layer1a": 1, "layer3": {"link": "v3"})", 0.25f, 1, 1},
        {R"("layer1": 2, "layer1a": 2)", 4.0f, 0, 0},
        {R"("layer3": {"link": "v3"}, "layer3a": "nan")", NAN, 0, 1},
    };
    for (const Case& c : cases) {
        qdtest::Shader s(layerFloat(c.params));
        // The last row expects NaN, which is unequal to itself, so an ordinary equality check
        // could not pass there.
        EXPECT_TRUE(qdtest::sameFloat(s.evalFloat(), c.expected)) << c.params;
        EXPECT_EQ(s.evals("v1"), c.v1Evals) << c.params;
        EXPECT_EQ(s.evals("v3"), c.v3Evals) << c.params;
    }
}

}  // namespace
