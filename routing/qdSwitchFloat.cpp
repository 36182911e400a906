// qdSwitchFloat: one of eight floats, picked by a rounded selector; only the
// picked input is evaluated.
#include "routing_node.h"

namespace {

// With threshold 0.5, mix = 2.5 has a fraction of 0.5, which reaches the threshold, so index 3
// passes inputD, 0.3. mix = -0.4 has floor -1 and fraction 0.6 and so steps up to inputA, while
// mix = 9 is clamped to inputH.
constexpr auto kParams = qd::paramTable(
    qd::floatParam("inputA", 0.0f).doc("The value passed when mix rounds to 0."),
    qd::floatParam("inputB", 1.0f).doc("The value passed when mix rounds to 1."),
    qd::floatParam("inputC", 0.15f).doc("The value passed when mix rounds to 2."),
    qd::floatParam("inputD", 0.3f).doc("The value passed when mix rounds to 3."),
    qd::floatParam("inputE", 0.45f).doc("The value passed when mix rounds to 4."),
    qd::floatParam("inputF", 0.6f).doc("The value passed when mix rounds to 5."),
    qd::floatParam("inputG", 0.75f).doc("The value passed when mix rounds to 6."),
    qd::floatParam("inputH", 0.9f).doc("The value passed when mix rounds to 7."),
    qd::switchSelector());

// The float argument makes evaluateSwitch write out.FLT, the field that belongs to AI_TYPE_FLOAT.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdSwitchFloat", AI_TYPE_FLOAT, qd::declareTable<kParams>, qd::evaluateSwitch<float, kParams>}
        .doc("Passes one of eight floats, picked by a rounded selector; only that input is evaluated.")
        .group(qd::NodeGroup::Conditional);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
