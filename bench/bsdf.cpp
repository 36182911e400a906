// The OpenPBR Surface BSDF kernels: ns per evaluation, per sample and per
// build of the layered BSDF for four materials (the default, a metal, a
// glass, a coated car paint), and the albedo tables' one-time build.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "albedo.h"
#include "open_pbr.h"

namespace {

using namespace qdbsdf;

OpenPbrSurface material(int which) {
    OpenPbrSurface s;
    switch (which) {
        case 1:  // brushed metal
            s.base_metalness = 1.0f;
            s.base_color = {0.95f, 0.64f, 0.54f};
            s.specular_color = {0.95f, 0.85f, 0.8f};
            s.specular_roughness = 0.3f;
            s.specular_roughness_anisotropy = 0.4f;
            break;
        case 2:  // glass
            s.transmission_weight = 1.0f;
            s.specular_roughness = 0.05f;
            break;
        case 3:  // car paint: a metallic red base under a clear coat
            s.base_color = {0.6f, 0.03f, 0.03f};
            s.base_metalness = 0.5f;
            s.specular_roughness = 0.4f;
            s.coat_weight = 1.0f;
            s.coat_roughness = 0.05f;
            break;
        default: break;
    }
    return s;
}

const char* kNames[] = {"default", "metal", "glass", "car paint"};

struct Inputs {
    std::vector<Vec3> wo, wi;
    std::vector<float> u;
};

// A fixed ring of directions, wo over the upper hemisphere, wi over the
// sphere (a light sample may be behind the surface).
const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs r;
        uint32_t state = 12345u;
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
        };
        auto dir = [](float c, float phi) {
            const float s = std::sqrt(std::fmax(0.0f, 1.0f - c * c));
            return Vec3{s * std::cos(phi), s * std::sin(phi), c};
        };
        for (int i = 0; i < 256; ++i) {
            r.wo.push_back(dir(0.05f + 0.95f * next(), 6.2831853f * next()));
            r.wi.push_back(dir(2.0f * next() - 1.0f, 6.2831853f * next()));
            for (int k = 0; k < 3; ++k) r.u.push_back(next());
        }
        return r;
    }();
    return in;
}

void BM_OpenPbrEval(benchmark::State& state) {
    albedoTables();  // built before the clock runs
    const OpenPbrBsdf b = makeOpenPbrBsdf(material(static_cast<int>(state.range(0))), ShadingGeometry{});
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.eval(in.wo[i], in.wi[i]));
        i = (i + 1) & 255;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_OpenPbrEval)->DenseRange(0, 3);

void BM_OpenPbrSample(benchmark::State& state) {
    albedoTables();
    const OpenPbrBsdf b = makeOpenPbrBsdf(material(static_cast<int>(state.range(0))), ShadingGeometry{});
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.sample(in.wo[i], in.u[3 * i], in.u[3 * i + 1], in.u[3 * i + 2]));
        i = (i + 1) & 255;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_OpenPbrSample)->DenseRange(0, 3);

// Turning the inputs into the layered BSDF, once per hit.
void BM_OpenPbrBuild(benchmark::State& state) {
    const OpenPbrSurface s = material(static_cast<int>(state.range(0)));
    ShadingGeometry g;
    g.normal = {0.1f, 0.2f, 0.97f};
    g.tangent = {1.0f, 0.0f, 0.0f};
    for (auto _ : state) benchmark::DoNotOptimize(makeOpenPbrBsdf(s, g));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_OpenPbrBuild)->DenseRange(0, 3);

// What the first use of albedoTables() costs.
void BM_AlbedoTablesBuild(benchmark::State& state) {
    for (auto _ : state) {
        AlbedoTables t;
        benchmark::DoNotOptimize(t.ggx(0.5f, 0.25f));
    }
}
BENCHMARK(BM_AlbedoTablesBuild)->Unit(benchmark::kMillisecond);

}  // namespace
