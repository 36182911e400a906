// qdSwitchFloat: one of eight floats, picked by a rounded selector; only the
// picked input is evaluated.
#include "routing_node.h"

namespace {

constexpr auto kParams = qd::paramTable(
    qd::floatParam("inputA", 0.0f), qd::floatParam("inputB", 1.0f),
    qd::floatParam("inputC", 0.15f), qd::floatParam("inputD", 0.3f),
    qd::floatParam("inputE", 0.45f), qd::floatParam("inputF", 0.6f),
    qd::floatParam("inputG", 0.75f), qd::floatParam("inputH", 0.9f),
    qd::floatParam("mix", 1.0f), qd::floatParam("threshold", 0.5f));

constexpr qd::NodeInfo kNode{"qdSwitchFloat", AI_TYPE_FLOAT, qd::declareTable<kParams>,
                             qd::evaluateSwitch<float, kParams>};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
