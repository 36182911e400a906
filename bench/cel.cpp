// qdCel through the host: a camera sample on the cel path with a 4-key, a
// 32-key and a 100,000-key ramp (every sample checks the positions the key
// order was sorted from in Update), and the path that only passes the
// surface color through.
#include <string>

#include "bench_host.h"

namespace {

using qdbench::BenchShader;

// Keys given in reverse order, so the sort has the most to do.
std::string celNetwork(int keys, bool linkRamp) {
    std::string positions, colors;
    for (int k = 0; k < keys; ++k) {
        const float p = static_cast<float>(keys - 1 - k) / static_cast<float>(keys - 1);
        positions += (k ? ", " : "") + std::to_string(p);
        colors += std::string(k ? ", " : "") + "[" + std::to_string(p) + ", 0.5, 0.25]";
    }
    return R"({"nodes": [
        {"name": "cel", "type": "qdCel", "params": {"surfaceShader": {"link": "surf"},
            "diffuseRamp": )" + std::string(linkRamp ? R"({"link": "ramp"})" : "[0, 0, 0]") +
           R"(, "diffuseIndirectSaturation": 0.5}},
        {"name": "surf", "type": "qdTestColor"},
        {"name": "ramp", "type": "MayaRamp", "params": {"position": [)" + positions +
           R"(], "color": [)" + colors + R"(], "interpolation": 1}}], "root": "cel"})";
}

void celSamples(benchmark::State& state, int keys, bool linkRamp) {
    BenchShader s(celNetwork(keys, linkRamp));
    s.messages().set("qds_diffuse_color", {0.8f, 0.6f, 0.4f});
    s.messages().set("qds_direct_diffuse_raw", {0.9f, 0.9f, 0.9f});
    s.messages().set("qds_direct_specular", {0.05f, 0.05f, 0.05f});
    s.messages().set("qds_indirect_diffuse", {0.1f, 0.2f, 0.3f});
    qdbench::runSamples(state, s);
}

void BM_Cel_4Keys(benchmark::State& state) {
    celSamples(state, 4, true);
}
BENCHMARK(BM_Cel_4Keys);

void BM_Cel_32Keys(benchmark::State& state) {
    celSamples(state, 32, true);
}
BENCHMARK(BM_Cel_32Keys);

// Far beyond a real ramp: the per-sample work is linear in the keys.
void BM_Cel_100000Keys(benchmark::State& state) {
    celSamples(state, 100000, true);
}
BENCHMARK(BM_Cel_100000Keys);

void BM_Cel_NoRamp(benchmark::State& state) {
    celSamples(state, 4, false);
}
BENCHMARK(BM_Cel_NoRamp);

}  // namespace
