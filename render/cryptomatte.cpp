/*
 * Turns a pixel's per-object sample counts into Cryptomatte channels. cryptomatteLayers() groups
 * the scene's objects by name, giving each distinct name a slot and a hashed float id. For a
 * pixel, CryptomatteRanking::write() folds the ObjectCoverage counts into those slots, sorts them
 * and writes (id, coverage) pairs. channelNames() and write() round the depth up in the same way,
 * so a change to one must be made in the other.
 */
#include "cryptomatte.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "coverage.h"
#include "toolkit/json_input.h"
#include "scene.h"

namespace qdhost {

namespace {

uint32_t rotl(uint32_t x, int r) {
    // r must lie in 1..31: at 0 the right shift would be by 32, which is undefined.
    return (x << r) | (x >> (32 - r));
}

// Each step can be inverted, so different inputs stay different while late bytes come to affect
// the whole word.
uint32_t finalMix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

CryptomatteLayer makeLayer(const std::string& name, const Scene& scene, bool shaders) {
    CryptomatteLayer layer;
    layer.name = name;
    for (const SceneObject& o : scene.objects) {
        // The object's own name, or for the shader layer its shader's name, or kNoShaderName when
        // it has none.
        const std::string n = !shaders ? o.name : o.shader ? o.shader->name : kNoShaderName;
        int slot = -1;
        for (size_t k = 0; k < layer.names.size(); ++k)
            if (layer.names[k] == n) slot = static_cast<int>(k);
        // Objects named a, b, a give names {a, b} and slotOfObject {0, 1, 0}; ids grows together
        // with names.
        if (slot < 0) {
            slot = static_cast<int>(layer.names.size());
            layer.names.push_back(n);
            layer.ids.push_back(cryptomatteId(murmurHash3(n.data(), n.size())));
        }
        layer.slotOfObject.push_back(slot);
    }
    return layer;
}

}  // namespace

uint32_t murmurHash3(const void* data, size_t size, uint32_t seed) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const size_t blocks = size / 4;
    const uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
    uint32_t h = seed;
    for (size_t i = 0; i < blocks; ++i) {
        uint32_t k;
        // memcpy also allows data that is not aligned to 4 bytes.
        std::memcpy(&k, bytes + 4 * i, 4);  // little-endian blocks, as the reference reads them on x86
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xe6546b64u;
    }
    const unsigned char* tail = bytes + 4 * blocks;
    uint32_t k = 0;
    // The 0 to 3 bytes left over: for size 6, one block is mixed above, then tail[1] << 8 and
    // tail[0] here.
    switch (size & 3) {
    case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
    }
    // Trailing zero bytes leave k unchanged, so the size is what tells "a" from "a" plus a zero
    // byte.
    h ^= static_cast<uint32_t>(size);
    return finalMix(h);
}

float cryptomatteId(uint32_t hash) {
    const uint32_t exponent = (hash >> 23) & 0xffu;
    // 0x7f800000, infinity as a float, becomes 0x7f000000; 0 becomes 0x00800000, the smallest
    // normal float.
    if (exponent == 0 || exponent == 0xff) hash ^= 1u << 23;
    float f;
    std::memcpy(&f, &hash, sizeof f);
    return f;
}

std::string hashHex(uint32_t hash) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", hash);
    return buf;
}

std::vector<std::pair<std::string, std::string>> CryptomatteLayer::metadata() const {
    const std::string key = hashHex(murmurHash3(name.data(), name.size())).substr(0, 7);
    const std::string prefix = "cryptomatte/" + key + "/";
    // The ordered type keeps the names in scene order when dumped.
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    for (const std::string& n : names) manifest[n] = hashHex(murmurHash3(n.data(), n.size()));
    return {{prefix + "name", name},
            {prefix + "hash", "MurmurHash3_32"},
            {prefix + "conversion", "uint32_to_float32"},
            {prefix + "manifest", manifest.dump()}};
}

std::vector<std::string> CryptomatteLayer::channelNames(int depth) const {
    std::vector<std::string> result;
    // Two pairs fill one RGBA group, so depths 5 and 6 both give 3 groups, 12 channels.
    for (int group = 0; group < (depth + 1) / 2; ++group) {
        char rank[16];
        std::snprintf(rank, sizeof rank, "%02d", group);
        for (const char* s : {".R", ".G", ".B", ".A"}) result.push_back(name + rank + s);
    }
    return result;
}

std::vector<CryptomatteLayer> cryptomatteLayers(const Scene& scene) {
    std::vector<CryptomatteLayer> layers;
    // The outer loop fixes the layer order, whatever the order in the options.
    for (const char* kind : {"object", "shader"})
        for (const std::string& asked : scene.options.cryptomatte)
            if (asked == kind) layers.push_back(makeLayer(asked == "object" ? "CryptoObject" : "CryptoMaterial", scene,
                                                          asked == "shader"));
    return layers;
}

CryptomatteRanking::CryptomatteRanking(const std::vector<CryptomatteLayer>& layers) {
    size_t names = 0;
    // The largest layer, not the sum, since write() handles one layer at a time.
    for (const CryptomatteLayer& layer : layers) names = std::max(names, layer.names.size());
    slotHits_.assign(names, 0);
    slots_.assign(names, 0);
}

void CryptomatteRanking::write(const CryptomatteLayer& layer, const ObjectCoverage& coverage, int depth,
                               float invSamples, float* out) {
    // The samples per name (objects may share one), in the order first seen.
    int count = 0;
    for (int i = 0; i < coverage.count(); ++i) {
        const int object = coverage.seen(i);
        const int slot = layer.slotOfObject[object];
        // A zero count marks a name not yet seen in this pixel, so slots_ holds it once.
        if (slotHits_[slot] == 0) slots_[count++] = slot;
        slotHits_[slot] += coverage.hits(object);
    }
    // The slot index breaks ties because std::sort is not stable; without it, equal counts could
    // come out in varying order.
    std::sort(slots_.begin(), slots_.begin() + count, [&](int a, int b) {
        return slotHits_[a] != slotHits_[b] ? slotHits_[a] > slotHits_[b] : a < b;
    });
    const int pairs = 2 * ((depth + 1) / 2);
    for (int rank = 0; rank < pairs; ++rank) {
        const bool ranked = rank < std::min(count, depth);
        // With 16 samples, names seen 8 and 4 times store 0.5 and 0.25; misses make up the rest.
        out[2 * rank] = ranked ? layer.ids[slots_[rank]] : 0.0f;
        out[2 * rank + 1] = ranked ? static_cast<float>(slotHits_[slots_[rank]]) * invSamples : 0.0f;
    }
    // The next call relies on zero counts, and only the slots used need resetting.
    for (int i = 0; i < count; ++i) slotHits_[slots_[i]] = 0;
}

}  // namespace qdhost
