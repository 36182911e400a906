/*
 * Does the arithmetic of the combine nodes: the color overloads run the float versions once per
 * channel, and lerpInputs tells the caller which operand it need not evaluate.
 */
#include "combine.h"

namespace qd {

float combine(int op, float a, float b) {
    switch (op) {
    case kCombineMultiply: return a * b;
    case kCombineAdd: return a + b;
    case kCombineDivide: return a / b;
    case kCombineSubtract: return a - b;
    // kCombineLerp ends here too, since this function takes no weight.
    default: return a;
    }
}

RGB combine(int op, const RGB& a, const RGB& b) {
    return {combine(op, a.r, b.r), combine(op, a.g, b.g), combine(op, a.b, b.b)};
}

float lerp(float a, float b, float t) {
    return (1.0f - t) * a + t * b;
}

RGB lerp(const RGB& a, const RGB& b, float t) {
    return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t)};
}

LerpInputs lerpInputs(float t) {
    if (t <= 0.0f) return LerpInputs::First;
    if (t >= 1.0f) return LerpInputs::Second;
    return LerpInputs::Both;
}

}  // namespace qd
