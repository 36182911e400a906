// The color nodes through the host: ns per sample at defaults, the remap
// color chain with every step active, and the blackbody table build per
// node instance.
#include "bench_host.h"

namespace {

using qdbench::BenchShader;

std::string oneNode(const std::string& type, const std::string& params) {
    return R"({"nodes": [{"name": "n", "type": ")" + type + R"(", "params": {)" + params + "}}]}";
}

void BM_RemapColorDefaults(benchmark::State& state) {
    static BenchShader s(oneNode("qdRemapColor", ""));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_RemapColorDefaults);

void BM_RemapColorEveryStep(benchmark::State& state) {
    static BenchShader s(oneNode("qdRemapColor",
        R"("input": [0.3, 0.6, 0.9], "gamma": 2.2, "saturation": 0.7, "hueOffset": 0.1, "contrast": 1.3,
           "contrastPivot": 0.2, "gain": 0.8, "exposure": 0.5, "mask": 0.75)"));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_RemapColorEveryStep);

void BM_JitterColorDefaults(benchmark::State& state) {
    static BenchShader s(oneNode("qdJitterColor", ""));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_JitterColorDefaults);

void BM_ColorSpaceDefaults(benchmark::State& state) {
    static BenchShader s(oneNode("qdColorSpace", ""));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_ColorSpaceDefaults);

// The default input (black) takes the linear segment; this one the power curve.
void BM_ColorSpaceSrgbCurve(benchmark::State& state) {
    static BenchShader s(oneNode("qdColorSpace", R"("input": [0.5, 0.2, 0.8])"));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_ColorSpaceSrgbCurve);

void BM_BlackbodyDefaults(benchmark::State& state) {
    static BenchShader s(oneNode("qdBlackbody", ""));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_BlackbodyDefaults);

// One qdBlackbody instance per iteration: Initialize builds its 15001-entry
// table, Finish releases it. The "ms" counter is the time per instance.
void BM_BlackbodyTableBuild(benchmark::State& state) {
    for (auto _ : state) {
        qdhost::Network network(qdbench::registry());
        network.addNode("qdBlackbody", "n");
        network.start();
        benchmark::DoNotOptimize(network.nodes().front().get());
    }
    state.counters["ms"] = benchmark::Counter(1e-3 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlackbodyTableBuild)->Unit(benchmark::kMillisecond);

}  // namespace
