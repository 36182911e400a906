// qdLayerFloat: up to eight float layers, each mixed over the layers below
// by its alpha, starting from 0.
#include "blend_modes.h"
#include "layer_stack.h"

namespace {

constexpr const char* kSource = "qdLayer/qdLayerFloat";

// Layer N: value, alpha, in the editor group "Layer N".
constexpr qd::ParamTable<2> layer(const char* group, const char* value, const char* alpha) {
    // The alpha must stay the second entry, because updateLayerData looks for it at offset 1 of
    // each layer.
    return qd::inGroup(group, qd::ParamTable<2>{
        qd::floatParam(value, 0.0f).doc("Value of the layer; layer1 is at the bottom."),
        qd::floatParam(alpha, 0.0f).doc("Opacity of the layer; 0 leaves it out.").slider(0.0f, 1.0f)});
}

constexpr auto kParams = qd::paramTable(
    layer("Layer 1", "layer1", "layer1a"), layer("Layer 2", "layer2", "layer2a"), layer("Layer 3", "layer3", "layer3a"),
    layer("Layer 4", "layer4", "layer4a"), layer("Layer 5", "layer5", "layer5a"), layer("Layer 6", "layer6", "layer6a"),
    layer("Layer 7", "layer7", "layer7a"), layer("Layer 8", "layer8", "layer8a"));
// Two entries per layer, so the value of layer3 is at 2 * 2 = 4 and its alpha at 5.
constexpr int kStride = qd::indexOf(kParams, "layer2");
constexpr int kAlpha = qd::indexOf(kParams, "layer1a");
static_assert(kParams.size() == qd::kLayerCount * kStride);

void initialize(Node* node, const ParamValue*) {
    qd::createLayerData(node, kSource, __LINE__);
}

void update(Node* node, const ParamValue* values) {
    qd::updateLayerData(node, values, kParams, kStride);
}

// Frees the record made by initialize and clears the node's pointer to it, so evaluate must not
// run afterwards.
void finish(Node* node, const ParamValue*) {
    qd::releaseLayerData(node, kSource, __LINE__);
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const int32_t n = qd::highestLayer(node);
    float s = 0.0f;
    // When update found no active layer, n is -1 and the output is 0.
    for (int32_t i = 0; i <= n; ++i) {
        const float v = in.flt(i * kStride);
        const float a = in.flt(i * kStride + kAlpha);
        // The running value is the base. With layer1 at 1, alpha 1, and layer2 at 0.5, alpha 0.25,
        // s goes from 0 to 1 to 0.75 * 1 + 0.25 * 0.5 = 0.875. An alpha above 1 extrapolates past
        // the layer's value, as nothing clamps it.
        s = qd::mixAlpha(s, v, a);
    }
    sg->out.FLT = s;
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdLayerFloat", AI_TYPE_FLOAT, qd::declareTable<kParams>, evaluate, initialize, update, finish}
        .doc("Stacks eight floats over 0, each mixed over the layers below by its alpha.")
        .group(qd::NodeGroup::Compositing);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
