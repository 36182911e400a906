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

// The twelve RMP parameters, in block order, with their defaults.
constexpr ParamTable<12> remapBlock() {
    return {floatParam("RMPinputMin", 0.0f),     floatParam("RMPinputMax", 1.0f),
            floatParam("RMPcontrast", 1.0f),     floatParam("RMPcontrastPivot", 0.5f),
            floatParam("RMPbias", 0.5f),         floatParam("RMPgain", 0.5f),
            floatParam("RMPoutputMin", 0.0f),    floatParam("RMPoutputMax", 1.0f),
            boolParam("RMPclampEnable", true),   boolParam("RMPthreshold", false),
            floatParam("RMPclampMin", 0.0f),     floatParam("RMPclampMax", 1.0f)};
}

// Evaluates the block that starts at parameter `first`, in ascending index
// order (first .. first + 11).
RemapParams readRemap(const Inputs& in, int first);

}  // namespace qd
