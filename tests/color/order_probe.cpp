// Test fixture qdTestOrder: a float source (output = `value`) that logs its
// `id` each time it runs, so a test can see in which order a node
// evaluates its linked parameters. Read the log through qdTestOrderLog.
#include <string>

#include "node.h"

namespace {

std::string log;

constexpr auto kParams = qd::paramTable(qd::intParam("id", 0), qd::floatParam("value", 0.0f));

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    log += std::to_string(in.integer(0)) + " ";
    sg->out.FLT = in.flt(1);
}

constexpr qd::NodeInfo kNode{"qdTestOrder", AI_TYPE_FLOAT, qd::declareTable<kParams>, evaluate};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}

QD_PLUGIN_EXPORT std::string* qdTestOrderLog() {
    return &log;
}
