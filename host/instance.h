// Node instances: parameter values, links, local data, and on-demand
// evaluation of linked parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "registry.h"
#include "sample.h"

namespace qdhost {

class Network;

// The upstream end of a linked parameter.
using Link = qd::ParamLink;

// One entry per declared parameter: allocated once, when the node is made,
// and never moved, since plug-ins read it in place (qd::NodeParams).
template <class T>
class ParamArray : public qd::ParamSpan<T> {
public:
    ParamArray() = default;
    ParamArray(const ParamArray&) = delete;
    ParamArray& operator=(const ParamArray&) = delete;
    ~ParamArray() { delete[] this->entries; }

    // n value-initialised entries in place of any before.
    void resize(size_t n) {
        delete[] this->entries;
        this->entries = new T[n]();
        this->count = static_cast<uint32_t>(n);
    }
    T& operator[](size_t k) { return this->entries[k]; }
    const T& operator[](size_t k) const { return this->entries[k]; }
    size_t size() const { return this->count; }
    T* data() { return this->entries; }
    const T* data() const { return this->entries; }
    T* begin() { return this->entries; }
    T* end() { return this->entries + this->count; }
    const T* begin() const { return this->entries; }
    const T* end() const { return this->entries + this->count; }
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
    // First, in this order: the front that plug-ins read (qd::NodeParams).
    qdhost::ParamArray<ParamValue> values;    // one per declared parameter
    qdhost::ParamArray<qdhost::Link> links;   // one per declared parameter
    qdhost::ParamArray<uint8_t> set;          // 1 where a value or link was set
    const NodeEntry* entry = nullptr;
    const qdhost::Network* network = nullptr;  // the network it belongs to
    std::string name;
    uint32_t id = 0;                     // index in its network
    std::vector<std::string> strings;    // storage behind string values
    std::vector<Matrix> matrices;        // storage behind matrix values
    std::vector<Matrix33> matrices33;    // storage behind 3x3 matrix values
    std::vector<Array> arrays;           // storage behind array values
    void* localData = nullptr;
    bool hasLinks = false;               // any parameter linked
    // An instance of a graph type: the inner node whose output is its, and
    // where each of its parameters goes. An inner node names its instance.
    const Node* graphOutput = nullptr;
    struct Binding {
        int param;
        Node* node;
        int innerParam;
    };
    std::vector<Binding> bindings;
    const Node* owner = nullptr;

};

static_assert(offsetof(Node, values) == offsetof(qd::NodeParams, values) &&
                  offsetof(Node, links) == offsetof(qd::NodeParams, links) &&
                  offsetof(Node, set) == offsetof(qd::NodeParams, set) &&
                  sizeof(qdhost::ParamArray<ParamValue>) == sizeof(qd::ParamSpan<const ParamValue>) &&
                  sizeof(qdhost::ParamArray<qdhost::Link>) == sizeof(qd::ParamSpan<const qd::ParamLink>),
              "a node begins with its parameter arrays, laid out as qd::NodeParams");

namespace qdhost {

// Runs a node's Evaluate on `sg`, counting it for the sample; nothing once
// the sample's stop flag is set.
inline void runNode(const Node* node, ShaderGlobals* sg) {
    if (HostSample* host = sg->host) {
        if (host->evalCounts) ++host->evalCounts[node->id];
        if (host->stop && host->stop->load(std::memory_order_relaxed)) return;
    }
    node->entry->methods->smethods->Evaluate(const_cast<Node*>(node), sg);
}

}  // namespace qdhost
