// Combining two inputs by one arithmetic operation, the fifth being a linear
// interpolation by a third input. Colors are combined channel by channel.
#pragma once

#include "nodeapi/api.h"

namespace qd {

enum CombineOp : int {
    kCombineMultiply,
    kCombineAdd,
    kCombineDivide,
    kCombineSubtract,
    kCombineLerp,
    kCombineOpCount
};

// Value names of the operation enumeration in index order, null-terminated.
inline constexpr const char* kCombineOpNames[kCombineOpCount + 1] = {
    "multiply 1*2", "add 1+2", "divide 1/2", "subtract 1-2", "lerp(1, 2, 3)", nullptr};

// True for the operations that always read both inputs (0..3).
inline bool isArithmeticOp(int op) {
    return op >= kCombineMultiply && op <= kCombineSubtract;
}

// Operations 0..3; division is not guarded. Any other op returns a.
float combine(int op, float a, float b);
RGB combine(int op, const RGB& a, const RGB& b);

// (1 - t) * a + t * b.
float lerp(float a, float b, float t);
RGB lerp(const RGB& a, const RGB& b, float t);

// Which inputs an interpolation by t reads: only the first at t <= 0, only
// the second at t >= 1, both in between and for a NaN t (which fails both
// tests and so interpolates to NaN).
enum class LerpInputs { First, Second, Both };
LerpInputs lerpInputs(float t);

}  // namespace qd
