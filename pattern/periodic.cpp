/*
 * Reduces a point to one coordinate and that coordinate to a stripe value; neither step keeps
 * state.
 */
#include "periodic.h"

#include <cmath>

namespace qd::periodic {

float axisCoordinate(Vec3 p, int axis) {
    switch (axis) {
    case kAxisY: return p.y;
    case kAxisZ: return p.z;
    default: return p.x;
    }
}

float wave(int shape, float x) {
    switch (shape) {
    case kSine: return std::sin(x);
    case kSquare: return std::sin(x) > 0.0f ? 1.0f : 0.0f;
    case kSaw: {
        const float h = std::fmod(x * 0.25f, 1.0f);
        // fmod keeps the sign of x: -1 gives -0.25, lifted to 0.75.
        return h < 0.0f ? h + 1.0f : h;
    }
    default: return 0.0f;
    }
}

}  // namespace qd::periodic
