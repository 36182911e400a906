// The evaluations one sample takes: counted at load from the links (every
// path of links runs its node once, a node that remembers its result per
// point once), checked against what evaluation really runs, and bounded.
#include <atomic>
#include <cstdint>

#include "testing.h"

namespace {

using qdhost::Json;
using qdhost::Network;

// Names built by += (GCC 12 warns, wrongly, of "d" + std::to_string(k)).
std::string named(const char* prefix, int k) {
    std::string name = prefix;
    name += std::to_string(k);
    return name;
}

std::string level(int k) {
    return named("d", k);
}

// A diamond: d0 a constant, and d1..d<levels> each adding the level below
// to itself through both of its inputs, so that a sample of d<k> runs
// 2^(k+1) - 1 evaluations. With `cached`, each level reads the one below
// through a qdCache node c<k> (as its red component).
std::string diamondJson(int levels, bool cached) {
    Json nodes = Json::array();
    nodes.push_back({{"name", level(0)}, {"type", "qdTestFloat"}, {"params", {{"value", 1.0}}}});
    for (int k = 1; k <= levels; ++k) {
        std::string below = level(k - 1);
        if (cached) {
            const std::string cache = named("c", k);
            nodes.push_back({{"name", cache}, {"type", "qdCache"}, {"params", {{"input", {{"link", below}}}}}});
            below = cache;
            below += ".r";
        }
        nodes.push_back({{"name", level(k)},
                         {"type", "qdCombineFloat"},
                         {"params", {{"input1", {{"link", below}}}, {"input2", {{"link", below}}}, {"combineOp", "add 1+2"}}}});
    }
    return Json{{"nodes", nodes}, {"root", level(levels)}}.dump();
}

// The message that loading `json` under `limit` throws, or "".
std::string loadError(const std::string& json, uint64_t limit) {
    try {
        Network network(qdtest::registry());
        network.setEvaluationLimit(limit);
        qdhost::loadNetwork(qdhost::parseJson(json, "network"), network, "network");
    } catch (const qdhost::InputError& e) {
        return e.what();
    }
    return "";
}

TEST(Evaluations, TheCountAtLoadIsWhatASampleRuns) {
    constexpr int kLevels = 10;
    qdtest::Shader s(diamondJson(kLevels, false));
    for (int k = 0; k <= kLevels; ++k)
        EXPECT_EQ(s.network().evaluationsPerSample(*s.network().find(level(k))), (uint64_t{2} << k) - 1) << level(k);
    EXPECT_EQ(s.evalFloat(), 1024.0f);
    uint64_t ran = 0;
    for (int k = 0; k <= kLevels; ++k) {
        EXPECT_EQ(s.evals(level(k)), 1u << (kLevels - k)) << level(k);
        ran += s.evals(level(k));
    }
    EXPECT_EQ(ran, s.network().evaluationsPerSample(s.root()));
}

TEST(Evaluations, NetworksOverTheLimitAreRefusedWhereTheCountPassesIt) {
    struct Case {
        int levels;
        uint64_t limit;
        std::string error;  // its start; "" when the network loads
    };
    const Case cases[] = {
        // d19 is the first level over a million: 2^20 - 1 evaluations.
        {40, qdhost::kDefaultEvaluationLimit,
         "network: node 'd19': one sample of it runs 1048575 node evaluations, over the limit of 1000000; "
         "it reads node 'd18' (524287 evaluations) through 2 links. Nodes reached by many paths of links run "
         "once per path: a qdCache node reading 'd18' runs it once per shading point"},
        // Counts that would overflow 64 bits saturate and stop at the same node.
        {100, qdhost::kDefaultEvaluationLimit, "network: node 'd19': one sample of it runs 1048575 "},
        {10, 2047, ""},
        {10, 2046, "network: node 'd10': one sample of it runs 2047 node evaluations, over the limit of 2046;"},
        {1, 1, "network: node 'd1': one sample of it runs 3 node evaluations, over the limit of 1;"},
        {0, 1, ""},
    };
    for (const Case& c : cases) {
        const std::string error = loadError(diamondJson(c.levels, false), c.limit);
        if (c.error.empty()) EXPECT_EQ(error, "") << c.levels << " levels, limit " << c.limit;
        else EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.levels << " levels, limit " << c.limit << ": " << error;
    }
}

TEST(Evaluations, SaturateInsteadOfOverflowing) {
    Network network(qdtest::registry());
    network.setEvaluationLimit(UINT64_MAX);
    qdhost::loadNetwork(qdhost::parseJson(diamondJson(70, false), "network"), network, "network");
    EXPECT_EQ(network.evaluationsPerSample(*network.find(level(62))), (uint64_t{1} << 63) - 1);
    EXPECT_EQ(network.evaluationsPerSample(*network.find(level(63))), UINT64_MAX);
    EXPECT_EQ(network.evaluationsPerSample(*network.find(level(70))), UINT64_MAX);
}

TEST(Evaluations, ACacheCountsOnceForTheNodesThatReadIt) {
    // The network refused above loads with a cache at every level, and a
    // sample runs each level once: its node, and its cache twice (the
    // second time from memory).
    constexpr int kLevels = 40;
    qdtest::Shader s(diamondJson(kLevels, true));
    const Network& net = s.network();
    EXPECT_EQ(net.evaluationsPerSample(s.root()), 3u);
    EXPECT_EQ(net.evaluationsPerSample(*net.find(named("c", kLevels))), 4u);
    EXPECT_EQ(s.evalFloat(), static_cast<float>(uint64_t{1} << kLevels));
    for (int k = 1; k <= kLevels; ++k) {
        EXPECT_EQ(s.evals(level(k)), 1u) << level(k);
        EXPECT_EQ(s.evals(named("c", k)), 2u) << k;
    }
}

TEST(Evaluations, ASampleWhoseStopFlagIsSetRunsNoNode) {
    Network network(qdtest::registry());
    const Node& root = qdhost::loadNetwork(qdhost::parseJson(diamondJson(10, false), "network"), network, "network");
    std::vector<uint32_t> counts(network.nodes().size());
    std::atomic<bool> stop{true};
    HostSample host;
    host.stop = &stop;
    for (const bool stopped : {true, false}) {
        stop = stopped;
        std::fill(counts.begin(), counts.end(), 0u);
        ShaderGlobals sg = qdhost::defaultShaderGlobals();
        host.begin(sg, nullptr, counts.data());
        sg.out.FLT = -7.0f;
        qdhost::evaluate(root, &sg);
        EXPECT_EQ(sg.out.FLT, stopped ? -7.0f : 1024.0f) << stopped;
        EXPECT_EQ(counts[root.id], 1u);
        EXPECT_EQ(counts[network.find(level(9))->id], stopped ? 0u : 2u);
    }
}

}  // namespace
