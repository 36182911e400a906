// The host's fast single-precision exponential.
#pragma once

#include "nodeapi/api.h"

extern "C" {

// e^x in single precision. The relative error is below 1e-7 wherever the
// result is a normal float (measured: at most 8.2e-8 over every float in
// [-8, 0], which holds every argument the Gabor noise passes, -7.64 to 0).
// Results below the smallest normal float are returned as 0. NaN gives
// NaN, -inf gives 0, +inf and overflow give +inf. Deterministic and
// thread-safe.
QD_HOST_API float fast_exp(float x);

}  // extern "C"
