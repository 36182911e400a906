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

// 14 constant parameter reads per sample: per read, divide by 14.
void BM_ConstantParameter(benchmark::State& state) {
    static BenchShader s(R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": 0.3}}]})");
    qdbench::runSamples(state, s);
    state.counters["params"] = 14;
}
BENCHMARK(BM_ConstantParameter);

// The same node with `input` linked to a float source: the difference to
// BM_ConstantParameter is one linked evaluation (upstream call included).
void BM_LinkedParameter(benchmark::State& state) {
    static BenchShader s(R"({"nodes": [
        {"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "f"}}},
        {"name": "f", "type": "qdTestFloat", "params": {"value": 0.3}}], "root": "r"})");
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_LinkedParameter);

}  // namespace
