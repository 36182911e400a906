// "MayaRamp": the host's ramp node. Keys are `position` (float array) and
// `color` (RGB array, by the same index); Evaluate looks the ramp up at the
// sample's v. Nodes that read a ramp themselves (qdCel) take its arrays and
// `interpolation` through AiNodeGetArray and AiNodeGetInt.
#include "ramp_node.h"

#include <cmath>

#include "host/instance.h"
#include "node.h"

namespace qdhost {

namespace {

constexpr auto kParams = qd::paramTable(
    qd::floatArrayParam("position").doc("Key positions along v, in any order."),
    qd::rgbArrayParam("color").doc("Key colors, by the same index as the positions."),
    qd::intParam("interpolation", 1)
        .doc("Between keys: 1 linear, 2 ease in, 3 ease out, 4 cosine ease in and out, any other value a step."));
constexpr int kPosition = qd::indexOf(kParams, "position");
constexpr int kColor = qd::indexOf(kParams, "color");
constexpr int kInterpolation = qd::indexOf(kParams, "interpolation");

RGB colorOf(const Array& colors, uint32_t k) {
    return k < colors.colors.size() ? colors.colors[k] : AI_RGB_BLACK;
}

// Array parameters cannot be linked and the interpolation is read as set
// (a link on it is not followed), as nodes that read a ramp themselves do.
void evaluate(Node* node, ShaderGlobals* sg) {
    const Array& position = node->arrays[kPosition];
    const Array& color = node->arrays[kColor];
    const RampKeys keys{position.floats.data(), static_cast<uint32_t>(position.floats.size())};
    const RampInterval iv = findRampInterval(keys, sg->v);
    if (!iv.valid) {
        sg->out.rgb = AI_RGB_BLACK;
        return;
    }
    const RGB lo = colorOf(color, iv.lower);
    const RGB hi = colorOf(color, iv.upper);
    const float w = rampWeight(node->values[kInterpolation].INT, iv.u);
    sg->out.rgb = {(hi.r - lo.r) * w + lo.r, (hi.g - lo.g) * w + lo.g, (hi.b - lo.b) * w + lo.b};
}

constexpr qd::NodeInfo kNode = qd::NodeInfo{"MayaRamp", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate}
                                   .doc("A color ramp looked up at the shading point's v; qdCel reads its keys.")
                                   .group(qd::NodeGroup::Utility);

}  // namespace

bool rampNodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}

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

}  // namespace qdhost
