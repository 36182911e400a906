// Networks whose samples would run too many evaluations: every tool that
// loads one refuses it with the message naming the node where the count
// passes the limit, and every tool lets --max-evaluations (or a scene's
// options.maxEvaluations) raise the limit.
#include "testing.h"

namespace {

using Json = nlohmann::json;
using qdtest::runTool;

std::string level(int k) {
    std::string name = "d";  // by +=: GCC 12 warns, wrongly, of "d" + std::to_string(k)
    name += std::to_string(k);
    return name;
}

// d0 a constant, each of d1..d<levels> a qdLayerFloat reading the level
// below through both its layers: a sample of d<k> runs 2^(k+1) - 1
// evaluations.
Json diamond(int levels) {
    Json nodes = Json::array();
    nodes.push_back({{"name", level(0)}, {"type", "qdRemapFloat"}, {"params", {{"input", 0.5}}}});
    for (int k = 1; k <= levels; ++k)
        nodes.push_back({{"name", level(k)},
                         {"type", "qdLayerFloat"},
                         {"params", {{"layer1", {{"link", level(k - 1)}}}, {"layer1a", 1.0},
                                     {"layer2", {{"link", level(k - 1)}}}, {"layer2a", 0.5}}}});
    return nodes;
}

std::string network(int levels) {
    return qdtest::writeTempFile("diamond" + std::to_string(levels) + ".json",
                                 Json{{"nodes", diamond(levels)}, {"root", level(levels)}}.dump());
}

std::string scene(int levels, uint64_t maxEvaluations = 0) {
    Json options = {{"resolution", {4, 4}}, {"samples", 1}, {"output", qdtest::writeTempFile("diamond.exr", "")}};
    if (maxEvaluations) options["maxEvaluations"] = maxEvaluations;
    return qdtest::writeTempFile(
        "diamond-scene" + std::to_string(levels) + "-" + std::to_string(maxEvaluations) + ".json",
        Json{{"options", options},
             {"nodes", diamond(levels)},
             {"objects", {{{"name", "ball"}, {"type", "sphere"}, {"shader", level(levels)}}}}}
            .dump());
}

// The refusal of a diamond at its first level over `limit`.
std::string refusal(int over, uint64_t limit) {
    const uint64_t runs = (uint64_t{2} << over) - 1, below = (uint64_t{1} << over) - 1;
    return ": node '" + level(over) + "': one sample of it runs " + std::to_string(runs) +
           " node evaluations, over the limit of " + std::to_string(limit) + "; it reads node '" + level(over - 1) +
           "' (" + std::to_string(below) + " evaluations) through 2 links. Nodes reached by many paths of links run "
           "once per path: a qdCache node reading '" + level(over - 1) + "' runs it once per shading point\n";
}

TEST(RunawayNetworks, EveryToolRefusesThemNamingTheNodeAndTakesAHigherLimit) {
    const std::string net40 = network(40), net20 = network(20);
    const std::string mtlx = qdtest::writeTempFile("diamond40.mtlx", "");
    const std::string back = qdtest::writeTempFile("diamond40-back.json", "");
    const std::string scene40 = scene(40), scene20 = scene(20), scene20raised = scene(20, 3000000);
    const std::string limit = std::to_string(qdhost::kDefaultEvaluationLimit);
    struct Case {
        std::string tool;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"qdshade", {net40}, 2, "qdshade: " + net40 + refusal(19, 1000000)},
        {"qdshade", {"--max-evaluations", "3000000", net20}, 0, ""},
        {"qdshade", {"--max-evaluations", "2000000", net20}, 2, "qdshade: " + net20 + refusal(20, 2000000)},
        {"qdshade", {"--max-evaluations", "0", net20}, 2,
         "qdshade: --max-evaluations: expects a whole number from 1 to 1000000000000000, got '0'\n"},
        {"qdrender", {"--quiet", scene40}, 2, "qdrender: " + scene40 + refusal(19, 1000000)},
        {"qdrender", {"--quiet", scene20}, 2, "qdrender: " + scene20 + refusal(19, 1000000)},
        {"qdrender", {"--quiet", scene20raised}, 0, ""},
        // The command line's limit over the scene's.
        {"qdrender", {"--quiet", "--max-evaluations", "100", scene20raised}, 2,
         "qdrender: " + scene20raised + refusal(6, 100)},
        {"qdinfo", {"--convert", net40, mtlx}, 2, "qdinfo: " + net40 + refusal(19, 1000000)},
        {"qdinfo", {"--max-evaluations", "10000000000000", "--convert", net40, mtlx}, 0, ""},
        {"qdinfo", {"--convert", mtlx, back}, 2, "qdinfo: " + mtlx + refusal(19, 1000000)},
        {"qdinfo", {"--max-evaluations", "10000000000000", "--convert", mtlx, back}, 0, ""},
    };
    for (const Case& c : cases) {
        const auto run = runTool(c.tool, c.args, c.tool == "qdshade" ? "{}\n" : "");
        std::string what = c.tool;
        for (const std::string& a : c.args) what += " " + a;
        EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
        if (c.status != 0) {
            EXPECT_EQ(run.err, c.err) << what;
            EXPECT_EQ(run.out, "") << what;
        }
    }
    // What loads under the raised limit runs every path: d0 2^20 times.
    const auto raised = runTool("qdshade", {"--max-evaluations", "3000000", net20}, "{}\n");
    ASSERT_EQ(raised.status, 0) << raised.err;
    EXPECT_EQ(Json::parse(raised.out)["evals"]["d0"], 1 << 20);
}

}  // namespace
