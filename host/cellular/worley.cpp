// Worley noise: one feature point per unit cell, an exact search for the
// nearest features, and a random vector per cell.
#include "cellular/worley.h"

#include <cmath>

#include "convert.h"
#include "host/cellular.h"

namespace qdhost::cellular {

AxisSplit splitAxis(float x) {
    float offset = x - std::floor(x);
    if (!(offset >= 0.0f && offset <= 1.0f)) offset = 0.0f;  // NaN and infinities
    return AxisSplit{static_cast<uint32_t>(qd::floorToInt(x)), offset};
}

namespace {

constexpr int kMaxFeatures = 4;
constexpr int kMaxOctaves = 64;

// With one feature per cell and randomness at most 1, the 4th nearest
// feature is never farther than sqrt(1.5^2 + 1 + 1) < 2.1 (the own cell and
// the three face neighbours on the near side hold four features within it),
// while any cell 4 or more steps away along an axis is at least 3 away. So
// offsets -3..3 hold every candidate; nearer offsets come first so that the
// running bound prunes the outer ones early.
constexpr int kOffsets[] = {0, -1, 1, -2, 2, -3, 3};

// The n nearest features of one octave, squared distances ascending.
struct Nearest {
    float d2[kMaxFeatures];
    Vec3 delta[kMaxFeatures];
    uint32_t id[kMaxFeatures];
};

// Lower bound of |feature - f| along one axis for the cell at offset d: the
// distance from f to the feature range [lo, hi] of that cell, computed with
// the same roundings as the feature coordinate itself so that it never
// exceeds the true distance.
inline float axisBound(int d, float f, float lo, float hi) {
    const float fd = static_cast<float>(d);
    const float a = (fd + lo) - f;
    if (a > 0.0f) return a * a;
    const float b = f - (fd + hi);
    if (b > 0.0f) return b * b;
    return 0.0f;
}

void search(Vec3 p, int n, float randomness, Nearest& out) {
    const AxisSplit sx = splitAxis(p.x), sy = splitAxis(p.y), sz = splitAxis(p.z);
    const float lo = jitter(randomness, 0.0f), hi = jitter(randomness, 1.0f);
    for (int k = 0; k < n; ++k) out.d2[k] = INFINITY;
    float worst = INFINITY;
    for (int dz : kOffsets) {
        const float bz = axisBound(dz, sz.offset, lo, hi);
        if (bz >= worst) continue;
        const uint32_t hz = hashZ(sz.cell + static_cast<uint32_t>(dz));
        for (int dy : kOffsets) {
            const float byz = axisBound(dy, sy.offset, lo, hi) + bz;
            if (byz >= worst) continue;
            const uint32_t hyz = hashYZ(sy.cell + static_cast<uint32_t>(dy), hz);
            for (int dx : kOffsets) {
                if (axisBound(dx, sx.offset, lo, hi) + byz >= worst) continue;
                const uint32_t id = hashXYZ(sx.cell + static_cast<uint32_t>(dx), hyz);
                const Vec3 o = featureOffset(id, randomness);
                const Vec3 d{(static_cast<float>(dx) + o.x) - sx.offset,
                             (static_cast<float>(dy) + o.y) - sy.offset,
                             (static_cast<float>(dz) + o.z) - sz.offset};
                // Summed in the order of the bounds above, so that a bound never
                // exceeds the distance by a rounding.
                const float d2 = d.x * d.x + (d.y * d.y + d.z * d.z);
                if (!(d2 < worst)) continue;
                int k = n - 1;
                for (; k > 0 && d2 < out.d2[k - 1]; --k) {
                    out.d2[k] = out.d2[k - 1];
                    out.delta[k] = out.delta[k - 1];
                    out.id[k] = out.id[k - 1];
                }
                out.d2[k] = d2;
                out.delta[k] = d;
                out.id[k] = id;
                worst = out.d2[n - 1];
            }
        }
    }
}

}  // namespace

}  // namespace qdhost::cellular

using namespace qdhost::cellular;

void AiCellular(Vec3 p, int n, int octaves, float lacunarity, float randomness, float* F,
                Vec3* delta, uint32_t* ID) {
    n = n < 1 ? 1 : (n > kMaxFeatures ? kMaxFeatures : n);
    octaves = octaves < 1 ? 1 : (octaves > kMaxOctaves ? kMaxOctaves : octaves);
    randomness = clampRandomness(randomness);

    Nearest first;
    search(p, n, randomness, first);
    for (int k = 0; k < n; ++k) {
        if (F) F[k] = std::sqrt(first.d2[k]);
        if (delta) delta[k] = first.delta[k];
        if (ID) ID[k] = first.id[k];
    }
    if (!F) return;
    float scale = 1.0f;
    for (int o = 1; o < octaves; ++o) {
        scale *= lacunarity;
        Nearest next;
        search(Vec3{p.x * scale, p.y * scale, p.z * scale}, n, randomness, next);
        for (int k = 0; k < n; ++k) F[k] += std::sqrt(next.d2[k]);
    }
}

Vec3 AiVCellNoise3(Vec3 p) {
    const uint32_t h = mix32(cellId(static_cast<uint32_t>(qd::floorToInt(p.x)),
                                    static_cast<uint32_t>(qd::floorToInt(p.y)),
                                    static_cast<uint32_t>(qd::floorToInt(p.z))) ^
                             0xc3a5c85cu);
    return Vec3{unitFloat(mix32(h + 0x2545f491u)), unitFloat(mix32(h + 0x9e3779b9u)),
                unitFloat(mix32(h + 0x4f1bbcddu))};
}
