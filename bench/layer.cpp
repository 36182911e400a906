// Layering and routing nodes through the host: layer stacks of constant and
// of linked colors, a switch over linked inputs, and the cache on a hit
// against a miss over an eight-layer stack.
#include <string>

#include "bench_host.h"

namespace {

using qdbench::BenchShader;

// A qdLayerColor "L" with `layers` active layers cycling through a few
// blend modes; with `linked` every layer color comes from its own source.
std::string layerStack(int layers, bool linked, const std::string& extraNodes = "",
                       const std::string& root = "L") {
    const char* modes[] = {"Normal", "Multiply", "Screen", "Overlay", "Soft Light", "Color Dodge",
                           "Vivid Light", "Add"};
    std::string params, sources;
    for (int n = 1; n <= layers; ++n) {
        const std::string k = std::to_string(n);
        const std::string color = "[0." + k + ", 0.5, 0.3]";
        if (!params.empty()) params += ", ";
        params += "\"layer" + k + "\": " + (linked ? "{\"link\": \"c" + k + "\"}" : color) +
                  ", \"layer" + k + "a\": 0.7, \"layer" + k + "blend\": \"" + modes[n - 1] + "\"";
        if (linked)
            sources += ", {\"name\": \"c" + k + "\", \"type\": \"qdTestColor\", \"params\": {\"value\": " +
                       color + "}}";
    }
    return "{\"root\": \"" + root + "\", \"nodes\": [{\"name\": \"L\", \"type\": \"qdLayerColor\", \"params\": {" +
           params + "}}" + sources + extraNodes + "]}";
}

void BM_LayerColor(benchmark::State& state) {
    const BenchShader s(layerStack(static_cast<int>(state.range(0)), false));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_LayerColor)->ArgName("layers")->Arg(1)->Arg(8);

void BM_LayerColorLinked(benchmark::State& state) {
    const BenchShader s(layerStack(static_cast<int>(state.range(0)), true));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_LayerColorLinked)->ArgName("layers")->Arg(1)->Arg(8);

// Eight linked inputs, one selected per sample: the cost of one upstream
// evaluation, as BM_SwitchColorOneLinked shows.
std::string switchColor(int linkedInputs) {
    std::string params = "\"mix\": 5", sources;
    for (int k = 0; k < linkedInputs; ++k) {
        const std::string name(1, static_cast<char>('a' + (linkedInputs == 1 ? 5 : k)));
        params += ", \"input" + std::string(1, static_cast<char>('A' + (linkedInputs == 1 ? 5 : k))) +
                  "\": {\"link\": \"" + name + "\"}";
        sources += ", {\"name\": \"" + name + "\", \"type\": \"qdTestColor\"}";
    }
    return "{\"root\": \"s\", \"nodes\": [{\"name\": \"s\", \"type\": \"qdSwitchColor\", \"params\": {" + params +
           "}}" + sources + "]}";
}

void BM_SwitchColorEightLinked(benchmark::State& state) {
    static const BenchShader s(switchColor(8));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_SwitchColorEightLinked);

void BM_SwitchColorOneLinked(benchmark::State& state) {
    static const BenchShader s(switchColor(1));
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_SwitchColorOneLinked);

// qdCache over an eight-layer stack of linked colors.
const BenchShader& cachedStack() {
    static const BenchShader s(layerStack(
        8, true, R"(, {"name": "cache", "type": "qdCache", "params": {"input": {"link": "L"}}})", "cache"));
    return s;
}

// Every sample at a new point: the key check, then the whole stack.
void BM_CacheMiss(benchmark::State& state) {
    qdbench::runSamples(state, cachedStack());
}
BENCHMARK(BM_CacheMiss);

// The same point again and again: the key check only.
void BM_CacheHit(benchmark::State& state) {
    HostSample host;
    ShaderGlobals sg = qdbench::sampleAt(17, &host);
    const BenchShader& s = cachedStack();
    for (auto _ : state) {
        s.evaluate(&sg);
        benchmark::DoNotOptimize(sg.out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHit);

}  // namespace
