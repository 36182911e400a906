// Worley noise: one feature point per unit cell, an exact search for the
// nearest features, and a random vector per cell.
#include "worley.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <initializer_list>

#include "convert.h"
#include "nodeapi/cellular.h"

namespace qdhost::cellular {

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
constexpr int kSide = 2 * kReach + 1;

// The search ranks the cells in the order in which it visits them: the 27
// inner cells by (dz, dy, dx), then the outer ones by (dz, dy, dx), after
// the unused lane (rank 27) of the inner ones. Among equally near features
// the one visited first comes first.
constexpr int kInner = 27;
constexpr int kFirstOuter = kInner + 1;
constexpr uint32_t outerRank(int dx, int dy, int dz) {
    return kFirstOuter + static_cast<uint32_t>(((dz + kReach) * kSide + (dy + kReach)) * kSide + (dx + kReach));
}
constexpr int kRanks = kFirstOuter + kSide * kSide * kSide;

// A feature as the search orders it: its squared distance (never negative,
// so its bits order as the value does) above its rank.
using Key = uint64_t;
constexpr Key key(float d2, uint32_t rank) {
    return (static_cast<Key>(std::bit_cast<uint32_t>(d2)) << 32) | rank;
}
constexpr float keyDistance(Key k) {
    return std::bit_cast<float>(static_cast<uint32_t>(k >> 32));
}
constexpr uint32_t keyRank(Key k) {
    return static_cast<uint32_t>(k);
}

// The inner cells are evaluated four at a time, with the scalar operations
// in the scalar order in every lane: 27 cells and one unused lane.
using U4 = uint32_t __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using F4 = float __attribute__((vector_size(16)));
constexpr int kGroups = 7;
static_assert(kGroups * 4 == kFirstOuter, "the inner lanes take the ranks below the outer cells");

struct InnerCells {
    int offset[kGroups * 4][3];  // dx, dy, dz by rank
    F4 dx[kGroups], dy[kGroups], dz[kGroups];
    U4 dxHash[kGroups];          // dx times the x multiplier of hashXYZ
};

constexpr InnerCells innerCells() {
    InnerCells c{};
    float d[3][kGroups * 4] = {};
    for (int r = 0; r < kGroups * 4; ++r) {
        const int q = r < kInner ? r : kInner - 1;  // the unused lane repeats the last cell
        const int o[3] = {q % 3 - 1, q / 3 % 3 - 1, q / 9 - 1};
        for (int a = 0; a < 3; ++a) {
            c.offset[r][a] = o[a];
            d[a][r] = static_cast<float>(o[a]);
        }
    }
    for (int g = 0; g < kGroups; ++g) {
        const float* x = &d[0][4 * g];
        const float* y = &d[1][4 * g];
        const float* z = &d[2][4 * g];
        c.dx[g] = F4{x[0], x[1], x[2], x[3]};
        c.dy[g] = F4{y[0], y[1], y[2], y[3]};
        c.dz[g] = F4{z[0], z[1], z[2], z[3]};
        const auto h = [&](int lane) {
            return static_cast<uint32_t>(c.offset[4 * g + lane][0]) * 0x8da6b343u;
        };
        c.dxHash[g] = U4{h(0), h(1), h(2), h(3)};
    }
    return c;
}

constexpr InnerCells kInnerCells = innerCells();

// The inner cells other than the own cell (rank 13) and its face
// neighbours (4, 10, 12, 14, 16, 22), by rank.
constexpr uint32_t kRestOfInner = ((1u << kInner) - 1) & ~((1u << 13) | (1u << 4) | (1u << 10) | (1u << 12) |
                                                            (1u << 14) | (1u << 16) | (1u << 22));

using cellular::jitter;
using qdhost::hash32;
using qdhost::unitFloat;

// Bit k set where lane k of a comparison holds.
[[gnu::always_inline]] inline uint32_t laneBits(I4 mask) {
#if defined(__SSE2__)
    return static_cast<uint32_t>(__builtin_ia32_movmskps(reinterpret_cast<F4>(mask)));
#else
    return (mask[0] & 1u) | (mask[1] & 2u) | (mask[2] & 4u) | (mask[3] & 8u);
#endif
}

[[gnu::always_inline]] inline AxisSplit split(float x) {
    float offset = x - std::floor(x);
    if (!(offset >= 0.0f && offset <= 1.0f)) offset = 0.0f;  // NaN and infinities
    return AxisSplit{static_cast<uint32_t>(qd::floorToInt(x)), offset};
}

template <int A, int B, int C, int D>
[[gnu::always_inline]] inline U4 lanes(U4 v) {
    return __builtin_shufflevector(v, v, A, B, C, D);
}

// The host's hash32, four lanes at once.
inline U4 hash32(U4 h) {
    return mix32(h);
}

inline F4 unitFloat(U4 h) {
    return __builtin_convertvector(reinterpret_cast<I4>(h >> 8), F4) * (1.0f / 16777216.0f);
}

inline F4 jitter(float randomness, F4 j) {
    return 0.5f + randomness * (j - 0.5f);
}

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

// The search of one octave. What runs on every call is inlined, so that
// each build of the whole call (cellularBaseline, cellularSse41) has its
// own copy for its instruction set; the rare outer search is shared.
class Search {
public:
    [[gnu::always_inline]] Search(Vec3 p, int n, float randomness)
        : x_(split(p.x)), y_(split(p.y)), z_(split(p.z)), n_(n), randomness_(randomness),
          lo_(jitter(randomness, 0.0f)), hi_(jitter(randomness, 1.0f)) {}

