/*
 * readRemap gathers one parameter block into a RemapParams, which remap then applies to a scalar.
 * Each step works on the previous result, so their order matters. biasGain builds both of its
 * curves from biasCurve.
 */
#include "remap.h"

#include <cmath>

namespace qd {

float biasCurve(float v, float b) {
    // The exponent sends 0.5 to b: b = 0.25 gives exponent 2, and 0.5 squared is 0.25.
    if (b > 0.0f) return powf(v, logf(b) / logf(0.5f));
    return 0.0f;
}

float biasGain(float v, float bias, float gain) {
    // A negative base with a fractional exponent would make powf return NaN.
    if (v < 0.0f) return v;
    if (bias != 0.5f) v = biasCurve(v, bias);
    if (gain != 0.5f) {
        if (v < 0.5f)
            v = biasCurve(v * 2.0f, 1.0f - gain) * 0.5f;
        else
            v = 1.0f - biasCurve(2.0f - v * 2.0f, 1.0f - gain) * 0.5f;
    }
    return v;
}

float remap(const RemapParams& p, float x) {
    float t = (x - p.inputMin) / (p.inputMax - p.inputMin);
    if (p.contrast != 1.0f) t = (t - p.contrastPivot) * p.contrast + p.contrastPivot;
    t = biasGain(t, p.bias, p.gain);
    float r = (1.0f - t) * p.outputMin + t * p.outputMax;
    if (p.clampEnable) {
        // A NaN fails this comparison and becomes clampMax. The lower bound is applied last, so it
        // wins if the bounds cross.
        r = (r < p.clampMax) ? r : p.clampMax;
        r = (r > p.clampMin) ? r : p.clampMin;
        if (p.threshold) r = (r - p.clampMin) / (p.clampMax - p.clampMin);
    }
    return r;
}

RemapParams readRemap(const Inputs& in, int first) {
    RemapParams p;
    p.inputMin = in.flt(first + 0);
    p.inputMax = in.flt(first + 1);
    p.contrast = in.flt(first + 2);
    p.contrastPivot = in.flt(first + 3);
    p.bias = in.flt(first + 4);
    p.gain = in.flt(first + 5);
    p.outputMin = in.flt(first + 6);
    p.outputMax = in.flt(first + 7);
    p.clampEnable = in.boolean(first + 8);
    p.threshold = in.boolean(first + 9);
    p.clampMin = in.flt(first + 10);
    p.clampMax = in.flt(first + 11);
    return p;
}

}  // namespace qd
