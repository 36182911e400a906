// qdCache: passes its color input through, remembering per render thread the
// last result and the shading point it belongs to; the same thread meeting
// the same point again gets the remembered color without the input being
// evaluated.
#include <cstdlib>

#include "cache_slots.h"
#include "node.h"

namespace {

constexpr auto kParams = qd::paramTable(qd::rgbParam("input", 0.0f, 0.0f, 0.0f)
                                            .doc("The color to pass through and remember."));
constexpr int kInput = qd::indexOf(kParams, "input");

// The slots are made on the first Update and then kept, with what they
// remember, across later Updates. A failed allocation leaves no local data,
// and the next Update tries again.
void update(Node* node, const ParamValue*) {
    if (AiNodeGetLocalData(node)) return;
    AiNodeSetLocalData(node, qd::clearCacheSlots(std::aligned_alloc(qd::kCacheSlotAlignment,
                                                                    qd::kCacheBytes)));
}

void finish(Node* node, const ParamValue*) {
    std::free(AiNodeGetLocalData(node));
    AiNodeSetLocalData(node, nullptr);
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    auto* slots = static_cast<qd::CacheSlot*>(AiNodeGetLocalData(node));
    // Without slots, or for a thread index beyond them, pass the input through.
    if (!slots || sg->tid >= qd::kCacheSlotCount) {
        sg->out.rgb = in.rgb(kInput);
        return;
    }
    qd::CacheSlot& slot = slots[sg->tid];
    if (qd::cacheHit(slot, *sg)) {
        sg->out.rgb = slot.color;
        return;
    }
    // The key goes in before the input runs, the color after it.
    qd::storeKey(slot, *sg);
    const RGB color = in.rgb(kInput);
    slot.color = color;
    sg->out.rgb = color;
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdCache", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate, qd::nothing, update, finish}
        .doc("Passes a color through, evaluating it once per shading point on each render thread.")
        .group(qd::NodeGroup::Utility)
        .reusedPerPoint();

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
