/*
 * Computes the blended value of a base and a layer channel for each mode, and mixes it over the
 * base by alpha. The formulas are small function objects, some built on shared helpers such as
 * overlay, dodge and burn. withMode turns the run-time mode number into one of these objects and
 * passes it to a generic callable. Both public functions go through it, so a mode has a single
 * definition whether one channel or a whole color is blended. No state is kept between calls.
 */
#include "blend_modes.h"

#include <cmath>

namespace qd {

// The order must follow BlendMode, because a name's place in this list is the mode number that
// withMode switches on.
const char* const kBlendModeNames[kBlendModeCount + 1] = {
    "Normal",       "Lighten",      "Darken",      "Multiply",     "Average",
    "Add",          "Subtract",     "Difference",  "Negation",     "Exclusion",
    "Screen",       "Overlay",      "Soft Light",  "Hard Light",   "Color Dodge",
    "Color Burn",   "Linear Dodge", "Linear Burn", "Linear Light", "Vivid Light",
    "Pin Light",    "Hard Mix",     "Reflect",     "Glow",         "Phoenix",
    nullptr};

namespace {

// The host's white and black channels, the constants of Add, Subtract,
// Negation, Screen and Phoenix.
constexpr float kOne = AI_RGB_WHITE.r;
constexpr float kZero = AI_RGB_BLACK.r;

// min(x, 1) and max(x, 0) in the form that lets a NaN x through.
inline float capOne(float x) {
    return x > kOne ? kOne : x;
}
inline float floorZero(float x) {
    return kZero > x ? kZero : x;
}

// Tests against one half are written 0.5 > x: a NaN x takes the second branch.
inline bool belowHalf(float x) {
    return 0.5f > x;
}

// The base picks the branch. A layer of 0.5 leaves the base as it is: a = 0.25 gives 0.25 and a =
// 0.75 gives 0.75.
inline float overlay(float a, float b) {
    return belowHalf(a) ? a * 2.0f * b : 1.0f - (1.0f - a) * 2.0f * (1.0f - b);
}
// The test for 1 avoids dividing by zero. a = 0.3 with b = 0.5 gives 0.6; the result is capped
// above but not floored below.
inline float dodge(float a, float b) {
    return b == 1.0f ? 1.0f : capOne(a / (1.0f - b));
}
// The test for 0 avoids dividing by zero. a = 0.8 with b = 0.5 gives 1 - 0.2 / 0.5 = 0.6.
inline float burn(float a, float b) {
    return b == 0.0f ? 0.0f : floorZero(1.0f - (1.0f - a) / b);
}
inline float reflect(float a, float b) {
    return b == 1.0f ? 1.0f : capOne(a * a / (1.0f - b));
}
inline float vividLight(float a, float b) {
    return belowHalf(b) ? burn(a, b * 2.0f) : dodge(a, (b - 0.5f) * 2.0f);
}

// Each mode as its own function object, so that blendLayer gets one
// specialised three-channel loop per mode.
constexpr auto normal = [](float, float b) { return b; };
// A NaN on either side makes the comparison false and returns the base; darken does the same.
constexpr auto lighten = [](float a, float b) { return b > a ? b : a; };
constexpr auto darken = [](float a, float b) { return a > b ? b : a; };
constexpr auto multiply = [](float a, float b) { return a * b; };
constexpr auto average = [](float a, float b) { return (a + b) * 0.5f; };
constexpr auto add = [](float a, float b) { return capOne(a + b); };
// Adds and then takes off one, rather than taking b from a: 0.7 and 0.6 give 0.3.
constexpr auto subtract = [](float a, float b) { return floorZero(a + b - kOne); };
constexpr auto difference = [](float a, float b) { return std::fabs(a - b); };
// Peaks at 1 where a + b = 1 and falls off on both sides: 0.8 and 0.6 give 0.6.
constexpr auto negation = [](float a, float b) { return kOne - std::fabs((kOne - a) - b); };
constexpr auto exclusion = [](float a, float b) { return (a + b) - b * (a * 2.0f); };
constexpr auto screen = [](float a, float b) { return kOne - (kOne - a) * (kOne - b); };
constexpr auto overlayMode = [](float a, float b) { return overlay(a, b); };
// Both branches come to a at b = 0.5, so there is no jump between them. The square root makes a
// negative base NaN in the second.
constexpr auto softLight = [](float a, float b) {
    return belowHalf(b) ? (1.0f - b * 2.0f) * (a * a) + (a * 2.0f) * b
                        : std::sqrt(a) * (b * 2.0f - 1.0f) + (1.0f - b) * (a * 2.0f);
};
// Overlay with the arguments swapped, so the layer picks the branch.
constexpr auto hardLight = [](float a, float b) { return overlay(b, a); };
constexpr auto colorDodge = [](float a, float b) { return dodge(a, b); };
constexpr auto colorBurn = [](float a, float b) { return burn(a, b); };
// Both branches work out a + 2b - 1 but clamp one side each: the lower half at 0, the upper half
// at 1.
constexpr auto linearLight = [](float a, float b) {
    return belowHalf(b) ? floorZero(b * 2.0f + a - 1.0f) : capOne((b - 0.5f) * 2.0f + a);
};
constexpr auto vividLightMode = [](float a, float b) { return vividLight(a, b); };
constexpr auto pinLight = [](float a, float b) {
    if (belowHalf(b)) {
        const float d = b * 2.0f;
        return a > d ? d : a;
    }
    const float l = (b - 0.5f) * 2.0f;
    return l > a ? l : a;
};
// Thresholds vividLight at one half; a NaN from it gives 1.
constexpr auto hardMix = [](float a, float b) { return belowHalf(vividLight(a, b)) ? 0.0f : 1.0f; };
constexpr auto reflectMode = [](float a, float b) { return reflect(a, b); };
constexpr auto glow = [](float a, float b) { return reflect(b, a); };
// The smaller minus the larger plus one, so 0.3 and 0.8 give 0.5. A NaN layer over a finite base
// gives 1, since both comparisons then pick a.
constexpr auto phoenix = [](float a, float b) { return (a > b ? b : a) - (b > a ? b : a) + kOne; };

// Calls `fn` with the function object of `mode`; out-of-range modes are Normal.
template <class Fn>
inline auto withMode(int mode, Fn&& fn) {
    // The return type is deduced, so fn must return the same type for every function object.
    switch (mode) {
    case kBlendLighten: return fn(lighten);
    case kBlendDarken: return fn(darken);
    case kBlendMultiply: return fn(multiply);
    case kBlendAverage: return fn(average);
    case kBlendAdd:
    case kBlendLinearDodge: return fn(add);
    case kBlendSubtract:
    case kBlendLinearBurn: return fn(subtract);
    case kBlendDifference: return fn(difference);
    case kBlendNegation: return fn(negation);
    case kBlendExclusion: return fn(exclusion);
    case kBlendScreen: return fn(screen);
    case kBlendOverlay: return fn(overlayMode);
    case kBlendSoftLight: return fn(softLight);
    case kBlendHardLight: return fn(hardLight);
    case kBlendColorDodge: return fn(colorDodge);
    case kBlendColorBurn: return fn(colorBurn);
    case kBlendLinearLight: return fn(linearLight);
    case kBlendVividLight: return fn(vividLightMode);
    case kBlendPinLight: return fn(pinLight);
    case kBlendHardMix: return fn(hardMix);
    case kBlendReflect: return fn(reflectMode);
    case kBlendGlow: return fn(glow);
    case kBlendPhoenix: return fn(phoenix);
    default: return fn(normal);
    }
}

}  // namespace

float blendChannel(float a, float b, int mode) {
    return withMode(mode, [&](auto op) { return op(a, b); });
}

// The mode is resolved once for all three channels. The blended value is computed even at alpha 0,
// so an infinite or NaN value still turns the channel into NaN there.
RGB blendLayer(const RGB& base, const RGB& layer, float alpha, int mode) {
    return withMode(mode, [&](auto op) {
        return RGB{mixAlpha(base.r, op(base.r, layer.r), alpha),
                   mixAlpha(base.g, op(base.g, layer.g), alpha),
                   mixAlpha(base.b, op(base.b, layer.b), alpha)};
    });
}

}  // namespace qd
