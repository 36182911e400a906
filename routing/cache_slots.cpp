/*
 * Constructs the slots in place in raw memory, each marked invalid so that cacheHit fails until
 * storeKey has filled it.
 */
#include "cache_slots.h"

#include <new>

namespace qd {

CacheSlot* clearCacheSlots(void* memory) {
    if (!memory) return nullptr;
    auto* slots = static_cast<CacheSlot*>(memory);
    for (int k = 0; k < kCacheSlotCount; ++k) {
        CacheSlot* slot = new (&slots[k]) CacheSlot;
        slot->valid = false;
        slot->object = 0;
        slot->u = 0.0f;
        slot->v = 0.0f;
    }
    return slots;
}

}  // namespace qd
