// Worley noise: one feature point per unit cell, an exact search for the
// nearest features, and a random vector per cell.
#include "worley.h"

#include <cmath>
#include <initializer_list>

#include "convert.h"
#include "nodeapi/cellular.h"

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
// the cells at offsets -3..3 hold every candidate. The 27 nearest are
// searched outright; the outer ones only where a bound says that they may
// hold a nearer feature, which is rare.
constexpr int kReach = 3;

// The n nearest features of one octave, squared distances ascending, with
// the lattice offset of each feature's cell.
struct Nearest {
    float d2[kMaxFeatures];
    uint32_t id[kMaxFeatures];
    int offset[kMaxFeatures][3];
};

// Lower bound of the squared distance along one axis to the feature of the
// cell at offset d: from f to that cell's feature range [lo, hi], computed
// with the same roundings as the feature coordinate itself so that it never
// exceeds the true distance.
inline float axisBound(int d, float f, float lo, float hi) {
    const float fd = static_cast<float>(d);
    const float a = (fd + lo) - f;
    if (a > 0.0f) return a * a;
    const float b = f - (fd + hi);
    if (b > 0.0f) return b * b;
    return 0.0f;
}

class Search {
public:
    Search(Vec3 p, int n, float randomness)
        : x_(splitAxis(p.x)), y_(splitAxis(p.y)), z_(splitAxis(p.z)), n_(n), randomness_(randomness),
          lo_(jitter(randomness, 0.0f)), hi_(jitter(randomness, 1.0f)) {
        for (int k = 0; k < kMaxFeatures; ++k) best_.d2[k] = INFINITY;
    }

    const Nearest& run() {
        for (int dz = -1; dz <= 1; ++dz) {
            const uint32_t hz = hashZ(z_.cell + static_cast<uint32_t>(dz));
            for (int dy = -1; dy <= 1; ++dy) {
                const uint32_t hyz = hashYZ(y_.cell + static_cast<uint32_t>(dy), hz);
                for (int dx = -1; dx <= 1; ++dx) visit(dx, dy, dz, hyz);
            }
        }
        if (outerMayBeNearer()) searchOuter();
        return best_;
    }

    // Feature minus point for a found feature, in the lookup's units.
    Vec3 delta(int k) const {
        const Vec3 o = featureOffset(best_.id[k], randomness_);
        return Vec3{(static_cast<float>(best_.offset[k][0]) + o.x) - x_.offset,
                    (static_cast<float>(best_.offset[k][1]) + o.y) - y_.offset,
                    (static_cast<float>(best_.offset[k][2]) + o.z) - z_.offset};
    }

private:
    float worst() const { return best_.d2[n_ - 1]; }

    void visit(int dx, int dy, int dz, uint32_t hyz) {
        const uint32_t id = hashXYZ(x_.cell + static_cast<uint32_t>(dx), hyz);
        const Vec3 o = featureOffset(id, randomness_);
        const float ex = (static_cast<float>(dx) + o.x) - x_.offset;
        const float ey = (static_cast<float>(dy) + o.y) - y_.offset;
        const float ez = (static_cast<float>(dz) + o.z) - z_.offset;
        // Summed in the order of the bounds below, so that a bound never
        // exceeds the distance by a rounding.
        const float d2 = ex * ex + (ey * ey + ez * ez);
        if (!(d2 < worst())) return;
        int k = n_ - 1;
        for (; k > 0 && d2 < best_.d2[k - 1]; --k) {
            best_.d2[k] = best_.d2[k - 1];
            best_.id[k] = best_.id[k - 1];
            for (int a = 0; a < 3; ++a) best_.offset[k][a] = best_.offset[k - 1][a];
        }
        best_.d2[k] = d2;
        best_.id[k] = id;
        best_.offset[k][0] = dx;
        best_.offset[k][1] = dy;
        best_.offset[k][2] = dz;
    }

    // Every outer cell is 2 or more steps away along some axis.
    bool outerMayBeNearer() const {
        float nearest = INFINITY;
        for (const AxisSplit* s : {&x_, &y_, &z_})
            nearest = std::fmin(nearest, std::fmin(axisBound(-2, s->offset, lo_, hi_),
                                                   axisBound(2, s->offset, lo_, hi_)));
        return nearest < worst();
    }

    void searchOuter() {
        for (int dz = -kReach; dz <= kReach; ++dz) {
            const float bz = axisBound(dz, z_.offset, lo_, hi_);
            if (bz >= worst()) continue;
            const uint32_t hz = hashZ(z_.cell + static_cast<uint32_t>(dz));
            for (int dy = -kReach; dy <= kReach; ++dy) {
                const float byz = axisBound(dy, y_.offset, lo_, hi_) + bz;
                if (byz >= worst()) continue;
                const uint32_t hyz = hashYZ(y_.cell + static_cast<uint32_t>(dy), hz);
                const bool innerRow = dz >= -1 && dz <= 1 && dy >= -1 && dy <= 1;
                for (int dx = -kReach; dx <= kReach; ++dx) {
                    if (innerRow && dx >= -1 && dx <= 1) continue;
                    if (axisBound(dx, x_.offset, lo_, hi_) + byz >= worst()) continue;
                    visit(dx, dy, dz, hyz);
                }
            }
        }
    }

    const AxisSplit x_, y_, z_;
    const int n_;
    const float randomness_, lo_, hi_;
    Nearest best_;
};

}  // namespace

}  // namespace qdhost::cellular

using namespace qdhost;
using namespace qdhost::cellular;

void AiCellular(Vec3 p, int n, int octaves, float lacunarity, float randomness, float* F,
                Vec3* delta, uint32_t* ID) {
    n = n < 1 ? 1 : (n > kMaxFeatures ? kMaxFeatures : n);
    octaves = octaves < 1 ? 1 : (octaves > kMaxOctaves ? kMaxOctaves : octaves);
    randomness = clampRandomness(randomness);

    Search first(p, n, randomness);
    const Nearest& nearest = first.run();
    for (int k = 0; k < n; ++k) {
        if (F) F[k] = std::sqrt(nearest.d2[k]);
        if (delta) delta[k] = first.delta(k);
        if (ID) ID[k] = nearest.id[k];
    }
    if (!F) return;
    float scale = 1.0f;
    for (int o = 1; o < octaves; ++o) {
        scale *= lacunarity;
        Search next(Vec3{p.x * scale, p.y * scale, p.z * scale}, n, randomness);
        const Nearest& found = next.run();
        for (int k = 0; k < n; ++k) F[k] += std::sqrt(found.d2[k]);
    }
}

Vec3 AiVCellNoise3(Vec3 p) {
    const uint32_t h = hash32(cellId(static_cast<uint32_t>(qd::floorToInt(p.x)),
                                    static_cast<uint32_t>(qd::floorToInt(p.y)),
                                    static_cast<uint32_t>(qd::floorToInt(p.z))) ^
                             0xc3a5c85cu);
    return Vec3{unitFloat(hash32(h + 0x2545f491u)), unitFloat(hash32(h + 0x9e3779b9u)),
                unitFloat(hash32(h + 0x4f1bbcddu))};
}