    [[gnu::always_inline]] void run() {
        searchInner();
        if (outerMayBeNearer()) searchOuter();
    }

    [[gnu::always_inline]] float distance2(int k) const { return keyDistance(best_[k]); }
    [[gnu::always_inline]] uint32_t id(int k) const { return id_[keyRank(best_[k])]; }

    // Feature minus point for a found feature, in the lookup's units.
    [[gnu::always_inline]] Vec3 delta(int k) const {
        int d[3];
        cellOffset(keyRank(best_[k]), d);
        const Vec3 o = featureOffset(id(k), randomness_);
        return Vec3{(static_cast<float>(d[0]) + o.x) - x_.offset,
                    (static_cast<float>(d[1]) + o.y) - y_.offset,
                    (static_cast<float>(d[2]) + o.z) - z_.offset};
    }

private:
    [[gnu::always_inline]] float worst() const { return keyDistance(best_[n_ - 1]); }

    [[gnu::always_inline]] static void cellOffset(uint32_t rank, int d[3]) {
        if (rank < kInner) {
            for (int a = 0; a < 3; ++a) d[a] = kInnerCells.offset[rank][a];
            return;
        }
        const int r = static_cast<int>(rank) - kFirstOuter;
        d[0] = r % kSide - kReach;
        d[1] = r / kSide % kSide - kReach;
        d[2] = r / (kSide * kSide) - kReach;
    }

    // Keeps the four smallest keys, ascending, without a branch.
    [[gnu::always_inline]] void insert(Key k) {
        for (Key& b : best_) {
            const Key lo = k < b ? k : b;
            k = k < b ? b : k;
            b = lo;
        }
    }

