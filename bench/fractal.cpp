// Gradient noise and the fractal node beside libnoise: AiPerlin4 per call
// against libnoise's 3D gradient noise, and qdFractal per sample through the
// host against libnoise's Perlin module at 8 octaves.
#include <libnoise/noise.h>

#include <string>

#include "bench_host.h"
#include "nodeapi/noise.h"

namespace {

// Points that move with the iteration and never repeat a cell pattern.
struct Walk {
    float x = 0.1f, y = 0.2f, z = 0.3f;
    void step() {
        x += 0.37f;
        y += 0.113f;
        z += 0.071f;
        if (x > 1000.0f) x -= 1000.0f;
        if (y > 1000.0f) y -= 1000.0f;
        if (z > 1000.0f) z -= 1000.0f;
    }
};

// One call of `noise` per iteration at moving points.
template <class Noise>
void perCall(benchmark::State& state, Noise noise) {
    Walk p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(noise(p));
        p.step();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_AiPerlin4(benchmark::State& state) {
    perCall(state, [](const Walk& p) { return AiPerlin4(Vec3{p.x, p.y, p.z}, 0.5f); });
}
BENCHMARK(BM_AiPerlin4);

// libnoise's coherent 3D gradient noise: the whole noise at a point (eight
// lattice corners), the peer of AiPerlin4.
void BM_LibnoiseGradientCoherentNoise3D(benchmark::State& state) {
    perCall(state, [](const Walk& p) { return noise::GradientCoherentNoise3D(p.x, p.y, p.z, 0, noise::QUALITY_STD); });
}
BENCHMARK(BM_LibnoiseGradientCoherentNoise3D);

// libnoise's GradientNoise3D: the ramp of one lattice corner only (a
// coherent noise value sums eight of these).
void BM_LibnoiseGradientNoise3D(benchmark::State& state) {
    perCall(state, [](const Walk& p) {
        const int ix = static_cast<int>(p.x), iy = static_cast<int>(p.y), iz = static_cast<int>(p.z);
        return noise::GradientNoise3D(p.x, p.y, p.z, ix, iy, iz, 0);
    });
}
BENCHMARK(BM_LibnoiseGradientNoise3D);

void BM_AiVNoise4(benchmark::State& state) {
    perCall(state, [](const Walk& p) { return AiVNoise4(Vec3{p.x, p.y, p.z}, 0.5f, 1, 0.0f, 0.0f); });
}
BENCHMARK(BM_AiVNoise4);

void BM_AiVNoise3(benchmark::State& state) {
    perCall(state, [](const Walk& p) { return AiVNoise3(Vec3{p.x, p.y, p.z}, 1, 0.0f, 0.0f); });
}
BENCHMARK(BM_AiVNoise3);

// qdFractal through the host, scalar mode; args: octaves, distortion.
void BM_Fractal(benchmark::State& state) {
    const std::string json = R"({"nodes": [{"name": "f", "type": "qdFractal", "params": {"octaves": )" +
                             std::to_string(state.range(0)) + R"(, "distortion": )" +
                             std::to_string(state.range(1)) + "}}]}";
    qdbench::BenchShader shader(json);
    qdbench::runSamples(state, shader);
}
BENCHMARK(BM_Fractal)->ArgNames({"octaves", "distortion"})->Args({1, 0})->Args({8, 0})->Args({1, 1})->Args({8, 1});

// libnoise's Perlin module at 8 octaves (its default), per sample.
void BM_LibnoisePerlin8(benchmark::State& state) {
    noise::module::Perlin perlin;
    perlin.SetOctaveCount(8);
    perCall(state, [&perlin](const Walk& p) { return perlin.GetValue(p.x, p.y, p.z); });
}
BENCHMARK(BM_LibnoisePerlin8);

}  // namespace
