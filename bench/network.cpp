// Loading networks from JSON text: parsing, adding every node, setting and
// linking parameters, the cycle and depth checks and the start of every
// node. A chain of N qdRemapFloat nodes, each linked to the one before, is
// the deepest network of N nodes; chains deeper than the host's link-depth
// limit are refused once everything above is done (the label says which).
// A forest of ten chains of N/10 nodes loads N nodes within the limit.
#include <string>

#include "bench_host.h"
#include "host/network.h"

namespace {

using qdhost::InputError;

std::string nodeName(int chain, int k) {
    std::string name = "c";
    name += std::to_string(chain);
    name += '_';
    name += std::to_string(k);
    return name;
}

// `chains` chains of `length` nodes; each chain's last node reads the one
// before it, and so on down to its first.
std::string chainsText(int chains, int length) {
    qdhost::Json nodes = qdhost::Json::array();
    for (int c = 0; c < chains; ++c) {
        for (int k = 0; k < length; ++k) {
            qdhost::Json n = {{"name", nodeName(c, k)}, {"type", "qdRemapFloat"}};
            if (k > 0) n["params"] = {{"input", {{"link", nodeName(c, k - 1)}}}};
            nodes.push_back(std::move(n));
        }
    }
    return qdhost::Json{{"nodes", std::move(nodes)}, {"root", nodeName(0, length - 1)}}.dump();
}

void load(benchmark::State& state, int chains, int length) {
    const std::string text = chainsText(chains, length);
    bool refused = false;
    for (auto _ : state) {
        auto network = std::make_unique<qdhost::Network>(qdbench::pluginRegistry());
        try {
            qdhost::loadNetwork(qdhost::parseJson(text, "bench network"), *network, "bench network");
        } catch (const InputError&) {
            refused = true;
        }
        state.PauseTiming();
        network.reset();
        state.ResumeTiming();
    }
    state.SetLabel(refused ? "refused: deeper than the link-depth limit" : "loaded");
    state.counters["nodes"] = static_cast<double>(chains) * length;
}

void BM_LoadChain(benchmark::State& state) {
    load(state, 1, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_LoadChain)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadForest(benchmark::State& state) {
    load(state, 10, static_cast<int>(state.range(0)) / 10);
}
BENCHMARK(BM_LoadForest)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
