// Host cell noise on a 2D point.
#pragma once

#include "nodeapi/api.h"

extern "C" {

// A value in [0, 1] that is constant over each unit cell [i, i + 1) x
// [j, j + 1) of `p` and random from cell to cell. Deterministic and
// thread-safe; defined for every input, NaN and infinities included (all
// NaNs share one cell, and so does each infinity).
QD_HOST_API float AiCellNoise2(Vec2 p);

}  // extern "C"
