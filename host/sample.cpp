// The per-sample stores: named RGB slots, scratch memory, user data.
#include "sample.h"

#include <cstring>

namespace qdhost {

const UserAttribute* UserData::find(const char* name) const {
    for (const auto& a : attributes)
        if (a.name == name) return &a;
    return nullptr;
}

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

}  // namespace qdhost
