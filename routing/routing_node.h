// Plumbing shared by the float and color variants of the combine and switch
// nodes: typed reads of an input and the write of the result.
#pragma once

#include "combine.h"
#include "node.h"
#include "switch.h"

namespace qd {

template <class T>
T readInput(const Inputs& in, int k);
template <>
inline float readInput<float>(const Inputs& in, int k) {
    return in.flt(k);
}
template <>
inline RGB readInput<RGB>(const Inputs& in, int k) {
    return in.rgb(k);
}

inline void writeOutput(ShaderGlobals* sg, float value) {
    sg->out.FLT = value;
}
inline void writeOutput(ShaderGlobals* sg, const RGB& value) {
    sg->out.rgb = value;
}

// Combine: input3 and the operation are read first, then only the inputs
// that the operation needs (an op outside 0..4 writes input1 unchanged).
template <class T>
T combineInputs(const Inputs& in, int input1, int input2, int input3, int opIndex) {
    const float t = in.flt(input3);
    const int op = in.enumIndex(opIndex);
    if (op == kCombineLerp) {
        switch (lerpInputs(t)) {
        case LerpInputs::First: return readInput<T>(in, input1);
        case LerpInputs::Second: return readInput<T>(in, input2);
        case LerpInputs::Both: break;
        }
        const T a = readInput<T>(in, input1);
        const T b = readInput<T>(in, input2);
        return lerp(a, b, t);
    }
    const T a = readInput<T>(in, input1);
    if (!isArithmeticOp(op)) return a;
    return combine(op, a, readInput<T>(in, input2));
}

template <class T, const auto& Table>
void evaluateCombine(Node* node, ShaderGlobals* sg) {
    constexpr int kInput1 = indexOf(Table, "input1");
    constexpr int kInput2 = indexOf(Table, "input2");
    constexpr int kInput3 = indexOf(Table, "input3");
    constexpr int kOp = indexOf(Table, "combineOp");
    const Inputs in(node, sg);
    writeOutput(sg, combineInputs<T>(in, kInput1, kInput2, kInput3, kOp));
}

// The selector both switch nodes declare after their eight inputs.
constexpr ParamTable<2> switchSelector() {
    return {floatParam("mix", 1.0f)
                .doc("Selector: rounded to the input to pass, 0 (inputA) to 7 (inputH).")
                .slider(0.0f, 7.0f),
            floatParam("threshold", 0.5f)
                .doc("Fraction of mix at which it rounds up to the next input.")
                .slider(0.0f, 1.0f)};
}

// Switch: mix, then threshold, then the one selected input.
template <class T, const auto& Table>
void evaluateSwitch(Node* node, ShaderGlobals* sg) {
    constexpr int kInputA = indexOf(Table, "inputA");
    constexpr int kMix = indexOf(Table, "mix");
    constexpr int kThreshold = indexOf(Table, "threshold");
    static_assert(indexOf(Table, "inputH") == kInputA + kSwitchInputCount - 1);
    const Inputs in(node, sg);
    const float mix = in.flt(kMix);
    const float threshold = in.flt(kThreshold);
    writeOutput(sg, readInput<T>(in, kInputA + switchIndex(mix, threshold)));
}

}  // namespace qd
