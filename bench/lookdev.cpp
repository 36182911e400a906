// Look development: lookdev.json's camera samples per second on all cores,
// building the environment's sampling distribution for a 2048x1024 map, and
// renders of a crop of a diffuse sphere lit by lookdev's sky with multiple
// importance sampling and with cosine sampling alone: their RMS error
// against a 1024-sample reference, their times, and the variance ratio at
// equal time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench_host.h"
#include "toolkit/json_input.h"
#include "image/textures.h"
#include "render/environment.h"
#include "render/render.h"

namespace {

using namespace qdhost;

// lookdev.json at 320x180, 9 samples a pixel; with `litSurface`, each of its
// open_pbr_surface nodes replaced by a qdsLitSurface of the same base colour
// (the cost of the physically based surface against the Lambert and
// Blinn-Phong one on the same scene and textures).
void lookdevSamples(benchmark::State& state, bool litSurface) {
    static const auto textures = makeTextureService();
    Json doc = readJsonFile(QD_SOURCE_DIR "/examples/scenes/lookdev.json");
    doc["options"]["resolution"] = {320, 180};
    doc["options"]["samples"] = 3;
    if (litSurface)
        for (Json& n : doc["nodes"]) {
            if (n["type"] != "open_pbr_surface") continue;
            Json params = Json::object();
            if (n["params"].contains("base_color")) params["diffuseColor"] = n["params"]["base_color"];
            n = Json{{"name", n["name"]}, {"type", "qdsLitSurface"}, {"params", params}};
        }
    auto s = loadScene(doc, qdbench::pluginRegistry(), QD_SOURCE_DIR "/examples/scenes/lookdev.json", textures.get());
    RenderSettings settings;  // every core
    for (auto _ : state) benchmark::DoNotOptimize(render(*s, settings).pixels.data());
    state.SetItemsProcessed(state.iterations() * 320 * 180 * 9);
}
void BM_LookdevSamples(benchmark::State& state) { lookdevSamples(state, false); }
void BM_LookdevSamplesLitSurface(benchmark::State& state) { lookdevSamples(state, true); }
BENCHMARK(BM_LookdevSamples)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookdevSamplesLitSurface)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// A Lambert sphere on a Lambert plane lit by lookdev's sky alone (a
// gradient with a sun of radiance ~400 covering a few thousandths of a
// steradian) high on the right behind the sphere: the crop spans the
// sphere's sunlit rim, its terminator and its sky-lit front.
// diffuseDepth 0: direct environment light only, so the crop's error is
// that of the one estimate compared (a bounce would add the same noise to
// both ways); a box filter one pixel wide: each pixel the plain mean of its
// own samples at any sample count.
std::string misScene() {
    return R"({
      "options": {"resolution": [128, 128], "samples": 4, "filter": "box", "filterWidth": 1, "diffuseDepth": 0},
      "camera": {"position": [0, 1, 4], "lookAt": [0, 1, 0], "fov": 32},
      "lights": [{"type": "environment", "file": ")" QD_SOURCE_DIR R"(/examples/scenes/lookdev/sky.exr"}],
      "nodes": [{"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": [0.7, 0.7, 0.7], "specularWeight": 0}}],
      "objects": [{"name": "ball", "type": "sphere", "transform": {"translate": [0, 1, 0]}, "shader": "lit"},
                  {"name": "ground", "type": "plane", "size": 20, "shader": "lit"}]})";
}

// Mean over the pixels and the R, G, B channels of the squared difference.
double meanSquaredError(const Image& a, const Image& reference) {
    const size_t nc = a.channels.size(), count = static_cast<size_t>(a.width) * a.height;
    double sum = 0.0;
    for (size_t k = 0; k < count; ++k)
        for (size_t c = 0; c < 3; ++c) {
            const double d = static_cast<double>(a.pixels[k * nc + c]) - reference.pixels[k * nc + c];
            sum += d * d;
        }
    return sum / (3.0 * static_cast<double>(count));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A 32x32 crop of misScene on the sphere: a 1024-sample reference (32 x 32
// per pixel, multiple importance sampling, all cores), then per iteration
// the crop at 8 x 8 samples with multiple importance sampling (the
// renderer's default: one environment sample and one cosine ray per camera
// sample) and with cosine rays alone (no light samples), each timed on one
// thread. Reports the RMS error (RGB) of each against the reference
// relative to the reference's mean, the median time of each, and the
// variance ratio at equal time, (MSE x time) of cosine over that of MIS:
// variance falls as 1 / samples, so this is how much longer cosine
// sampling alone takes to match the error of MIS. The reference's first 64
// samples of each pixel use the MIS crop's random numbers: that lowers the
// MIS error by a few percent at most.
void BM_EnvironmentMisVersusCosine(benchmark::State& state) {
    static const auto textures = makeTextureService();
    auto s = loadScene(parseJson(misScene(), "mis scene"), qdbench::pluginRegistry(), "mis scene", textures.get());
    const int kSamples = 8;
    RenderSettings settings;
    settings.region = {72, 28, 104, 60};
    s->options.samples = 32;
    const Image reference = render(*s, settings);
    double referenceMean = 0.0;
    for (size_t k = 0; k < reference.pixels.size(); k += reference.channels.size())
        referenceMean += reference.pixels[k] + reference.pixels[k + 1] + reference.pixels[k + 2];
    referenceMean /= 3.0 * reference.width * reference.height;

    s->options.samples = kSamples;
    settings.threads = 1;
    std::vector<double> times[2];
    double mse[2] = {0.0, 0.0};
    for (auto _ : state) {
        for (int cosine = 0; cosine < 2; ++cosine) {
            s->options.sampleAreaLights = cosine == 0;
            const auto t0 = std::chrono::steady_clock::now();
            const Image img = render(*s, settings);
            times[cosine].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            mse[cosine] = meanSquaredError(img, reference);
        }
    }
    s->options.sampleAreaLights = true;
    const double tMis = median(times[0]), tCos = median(times[1]);
    state.counters["spp"] = kSamples * kSamples;
    state.counters["reference_spp"] = 32 * 32;
    state.counters["rms_mis"] = std::sqrt(mse[0]) / referenceMean;
    state.counters["rms_cosine"] = std::sqrt(mse[1]) / referenceMean;
    state.counters["ms_mis"] = tMis * 1e3;
    state.counters["ms_cosine"] = tCos * 1e3;
    state.counters["ratio_equal_spp"] = mse[1] / mse[0];
    state.counters["ratio_equal_time"] = (mse[1] * tCos) / (mse[0] * tMis);
}
BENCHMARK(BM_EnvironmentMisVersusCosine)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

}  // namespace
