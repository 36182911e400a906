// qdCombineColor: two colors combined channel by channel by one operation,
// or interpolated by a third input.
#include "routing_node.h"

namespace {

constexpr auto kParams = qd::paramTable(qd::rgbParam("input1", 1.0f, 1.0f, 1.0f),
                                        qd::rgbParam("input2", 1.0f, 1.0f, 1.0f),
                                        qd::floatParam("input3", 0.0f),
                                        qd::enumParam("combineOp", qd::kCombineMultiply,
                                                      qd::kCombineOpNames));

constexpr qd::NodeInfo kNode{"qdCombineColor", AI_TYPE_RGB, qd::declareTable<kParams>,
                             qd::evaluateCombine<RGB, kParams>};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
