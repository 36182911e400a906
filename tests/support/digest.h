// Pinning results bit for bit: a digest of raw output bits, and a stream of
// deterministic, awkward inputs that is the same on every platform.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

namespace qdtest {

// 64-bit FNV-1a over raw bytes: any changed bit of any output changes it,
// signs of zero included. Every NaN counts as one value, as in sameFloat:
// which of two NaN operands an instruction returns depends on the operand
// order the compiler picks, not on the source.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* data, size_t size) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (size_t k = 0; k < size; ++k) h = (h ^ b[k]) * 0x100000001b3ull;
    }
    void add(float f) {
        if (f != f) f = std::numeric_limits<float>::quiet_NaN();
        bytes(&f, sizeof f);
    }
    void add(uint32_t u) { bytes(&u, sizeof u); }
};

// A splitmix64 stream (no library distributions, whose results may differ
// between standard libraries).
struct Stream {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    float uniform(float lo, float hi) {
        return lo + (hi - lo) * (static_cast<float>(next() >> 40) * (1.0f / 16777216.0f));
    }

    // One coordinate: ordinary, lattice and one step off it, near-lattice,
    // cell centres, huge, and the values that saturate or read as 0.
    float awkward() {
        constexpr float inf = std::numeric_limits<float>::infinity();
        static const float specials[] = {
            std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, 3e9f, -3e9f,
            2147483520.0f, -2147483648.0f, 2147483648.0f, 16777216.0f, -16777215.0f, 1e-30f, -1e-30f,
            0.0f, -0.0f, 0.99999994f, -0.99999994f, 1.0f, -1.0f, 0.5f, -0.5f};
        const float lattice = static_cast<float>(below(101) - 50);
        switch (below(10)) {
        case 0: return uniform(-4.0f, 4.0f);
        case 1: return uniform(-300.0f, 300.0f);
        case 2: return lattice;
        case 3: return std::nextafter(lattice, below(2) ? inf : -inf);
        case 4: return lattice + uniform(-1e-3f, 1e-3f);
        case 5: return lattice + 0.5f;
        case 6: return uniform(-1e7f, 1e7f);
        case 7: return uniform(-3e9f, 3e9f);
        case 8: return specials[below(static_cast<int>(std::size(specials)))];
        default: return uniform(-1.0f, 1.0f);
        }
    }
};

}  // namespace qdtest
