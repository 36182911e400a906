// Messages, output channels and scratch memory of one sample.
#include "host/shading.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "sample.h"

namespace qdhost {

bool RGBSlots::set(const char* name, RGB value) {
    if (!name || std::strlen(name) >= kNameSize) return false;
    for (int k = 0; k < count_; ++k) {
        if (std::strcmp(names_[k], name) == 0) {
            values_[k] = value;
            return true;
        }
    }
    if (count_ == kCapacity) return false;
    std::strcpy(names_[count_], name);
    values_[count_++] = value;
    return true;
}

const RGB* RGBSlots::find(const char* name) const {
    if (!name) return nullptr;
    for (int k = 0; k < count_; ++k)
        if (std::strcmp(names_[k], name) == 0) return &values_[k];
    return nullptr;
}

void* ScratchArena::allocate(size_t size) {
    size = (size + 15) & ~size_t{15};
    while (block_ < blocks_.size() && used_ + size > blocks_[block_].size) {
        ++block_;
        used_ = 0;
    }
    if (block_ == blocks_.size()) {
        const size_t n = size > kBlockSize ? size : kBlockSize;
        blocks_.push_back(Block{std::make_unique<unsigned char[]>(n + 15), n});
        used_ = 0;
    }
    unsigned char* base = blocks_[block_].data.get();
    base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
    void* p = base + used_;
    used_ += size;
    return p;
}

void ScratchArena::reset() {
    block_ = 0;
    used_ = 0;
}

namespace {

// Output channels declared by nodes (in Update, never on the sample path).
struct ChannelRegistry {
    std::mutex mutex;
    std::map<std::string, uint8_t> types;
};

ChannelRegistry& channels() {
    static ChannelRegistry r;
    return r;
}

}  // namespace

std::vector<std::pair<std::string, uint8_t>> registeredChannels() {
    auto& r = channels();
    std::lock_guard<std::mutex> lock(r.mutex);
    return {r.types.begin(), r.types.end()};
}

}  // namespace qdhost

extern "C" {

bool AiMessageSetRGBFunc(ShaderGlobals* sg, const char* name, RGB value) {
    if (!sg || !sg->host || !sg->host->messages) return false;
    return sg->host->messages->set(name, value);
}

bool AiMessageGetRGBFunc(const ShaderGlobals* sg, const char* name, RGB* value) {
    if (!sg || !sg->host || !sg->host->messages) return false;
    const RGB* found = sg->host->messages->find(name);
    if (!found) return false;
    *value = *found;
    return true;
}

bool AiAOVRegister(const char* name, uint8_t type, int) {
    if (!name || !*name || (type != AI_TYPE_RGB && type != AI_TYPE_FLOAT)) return false;
    auto& r = qdhost::channels();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto [it, inserted] = r.types.emplace(name, type);
    return inserted || it->second == type;
}

bool AiAOVSetRGB(ShaderGlobals* sg, const char* name, RGB value) {
    if (!sg || !sg->host || !sg->host->aovs || !name) return false;
    return sg->host->aovs->set(name, value);
}

void* AiShaderGlobalsQuickAlloc(ShaderGlobals* sg, uint32_t size) {
    if (!sg || !sg->host || !sg->host->scratch) return nullptr;
    return sg->host->scratch->allocate(size);
}

}  // extern "C"
