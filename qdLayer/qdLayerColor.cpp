// qdLayerColor: up to eight color layers, each blended over the layers below
// by its blend mode and mixed in by its alpha, starting from black.
#include "blend_modes.h"
#include "layer_stack.h"

namespace {

constexpr const char* kSource = "qdLayer/qdLayerColor";

// Layer N: color, alpha, blend mode, in the editor group "Layer N".
constexpr qd::ParamTable<3> layer(const char* group, const char* color, const char* alpha, const char* blend) {
    // The order of the three entries fixes each layer's offsets: color 0, alpha 1, blend 2.
    // updateLayerData reads the alpha at offset 1 without consulting kAlpha, so the alpha has to
    // stay second.
    return qd::inGroup(group, qd::ParamTable<3>{
        qd::rgbParam(color, 0.0f, 0.0f, 0.0f).doc("Color of the layer; layer1 is at the bottom."),
        qd::floatParam(alpha, 0.0f).doc("Opacity of the layer; 0 leaves it out.").slider(0.0f, 1.0f),
        qd::enumParam(blend, qd::kBlendNormal, qd::kBlendModeNames).doc("How the layer blends over the layers below.")});
}

constexpr auto kParams = qd::paramTable(layer("Layer 1", "layer1", "layer1a", "layer1blend"),
                                        layer("Layer 2", "layer2", "layer2a", "layer2blend"),
                                        layer("Layer 3", "layer3", "layer3a", "layer3blend"),
                                        layer("Layer 4", "layer4", "layer4a", "layer4blend"),
                                        layer("Layer 5", "layer5", "layer5a", "layer5blend"),
                                        layer("Layer 6", "layer6", "layer6a", "layer6blend"),
                                        layer("Layer 7", "layer7", "layer7a", "layer7blend"),
                                        layer("Layer 8", "layer8", "layer8a", "layer8blend"));
// Entries per layer, here 3: the alpha of layer4 sits at 3 * 3 + 1 = 10.
constexpr int kStride = qd::indexOf(kParams, "layer2");
constexpr int kAlpha = qd::indexOf(kParams, "layer1a");
constexpr int kBlend = qd::indexOf(kParams, "layer1blend");
// Stops the build if the table and kLayerCount disagree, since updateLayerData indexes the table
// for kLayerCount layers.
static_assert(kParams.size() == qd::kLayerCount * kStride);

// Only allocates the record; its highest layer is written by update, which must therefore run
// before evaluate reads it.
void initialize(Node* node, const ParamValue*) {
    qd::createLayerData(node, kSource, __LINE__);
}

// With constant alphas of 0 except 0.5 on layer3, this stores 2, and evaluate then runs layers 1
// to 3.
void update(Node* node, const ParamValue* values) {
    qd::updateLayerData(node, values, kParams, kStride);
}

void finish(Node* node, const ParamValue*) {
    qd::releaseLayerData(node, kSource, __LINE__);
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const int32_t n = qd::highestLayer(node);
    RGB result = AI_RGB_BLACK;
    // Bottom to top, because each result is the base of the next blend. With no active layer n is
    // -1, the loop is skipped and the output stays black.
    for (int32_t i = 0; i <= n; ++i) {
        const int first = i * kStride;
        const RGB color = in.rgb(first);
        // Read per sample, as a linked alpha may vary; update only recorded that the link exists.
        const float alpha = in.flt(first + kAlpha);
        const int mode = in.enumIndex(first + kBlend);
        result = qd::blendLayer(result, color, alpha, mode);
    }
    sg->out.rgb = result;
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdLayerColor", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate, initialize, update, finish}
        .doc("Stacks eight colors over black, each with an alpha and one of twenty-five blend modes.")
        .group(qd::NodeGroup::Compositing);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
