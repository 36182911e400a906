// Benchmark helpers: a network evaluated through the host library, per
// sample on one thread or on many threads at once.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/json_input.h"
#include "host/network.h"

namespace qdbench {

// The build's plug-ins plus the test fixtures, loaded once, with the
// standard library's nodegraph-defined types.
const qdhost::Registry& registry();
// The host's types and the build's own plug-ins only (no fixtures).
const qdhost::Registry& pluginRegistry();

class BenchShader {
public:
    explicit BenchShader(const std::string& networkJson);
    // One sample at `sg`, as a render thread would run it (no eval counts).
    void evaluate(ShaderGlobals* sg) const { qdhost::evaluate(*root_, sg); }
    qdhost::Network& network() { return *network_; }
    // Messages published before every sample (for nodes that read them).
    qdhost::RGBSlots& messages() { return messages_; }
    const qdhost::RGBSlots& messages() const { return messages_; }

private:
    std::unique_ptr<qdhost::Network> network_;
    const Node* root_ = nullptr;
    qdhost::RGBSlots messages_;
};

// A context at a point that moves with `i`, so that no two consecutive
// samples are alike; `host` must outlive the context.
ShaderGlobals sampleAt(int64_t i, HostSample* host);

// Evaluates the network once per benchmark iteration at moving points and
// reports ns per sample. Output channels and scratch memory are reset per
// sample, as a renderer does. With state.threads() > 1 every thread evaluates the
// same instance, its thread index its benchmark thread index.
void runSamples(benchmark::State& state, const BenchShader& shader);

}  // namespace qdbench
