// The per-sample stores: named RGB slots, scratch memory, user data.
#include "sample.h"

#include <cstring>

namespace qdhost {

// Writes only the first size() entries of `out`; the rest keep what the caller had there.
void UserAttribute::numbers(float out[4]) const {
    if (count) {
        for (int k = 0; k < count; ++k) out[k] = values[k];
    } else if (isPoint) {
        out[0] = point.x;
        out[1] = point.y;
        out[2] = point.z;
    } else {
        out[0] = value;
    }
}

const UserAttribute* UserData::find(const char* name) const {
    for (const auto& a : attributes)
        if (a.name == name) return &a;
    return nullptr;
}

bool RGBSlots::set(const char* name, RGB value) {
    if (!name) return false;
    const size_t length = std::strlen(name);
    // The terminator is copied too, so the longest name that fits is 63 characters.
    if (length >= kNameSize) return false;
    for (int k = 0; k < count_; ++k) {
        if (lengths_[k] == length && std::memcmp(names_[k], name, length) == 0) {
            values_[k] = value;
            return true;
        }
    }
    // Checked only after the search, so a full store still replaces the value of a name it holds.
    if (count_ == kCapacity) return false;
    std::memcpy(names_[count_], name, length + 1);
    lengths_[count_] = static_cast<uint8_t>(length);
    values_[count_++] = value;
    return true;
}

const RGB* RGBSlots::find(const char* name) const {
    if (!name) return nullptr;
    const size_t length = std::strlen(name);
    for (int k = 0; k < count_; ++k)
        if (lengths_[k] == length && std::memcmp(names_[k], name, length) == 0) return &values_[k];
    return nullptr;
}

void* ScratchArena::allocate(size_t size) {
    // Rounds up to a multiple of 16, so `used_` stays one and each result is 16-byte aligned: 20
    // becomes 32.
    size = (size + 15) & ~size_t{15};
    // Moves on past kept blocks too small for this request; what is left in them stays unused
    // until reset().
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
    // The block was allocated 15 bytes larger than its `size`, which leaves room for this shift to
    // a 16-byte boundary.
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
