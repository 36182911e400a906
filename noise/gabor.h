// Sparse-convolution Gabor noise: Gabor kernels (a Gaussian envelope times a
// cosine) at random impulses, Poisson-distributed per grid cell, summed over
// the 27 cells around the lookup point.
#pragma once

#include <cstdint>

#include "nodeapi/api.h"

namespace qd {

enum GaborMode : int { kGaborIsotropic = 0, kGaborAnisotropic = 1, kGaborHybrid = 2 };

inline constexpr const char* kGaborModeNames[] = {"isotropic", "anisotropic", "hybrid", nullptr};

// The per-sample set-up of the noise.
struct GaborNoise {
    Vec3 direction;         // anisotropy direction, not normalised
    int32_t mode;           // 0 isotropic, 1 anisotropic, anything else hybrid
    bool filter;            // kept; nothing reads it
    float kernelWidth;      // a, width of the Gaussian envelope
    float kernelMagnitude;  // K, always 1
    float bandwidth;        // after clamping to [0.01, 100]
    float impulseDensity;   // lambda, impulses per unit volume
    float normalisation;    // 1 / sqrt(lambda)
    float radius;           // r, where the envelope has fallen to 0.02
    float radiusSquared;
    float radiusCubed;
    float inverseRadius;
};

// Builds the set-up. `bandwidth` is clamped to [0.01, 100] (NaN gives 0.01),
// `impulses` (mean kernels per kernel volume) to [1, 32].
GaborNoise gaborSetup(Vec3 direction, int mode, bool filter, float bandwidth, float impulses);

// Seed of the cell (x, y, z): the lookup3 hashword of the four words x, y,
// z, offset with initial value 13; 0 becomes 1.
uint32_t gaborCellSeed(int32_t x, int32_t y, int32_t z, uint32_t offset);

// Multiplicative generator of a cell's impulses.
struct GaborRandom {
    static constexpr uint32_t kMultiplier = 3039177861u;
    uint32_t state;
    // Uniform in [0, 1] (1 included).
    float next() {
        state *= kMultiplier;
        return static_cast<float>(state) * 0x1p-32f;
    }
};

// The noise at q, given in units of the kernel radius, times the set-up's
// normalisation. Cells that cannot reach q are skipped, and impulses that do
// not reach it skip their kernel draws; the result is bit for bit that of
// gaborNoiseReference.
float gaborNoise(const GaborNoise& g, Vec3 q, uint32_t seedOffset = 0);

// The same value by the plain 27-cell loop that draws and evaluates every
// impulse of every cell.
float gaborNoiseReference(const GaborNoise& g, Vec3 q, uint32_t seedOffset = 0);

// Mean-impulse count of a cell in a form the node tests and the noise
// share: r^3 * lambda.
inline float gaborImpulsesPerCell(const GaborNoise& g) {
    return g.radiusCubed * g.impulseDensity;
}

// The node's output scaling of a noise value: 0.5 / (3 s), where s is the
// spread that follows from the kernel width.
float gaborScale(float kernelWidth, float noise);

}  // namespace qd
