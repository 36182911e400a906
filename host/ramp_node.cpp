// "MayaRamp": the host's ramp node. Keys are `position` (float array) and
// `color` (RGB array, by the same index); Evaluate looks the ramp up at the
// sample's v. Nodes that read a ramp themselves (qdCel) take its arrays and
// `interpolation` through AiNodeGetArray and AiNodeGetInt.
#include "ramp_node.h"

#include <cmath>

#include "host/arrays.h"
#include "host/links.h"
#include "instance.h"
#include "registry.h"

namespace qdhost {

namespace {

void parameters(ParamList* params) {
    AiNodeParamArray(params, -1, "position", AI_TYPE_FLOAT);
    AiNodeParamArray(params, -1, "color", AI_TYPE_RGB);
    AiNodeParamInt(params, -1, "interpolation", 1);
}

void nothing(Node*, const ParamValue*) {}

RGB colorOf(const Array& colors, uint32_t k) {
    return k < colors.colors.size() ? colors.colors[k] : AI_RGB_BLACK;
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const Array* position = AiNodeGetArray(node, "position");
    const Array* color = AiNodeGetArray(node, "color");
    const RampKeys keys{position->floats.data(), static_cast<uint32_t>(position->floats.size())};
    const RampInterval iv = findRampInterval(keys, sg->v);
    if (!iv.valid) {
        sg->out.rgb = AI_RGB_BLACK;
        return;
    }
    const RGB lo = colorOf(*color, iv.lower);
    const RGB hi = colorOf(*color, iv.upper);
    const float w = rampWeight(AiNodeGetInt(node, "interpolation"), iv.u);
    sg->out.rgb = {(hi.r - lo.r) * w + lo.r, (hi.g - lo.g) * w + lo.g, (hi.b - lo.b) * w + lo.b};
}

constexpr CommonMethods kCommon{parameters, nothing, nothing, nothing};
constexpr ShaderMethods kShader{evaluate};
constexpr NodeMethods kMethods{&kCommon, &kShader};

}  // namespace

RampInterval findRampInterval(RampKeys keys, float t) {
    RampInterval r;
    if (keys.count == 0) return r;
    r.valid = true;
    // Keys in ascending position, equal positions in array order: the lower
    // key is the last of those at the greatest position <= t, the upper the
    // first of those at the smallest position > t.
    bool haveLower = false, haveUpper = false;
    uint32_t first = 0, last = 0;  // the first and the last key in that order
    for (uint32_t k = 0; k < keys.count; ++k) {
        const float p = keys.position[k];
        if (p < keys.position[first]) first = k;
        if (p >= keys.position[last]) last = k;
        if (p <= t) {
            if (!haveLower || p >= keys.position[r.lower]) r.lower = k;
            haveLower = true;
        } else if (p > t) {
            if (!haveUpper || p < keys.position[r.upper]) r.upper = k;
            haveUpper = true;
        }
    }
    if (!haveUpper) {  // at or beyond the last key (or t is NaN)
        r.lower = r.upper = last;
    } else if (!haveLower) {  // below the first key
        r.lower = r.upper = first;
    } else {
        const float p0 = keys.position[r.lower], p1 = keys.position[r.upper];
        r.u = (t - p0) / (p1 - p0);
    }
    return r;
}

float rampWeight(int mode, float u) {
    constexpr float kPi = 3.1415927f;
    switch (mode) {
    case 1: return u;
    case 2: return u * u;
    case 3: return 1.0f - (1.0f - u) * (1.0f - u);
    case 4: return (cosf((u + 1.0f) * kPi) + 1.0f) * 0.5f;
    default: return 0.0f;
    }
}

void registerRampNode(Registry& registry) {
    registry.registerType("MayaRamp", AI_TYPE_RGB, &kMethods, "");
}

}  // namespace qdhost
