// Cellular and periodic patterns: the three nodes per sample through the
// host, and the Worley primitive per call beside libnoise's Voronoi module.
#include <libnoise/noise.h>

#include <string>

#include "bench_host.h"
#include "nodeapi/cellular.h"

namespace {

using qdbench::BenchShader;

std::string single(const std::string& type, const std::string& params) {
    // `params` is pasted between the braces of the JSON object, so callers pass bare members such
    // as "frequency": 3, without braces of their own; an empty string would give a node with no
    // parameters set.
    return R"({"nodes": [{"name": "n", "type": ")" + type + R"(", "params": {)" + params + "}}]}";
}

void BM_CellNoiseFeatures(benchmark::State& state) {
    // Both networks are static because the library may call this function several times while it
    // settles on an iteration count; they are built once, on the first call for either argument.
    static BenchShader one(single("qdCellNoise", R"("frequency": 3)"));
    static BenchShader three(single("qdCellNoise", R"("frequency": 3, "octaves": 3)"));
    // Any argument other than 1 selects the three-octave network, so a new Arg needs its own
    // shader here.
    qdbench::runSamples(state, state.range(0) == 1 ? one : three);
}
BENCHMARK(BM_CellNoiseFeatures)->ArgName("octaves")->Arg(1)->Arg(3);

void BM_CellNoiseChips(benchmark::State& state) {
    static BenchShader one(single("qdCellNoise", R"("frequency": 3, "mode": "chips", "smoothChips": true)"));
    static BenchShader three(
        single("qdCellNoise", R"("frequency": 3, "mode": "chips", "smoothChips": true, "octaves": 3)"));
    qdbench::runSamples(state, state.range(0) == 1 ? one : three);
}
BENCHMARK(BM_CellNoiseChips)->ArgName("octaves")->Arg(1)->Arg(3);

void BM_Pattern(benchmark::State& state) {
    static BenchShader s(single("qdPattern", R"("shape": "saw", "RMPbias": 0.3)"));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_Pattern);

void BM_FlakeTangent(benchmark::State& state) {
    static BenchShader s(single("qdFlake", R"("size": 0.05)"));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_FlakeTangent);

void BM_FlakeWorld(benchmark::State& state) {
    static BenchShader s(single("qdFlake", R"("size": 0.05, "space": "world")"));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_FlakeWorld);

// Points that move with the iteration, as in the node benchmarks.
Vec3 pointAt(int64_t i) {
    // The mask wraps the index at 4096, so the points repeat and stay bounded: at i = 4095, x is
    // about 253.1, and i = 4096 is back at x = 0.
    const float t = static_cast<float>(i & 4095);
    return Vec3{t * 0.0618034f, t * 0.0381966f + 0.3f, t * 0.001f};
}

void BM_AiCellular4(benchmark::State& state) {
    const int octaves = static_cast<int>(state.range(0));
    int64_t i = 0;
    for (auto _ : state) {
        // Each array needs one entry per feature requested, the 4 passed below.
        float F[4];
        Vec3 delta[4];
        uint32_t ID[4];
        AiCellular(pointAt(i++), 4, octaves, 2.0f, 1.0f, F, delta, ID);
        benchmark::DoNotOptimize(F);
        benchmark::DoNotOptimize(ID);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AiCellular4)->ArgName("octaves")->Arg(1)->Arg(3);

// libnoise's Voronoi finds the nearest feature only, one octave.
void BM_LibnoiseVoronoi(benchmark::State& state) {
    noise::module::Voronoi voronoi;
    voronoi.SetFrequency(1.0);
    // With distance enabled the result includes the distance to the nearest seed point, not just
    // the cell's random value.
    voronoi.EnableDistance(true);
    int64_t i = 0;
    for (auto _ : state) {
        const Vec3 p = pointAt(i++);
        benchmark::DoNotOptimize(voronoi.GetValue(p.x, p.y, p.z));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibnoiseVoronoi);

}  // namespace
