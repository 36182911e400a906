// qdCombineFloat: two floats combined by one operation, or interpolated by a
// third input.
#include "routing_node.h"

namespace {

constexpr auto kParams = qd::paramTable(qd::floatParam("input1", 0.0f),
                                        qd::floatParam("input2", 0.0f),
                                        qd::floatParam("input3", 0.0f),
                                        qd::enumParam("combineOp", qd::kCombineMultiply,
                                                      qd::kCombineOpNames));

constexpr qd::NodeInfo kNode{"qdCombineFloat", AI_TYPE_FLOAT, qd::declareTable<kParams>,
                             qd::evaluateCombine<float, kParams>};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
