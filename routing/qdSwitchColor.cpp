// qdSwitchColor: one of eight colors, picked by a rounded selector; only the
// picked input is evaluated.
#include "routing_node.h"

namespace {

constexpr auto kParams = qd::paramTable(
    qd::rgbParam("inputA", 0.0f, 0.0f, 0.0f), qd::rgbParam("inputB", 1.0f, 1.0f, 1.0f),
    qd::rgbParam("inputC", 1.0f, 0.0f, 0.0f), qd::rgbParam("inputD", 0.0f, 1.0f, 0.0f),
    qd::rgbParam("inputE", 0.0f, 0.0f, 1.0f), qd::rgbParam("inputF", 1.0f, 1.0f, 0.0f),
    qd::rgbParam("inputG", 1.0f, 0.0f, 1.0f), qd::rgbParam("inputH", 0.0f, 1.0f, 1.0f),
    qd::floatParam("mix", 1.0f), qd::floatParam("threshold", 0.5f));

constexpr qd::NodeInfo kNode{"qdSwitchColor", AI_TYPE_RGB, qd::declareTable<kParams>,
                             qd::evaluateSwitch<RGB, kParams>};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
