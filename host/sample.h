// The host's per-sample state behind ShaderGlobals::host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/api.h"

namespace qdhost {

// Constant user attributes of a shaded object.
struct UserAttribute {
    std::string name;
    bool isPoint = false;
    float value = 0.0f;
    Vec3 point{};
};

struct UserData {
    std::vector<UserAttribute> attributes;
    const UserAttribute* find(const char* name) const;
};

// Named RGB values of one sample in fixed storage: messages between shaders,
// and output channel writes. No allocation on the sample path.
class RGBSlots {
public:
    static constexpr int kCapacity = 32;
    static constexpr size_t kNameSize = 64;

    // Sets or replaces; false when full or the name is too long.
    bool set(const char* name, RGB value);
    const RGB* find(const char* name) const;
    void clear() { count_ = 0; }
    int size() const { return count_; }
    const char* name(int k) const { return names_[k]; }
    RGB value(int k) const { return values_[k]; }

private:
    int count_ = 0;
    char names_[kCapacity][kNameSize];
    RGB values_[kCapacity];
};

// Per-sample scratch memory: bump allocation from blocks that are kept and
// reused after reset(), so a warmed-up worker allocates nothing per sample.
class ScratchArena {
public:
    void* allocate(size_t size);
    void reset();

private:
    static constexpr size_t kBlockSize = 64 * 1024;
    struct Block {
        std::unique_ptr<unsigned char[]> data;
        size_t size;
    };
    std::vector<Block> blocks_;
    size_t block_ = 0;  // current block
    size_t used_ = 0;   // bytes used in it
};

// The output channels declared with AiAOVRegister so far, with their types.
std::vector<std::pair<std::string, uint8_t>> registeredChannels();

class Scene;

// The trace-set restriction of rays traced from a shading context.
struct TraceSetState {
    bool active = false;
    bool inclusive = true;
    int set = -1;  // index into the scene's trace-set names; -1: a set no object uses
};

}  // namespace qdhost

struct HostSample {
    uint32_t* evalCounts = nullptr;           // per node id; null when not counted
    const qdhost::UserData* user = nullptr;   // the shaded object's attributes
    qdhost::RGBSlots* messages = nullptr;     // messages between shaders
    qdhost::RGBSlots* aovs = nullptr;         // output channels written
    qdhost::ScratchArena* scratch = nullptr;  // AiShaderGlobalsQuickAlloc
    const qdhost::Scene* scene = nullptr;     // geometry for tracing; null: probes miss
    qdhost::TraceSetState traceSet;           // AiShaderGlobalsSetTraceSet
};
