// Networks as deep as the host evaluates, through qdshade and qdrender, and
// deeper ones refused with one message. The deep chain alternates qdCurvature
// (the node type with the largest stack frame per link level) and an adding
// qdCombineFloat: 10,000 levels of it take about 17 MB of stack, more than
// the 8 MB a main thread has, so it only evaluates on the evaluation threads.
#include <OpenImageIO/imageio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "toolkit/evaluation_threads.h"
#include "testing.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QD_SANITIZED 1
#endif
#endif

namespace {

using qdhost::kMaxLinkDepth;
using qdtest::runTool;
using Json = nlohmann::json;

std::string nodeName(int k) {
    std::string name = "n";
    name += std::to_string(k);
    return name;
}

// `links` links above a leaf n0: odd levels qdCurvature passing its color1
// through (its remapped curvature is 0 at every point), even levels
// qdCombineFloat adding 1 to the red of the level below. The root's value is
// the leaf's plus the number of adding levels.
Json deepChain(int links, const Json& leaf) {
    Json nodes = Json::array();
    Json n0 = leaf;
    n0["name"] = nodeName(0);
    nodes.push_back(n0);
    for (int k = 1; k <= links; ++k) {
        const std::string below = nodeName(k - 1);
        if (k % 2 == 1) {
            nodes.push_back({{"name", nodeName(k)},
                             {"type", "qdCurvature"},
                             {"params", {{"color1", {{"link", below}}}, {"RMPoutputMax", 0}, {"samples", 1}}}});
        } else {
            nodes.push_back({{"name", nodeName(k)},
                             {"type", "qdCombineFloat"},
                             {"params", {{"input1", {{"link", below + ".r"}}}, {"input2", 1}, {"combineOp", 1}}}});
        }
    }
    return nodes;
}

// A chain of plain qdCombineFloat nodes, `nodes` long.
Json flatChain(int nodes) {
    Json list = Json::array();
    for (int k = 0; k < nodes; ++k) {
        Json n = {{"name", nodeName(k)}, {"type", "qdCombineFloat"}};
        if (k > 0) n["params"] = {{"input1", {{"link", nodeName(k - 1)}}}};
        list.push_back(std::move(n));
    }
    return list;
}

std::string refusal(int links) {
    return ": node '" + nodeName(links) + "': a chain of " + std::to_string(links) +
           " links below it, deeper than the " + std::to_string(kMaxLinkDepth) + " link levels the host evaluates\n";
}

TEST(DeepNetworks, QdshadeEvaluatesTheDeepestChainOnOneThreadAndOnMany) {
    // Root: u + 5,000 (kMaxLinkDepth / 2 adding levels), exact for these u.
    static_assert(kMaxLinkDepth % 2 == 0);
    const Json leaf = {{"type", "qdTestFloat"}, {"params", {{"useU", true}}}};
    const std::string net = qdtest::writeTempFile(
        "deep.json", Json{{"nodes", deepChain(kMaxLinkDepth, leaf)}, {"root", nodeName(kMaxLinkDepth)}}.dump());
    const float us[] = {0.25f, 0.5f, 0.75f, 0.0f, 0.125f};
    std::string input;
    for (float u : us) input += "{\"u\": " + std::to_string(u) + "}\n";
    for (const std::vector<std::string>& threads : {std::vector<std::string>{}, {"--threads", "3"}}) {
        std::vector<std::string> args = {"--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good"};
        args.insert(args.end(), threads.begin(), threads.end());
        args.push_back(net);
        const auto run = runTool("qdshade", args, input);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto out = qdtest::jsonLines(run.out);
        ASSERT_EQ(out.size(), std::size(us));
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i]["out"].get<float>(), us[i] + static_cast<float>(kMaxLinkDepth / 2)) << "sample " << i;
            const Json& evals = out[i]["evals"];
            ASSERT_EQ(evals.size(), static_cast<size_t>(kMaxLinkDepth + 1));
            for (const auto& [node, count] : evals.items()) {
                if (count != 1) {
                    ADD_FAILURE() << "sample " << i << ": node " << node << " ran " << count << " times";
                    break;
                }
            }
        }
    }
}

