// Messages, output channels and scratch memory of one sample.
#include "nodeapi/shading.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "sample.h"

namespace qdhost {

namespace {

// Output channels declared by nodes (in Update, never on the sample path).
struct ChannelRegistry {
    std::mutex mutex;
    std::map<std::string, uint8_t> types;
};

// Built on first use, so a caller running during static initialisation still finds it constructed.
ChannelRegistry& channels() {
    static ChannelRegistry r;
    return r;
}

}  // namespace

// Copies the map under the lock, so the caller can walk the result while nodes go on registering.
// The map's order makes it sorted by name.
std::vector<std::pair<std::string, uint8_t>> registeredChannels() {
    auto& r = channels();
    std::lock_guard<std::mutex> lock(r.mutex);
    return {r.types.begin(), r.types.end()};
}

}  // namespace qdhost

extern "C" {

bool AiMessageSetRGBFunc(ShaderGlobals* sg, const char* name, RGB value) {
    if (!sg || !sg->host) return false;
    return sg->host->messages.set(name, value);
}

// On a miss `value` is left untouched, so the caller's own default survives.
bool AiMessageGetRGBFunc(const ShaderGlobals* sg, const char* name, RGB* value) {
    if (!sg || !sg->host) return false;
    const RGB* found = sg->host->messages.find(name);
    if (!found) return false;
    *value = *found;
    return true;
}

bool AiAOVRegister(const char* name, uint8_t type, int) {
    if (!name || !*name || (type != AI_TYPE_RGB && type != AI_TYPE_FLOAT)) return false;
    auto& r = qdhost::channels();
    std::lock_guard<std::mutex> lock(r.mutex);
    // emplace keeps an existing entry: registering a name again succeeds with the same type, while
    // a different type returns false and the first one stays.
    auto [it, inserted] = r.types.emplace(name, type);
    return inserted || it->second == type;
}

// Writes to the sample's own slots without consulting the registry, so no lock is taken here.
bool AiAOVSetRGB(ShaderGlobals* sg, const char* name, RGB value) {
    if (!sg || !sg->host || !name) return false;
    return sg->host->aovs.set(name, value);
}

// The memory lasts until the sample's next reset, may hold bytes of an earlier sample, and gets no
// destructor calls.
void* AiShaderGlobalsQuickAlloc(ShaderGlobals* sg, uint32_t size) {
    if (!sg || !sg->host) return nullptr;
    return sg->host->scratch.allocate(size);
}

}  // extern "C"
