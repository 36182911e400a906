// Queries about other nodes of the network: links, node types, and the
// constant values of their parameters.
#pragma once

#include "nodeapi/api.h"

extern "C" {

// The node linked to parameter `name` of `node`, or null when it is not
// linked (or has no such parameter). `component`, when not null, receives
// the link's output component: -1 for the whole output, else 0..3.
QD_HOST_API const Node* AiNodeGetLink(const Node* node, const char* name, int* component);

QD_HOST_API const NodeEntry* AiNodeGetNodeEntry(const Node* node);
// The node's name in its network, for messages.
QD_HOST_API const char* AiNodeGetName(const Node* node);
// The node type's name, such as "qdCel".
QD_HOST_API const char* AiNodeEntryGetName(const NodeEntry* entry);

// The constant value of int (or enum) parameter `name`; 0 when the node has
// no such parameter. A link on it is not followed.
QD_HOST_API int AiNodeGetInt(const Node* node, const char* name);

}  // extern "C"
