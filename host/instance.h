// Node instances: parameter values, links, local data, and on-demand
// evaluation of linked parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registry.h"
#include "sample.h"

namespace qdhost {

// The upstream end of a linked parameter.
struct Link {
    const Node* source = nullptr;  // null: the parameter is a constant
    int8_t component = -1;         // -1 the whole output, else 0..2
};

}  // namespace qdhost

// The value of an array parameter: floats or RGB colors.
struct Array {
    uint8_t elementType = AI_TYPE_FLOAT;  // AI_TYPE_FLOAT or AI_TYPE_RGB
    std::vector<float> floats;
    std::vector<RGB> colors;

    uint32_t size() const {
        return static_cast<uint32_t>(elementType == AI_TYPE_RGB ? colors.size() : floats.size());
    }
};

struct Node {
    const NodeEntry* entry = nullptr;
    std::string name;
    uint32_t id = 0;                     // index in its network
    std::vector<ParamValue> values;      // one per declared parameter
    std::vector<qdhost::Link> links;     // one per declared parameter
    std::vector<std::string> strings;    // storage behind string values
    std::vector<Matrix> matrices;        // storage behind matrix values
    std::vector<Array> arrays;           // storage behind array values
    void* localData = nullptr;
    bool hasLinks = false;               // any parameter linked

};

namespace qdhost {

// Runs a node's Evaluate on `sg`, counting it for the sample.
inline void runNode(const Node* node, ShaderGlobals* sg) {
    if (sg->host && sg->host->evalCounts) ++sg->host->evalCounts[node->id];
    node->entry->methods->smethods->Evaluate(const_cast<Node*>(node), sg);
}

}  // namespace qdhost
