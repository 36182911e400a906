// What the layer nodes share: which layers take part, and the local record
// that keeps it between Update and Evaluate.
#pragma once

#include <cstdint>

#include "node.h"

namespace qd {

inline constexpr int kLayerCount = 8;

// Zero-based index of the highest layer that takes part, or -1 for none.
struct LayerData {
    int32_t highest;
};

// A layer takes part when its alpha is linked or its constant is not
// exactly 0 (a NaN counts as not 0). Only the highest such layer matters:
// every layer below it is evaluated whatever its alpha.
inline int32_t highestActiveLayer(const bool (&alphaLinked)[kLayerCount],
                                  const float (&alpha)[kLayerCount]) {
    int32_t highest = -1;
    for (int32_t k = 0; k < kLayerCount; ++k)
        if (alphaLinked[k] || alpha[k] != 0.0f) highest = k;
    return highest;
}

// Update of both layer nodes: layer k's alpha is parameter k * stride + 1.
template <size_t N>
void updateLayerData(Node* node, const ParamValue* values, const ParamTable<N>& table, int stride) {
    static_assert(N >= kLayerCount);
    bool linked[kLayerCount];
    float alpha[kLayerCount];
    for (int k = 0; k < kLayerCount; ++k) {
        const int index = k * stride + 1;
        linked[k] = AiNodeIsLinked(node, table[index].name);
        alpha[k] = values[index].FLT;
    }
    static_cast<LayerData*>(AiNodeGetLocalData(node))->highest = highestActiveLayer(linked, alpha);
}

// The record comes from the host allocator; `source` and `line` name the
// calling plug-in's source.
inline void createLayerData(Node* node, const char* source, int line) {
    void* data = AiMalloc_func(sizeof(LayerData), source, line, "Initialize");
    AiNodeSetLocalData(node, data);
}

inline void releaseLayerData(Node* node, const char* source, int line) {
    AiFree_func(AiNodeGetLocalData(node), source, line, "Finish");
    AiNodeSetLocalData(node, nullptr);
}

inline int32_t highestLayer(const Node* node) {
    return static_cast<const LayerData*>(AiNodeGetLocalData(node))->highest;
}

}  // namespace qd
