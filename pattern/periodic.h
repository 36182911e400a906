// Periodic stripe arithmetic: the driving coordinate and the three waves.
#pragma once

#include "nodeapi/api.h"

namespace qd::periodic {

enum Axis : int { kAxisX = 0, kAxisY = 1, kAxisZ = 2 };
inline constexpr const char* kAxisNames[] = {"X", "Y", "Z", nullptr};

enum Shape : int { kSine = 0, kSquare = 1, kSaw = 2 };
inline constexpr const char* kShapeNames[] = {"sine", "square", "saw", nullptr};

// The y component for axis 1, z for axis 2, x for every other index.
float axisCoordinate(Vec3 p, int axis);

// sine: sin x in [-1, 1]; square: 1 where sin x > 0, else 0; saw: a rising
// ramp in [0, 1) of period 4; any other shape index: 0.
float wave(int shape, float x);

}  // namespace qd::periodic