    [[gnu::always_inline]] void searchInner() {
        const float randomness = randomness_, fx = x_.offset, fy = y_.offset, fz = z_.offset;
        alignas(16) uint32_t hyz[12];  // by 3 (dz + 1) + dy + 1
        for (int dz = 0; dz < 3; ++dz) {
            const uint32_t hz = hashZ(z_.cell + static_cast<uint32_t>(dz - 1));
            for (int dy = 0; dy < 3; ++dy)
                hyz[3 * dz + dy] = hashYZ(y_.cell + static_cast<uint32_t>(dy - 1), hz);
        }
        U4 rows[3];
        __builtin_memcpy(rows, hyz, sizeof rows);
        // hyz of each lane's cell: rank / 3.
        const U4 laneRows[kGroups] = {lanes<0, 0, 0, 1>(rows[0]), lanes<1, 1, 2, 2>(rows[0]),
                                      lanes<2, 3, 3, 3>(rows[0]), lanes<0, 0, 0, 1>(rows[1]),
                                      lanes<1, 1, 2, 2>(rows[1]), lanes<2, 3, 3, 3>(rows[1]),
                                      lanes<0, 0, 0, 0>(rows[2])};
        const uint32_t hx = x_.cell * 0x8da6b343u;
        F4 d2[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            const U4 id = hash32(hx + kInnerCells.dxHash[g] + laneRows[g]);
            const F4 ox = jitter(randomness, unitFloat(id * 0x9e3779b1u));
            const F4 oy = jitter(randomness, unitFloat(id * 0x85ebca77u));
            const F4 oz = jitter(randomness, unitFloat(id * 0xc2b2ae3du));
            const F4 ex = (kInnerCells.dx[g] + ox) - fx;
            const F4 ey = (kInnerCells.dy[g] + oy) - fy;
            const F4 ez = (kInnerCells.dz[g] + oz) - fz;
            // Summed in the order of the bounds below, so that a bound never
            // exceeds the distance by a rounding.
            d2[g] = ex * ex + (ey * ey + ez * ez);
            __builtin_memcpy(&id_[4 * g], &id, sizeof id);
        }
        // The own cell and its face neighbours first: they nearly always
        // hold the nearest features. Then only the cells that can still
        // enter, no farther than the current worst (ties go by rank).
        for (uint32_t r : {13u, 4u, 10u, 12u, 14u, 16u, 22u}) insert(key(d2[r / 4][r % 4], r));
        const float worst = keyDistance(best_[kMaxFeatures - 1]);
        uint32_t candidates = 0;
        for (int g = 0; g < kGroups; ++g) candidates |= laneBits(d2[g] <= worst) << (4 * g);
        candidates &= kRestOfInner;
        for (; candidates; candidates &= candidates - 1) {
            const uint32_t r = static_cast<uint32_t>(__builtin_ctz(candidates));
            insert(key(d2[r / 4][r % 4], r));
        }
    }

    // Every outer cell is 2 or more steps away along some axis.
    [[gnu::always_inline]] bool outerMayBeNearer() const {
        float nearest = INFINITY;
        for (const AxisSplit* s : {&x_, &y_, &z_}) {
            const float below = axisBound(-2, s->offset, lo_, hi_), above = axisBound(2, s->offset, lo_, hi_);
            nearest = below < nearest ? below : nearest;
            nearest = above < nearest ? above : nearest;
        }
        return nearest < worst();
    }

    // Bounds only ever skip cells that cannot enter; any cell visited in
    // vain is rejected by its key, so the order of the checks is free.
    [[gnu::noinline]] void searchOuter() {
        float bx[kSide], by[kSide], bz[kSide];  // axisBound per offset
        for (int d = -kReach; d <= kReach; ++d) {
            bx[d + kReach] = axisBound(d, x_.offset, lo_, hi_);
            by[d + kReach] = axisBound(d, y_.offset, lo_, hi_);
            bz[d + kReach] = axisBound(d, z_.offset, lo_, hi_);
        }
        // The least x bound of a row, and of the outer cells of an inner row.
        float rowLeast = bx[0], outerLeast = bx[0];
        for (int d = 0; d < kSide; ++d) rowLeast = bx[d] < rowLeast ? bx[d] : rowLeast;
        outerLeast = bx[kReach - 2] < bx[kReach + 2] ? bx[kReach - 2] : bx[kReach + 2];
        for (int dz = -kReach; dz <= kReach; ++dz) {
            const float bound = bz[dz + kReach];
            if (bound >= worst()) continue;
            const uint32_t hz = hashZ(z_.cell + static_cast<uint32_t>(dz));
            for (int dy = -kReach; dy <= kReach; ++dy) {
                const float byz = by[dy + kReach] + bound;
                const bool innerRow = dz >= -1 && dz <= 1 && dy >= -1 && dy <= 1;
                if ((innerRow ? outerLeast : rowLeast) + byz >= worst()) continue;
                const uint32_t hyz = hashYZ(y_.cell + static_cast<uint32_t>(dy), hz);
                for (int dx = -kReach; dx <= kReach; ++dx) {
                    if (innerRow && dx >= -1 && dx <= 1) continue;
                    if (bx[dx + kReach] + byz >= worst()) continue;
                    visitOuter(dx, dy, dz, hyz);
                }
            }
        }
    }

