// The host's per-sample state behind ShaderGlobals::host: one sample context
// per shading thread, begun for every sample.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodeapi/api.h"

struct TraceRay;

namespace qdhost {

// Constant user attributes of a shaded object: one number (`value`), three
// (`point`), or two or four (`count` of `values`).
struct UserAttribute {
    std::string name;
    bool isPoint = false;
    float value = 0.0f;
    Vec3 point{};
    uint8_t count = 0;  // 2 or 4 when `values` holds the numbers; 0 otherwise
    float values[4] = {};

    // How many numbers the attribute holds, and them.
    int size() const { return count ? count : isPoint ? 3 : 1; }
    void numbers(float out[4]) const;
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
    uint8_t lengths_[kCapacity];  // of each name: most lookups end on a length that differs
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

// The trace-set restriction of rays traced from a shading context.
struct TraceSetState {
    bool active = false;
    bool inclusive = true;
    int set = -1;  // index into the tracer's trace-set names; -1: a set no object uses
};

// What the tracing calls forward to: the scene of a renderer. With none
// behind a sample, every probe misses.
class Tracer {
public:
    virtual ~Tracer() = default;
    // The nearest hit of `ray` (traced from ray.source) under `traceSet`:
    // fills the probe fields of `hit` as AiTraceProbe documents, and returns
    // the hit object's user data in `user`. False on a miss.
    virtual bool probe(const TraceRay& ray, const TraceSetState& traceSet, ShaderGlobals& hit,
                       const UserData*& user) const = 0;
    // Index of a trace-set name, or -1 when no object uses it.
    virtual int traceSetIndex(const char* name) const = 0;
};

}  // namespace qdhost

// The sample context: what a shading thread keeps from sample to sample
// (messages, output channels, scratch memory) and what each sample starts
// with (user data, evaluation counts, tracer, trace-set restriction).
struct HostSample {
    uint32_t* evalCounts = nullptr;          // per node id; null when not counted
    const qdhost::UserData* user = nullptr;  // the shaded object's attributes
    const qdhost::Tracer* tracer = nullptr;  // geometry for probes; null: probes miss
    qdhost::TraceSetState traceSet;          // AiShaderGlobalsSetTraceSet
    qdhost::RGBSlots messages;               // messages between shaders
    qdhost::RGBSlots aovs;                   // output channels written
    qdhost::ScratchArena scratch;            // AiShaderGlobalsQuickAlloc
    void* renderThread = nullptr;            // the renderer's per-thread state, opaque to the core; kept by begin()
    // Kept by begin(). Once it reads true, evaluations return without
    // running their node, so that a sample of any network ends at once;
    // the results of such samples are meaningless and thrown away.
    const std::atomic<bool>* stop = nullptr;

    // Starts a sample on `sg`: empties the messages, channels and scratch
    // memory, lifts any trace-set restriction, and points sg.host here.
    void begin(ShaderGlobals& sg, const qdhost::UserData* userData,
               uint32_t* counts = nullptr) {
        reset();
        user = userData;
        evalCounts = counts;
        sg.host = this;
    }
    // Empties the per-sample stores and the trace-set restriction.
    void reset() {
        messages.clear();
        aovs.clear();
        scratch.reset();
        traceSet = qdhost::TraceSetState{};
    }
};
