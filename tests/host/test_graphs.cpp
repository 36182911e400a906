// Node types defined as networks of other types: an instance brings its
// inner nodes, passes its parameters on to the inner parameters bound to
// them (or, while unset, to the node that stands for them), and gives its
// inner output node's output, also as a link source and nested in another.
#include "host/input_error.h"
#include "surfaces/host_types.h"
#include "testing.h"

namespace {

using qdhost::GraphType;
using qdhost::Registry;
using qdhost::TypedValue;

qdhost::ParamDecl floatParam(const std::string& name, float value) {
    qdhost::ParamDecl d;
    d.name = name;
    d.type = qd::ParamType::Float;
    d.defaultValue.FLT = value;
    return d;
}

// "scale": a * x, x reading the shading point's u while unset.
GraphType scaleType() {
    GraphType g;
    g.name = "qdTestScale";
    g.outputType = AI_TYPE_FLOAT;
    g.params = {floatParam("a", 2.0f), floatParam("x", 0.5f)};
    g.params[1].defaultGeomprop = "u";
    GraphType::Inner m{"m", "ND_multiply_float", {}, {}, {{"in1", "a"}, {"in2", "x"}}};
    TypedValue useU;
    useU.type = qd::ParamType::Bool;
    useU.value.BOOL = true;
    GraphType::Inner u{"u", "qdTestFloat", {{"useU", useU}}, {}, {}};
    g.nodes = {m, u};
    g.output = "m";
    g.unsetSources = {{"x", "u"}};
    return g;
}

// "twice": scale(a = k) + 1, a graph of a graph.
GraphType twiceType() {
    GraphType g;
    g.name = "qdTestTwice";
    g.outputType = AI_TYPE_FLOAT;
    g.params = {floatParam("k", 3.0f)};
    GraphType::Inner s{"s", "qdTestScale", {}, {}, {{"a", "k"}}};
    TypedValue one;
    one.value.FLT = 1.0f;
    GraphType::Inner add{"add", "ND_add_float", {{"in2", one}}, {{"in1", "s", -1}}, {}};
    g.nodes = {s, add};
    g.output = "add";
    return g;
}

const Registry& graphRegistry() {
    static const Registry* r = [] {
        auto* reg = new Registry;
        qdhost::addHostTypes(*reg);
        qdhost::loadPlugins(*reg, {QD_TEST_FIXTURE_PLUGIN_DIR "/good"});
        std::string why;
        EXPECT_TRUE(reg->addGraphType(scaleType(), why)) << why;
        EXPECT_TRUE(reg->addGraphType(twiceType(), why)) << why;
        return reg;
    }();
    return *r;
}

ShaderOutput outputAt(const std::string& json, float u) {
    qdhost::Network net(graphRegistry());
    const Node& root = qdhost::loadNetwork(qdhost::parseJson(json, "network"), net, "network");
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    HostSample host;
    host.begin(sg, nullptr);
    sg.u = u;
    qdhost::evaluate(root, &sg);
    return sg.out;
}

float evalAt(const std::string& json, float u) {
    return outputAt(json, u).FLT;
}

TEST(Graphs, ParametersReachTheInnerNodes) {
    // Unset x reads u; a keeps its declared default.
    EXPECT_EQ(evalAt(R"({"nodes": [{"name": "g", "type": "qdTestScale"}]})", 0.25f), 0.5f);
    // Set, x replaces the unset source.
    EXPECT_EQ(evalAt(R"({"nodes": [{"name": "g", "type": "qdTestScale", "params": {"x": 3}}]})", 0.25f), 6.0f);
    EXPECT_EQ(evalAt(R"({"nodes": [{"name": "g", "type": "qdTestScale", "params": {"a": 4}}]})", 0.25f), 1.0f);
    // Linked: the inner parameters read the source.
    EXPECT_EQ(evalAt(R"({"nodes": [{"name": "g", "type": "qdTestScale", "params": {"a": {"link": "f"}, "x": 2}},
                                   {"name": "f", "type": "qdTestFloat", "params": {"value": 0.125}}], "root": "g"})",
                     0.0f),
              0.25f);
}

