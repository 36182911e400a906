// How many of a pixel's camera samples hit each object: what the object
// channel and the Cryptomatte layers are resolved from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qdhost {

// Counts per object in storage sized once (one slot per object of the
// scene), so that adding a sample allocates nothing and clearing costs only
// the objects the pixel saw.
class ObjectCoverage {
public:
    explicit ObjectCoverage(size_t objects) : hits_(objects, 0), seen_(objects, 0) {}

    void add(int object) {
        if (hits_[object]++ == 0) seen_[count_++] = object;
    }
    // Forgets every sample added.
    void clear() {
        for (int i = 0; i < count_; ++i) hits_[seen_[i]] = 0;
        count_ = 0;
    }

    // The objects hit, in the order of their first hit.
    int count() const { return count_; }
    int seen(int i) const { return seen_[i]; }
    uint32_t hits(int object) const { return hits_[object]; }

    // The object hit most often (ties: the lower index); -1 when none.
    int mostCovering() const {
        int best = -1;
        for (int i = 0; i < count_; ++i) {
            const int o = seen_[i];
            if (best < 0 || hits_[o] > hits_[best] || (hits_[o] == hits_[best] && o < best)) best = o;
        }
        return best;
    }

private:
    std::vector<uint32_t> hits_;  // per object
    std::vector<int> seen_;       // the first count_ entries: objects with hits
    int count_ = 0;
};

}  // namespace qdhost
