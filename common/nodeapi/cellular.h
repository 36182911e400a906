// Host calls for cellular noise: Worley distances with cell identifiers, and
// a random vector per unit cell.
//
// Both are pure functions of their arguments: deterministic, thread-safe,
// allocation-free, and defined for every float input. A NaN coordinate is
// read as 0; infinite and huge coordinates saturate to the outermost
// lattice cell, so they give finite, constant results.
#pragma once

#include "nodeapi/api.h"

extern "C" {

// Worley (cellular) noise at `p`: one feature point per unit cell, placed at
// the cell centre moved by `randomness` times a random offset in
// [-0.5, 0.5)^3 (randomness is clamped to [0, 1], NaN counts as 0; 0 gives a
// regular grid, 1 a feature anywhere in its cell).
//
// `n` (clamped to 1..4) is the number of features returned, nearest first:
//   F[k]     distance to the k-th nearest feature point;
//   delta[k] feature point minus `p`;
//   ID[k]    identifier of that feature's cell: the same for every point
//            whose k-th nearest feature is that one, and spread evenly over
//            the whole unsigned 32-bit range from cell to cell.
// Any of F, delta, ID may be null; the others receive `n` entries.
//
// `octaves` (below 1 counts as 1, above 64 as 64) sums the search at the
// points p * lacunarity^o, o = 0 .. octaves-1: F[k] is the sum of the k-th
// nearest distance of every octave, each measured in its own octave's
// lattice units, so F[k] / octaves is their mean. delta and ID are those of
// the first octave (the lookup point itself), so a call without F searches
// the first octave only.
QD_HOST_API void AiCellular(Vec3 p, int n, int octaves, float lacunarity, float randomness,
                            float* F, Vec3* delta, uint32_t* ID);

// A vector in [0, 1)^3 that is constant over each unit cell
// [i, i+1) x [j, j+1) x [k, k+1) of `p` and random from cell to cell.
QD_HOST_API Vec3 AiVCellNoise3(Vec3 p);

}  // extern "C"
