// qdSwitchColor: one of eight colors, picked by a rounded selector; only the
// picked input is evaluated.
#include "routing_node.h"

namespace {

// The eight inputs must stay together and in this order, because evaluateSwitch adds the selected
// index to the position of inputA. With the default mix of 1 and threshold of 0.5 the fraction is
// 0, so index 1 is taken and the node gives inputB, white.
constexpr auto kParams = qd::paramTable(
    qd::rgbParam("inputA", 0.0f, 0.0f, 0.0f).doc("The color passed when mix rounds to 0."),
    qd::rgbParam("inputB", 1.0f, 1.0f, 1.0f).doc("The color passed when mix rounds to 1."),
    qd::rgbParam("inputC", 1.0f, 0.0f, 0.0f).doc("The color passed when mix rounds to 2."),
    qd::rgbParam("inputD", 0.0f, 1.0f, 0.0f).doc("The color passed when mix rounds to 3."),
    qd::rgbParam("inputE", 0.0f, 0.0f, 1.0f).doc("The color passed when mix rounds to 4."),
    qd::rgbParam("inputF", 1.0f, 1.0f, 0.0f).doc("The color passed when mix rounds to 5."),
    qd::rgbParam("inputG", 1.0f, 0.0f, 1.0f).doc("The color passed when mix rounds to 6."),
    qd::rgbParam("inputH", 0.0f, 1.0f, 1.0f).doc("The color passed when mix rounds to 7."),
    qd::switchSelector());

// RGB must match AI_TYPE_RGB, as it decides both how the picked input is read and which output
// field is written.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdSwitchColor", AI_TYPE_RGB, qd::declareTable<kParams>, qd::evaluateSwitch<RGB, kParams>}
        .doc("Passes one of eight colors, picked by a rounded selector; only that input is evaluated.")
        .group(qd::NodeGroup::Conditional);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
