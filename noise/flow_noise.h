// Flow noise: 3D simplex noise whose lattice gradients are all rotated by one
// angle, with its analytic derivative, and the advected octave sum built on it.
#pragma once

#include <array>
#include <cstdint>

#include "nodeapi/api.h"

namespace qd {

// Hash permutation of 0..255, stored twice so that perm[k + 256] == perm[k].
extern const std::array<uint8_t, 512> kFlowPerm;
// Gradient pairs: gradU[h] and the perpendicular gradV[h]; a gradient at
// angle w is cos(w) * gradU[h] + sin(w) * gradV[h].
extern const float kFlowGradU[16][3];
extern const float kFlowGradV[16][3];

// Noise value at (x, y, z) with every gradient rotated by `angle` radians.
// When dx, dy and dz are all given they receive the partial derivatives of
// the value (for a fixed angle); when any is null no derivative is computed.
// Defined for every input; the lattice wraps every 256 cells.
float flowNoise(float x, float y, float z, float angle, float* dx = nullptr, float* dy = nullptr,
                float* dz = nullptr);

struct FlowOctaves {
    int octaves = 4;
    float lacunarity = 2.172f;
    float gain = 0.5f;
    float angle = 0.0f;
    float advection = 0.25f;
    bool turbulent = false;
};

// Sum of `octaves` octaves at p: each octave's point is pushed against the
// derivatives of the octaves before it, scaled by `advection` and their
// amplitudes. Not normalised.
float flowNoiseSum(Vec3 p, const FlowOctaves& s);

}  // namespace qd
