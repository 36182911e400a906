// Queries about the nodes of a network: links, node types, constant values.
#include "nodeapi/links.h"

#include "instance.h"

extern "C" {

// On null, `component` is left unwritten; a link to the whole output gives -1. For a link made to
// a graph instance, the source returned is the inner output node, as Network::link stores it.
const Node* AiNodeGetLink(const Node* node, const char* name, int* component) {
    if (!node || !name) return nullptr;
    const int k = node->entry->paramIndex(name);
    if (k < 0 || !node->links[k].source) return nullptr;
    if (component) *component = node->links[k].component;
    return node->links[k].source;
}

const NodeEntry* AiNodeGetNodeEntry(const Node* node) {
    return node ? node->entry : nullptr;
}

const char* AiNodeGetName(const Node* node) {
    return node ? node->name.c_str() : "";
}

const char* AiNodeEntryGetName(const NodeEntry* entry) {
    return entry ? entry->name.c_str() : "";
}

// 0 stands for a missing or non-integer parameter as well as a real 0. A link is not evaluated:
// the stored value is returned.
int AiNodeGetInt(const Node* node, const char* name) {
    if (!node || !name) return 0;
    const int k = node->entry->paramIndex(name);
    if (k < 0) return 0;
    const qd::ParamType t = node->entry->params[k].type;
    if (t != qd::ParamType::Int && t != qd::ParamType::Enum) return 0;
    return node->values[k].INT;
}

}  // extern "C"