TEST(Graphs, AnInstanceIsALinkSourceAndNestsInAnother) {
    // Its output into a colour fills the three channels, as a float output does.
    const RGB c = outputAt(R"({"nodes": [{"name": "c", "type": "qdTestColor", "params": {"value": {"link": "g"}}},
                                         {"name": "g", "type": "qdTestScale", "params": {"x": 1.5}}], "root": "c"})",
                           0.0f)
                      .rgb;
    EXPECT_EQ(c.r, 3.0f);
    EXPECT_EQ(c.g, 3.0f);
    EXPECT_EQ(c.b, 3.0f);
    // A graph of a graph: (k * u) + 1, the inner instance's own parameter
    // bound to the outer's, its unset x still reading u.
    EXPECT_EQ(evalAt(R"({"nodes": [{"name": "t", "type": "qdTestTwice", "params": {"k": 8}}]})", 0.5f), 5.0f);
    EXPECT_EQ(evalAt(R"({"nodes": [{"name": "t", "type": "qdTestTwice"}]})", 0.5f), 2.5f);
}

TEST(Graphs, InnerNodesAreTheInstancesOwn) {
    qdhost::Network net(graphRegistry());
    qdhost::loadNetwork(qdhost::parseJson(R"({"nodes": [{"name": "t", "type": "qdTestTwice"}]})", "n"), net, "n");
    std::vector<std::string> names;
    for (const auto& n : net.nodes()) names.push_back(n->name);
    EXPECT_EQ(names, (std::vector<std::string>{"t", "t/s", "t/s/m", "t/s/u", "t/add"}));
    EXPECT_EQ(net.namedNodes().size(), 1u);
    EXPECT_EQ(net.find("t/s"), nullptr);  // not found by name: a user's node may be called that
    const Node* t = net.find("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->graphOutput->name, "t/add");
    EXPECT_EQ(net.nodes()[2]->owner->name, "t/s");
    // A node of the user's own named like an inner one is its own.
    qdhost::Network both(graphRegistry());
    EXPECT_NO_THROW(qdhost::loadNetwork(
        qdhost::parseJson(R"({"nodes": [{"name": "t", "type": "qdTestTwice"}, {"name": "t/s", "type": "qdTestFloat"}],
                              "root": "t"})", "n"),
        both, "n"));
}

// A diamond through graph instances: s<k> scales d<k-1>, d<k> adds s<k> to
// itself through both inputs, and the root is the instance s<levels>. The
// count at load (inner nodes counted as any) is what a sample runs, and the
// evaluation limit refuses the network just under it.
TEST(Graphs, InnerNodesCountInTheEvaluationsOfASample) {
    constexpr int kLevels = 8;
    qdhost::Json nodes = qdhost::Json::array();
    nodes.push_back({{"name", "d0"}, {"type", "qdTestFloat"}, {"params", {{"value", 1.0}}}});
    for (int k = 1; k <= kLevels; ++k) {
        std::string below = "d", scale = "s", sum = "d";
        below += std::to_string(k - 1);
        scale += std::to_string(k);
        sum += std::to_string(k);
        nodes.push_back({{"name", scale}, {"type", "qdTestScale"}, {"params", {{"a", {{"link", below}}}, {"x", 1.0}}}});
        if (k == kLevels) break;
        nodes.push_back({{"name", sum}, {"type", "ND_add_float"},
                         {"params", {{"in1", {{"link", scale}}}, {"in2", {{"link", scale}}}}}});
    }
    std::string root = "s";
    root += std::to_string(kLevels);
    const std::string json = qdhost::Json{{"nodes", nodes}, {"root", root}}.dump();

    qdhost::Network net(graphRegistry());
    const Node& r = qdhost::loadNetwork(qdhost::parseJson(json, "network"), net, "network");
    std::vector<uint32_t> counts(net.nodes().size(), 0);
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    HostSample host;
    host.begin(sg, nullptr, counts.data());
    qdhost::evaluate(r, &sg);
    EXPECT_EQ(sg.out.FLT, 128.0f);  // d<k> = 2^k, and s<levels> = d<levels - 1>
    uint64_t ran = 0;
    for (uint32_t c : counts) ran += c;
    const uint64_t counted = net.evaluationsPerSample(r);
    EXPECT_EQ(counted, ran);
    EXPECT_GT(counted, uint64_t{1} << kLevels);  // the paths double at every level

    for (const uint64_t limit : {counted - 1, counted / 4}) {
        qdhost::Network over(graphRegistry());
        over.setEvaluationLimit(limit);
        try {
            qdhost::loadNetwork(qdhost::parseJson(json, "network"), over, "network");
            ADD_FAILURE() << "loads under the limit " << limit;
        } catch (const qdhost::InputError& e) {
            EXPECT_NE(std::string(e.what()).find("over the limit of " + std::to_string(limit)), std::string::npos)
                << e.what();
        }
    }
    qdhost::Network under(graphRegistry());
    under.setEvaluationLimit(counted);
    EXPECT_NO_THROW(qdhost::loadNetwork(qdhost::parseJson(json, "network"), under, "network"));
}