TEST(DeepNetworks, QdrenderRendersTheDeepestChain) {
    // The chain shades a sphere that fills the middle of a 6x6 frame: red is
    // 1.5 + 5,000 wherever the sphere is hit.
    const Json leaf = {{"type", "qdCombineFloat"}, {"params", {{"input1", 0.5}, {"input2", 1}, {"combineOp", 1}}}};
    const std::string image = qdtest::writeTempFile("deep.exr", "");
    const Json scene = {
        // A transparent film and one sample through a box of one pixel: each
        // pixel is the chain's value or the background, nothing between.
        {"options", {{"resolution", {6, 6}}, {"samples", 1}, {"output", image}, {"transparent", true},
                     {"filter", "box"}, {"filterWidth", 1}}},
        {"camera", {{"position", {0, 0, 5}}, {"lookAt", {0, 0, 0}}, {"fov", 20}}},
        {"nodes", deepChain(kMaxLinkDepth, leaf)},
        {"objects", {{{"name", "ball"}, {"type", "sphere"}, {"radius", 1}, {"shader", nodeName(kMaxLinkDepth)}}}}};
    const std::string file = qdtest::writeTempFile("deep-scene.json", scene.dump());
    const auto run = runTool("qdrender", {"--quiet", "--threads", "3", file});
    ASSERT_EQ(run.status, 0) << run.err;
    auto in = OIIO::ImageInput::open(image);
    ASSERT_TRUE(in) << image;
    const OIIO::ImageSpec spec = in->spec();
    std::vector<float> px(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    ASSERT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data()));
    const float expected = 1.5f + static_cast<float>(kMaxLinkDepth / 2);
    int hits = 0;
    for (size_t p = 0; p < px.size(); p += spec.nchannels) {
        if (px[p + 3] == 0.0f) continue;  // alpha 0: the background
        EXPECT_EQ(px[p], expected) << "pixel " << p / spec.nchannels;
        ++hits;
    }
    EXPECT_GE(hits, 4);  // the middle pixels at least
}

TEST(DeepNetworks, DeeperChainsAreRefusedByEveryToolWithOneMessage) {
    constexpr int kNodes = 100000;
    const Json nodes = flatChain(kNodes);
    const std::string net =
        qdtest::writeTempFile("chain.json", Json{{"nodes", nodes}, {"root", nodeName(kNodes - 1)}}.dump());
    std::string mtlx = "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n  <nodegraph name=\"chain\">\n";
    mtlx += "    <qdCombineFloat name=\"n0\" type=\"float\" />\n";
    for (int k = 1; k < kNodes; ++k)
        mtlx += "    <qdCombineFloat name=\"" + nodeName(k) + "\" type=\"float\"><input name=\"input1\" type=\"float\" "
                "nodename=\"" + nodeName(k - 1) + "\" /></qdCombineFloat>\n";
    mtlx += "    <output name=\"out\" type=\"float\" nodename=\"" + nodeName(kNodes - 1) + "\" />\n";
    mtlx += "  </nodegraph>\n</materialx>\n";
    const std::string doc = qdtest::writeTempFile("chain.mtlx", mtlx);
    const std::string scene = qdtest::writeTempFile(
        "scene.json", Json{{"nodes", nodes},
                           {"objects", {{{"name", "ball"}, {"type", "sphere"}, {"shader", nodeName(kNodes - 1)}}}}}
                          .dump());
    struct Case {
        std::string tool;
        std::vector<std::string> args;
        std::string input, message;
    };
    const Case cases[] = {
        {"qdshade", {net}, "{}\n", "qdshade: " + net + refusal(kNodes - 1)},
        {"qdshade", {"--threads", "4", doc}, "{}\n", "qdshade: " + doc + refusal(kNodes - 1)},
        {"qdrender", {"--quiet", "--output", qdtest::writeTempFile("chain.exr", ""), scene}, "",
         "qdrender: " + scene + refusal(kNodes - 1)},
    };
    for (const Case& c : cases) {
        const auto run = runTool(c.tool, c.args, c.input);
        EXPECT_EQ(run.status, 2) << c.tool << " " << c.args.back();
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

// qdshade on a one-node network and one sample, with its address space
// capped at `capBytes`.
qdtest::ToolRun qdshadeUnderCap(size_t capBytes) {
    const std::string net = qdtest::writeTempFile("net.json", R"({"nodes": [{"name": "a", "type": "qdRemapFloat"}]})");
    const std::string in = qdtest::writeTempFile("in.jsonl", "{}\n");
    const std::string out = in + ".out", err = in + ".err";
    const std::string command = "ulimit -v " + std::to_string(capBytes >> 10) + " && exec '" QD_TEST_BIN_DIR
                                "/qdshade' --input '" + in + "' '" + net + "' > '" + out + "' 2> '" + err + "'";
    const int status = std::system(command.c_str());
    qdtest::ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = qdtest::readFile(out);
    run.err = qdtest::readFile(err);
    return run;
}

TEST(DeepNetworks, AThreadThatCannotStartStopsQdshadeWithExitTwo) {
#ifdef QD_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime reserves far more address space than the cap";
#endif
    // Capped 40 MiB above one evaluation stack, qdshade starts and loads
    // (it needs about 100 MiB) but cannot also hold the stack; with a
    // gigabyte more it runs.
    const std::string mib = std::to_string((qdhost::kEvaluationStackBytes + (size_t{1} << 20) - 1) >> 20);
    const auto refused = qdshadeUnderCap(qdhost::kEvaluationStackBytes + (size_t{40} << 20));
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.rfind("qdshade: cannot start evaluation thread 1 of 1 with a " + mib + " MiB stack: ", 0), 0u)
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
    EXPECT_EQ(refused.out, "");
    const auto runs = qdshadeUnderCap(qdhost::kEvaluationStackBytes + (size_t{1} << 30));
    EXPECT_EQ(runs.status, 0) << runs.err;
    EXPECT_EQ(qdtest::jsonLines(runs.out).size(), 1u);
}

}  // namespace
