#include "checker.h"

#include <cmath>

bool inSecondSquare(float u, float v, float scale) {
    // The squares' indices stay floats: no conversion to an integer that
    // could overflow. floor is exact, and so is fmod; a NaN makes the
    // remainder NaN, which is not 1.
    const float squares = std::floor(u * scale) + std::floor(v * scale);
    return std::fabs(std::fmod(squares, 2.0f)) == 1.0f;
}
