// Test-only node: writes the output channel "tint" = (u, v, 0.5) and
// returns (1, 0, 0).
#include "nodeapi/shading.h"
#include "node.h"

namespace {

constexpr auto kParams = qd::paramTable(qd::floatParam("unused", 0.0f));

void evaluate(Node*, ShaderGlobals* sg) {
    AiAOVSetRGB(sg, "tint", RGB{sg->u, sg->v, 0.5f});
    sg->out.rgb = RGB{1.0f, 0.0f, 0.0f};
}

constexpr qd::NodeInfo kNode{"qdTestAov", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
