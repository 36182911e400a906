// Blend modes: one layer over a base, channel by channel, then mixed in by
// the layer's alpha. Pure single-precision arithmetic; nothing is clamped on
// input, and the order of every operation and comparison is fixed because
// it decides the rounding and where a NaN goes.
#pragma once

#include "nodeapi/api.h"

namespace qd {

// The blend enumeration, in index order.
enum BlendMode : int {
    kBlendNormal,
    kBlendLighten,
    kBlendDarken,
    kBlendMultiply,
    kBlendAverage,
    kBlendAdd,
    kBlendSubtract,
    kBlendDifference,
    kBlendNegation,
    kBlendExclusion,
    kBlendScreen,
    kBlendOverlay,
    kBlendSoftLight,
    kBlendHardLight,
    kBlendColorDodge,
    kBlendColorBurn,
    kBlendLinearDodge,
    kBlendLinearBurn,
    kBlendLinearLight,
    kBlendVividLight,
    kBlendPinLight,
    kBlendHardMix,
    kBlendReflect,
    kBlendGlow,
    kBlendPhoenix,
    kBlendModeCount
};

// Value names of the blend enumeration in index order, null-terminated.
extern const char* const kBlendModeNames[kBlendModeCount + 1];

// The blended value C of one channel: `a` is the base, `b` the layer. Any
// mode outside 1..24 is Normal.
float blendChannel(float a, float b, int mode);

// (1 - alpha) * base + alpha * value; alpha is not clamped.
inline float mixAlpha(float base, float value, float alpha) {
    return (1.0f - alpha) * base + alpha * value;
}

// `layer` over `base` by `mode`, mixed in by `alpha`, per channel.
RGB blendLayer(const RGB& base, const RGB& layer, float alpha, int mode);

}  // namespace qd
