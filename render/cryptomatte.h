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

class ObjectCoverage;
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

    // Its channels for `depth` (id, coverage) pairs: "<name>00.R", ".G",
    // ".B", ".A", "<name>01.R", ...; R id, G coverage, B id, A coverage.
    std::vector<std::string> channelNames(int depth) const;
    // "cryptomatte/<key>/name", ".../hash", ".../conversion" and
    // ".../manifest" (every name with its hash), <key> the first 7 hex
    // digits of the layer name's hash.
    std::vector<std::pair<std::string, std::string>> metadata() const;
};

// The layers options.cryptomatte asks for ("object": CryptoObject, the
// object names; "shader": CryptoMaterial, the names of the objects' shader
// nodes), in that order.
std::vector<CryptomatteLayer> cryptomatteLayers(const Scene& scene);

// A pixel's names of a layer ranked by coverage, in scratch storage sized
// once for the layers' names: ranking allocates nothing.
class CryptomatteRanking {
public:
    explicit CryptomatteRanking(const std::vector<CryptomatteLayer>& layers);
    // Writes the layer's channels of one pixel (layer.channelNames(depth)
    // of them) from the samples per object: the names seen, most covering
    // first (ties in scene order), each with its samples times
    // `invSamples`; pairs past the names seen are 0.
    void write(const CryptomatteLayer& layer, const ObjectCoverage& coverage, int depth, float invSamples, float* out);

private:
    std::vector<uint32_t> slotHits_;  // per name of the layer: its samples (0 between pixels)
    std::vector<int> slots_;          // the names seen, to be ranked
};

}  // namespace qdhost
