// The host's ramp node type "MayaRamp", and its lookup.
#pragma once

#include <cstdint>

#include "nodeapi/api.h"

namespace qdhost {

// NodeLoader of the host's ramp node type "MayaRamp", for Registry::add.
bool rampNodeLoader(int index, NodeLibraryEntry* entry);

// Key positions in array order, any order of values.
struct RampKeys {
    const float* position;
    uint32_t count;
};

// The two keys around t, in ascending position with equal positions kept in
// array order; below the first or at and above the last key both are that
// key and u is 0.
struct RampInterval {
    bool valid = false;  // false when there are no keys
    uint32_t lower = 0, upper = 0;
    float u = 0.0f;      // t's place between the keys, 0..1
};
RampInterval findRampInterval(RampKeys keys, float t);

// Interpolation by mode: 1 linear, 2 ease in (u^2), 3 ease out, 4 cosine ease
// in and out; any other mode holds the lower key (a step).
float rampWeight(int mode, float u);

}  // namespace qdhost
