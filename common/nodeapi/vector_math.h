// Host calls on vectors: usability test and a local frame around a normal.
#pragma once

#include "nodeapi/api.h"

extern "C" {

// True when `v` is a usable direction: all three components finite and not
// all of them zero.
QD_HOST_API bool AiV3Exists(Vec3 v);

// Two unit tangents `u` and `v` around the normal `N`, from the polar angles
// of N: u points along increasing polar angle (theta), v along increasing
// azimuth (phi). For a unit N, (u, v, N) is a right-handed orthonormal frame
// (u x v = N). N need not be of unit length; a zero, infinite or NaN N gives
// the frame of (0, 0, 1): u = (1, 0, 0), v = (0, 1, 0).
QD_HOST_API void AiBuildLocalFramePolar(Vec3* u, Vec3* v, const Vec3* N);

}  // extern "C"
