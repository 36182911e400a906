// The shading-context input nodes through the host, ns per sample.
#include "bench_host.h"

namespace {

using qdbench::BenchShader;

// Cheapest path: one dot product, the remap at its defaults.
void BM_InputScalarFacingRatio(benchmark::State& state) {
    static BenchShader s(R"({"nodes": [{"name": "s", "type": "qdInputScalar",
        "params": {"input": "facing-ratio"}}]})");
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_InputScalarFacingRatio);

// A square root for the length, then both remap curves (powf and logf).
void BM_InputScalarRayLengthBiasGain(benchmark::State& state) {
    static BenchShader s(R"({"nodes": [{"name": "s", "type": "qdInputScalar",
        "params": {"input": "ray-length", "RMPinputMax": 10, "RMPbias": 0.3, "RMPgain": 0.6}}]})");
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_InputScalarRayLengthBiasGain);

// Defaults: the world point through the identity.
void BM_InputVectorDefaults(benchmark::State& state) {
    static BenchShader s(R"({"nodes": [{"name": "v", "type": "qdInputVector", "params": {}}]})");
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_InputVectorDefaults);

// The point rotated, scaled and moved, then normalized spherical.
void BM_InputVectorMatrixSpherical(benchmark::State& state) {
    static BenchShader s(R"({"nodes": [{"name": "v", "type": "qdInputVector",
        "params": {"input": "P", "type": "Point", "coordinates": "normalized spherical",
                   "matrix": [[0, 0.1, 0, 0], [-0.1, 0, 0, 0], [0, 0, 0.1, 0], [-0.35, -0.35, 0.2, 1]]}}]})");
    qdbench::runSamples(state, s);
}
BENCHMARK(BM_InputVectorMatrixSpherical);

}  // namespace
