// The host's own costs: a node through the host, a constant and a linked
// parameter evaluation, and throughput across threads.
#include <thread>

#include "bench_host.h"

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

// One parameter read through the host call, constant or linked (the linked
// read includes running the upstream qdTestFloat).
void evalParameter(benchmark::State& state, const char* network) {
    BenchShader s(network);
    const Node* root = s.network().find("r");
    HostSample host;
    ShaderGlobals sg = qdbench::sampleAt(1, &host);
    for (auto _ : state) benchmark::DoNotOptimize(AiShaderEvalParamFuncFlt(&sg, root, 0));
    state.SetItemsProcessed(state.iterations());
}

void BM_ParameterConstant(benchmark::State& state) {
    evalParameter(state, R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": 0.3}}]})");
}
BENCHMARK(BM_ParameterConstant);

void BM_ParameterLinked(benchmark::State& state) {
    evalParameter(state, R"({"nodes": [
        {"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "f"}}},
        {"name": "f", "type": "qdTestFloat", "params": {"value": 0.3}}], "root": "r"})");
}
BENCHMARK(BM_ParameterLinked);

}  // namespace
