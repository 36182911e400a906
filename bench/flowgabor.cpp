// Flow noise and Gabor noise through the host: ns per sample on one thread,
// and Gabor noise samples per second on every core.
#include <thread>

#include "bench_host.h"

namespace {

using qdbench::BenchShader;

void BM_FlowNoiseDefaults(benchmark::State& state) {
    static BenchShader s(R"({"nodes": [{"name": "f", "type": "qdFlowNoise"}]})");
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_FlowNoiseDefaults);

const BenchShader& gaborDefaults() {
    static BenchShader s(R"({"nodes": [{"name": "g", "type": "qdGaborNoise"}]})");
    return s;
}

void BM_GaborNoiseDefaults(benchmark::State& state) {
    qdbench::runSamples(state, gaborDefaults());
}
BENCHMARK(BM_GaborNoiseDefaults);

void BM_GaborNoise32Impulses(benchmark::State& state) {
    static BenchShader s(R"({"nodes": [{"name": "g", "type": "qdGaborNoise", "params": {"impulses": 32}}]})");
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_GaborNoise32Impulses);

void BM_GaborNoiseAllCores(benchmark::State& state) {
    qdbench::runSamples(state, gaborDefaults());
}
BENCHMARK(BM_GaborNoiseAllCores)->UseRealTime()->Apply([](benchmark::internal::Benchmark* b) {
    b->Threads(static_cast<int>(std::thread::hardware_concurrency()));
});

}  // namespace
