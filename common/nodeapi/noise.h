// Host noise primitives: gradient noise in three and four dimensions.
//
// All of them are pure functions of their arguments: deterministic, safe to
// call from every render thread at once, and free of allocation. Every float
// input is accepted. A NaN or infinite coordinate gives NaN (there is no
// value to interpolate); finite coordinates of any magnitude give finite
// results. From 2^23 on every float is an integer, so a huge coordinate lies
// on a lattice plane along that axis.
//
// The lattice is hashed over the full 32-bit cell coordinates, so the noise
// does not repeat within the range of float coordinates that still resolve
// fractions.
#pragma once

#include "nodeapi/api.h"

extern "C" {

// Four-dimensional gradient noise of the point `p` and a fourth coordinate
// `w` (typically time). Zero at every lattice point (all four coordinates
// integers), smooth (continuous second derivatives), never outside [-1, 1]
// (the bound holds for any gradients); half of all values lie within ±0.14,
// 99% within ±0.46.
QD_HOST_API float AiPerlin4(Vec3 p, float w);

// Vector noise of a point: three decorrelated three-dimensional gradient
// noises, one per component, summed over octaves:
//
//   result = sum over i in [0, octaves) of 0.5^i * N(q_i)
//   p_0 = p,  p_{i+1} = p_i * lacunarity
//   q_i = p_i + distortion * D(p_i)
//
// where N and D are independent vector noises with components in [-1, 1]
// (99% within ±0.61) and zero at lattice points. `octaves` below 1 sums nothing and gives
// (0, 0, 0); `lacunarity` is not used with one octave; with `distortion` 0
// the displacement noise D is not evaluated.
QD_HOST_API Vec3 AiVNoise3(Vec3 p, int octaves, float distortion, float lacunarity);

// The four-dimensional counterpart of AiVNoise3: the octaves scale `p` by
// `lacunarity`; the fourth coordinate `t` is the same for every octave and
// the displacement moves `p` only.
QD_HOST_API Vec3 AiVNoise4(Vec3 p, float t, int octaves, float distortion, float lacunarity);

}  // extern "C"
