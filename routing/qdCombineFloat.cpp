// qdCombineFloat: two floats combined by one operation, or interpolated by a
// third input.
#include "routing_node.h"

namespace {

// Interpolating input1 = 2 and input2 = 4 with input3 = 0.25 gives 0.75 * 2 + 0.25 * 4 = 2.5. The
// weight does not extrapolate: at 1.5 the result is input2 itself, and input1 is not read.
constexpr auto kParams = qd::paramTable(qd::floatParam("input1", 0.0f)
                                            .doc("First operand."),
                                        qd::floatParam("input2", 0.0f)
                                            .doc("Second operand."),
                                        qd::floatParam("input3", 0.0f)
                                            .doc("Weight of the interpolation: 0 gives input1, 1 gives input2.")
                                            .slider(0.0f, 1.0f),
                                        qd::enumParam("combineOp", qd::kCombineMultiply,
                                                      qd::kCombineOpNames)
                                            .doc("The operation applied to the inputs."));

// float here goes with AI_TYPE_FLOAT, so the result lands in out.FLT. The names in kParams are
// resolved when evaluateCombine is instantiated for this table.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdCombineFloat", AI_TYPE_FLOAT, qd::declareTable<kParams>, qd::evaluateCombine<float, kParams>}
        .doc("Combines two floats: multiply, add, divide, subtract, or interpolate by a third input.")
        .group(qd::NodeGroup::Compositing);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