// A definition that does not fit the registry is refused with the reason,
// and nothing is registered.
TEST(Graphs, BadDefinitionsAreRefused) {
    Registry reg;
    qdhost::addHostTypes(reg);
    qdhost::loadPlugins(reg, {QD_TEST_FIXTURE_PLUGIN_DIR "/good"});
    auto with = [](auto change) {
        GraphType g = scaleType();
        g.name = "qdTestBad";
        change(g);
        return g;
    };
    const struct {
        GraphType type;
        const char* why;
    } kCases[] = {
        {with([](GraphType& g) { g.nodes[0].type = "qdNope"; }), "node 'm': type 'qdNope' is not loaded"},
        {with([](GraphType& g) { g.nodes[0].bindings[0].first = "nope"; }), "ND_multiply_float has no parameter 'nope'"},
        {with([](GraphType& g) { g.nodes[0].bindings[0].second = "nope"; }), "bound to 'nope', which the type lacks"},
        {with([](GraphType& g) { g.params[0].type = qd::ParamType::RGB; }),
         "a float bound to the RGB parameter 'a'"},
        {with([](GraphType& g) { g.output = "u2"; }), "its output names no node of it ('u2')"},
        {with([](GraphType& g) { g.outputType = AI_TYPE_RGB; }), "its output is a RGB, node 'm' gives a float"},
        {with([](GraphType& g) { g.nodes[1].name = "m"; }), "node 'm' twice"},
        {with([](GraphType& g) { g.nodes[0].links = {{"in1", "z", -1}}; }), "link to missing node 'z'"},
    };
    for (const auto& c : kCases) {
        std::string why;
        EXPECT_FALSE(reg.addGraphType(c.type, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(reg.find("qdTestBad"), nullptr);
    }
}

// An instance's parameter changed after the network started reaches its
// inner nodes when the instance is updated.
TEST(Graphs, UpdatesReachTheInnerNodes) {
    qdhost::Network net(graphRegistry());
    const Node& root =
        qdhost::loadNetwork(qdhost::parseJson(R"({"nodes": [{"name": "g", "type": "qdTestScale", "params": {"x": 1}}]})", "n"),
                            net, "n");
    Node& g = *net.find("g");
    net.setFloat(g, 0, 7.0f);
    net.update(g);
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    HostSample host;
    host.begin(sg, nullptr);
    qdhost::evaluate(root, &sg);
    EXPECT_EQ(sg.out.FLT, 7.0f);
}

// A network naming a type a definition knows but the registry cannot offer
// hears why.
TEST(Graphs, UnavailableTypesAreNamedWithTheirReason) {
    Registry reg;
    reg.setUnavailable("ND_blur_float", "needs the neighbourhood of the shading point");
    qdhost::Network net(reg);
    try {
        net.addNode("ND_blur_float", "b");
        ADD_FAILURE() << "no error";
    } catch (const qdhost::InputError& e) {
        EXPECT_STREQ(e.what(),
                     "node 'b': node type 'ND_blur_float' is not available (needs the neighbourhood of the shading point)");
    }
}

}  // namespace
