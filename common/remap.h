// The remap stage: shapes one scalar by input range, contrast, bias and gain,
// output range and an optional clamp with re-expansion.
#pragma once

#include "node.h"

namespace qd {

struct RemapParams {
    float inputMin = 0.0f;
    float inputMax = 1.0f;
    float contrast = 1.0f;
    float contrastPivot = 0.5f;
    float bias = 0.5f;
    float gain = 0.5f;
    float outputMin = 0.0f;
    float outputMax = 1.0f;
    bool clampEnable = true;
    bool threshold = false;
    float clampMin = 0.0f;
    float clampMax = 1.0f;
};

float biasCurve(float v, float b);
float biasGain(float v, float bias, float gain);
float remap(const RemapParams& p, float x);

// The twelve RMP parameters, in block order, with their defaults and
// documentation.
constexpr ParamTable<12> remapBlock() {
    return inGroup("Remap", ParamTable<12>{
            floatParam("RMPinputMin", 0.0f).doc("Remap: input value that maps to 0.").softRange(0.0f, 1.0f),
            floatParam("RMPinputMax", 1.0f).doc("Remap: input value that maps to 1.").softRange(0.0f, 1.0f),
            floatParam("RMPcontrast", 1.0f)
                .doc("Remap: contrast around the pivot; 1 leaves the value alone.")
                .softRange(0.0f, 4.0f),
            floatParam("RMPcontrastPivot", 0.5f).doc("Remap: value that contrast leaves fixed.").slider(0.0f, 1.0f),
            floatParam("RMPbias", 0.5f).doc("Remap: bias curve; 0.5 leaves the value alone.").slider(0.0f, 1.0f),
            floatParam("RMPgain", 0.5f).doc("Remap: gain curve; 0.5 leaves the value alone.").slider(0.0f, 1.0f),
            floatParam("RMPoutputMin", 0.0f).doc("Remap: result for a shaped value of 0.").softRange(0.0f, 1.0f),
            floatParam("RMPoutputMax", 1.0f).doc("Remap: result for a shaped value of 1.").softRange(0.0f, 1.0f),
            boolParam("RMPclampEnable", true).doc("Remap: clamp the result to the clamp range."),
            boolParam("RMPthreshold", false).doc("Remap: after clamping, stretch the clamp range back to 0..1."),
            floatParam("RMPclampMin", 0.0f).doc("Remap: lower clamp bound.").softRange(0.0f, 1.0f),
            floatParam("RMPclampMax", 1.0f).doc("Remap: upper clamp bound.").softRange(0.0f, 1.0f)});
}

// Evaluates the block that starts at parameter `first`, in ascending index
// order (first .. first + 11).
RemapParams readRemap(const Inputs& in, int first);

}  // namespace qd
