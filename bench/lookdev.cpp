// Look development: lookdev.json's camera samples per second on all cores,
// building the environment's sampling distribution for a 2048x1024 map, and
// the error of environment-lit diffuse with multiple importance sampling
// against cosine sampling alone at an equal number of rays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "bench_host.h"
#include "image/textures.h"
#include "render/environment.h"
#include "render/lights.h"
#include "render/render.h"

namespace {

using namespace qdhost;

void BM_LookdevSamples(benchmark::State& state) {
    static const auto textures = makeTextureService();
    Json doc = readJsonFile(QD_SOURCE_DIR "/examples/scenes/lookdev.json");
    doc["options"]["resolution"] = {320, 180};
    doc["options"]["samples"] = 3;
    auto s = loadScene(doc, qdbench::pluginRegistry(), QD_SOURCE_DIR "/examples/scenes/lookdev.json", textures.get());
    RenderSettings settings;  // every core
    for (auto _ : state) benchmark::DoNotOptimize(render(*s, settings).pixels.data());
    state.SetItemsProcessed(state.iterations() * 320 * 180 * 9);
}
BENCHMARK(BM_LookdevSamples)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 2048x1024 sky: a gradient with a bright sun.
std::vector<float> sky(int w, int h) {
    std::vector<float> rgb(static_cast<size_t>(w) * h * 3);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const float t = static_cast<float>(j) / h;
            const bool sun = std::abs(i - w * 2 / 3) < 6 && std::abs(j - h / 5) < 6;
            float* p = &rgb[(static_cast<size_t>(j) * w + i) * 3];
            p[0] = sun ? 500.0f : 0.2f + 0.7f * t;
            p[1] = sun ? 450.0f : 0.3f + 0.6f * t;
            p[2] = sun ? 400.0f : 0.8f + 0.2f * t;
        }
    return rgb;
}

void BM_EnvironmentDistribution2048(benchmark::State& state) {
    const std::vector<float> rgb = sky(2048, 1024);
    for (auto _ : state) {
        EnvironmentMap map(2048, 1024, rgb);
        benchmark::DoNotOptimize(map.pdf({0.0f, 1.0f, 0.0f}));
    }
}
BENCHMARK(BM_EnvironmentDistribution2048)->Unit(benchmark::kMillisecond);

// The diffuse reflection (albedo 1) of the sky at an upward-facing point,
// unshadowed: E / pi = (1 / pi) integral of L cos over the upper hemisphere.
// Per estimate, two rays either way: one environment sample and one cosine
// ray weighted by the power heuristic, or two cosine rays. Reports the RMS
// error of single estimates relative to a 2^22-ray cosine reference
// (the crop of a render at one sample, without the tracing).
void BM_EnvironmentMisVersusCosine(benchmark::State& state) {
    const int w = 512, h = 256;
    Light env;
    env.type = Light::Type::Environment;
    env.map = std::make_shared<EnvironmentMap>(w, h, sky(w, h));
    const float kPi = 3.14159265f;
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> uni(0.0f, 0x1.fffffep-1f);
    auto cosineRay = [&](float& pdf) {
        const float u1 = uni(gen), u2 = uni(gen);
        const float r = std::sqrt(u1), phi = 2.0f * kPi * u2;
        const Vec3 d{r * std::cos(phi), std::sqrt(std::fmax(0.0f, 1.0f - u1)), r * std::sin(phi)};
        pdf = d.y / kPi;
        return d;
    };
    double reference = 0.0;
    const int nref = 1 << 22;
    for (int k = 0; k < nref; ++k) {
        float pdf;
        reference += environmentRadiance(env, cosineRay(pdf)).g;
    }
    reference /= nref;
    auto power = [](float a, float b) { return a * a / (a * a + b * b); };
    double misError = 0.0, cosError = 0.0;
    int count = 0;
    for (auto _ : state) {
        for (int k = 0; k < 4096; ++k, ++count) {
            float pdf;
            // MIS: the environment's sample and one cosine ray.
            double mis = 0.0;
            LightSample ls;
            if (sampleLight(env, {0, 0, 0}, uni(gen), uni(gen), ls) && ls.wi.y > 0.0f)
                mis += ls.value.g * ls.wi.y / kPi / ls.pdf * power(ls.pdf, ls.wi.y / kPi);
            const Vec3 d = cosineRay(pdf);
            mis += environmentRadiance(env, d).g * power(pdf, lightPdf(env, {0, 0, 0}, d, INFINITY));
            // Cosine alone: two rays.
            const double cos = 0.5 * (environmentRadiance(env, cosineRay(pdf)).g + environmentRadiance(env, cosineRay(pdf)).g);
            misError += (mis - reference) * (mis - reference);
            cosError += (cos - reference) * (cos - reference);
        }
    }
    const double misRms = std::sqrt(misError / count), cosRms = std::sqrt(cosError / count);
    state.counters["rms_mis"] = misRms / reference;
    state.counters["rms_cosine"] = cosRms / reference;
    state.counters["variance_ratio"] = (cosRms * cosRms) / (misRms * misRms);
}
BENCHMARK(BM_EnvironmentMisVersusCosine)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
