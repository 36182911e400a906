// MaterialX's standard library through the host. A graph of 30 nodes
// (the surface coordinates, 14 float operations and 15 colour operations
// in a chain, each taking the one before and a coordinate or a constant)
// written twice: with the standard library's nodes and with ours of the
// same arithmetic (qdInputVector, qdCombineFloat, qdCombineColor), so that
// the figures read as the cost of a standard node against ours. Then the
// load of a MaterialX document holding one node of every standard type we
// provide, and the one-time read of the library itself.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "bench_host.h"
#include "materialx/library.h"
#include "materialx/materialx.h"

namespace {

using qdbench::BenchShader;
using qdhost::Json;

// The operations, in order, and each one's type in both forms.
struct Op {
    const char* standard;  // the standard node type for floats; "color3" variants below
    const char* ours;      // qdCombine* combineOp
};
constexpr Op kOps[] = {{"add", "add 1+2"},
                       {"multiply", "multiply 1*2"},
                       {"subtract", "subtract 1-2"},
                       {"divide", "divide 1/2"},
                       {"mix", "lerp(1, 2, 3)"}};
constexpr int kFloats = 14, kOperations = 29;  // float operations, then colour ones

Json link(const std::string& to) {
    return {{"link", to}};
}

// The 30-node graph with the standard library's nodes.
std::string standardGraph() {
    Json nodes = Json::array();
    nodes.push_back({{"name", "uv"}, {"type", "ND_texcoord_vector2"}});
    std::string previous = "uv.x";
    for (int k = 0; k < kOperations; ++k) {
        const Op& op = kOps[k % 5];
        const bool colour = k >= kFloats;
        const std::string name = "op" + std::to_string(k);
        Json params;
        if (std::string(op.standard) == "mix") {
            // mix(fg, bg, t) = bg + (fg - bg) * t, as ours lerp(1, 2, 3) = 1 + (2 - 1) * 3.
            params = {{"bg", link(previous)}, {"fg", link("uv.y")}, {"mix", 0.35}};
        } else if (colour) {
            params = {{"in1", link(previous)}, {"in2", {0.4, 0.6, 0.8}}};
        } else {
            params = {{"in1", link(previous)}, {"in2", link("uv.y")}};
        }
        const std::string type = std::string("ND_") + op.standard + (colour ? "_color3" : "_float");
        nodes.push_back({{"name", name}, {"type", type}, {"params", params}});
        previous = name;
    }
    return Json{{"nodes", nodes}, {"root", previous}}.dump();
}

// The same graph with our own nodes.
std::string ourGraph() {
    Json nodes = Json::array();
    nodes.push_back({{"name", "uv"}, {"type", "qdInputVector"}, {"params", {{"input", "uv"}}}});
    std::string previous = "uv.x";
    for (int k = 0; k < kOperations; ++k) {
        const Op& op = kOps[k % 5];
        const bool colour = k >= kFloats;
        const std::string name = "op" + std::to_string(k);
        Json params = {{"combineOp", op.ours}, {"input1", link(previous)}};
        if (std::string(op.standard) == "mix") {
            params["input2"] = link("uv.y");
            params["input3"] = 0.35;
        } else if (colour) {
            params["input2"] = {0.4, 0.6, 0.8};
        } else {
            params["input2"] = link("uv.y");
        }
        nodes.push_back({{"name", name}, {"type", colour ? "qdCombineColor" : "qdCombineFloat"}, {"params", params}});
        previous = name;
    }
    return Json{{"nodes", nodes}, {"root", previous}}.dump();
}

const BenchShader& standardShader() {
    static const BenchShader s(standardGraph());
    return s;
}
const BenchShader& ourShader() {
    static const BenchShader s(ourGraph());
    return s;
}

// The two graphs compute the same colour (to rounding): else the
// comparison would mean nothing.
bool sameResults() {
    HostSample host;
    for (int k = 0; k < 64; ++k) {
        ShaderGlobals a = qdbench::sampleAt(k, &host), b = a;
        host.begin(a, nullptr);
        standardShader().evaluate(&a);
        host.begin(b, nullptr);
        ourShader().evaluate(&b);
        const float x[3] = {a.out.rgb.r, a.out.rgb.g, a.out.rgb.b}, y[3] = {b.out.rgb.r, b.out.rgb.g, b.out.rgb.b};
        for (int c = 0; c < 3; ++c) {
            if (std::isnan(x[c]) && std::isnan(y[c])) continue;  // both divided by v = 0
            if (!(std::fabs(x[c] - y[c]) <= 1e-5f * std::max(1.0f, std::fabs(y[c])))) return false;
        }
    }
    return true;
}

void graph30(benchmark::State& state, const BenchShader& shader) {
    static const bool same = sameResults();
    if (!same) {
        state.SkipWithError("the standard and our graphs give different results");
        return;
    }
    qdbench::runSamples(state, shader);
    state.counters["nodes"] = 30;
}

void BM_Mtlx_Graph30_Standard(benchmark::State& state) {
    graph30(state, standardShader());
}
BENCHMARK(BM_Mtlx_Graph30_Standard);

void BM_Mtlx_Graph30_Ours(benchmark::State& state) {
    graph30(state, ourShader());
}
BENCHMARK(BM_Mtlx_Graph30_Ours);

// A document with one node of each standard type we provide (native and
// nodegraph-defined), as our writer writes it: category, type, nodedef
// where matching would pick another.
std::string everyNodeDocument(size_t& count) {
    const qdhost::Registry& registry = qdbench::registry();
    qdhost::Network network(registry);
    count = 0;
    for (const NodeEntry* e : registry.all()) {
        if (e->category.empty()) continue;
        std::string name = "n";
        name += std::to_string(count++);
        network.addNode(e->name, name);
    }
    return qdmtlx::networkDocument(network, nullptr);
}

// Reading the document (resolving every node to its nodedef), then loading
// the network (expanding the nodegraph-defined ones, starting every node).
void BM_Mtlx_LoadEveryStandardNode(benchmark::State& state) {
    size_t count = 0;
    const std::string text = everyNodeDocument(count);
    for (auto _ : state) {
        auto network = std::make_unique<qdhost::Network>(qdbench::registry());
        qdhost::loadNodes(qdmtlx::networkJson(text, qdbench::registry(), "every.mtlx").at("nodes"), *network,
                          "every.mtlx");
        benchmark::DoNotOptimize(network->nodes().size());
        state.PauseTiming();
        network.reset();
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(count);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Mtlx_LoadEveryStandardNode)->Unit(benchmark::kMillisecond);

// What a tool does once: read stdlib_defs.mtlx and stdlib_ng.mtlx and
// register the nodegraph-defined types.
void BM_Mtlx_ReadLibrary(benchmark::State& state) {
    const std::string folder =
        std::filesystem::path(qdmtlx::StandardLibrary::get().definitionsFile()).parent_path().string();
    for (auto _ : state) {
        const qdmtlx::StandardLibrary library(folder);
        benchmark::DoNotOptimize(library.graphs().size());
    }
}
BENCHMARK(BM_Mtlx_ReadLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