    void visitOuter(int dx, int dy, int dz, uint32_t hyz) {
        const uint32_t id = hashXYZ(x_.cell + static_cast<uint32_t>(dx), hyz);
        const Vec3 o = featureOffset(id, randomness_);
        const float ex = (static_cast<float>(dx) + o.x) - x_.offset;
        const float ey = (static_cast<float>(dy) + o.y) - y_.offset;
        const float ez = (static_cast<float>(dz) + o.z) - z_.offset;
        const float d2 = ex * ex + (ey * ey + ez * ez);
        const uint32_t rank = outerRank(dx, dy, dz);
        id_[rank] = id;
        insert(key(d2, rank));
    }

    const AxisSplit x_, y_, z_;
    const int n_;
    const float randomness_, lo_, hi_;
    Key best_[kMaxFeatures] = {~Key{0}, ~Key{0}, ~Key{0}, ~Key{0}};  // above every feature
    alignas(16) uint32_t id_[kRanks];  // by rank, for the cells visited
};

// The whole call, inlined into one function per instruction set.
[[gnu::always_inline]] inline void cellular(Vec3 p, int n, int octaves, float lacunarity, float randomness,
                                            float* F, Vec3* delta, uint32_t* ID) {
    n = n < 1 ? 1 : (n > kMaxFeatures ? kMaxFeatures : n);
    octaves = octaves < 1 ? 1 : (octaves > kMaxOctaves ? kMaxOctaves : octaves);
    randomness = clampRandomness(randomness);

    Search first(p, n, randomness);
    first.run();
    for (int k = 0; k < n; ++k) {
        if (F) F[k] = std::sqrt(first.distance2(k));
        if (delta) delta[k] = first.delta(k);
        if (ID) ID[k] = first.id(k);
    }
    if (!F) return;
    float scale = 1.0f;
    for (int o = 1; o < octaves; ++o) {
        scale *= lacunarity;
        Search next(Vec3{p.x * scale, p.y * scale, p.z * scale}, n, randomness);
        next.run();
        for (int k = 0; k < n; ++k) F[k] += std::sqrt(next.distance2(k));
    }
}

}  // namespace

AxisSplit splitAxis(float x) {
    return split(x);
}

void cellularBaseline(Vec3 p, int n, int octaves, float lacunarity, float randomness, float* F, Vec3* delta,
                      uint32_t* ID) {
    cellular(p, n, octaves, lacunarity, randomness, F, delta, ID);
}

#if QD_CELLULAR_SSE41
[[gnu::target("sse4.1")]] void cellularSse41(Vec3 p, int n, int octaves, float lacunarity, float randomness,
                                             float* F, Vec3* delta, uint32_t* ID) {
    cellular(p, n, octaves, lacunarity, randomness, F, delta, ID);
}

bool hasSse41() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}
#else
bool hasSse41() {
    return false;
}
#endif

namespace {

// The baseline until the library's initialisation picks the widest build
// the CPU runs; both give the same bits, so a call before that is alike.
std::atomic<CellularFn> gCellular{cellularBaseline};

#if QD_CELLULAR_SSE41
const bool kPicked = [] {
    if (hasSse41()) gCellular.store(cellularSse41, std::memory_order_relaxed);
    return true;
}();
#endif

}  // namespace

}  // namespace qdhost::cellular

using namespace qdhost;
using namespace qdhost::cellular;

void AiCellular(Vec3 p, int n, int octaves, float lacunarity, float randomness, float* F,
                Vec3* delta, uint32_t* ID) {
    gCellular.load(std::memory_order_relaxed)(p, n, octaves, lacunarity, randomness, F, delta, ID);
}

Vec3 AiVCellNoise3(Vec3 p) {
    const uint32_t h = hash32(cellId(static_cast<uint32_t>(qd::floorToInt(p.x)),
                                    static_cast<uint32_t>(qd::floorToInt(p.y)),
                                    static_cast<uint32_t>(qd::floorToInt(p.z))) ^
                             0xc3a5c85cu);
    return Vec3{unitFloat(hash32(h + 0x2545f491u)), unitFloat(hash32(h + 0x9e3779b9u)),
                unitFloat(hash32(h + 0x4f1bbcddu))};
}
