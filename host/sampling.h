// Deterministic stratified sampling for tracing from a shading point.
#pragma once

#include <cstdint>

#include "nodeapi/api.h"

namespace qdhost {

// A seed from the shading point (P, face index, object): the same for the
// same point on every thread.
uint32_t pointSeed(const ShaderGlobals& sg);

// Position k of an n x n jittered grid in [0, 1)^2 for `seed`.
void stratifiedSample(uint32_t seed, int n, int k, float sample[2]);

}  // namespace qdhost
