// The host's own costs: a node through the host, a constant and a linked
// parameter evaluation, and throughput across threads.
#include <thread>

#include "bench_host.h"
#include "node.h"

namespace {

using qdbench::BenchShader;

const BenchShader& remapFloat() {
    static BenchShader s(R"({"nodes": [{"name": "r", "type": "qdRemapFloat",
        "params": {"input": 0.3, "RMPbias": 0.3, "RMPgain": 0.6}}]})");
    return s;
}

void BM_RemapFloat(benchmark::State& state) {
    qdbench::runSamples(state, remapFloat());
}
BENCHMARK(BM_RemapFloat)->UseRealTime()->Apply([](benchmark::internal::Benchmark* b) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (int t = 1; t < cores; t *= 2) b->Threads(t);
    b->Threads(cores);
});

// One parameter read, constant or linked (the linked read includes running
// the upstream qdTestFloat): as a node reads it, through qd::Inputs made
// afresh for each read, and through the exported host call alone.
enum class Read { Inputs, HostCall };

void evalParameter(benchmark::State& state, const char* network, Read read) {
    BenchShader s(network);
    const Node* root = s.network().find("r");
    HostSample host;
    ShaderGlobals sg = qdbench::sampleAt(1, &host);
    if (read == Read::Inputs) {
        for (auto _ : state) benchmark::DoNotOptimize(qd::Inputs(root, &sg).flt(0));
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(AiShaderEvalParamFuncFlt(&sg, root, 0));
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr const char* kConstant =
    R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": 0.3}}]})";
constexpr const char* kLinked = R"({"nodes": [
    {"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "f"}}},
    {"name": "f", "type": "qdTestFloat", "params": {"value": 0.3}}], "root": "r"})";

void BM_ParameterConstant(benchmark::State& state) {
    evalParameter(state, kConstant, Read::Inputs);
}
BENCHMARK(BM_ParameterConstant);

void BM_ParameterConstantHostCall(benchmark::State& state) {
    evalParameter(state, kConstant, Read::HostCall);
}
BENCHMARK(BM_ParameterConstantHostCall);

void BM_ParameterLinked(benchmark::State& state) {
    evalParameter(state, kLinked, Read::Inputs);
}
BENCHMARK(BM_ParameterLinked);

void BM_ParameterLinkedHostCall(benchmark::State& state) {
    evalParameter(state, kLinked, Read::HostCall);
}
BENCHMARK(BM_ParameterLinkedHostCall);

}  // namespace
