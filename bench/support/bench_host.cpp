/*
 * Builds plug-in registries on first use, loads a JSON network against the one with fixtures, and
 * times its evaluation. runSamples prepares a ring of contexts with sampleAt, then evaluates the
 * shader's root on them in turn. A thread's contexts share one HostSample, whose channels and
 * scratch memory are cleared between samples.
 */
#include "bench_host.h"

#include <cmath>

#include "materialx/library.h"
#include "surfaces/host_types.h"

namespace qdbench {

const qdhost::Registry& registry() {
    // Initialised once even when threads arrive together, and never deleted, so references to it
    // stay valid during exit.
    static const qdhost::Registry* r = [] {
        auto* reg = new qdhost::Registry;
        qdhost::addHostTypes(*reg);
        qdhost::loadPlugins(*reg, {QD_BENCH_FIXTURE_PLUGIN_DIR});
        qdmtlx::addStandardGraphs(*reg);
        return reg;
    }();
    return *r;
}

const qdhost::Registry& pluginRegistry() {
    static const qdhost::Registry* r = [] {
        auto* reg = new qdhost::Registry;
        qdhost::addHostTypes(*reg);
        qdhost::loadPlugins(*reg, {});
        qdmtlx::addStandardGraphs(*reg);
        return reg;
    }();
    return *r;
}

BenchShader::BenchShader(const std::string& networkJson)
    : network_(std::make_unique<qdhost::Network>(registry())) {
    root_ = &qdhost::loadNetwork(qdhost::parseJson(networkJson, "bench network"), *network_,
                                 "bench network");
}

ShaderGlobals sampleAt(int64_t i, HostSample* host) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    // Positions repeat every 4096 indices. For i = 2, u is 1.236068 mod 1 = 0.236068 and v is
    // 0.763932.
    const float t = static_cast<float>(i % 4096);
    sg.u = std::fmod(t * 0.618034f, 1.0f);
    sg.v = std::fmod(t * 0.381966f, 1.0f);
    sg.P = sg.Po = Vec3{sg.u * 7.0f, sg.v * 7.0f, t * 0.001f};
    sg.host = host;
    return sg;
}

void runSamples(benchmark::State& state, const BenchShader& shader) {
    // The contexts are made before timing, so that only the shading counts.
    constexpr int kPoints = 1024;
    HostSample host;
    std::vector<ShaderGlobals> points;
    points.reserve(kPoints);
    for (int k = 0; k < kPoints; ++k) {
        // Threads start 7919 indices apart, so thread 1 begins at 7919 % 4096 = 3823.
        points.push_back(sampleAt(k + state.thread_index() * 7919, &host));
        points.back().tid = static_cast<uint8_t>(state.thread_index());
    }
    host.begin(points.front(), nullptr);
    host.messages = shader.messages();
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index because kPoints is a power of two: sample 1024 returns to point
        // 0.
        ShaderGlobals& sg = points[i++ & (kPoints - 1)];
        // The preset messages stay; channels and scratch memory start empty.
        host.aovs.clear();
        host.scratch.reset();
        shader.evaluate(&sg);
        benchmark::DoNotOptimize(sg.out);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace qdbench
