// qdCombineColor: two colors combined channel by channel by one operation,
// or interpolated by a third input.
#include "routing_node.h"

namespace {

// evaluateCombine looks these entries up by name, so renaming one means changing the name there as
// well. With the defaults the node gives white, 1 * 1 in each channel. input3 is read whatever the
// operation, but has an effect only for the interpolation.
constexpr auto kParams = qd::paramTable(qd::rgbParam("input1", 1.0f, 1.0f, 1.0f)
                                            .doc("First operand."),
                                        qd::rgbParam("input2", 1.0f, 1.0f, 1.0f)
                                            .doc("Second operand."),
                                        qd::floatParam("input3", 0.0f)
                                            .doc("Weight of the interpolation: 0 gives input1, 1 gives input2.")
                                            .slider(0.0f, 1.0f),
                                        qd::enumParam("combineOp", qd::kCombineMultiply,
                                                      qd::kCombineOpNames)
                                            .doc("The operation applied to the inputs."));

// The RGB template argument has to agree with AI_TYPE_RGB: it selects the readInput that fetches a
// color and the writeOutput that fills out.rgb.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdCombineColor", AI_TYPE_RGB, qd::declareTable<kParams>, qd::evaluateCombine<RGB, kParams>}
        .doc("Combines two colors channel by channel: multiply, add, divide, subtract, or interpolate by a third input.")
        .group(qd::NodeGroup::Compositing);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
