// The host's fast single-precision exponential.
#pragma once

#include "host/api.h"

extern "C" {

// e^x in single precision. Over [-87, 0] (and on to 88) the relative error
// is below 4e-7 (measured: at most 2.4e-7 over [-8, 0], which covers every
// argument the Gabor noise passes); results below the smallest normal float
// are returned as 0. NaN gives NaN, -inf gives 0, +inf and overflow give
// +inf. Deterministic and thread-safe.
QD_HOST_API float fast_exp(float x);

}  // extern "C"
