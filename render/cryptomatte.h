// Cryptomatte: mattes a compositor picks by name. Each name is hashed with
// MurmurHash3_x86_32 (seed 0); the hash, made a finite float, is the id a
// pixel stores beside the share of its filtered samples that saw the name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qdhost {

class Scene;

// MurmurHash3_x86_32 of `size` bytes.
uint32_t murmurHash3(const void* data, size_t size, uint32_t seed = 0);

// The hash as a float id: bit 23 flipped when the exponent bits (23..30)
// are all 0 or all 1 (so that the id is never denormal, infinite or NaN),
// then the bits read as a float.
float cryptomatteId(uint32_t hash);

// The 8 lower-case hex digits of a hash.
std::string hashHex(uint32_t hash);

// The name of objects without a shader in the shader layer.
inline constexpr const char* kNoShaderName = "qdsFacingRatio";

// One Cryptomatte layer of a scene: the name each object goes by in it.
struct CryptomatteLayer {
    std::string name;                // "CryptoObject" or "CryptoMaterial"
    std::vector<std::string> names;  // every name of the layer, once, in scene order
    std::vector<int> slotOfObject;   // per object: index into names
    std::vector<float> ids;          // per name: its float id

    // "cryptomatte/<key>/name", ".../hash", ".../conversion" and
    // ".../manifest" (every name with its hash), <key> the first 7 hex
    // digits of the layer name's hash.
    std::vector<std::pair<std::string, std::string>> metadata() const;
};

// The layers options.cryptomatte asks for ("object": CryptoObject, the
// object names; "shader": CryptoMaterial, the names of the objects' shader
// nodes), in that order.
std::vector<CryptomatteLayer> cryptomatteLayers(const Scene& scene);

}  // namespace qdhost
