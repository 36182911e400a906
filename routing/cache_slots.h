// Per-thread memory of the cache node: one 128-byte slot per thread index,
// holding the last color and the shading-point key it was computed for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nodeapi/api.h"

namespace qd {

inline constexpr int kCacheSlotCount = 128;
inline constexpr size_t kCacheSlotAlignment = 64;

// 64-byte alignment and the 128-byte size keep two threads' slots on
// separate cache lines.
struct alignas(kCacheSlotAlignment) CacheSlot {
    RGB color;
    Vec3 P;
    Vec3 N;
    Vec3 Ro;
    intptr_t object;
    float u;
    float v;
    bool valid;
};
static_assert(sizeof(CacheSlot) == 128);

inline constexpr size_t kCacheBytes = sizeof(CacheSlot) * kCacheSlotCount;

// True when the slot holds a result for exactly this sample's key: object,
// P, ray origin, N, u and v equal (float equality: a NaN never matches).
inline bool cacheHit(const CacheSlot& slot, const ShaderGlobals& sg) {
    return slot.valid && slot.object == static_cast<intptr_t>(sg.object) &&  //
           slot.P.x == sg.P.x && slot.P.y == sg.P.y && slot.P.z == sg.P.z &&  //
           slot.Ro.x == sg.Ro.x && slot.Ro.y == sg.Ro.y && slot.Ro.z == sg.Ro.z &&
           slot.N.x == sg.N.x && slot.N.y == sg.N.y && slot.N.z == sg.N.z &&  //
           slot.u == sg.u && slot.v == sg.v;
}

// Marks the slot valid and copies the sample's key into it.
inline void storeKey(CacheSlot& slot, const ShaderGlobals& sg) {
    slot.valid = true;
    slot.P = sg.P;
    slot.N = sg.N;
    slot.Ro = sg.Ro;
    slot.u = sg.u;
    slot.v = sg.v;
    slot.object = static_cast<intptr_t>(sg.object);
}

// Turns fresh memory of kCacheBytes (64-byte aligned) into empty slots:
// valid, object, u and v cleared. Null stays null.
CacheSlot* clearCacheSlots(void* memory);

}  // namespace qd
