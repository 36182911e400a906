// The host's cellular primitives: Worley search against brute force,
// identifiers, octaves, cell vectors, and the vector helpers.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "digest.h"
#include "host/primitives/worley.h"
#include "nodeapi/cellular.h"
#include "nodeapi/vector_math.h"
#include "testing.h"

namespace {

using namespace qdhost::cellular;

using qdtest::kInf;
using qdtest::kNaN;

// One candidate of the brute-force search: its squared distance, the vector from the lookup point
// to it, and the identifier of its cell.
struct Feature {
    float d2;
    Vec3 delta;
    uint32_t id;
};

// Every feature of the cells within 4 steps of p's cell, nearest first.
std::vector<Feature> bruteForce(Vec3 p, float randomness) {
    // Each coordinate is split into a whole cell and an offset within it, so the distances below
    // are formed from small numbers even far from the origin.
    const AxisSplit sx = splitAxis(p.x), sy = splitAxis(p.y), sz = splitAxis(p.z);
    const float r = clampRandomness(randomness);
    std::vector<Feature> all;
    // Visits 9 * 9 * 9 = 729 cells, one feature each, so the caller can read the entry after the
    // fourth without a bounds check.
    for (int dz = -4; dz <= 4; ++dz)
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                // Cell coordinates are unsigned, so a step of -1 becomes 0xffffffff and the sum
                // wraps to the cell before, which is well defined.
                const uint32_t id = cellId(sx.cell + static_cast<uint32_t>(dx),
                                           sy.cell + static_cast<uint32_t>(dy),
                                           sz.cell + static_cast<uint32_t>(dz));
                const Vec3 o = featureOffset(id, r);
                // The cell step plus the feature's place in its cell, less the point's place in
                // its own: with dx 1, o.x 0.25 and an offset of 0.75 the feature lies 0.5 away
                // along x.
                const Vec3 d{(static_cast<float>(dx) + o.x) - sx.offset,
                             (static_cast<float>(dy) + o.y) - sy.offset,
                             (static_cast<float>(dz) + o.z) - sz.offset};
                // The bracketing matters: float addition is not associative and the results are
                // compared exactly, so regrouping the sum could change the last bit.
                all.push_back({d.x * d.x + (d.y * d.y + d.z * d.z), d, id});
            }
    // Squared distances sort the same way as distances. The sort is not stable, so features at
    // equal distance come out in no set order, which the comparison has to allow for.
    std::sort(all.begin(), all.end(), [](const Feature& a, const Feature& b) { return a.d2 < b.d2; });
    return all;
}

// Random points, half of them close to lattice faces, edges and corners,
// where the nearest features are most often in a neighbouring cell.
std::vector<Vec3> testPoints(int count, uint32_t seed) {
    // The generator is seeded by the caller, so a failing point can be reproduced by running the
    // test again.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> any(-60.0f, 60.0f), near(-0.02f, 0.02f);
    std::uniform_int_distribution<int> lattice(-60, 60);
    std::vector<Vec3> points;
    for (int k = 0; k < count; ++k) {
        if (k % 2 == 0) {
            points.push_back({any(rng), any(rng), any(rng)});
        } else {
            Vec3 p{any(rng), any(rng), any(rng)};
            // Among the odd k, z is always close to a lattice plane, x unless k divides by 3, y
            // unless it divides by 5. So k = 1 is near a corner, k = 3 near an edge and k = 15
            // near a face.
            if (k % 3 != 0) p.x = static_cast<float>(lattice(rng)) + near(rng);
            if (k % 5 != 0) p.y = static_cast<float>(lattice(rng)) + near(rng);
            p.z = static_cast<float>(lattice(rng)) + near(rng);
            points.push_back(p);
        }
    }
    return points;
}

TEST(Cellular, FourNearestMatchBruteForce) {
    for (float randomness : {0.0f, 0.3f, 0.7f, 1.0f}) {
        int failures = 0;
        // The seed changes with the randomness, so each setting is tried on its own points;
        // randomness 1 uses seed 27.
        for (const Vec3& p : testPoints(6000, 17 + static_cast<uint32_t>(randomness * 10))) {
            float F[4];
            Vec3 delta[4];
            uint32_t ID[4];
            AiCellular(p, 4, 1, 2.0f, randomness, F, delta, ID);
            const std::vector<Feature> expected = bruteForce(p, randomness);
            // Stops comparing after five failures for a randomness value, so a broken search does
            // not flood the log.
            for (int k = 0; k < 4 && failures < 5; ++k) {
                // When a neighbour in the sorted list has the same distance, either feature is a
                // right answer, so only the distance is checked. Looking one past k is what
                // catches a tie between the fourth and fifth.
                const bool tie = expected[k].d2 == expected[k + 1].d2 ||
                                 (k > 0 && expected[k].d2 == expected[k - 1].d2);
                // No tolerance: the search must round exactly as the brute force does, square root
                // included.
                const bool ok = F[k] == std::sqrt(expected[k].d2) &&
                                (tie || (ID[k] == expected[k].id && delta[k].x == expected[k].delta.x &&
                                         delta[k].y == expected[k].delta.y &&
                                         delta[k].z == expected[k].delta.z));
                if (!ok) {
                    ++failures;
                    ADD_FAILURE() << "randomness " << randomness << " at (" << p.x << ", " << p.y
                                  << ", " << p.z << ") feature " << k << ": F " << F[k]
                                  << ", brute force " << std::sqrt(expected[k].d2);
                }
            }
        }
    }
}

TEST(Cellular, OctavesSumTheDistancesOfScaledPoints) {
    const float lacunarity = 2.121f;
    for (const Vec3& p : testPoints(200, 5)) {
        float F[4], F0[4], F1[4], F2[4];
        uint32_t ID[4], ID0[4];
        AiCellular(p, 4, 3, lacunarity, 0.8f, F, nullptr, ID);
        AiCellular(p, 4, 1, lacunarity, 0.8f, F0, nullptr, ID0);
        // The scales are built by repeated multiplication, 1, 2.121 and about 4.4986, because the
        // sum is compared bit for bit and the scaled points must match too.
        const float s1 = lacunarity, s2 = s1 * lacunarity;
        AiCellular({p.x * s1, p.y * s1, p.z * s1}, 4, 1, lacunarity, 0.8f, F1, nullptr, nullptr);
        AiCellular({p.x * s2, p.y * s2, p.z * s2}, 4, 1, lacunarity, 0.8f, F2, nullptr, nullptr);
        for (int k = 0; k < 4; ++k) {
            // The octaves are added first to last; another order could round differently and fail.
            EXPECT_EQ(F[k], (F0[k] + F1[k]) + F2[k]);
            EXPECT_EQ(ID[k], ID0[k]);  // identifiers of the first octave
        }
    }
}

TEST(Cellular, OctavesBelowOneCountAsOne) {
    const Vec3 p{1.3f, -2.7f, 0.4f};
    float one[4], other[4];
    AiCellular(p, 4, 1, 2.0f, 1.0f, one, nullptr, nullptr);
    // The smallest int is included so that arithmetic on the count before it is clamped, such as
    // negating it, would be noticed.
    for (int octaves : {0, -1, std::numeric_limits<int>::min()}) {
        AiCellular(p, 4, octaves, 2.0f, 1.0f, other, nullptr, nullptr);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(other[k], one[k]) << "octaves " << octaves;
    }
}

// A Voronoi cell is convex and holds its feature, so every point between a
// lookup point and its nearest feature has that feature, and identifier.
TEST(Cellular, IdentifierIsConstantOverACell) {
    for (const Vec3& p : testPoints(500, 9)) {
        Vec3 delta;
        uint32_t id;
        // Distances are not requested here; the offset and identifier must be filled in all the
        // same.
        AiCellular(p, 1, 1, 2.0f, 1.0f, nullptr, &delta, &id);
        for (float s : {0.1f, 0.5f, 0.9f}) {
            uint32_t other;
            // Moves a tenth, half and nine tenths of the way along the offset, which points from
            // the lookup point to its feature.
            AiCellular({p.x + s * delta.x, p.y + s * delta.y, p.z + s * delta.z}, 1, 1, 2.0f, 1.0f,
                       nullptr, nullptr, &other);
            EXPECT_EQ(other, id);
        }
    }
}

TEST(Cellular, IdentifiersSpreadOverTheWholeRange) {
    // With randomness 0 the nearest feature of a cell centre is its own.
    std::vector<uint32_t> ids;
    // Covers 16 * 64 * 32 = 32768 cells on both sides of the origin, so negative cell coordinates
    // take part.
    for (int z = -8; z < 8; ++z)
        for (int y = -32; y < 32; ++y)
            for (int x = -16; x < 16; ++x) {
                uint32_t id;
                float F;
                AiCellular({x + 0.5f, y + 0.5f, z + 0.5f}, 1, 1, 2.0f, 0.0f, &F, nullptr, &id);
                // A distance of exactly 0 shows that the cell's own feature was found; otherwise
                // the identifiers gathered here would not stand for one cell each.
                ASSERT_EQ(F, 0.0f);
                ids.push_back(id);
            }
    // No two cells of the block may share an identifier.
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size());
    // Chi-square over 64 bins, of the high bits and of the low bits: 63
    // degrees of freedom, so a sound spread stays far below 130.
    for (int shift : {26, 0}) {
        // An even spread puts 32768 / 64 = 512 identifiers in each bin. Shift 26 leaves the top
        // six bits and shift 0 with the mask the lowest six.
        std::vector<double> bins(64, 0.0);
        for (uint32_t id : ids) bins[(id >> shift) & 63] += 1.0;
        const double mean = static_cast<double>(ids.size()) / 64.0;
        double chi2 = 0.0;
        for (double b : bins) chi2 += (b - mean) * (b - mean) / mean;
        EXPECT_LT(chi2, 130.0) << "bits from " << shift;
    }
    // A range of 2^22 is 1/1024 of all identifiers, so about 32 of them are expected at each end;
    // finding none would mean the extremes are not reached.
    EXPECT_LT(*std::min_element(ids.begin(), ids.end()), 1u << 22);
    EXPECT_GT(*std::max_element(ids.begin(), ids.end()), 0xffffffffu - (1u << 22));
}

TEST(Cellular, DefinedForEveryInput) {
    // 3e9 is beyond a signed 32-bit int. -1e-30 lies in the cell below 0, but its distance from -1
    // rounds to a full 1, the edge case of an offset within a cell.
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 3e9f, -3e9f, 0.0f, -1e-30f};
    // Each of these serves as both lacunarity and randomness in the search, and as the third
    // coordinate of the cell noise.
    const float settings[] = {kNaN, kInf, -kInf, 0.0f, -1.0f, 5.0f};
    float zeroF[4];
    AiCellular({0, 0, 0}, 4, 1, 2.0f, 1.0f, zeroF, nullptr, nullptr);
    for (float a : values)
        for (float b : values) {
            for (float s : settings) {
                float F[4];
                Vec3 delta[4];
                uint32_t ID[4];
                // Three octaves are asked for so that the lacunarity really scales the point; with
                // one it would have no effect.
                AiCellular({a, b, 0.25f}, 4, 3, s, s, F, delta, ID);
                for (int k = 0; k < 4; ++k) {
                    EXPECT_TRUE(std::isfinite(F[k]) && F[k] >= 0.0f) << a << " " << b << " " << s;
                    // A sum with an infinite or NaN term is not finite, so one test covers all
                    // three components.
                    EXPECT_TRUE(std::isfinite(delta[k].x + delta[k].y + delta[k].z));
                    if (k > 0) {
                        // The distances stay in rising order even when summed over octaves of odd
                        // input.
                        EXPECT_LE(F[k - 1], F[k]);
                    }
                }
                const Vec3 c = AiVCellNoise3({a, b, s});
                // The upper end is excluded here, unlike in the 2D cell noise test, which accepts
                // 1.
                for (float v : {c.x, c.y, c.z}) EXPECT_TRUE(v >= 0.0f && v < 1.0f);
            }
        }
    // A NaN coordinate reads as 0.
    float F[4];
    AiCellular({kNaN, kNaN, kNaN}, 4, 1, 2.0f, 1.0f, F, nullptr, nullptr);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(F[k], zeroF[k]);
    // Feature count clamped to 1..4: a larger request writes four entries.
    float big[5] = {-1, -1, -1, -1, -1};
    // Distances are never negative, so an entry still at -1 was not written: the fifth must be,
    // the fourth must not.
    AiCellular({0.3f, 0.2f, 0.1f}, 9, 1, 2.0f, 1.0f, big, nullptr, nullptr);
    EXPECT_EQ(big[4], -1.0f);
    EXPECT_GE(big[3], 0.0f);
}

// Digests of the outputs of `cellular` over many inputs: every feature count
// (and counts that clamp), octave counts, lacunarities and randomness
// values, points where features tie (randomness 0 at centres and lattice
// points) and where the search reaches the outer cells, and every choice of
// outputs: all outputs, and identifiers and offsets without distances.
std::pair<uint64_t, uint64_t> outputDigests(CellularFn cellular) {
    struct Setting {
        int octaves;
        float lacunarity, randomness;
    };
    // These 18 settings mix ordinary values with ones that must be clamped or replaced, such as
    // NaN, a randomness of 5 or -1, and an octave count of 0.
    const Setting settings[] = {{1, 2.0f, 1.0f},     {1, 2.0f, 0.0f},    {1, 2.0f, 0.5f},
                                {1, 2.0f, 0.3f},     {3, 2.121f, 0.8f},  {2, -1.5f, 1.0f},
                                {4, 0.5f, 0.25f},    {1, 2.0f, kNaN},    {1, 2.0f, 5.0f},
                                {1, 2.0f, -1.0f},    {2, kNaN, 1.0f},    {2, kInf, 1.0f},
                                {3, 1e30f, 0.7f},    {0, 2.0f, 1.0f},    {2, 0.0f, 0.9f},
                                {5, 1.7f, 1.0f},     {1, 2.0f, 0.999f},  {2, -0.0f, 0.0f}};
    const int counts[] = {1, 2, 3, 4, 1, 2, 3, 4, 0, 9};
    // The digests depend on the exact sequence of draws, so adding, dropping or reordering one
    // changes the recorded values even if the search is the same.
    qdtest::Stream stream{2024};
    qdtest::Digest all, idOnly;
    for (int i = 0; i < 100000; ++i) {
        Vec3 p{stream.awkward(), stream.awkward(), stream.awkward()};
        // The three draws are made before the point is replaced, which keeps the stream in step
        // for the points that follow.
        if (i % 7 == 0) p = {p.x, p.x, p.x};  // on the diagonal: more ties
        const Setting& s = settings[i % std::size(settings)];
        // The count moves on once per pass over the settings, so 180 iterations meet every
        // pairing: i = 17 still uses a count of 1, and i = 18 starts the settings again with 2.
        const int n = counts[(i / std::size(settings)) % std::size(counts)];
        float F[5];
        Vec3 delta[5];
        uint32_t ID[5];
        // The arrays are refilled for every lookup with values that are then digested, so a write
        // beyond the requested count, or a missing one, changes the digest.
        std::fill(std::begin(F), std::end(F), -7.0f);
        std::fill(std::begin(delta), std::end(delta), Vec3{-7.0f, -7.0f, -7.0f});
        std::fill(std::begin(ID), std::end(ID), 7u);
        cellular(p, n, s.octaves, s.lacunarity, s.randomness, F, delta, ID);
        for (int k = 0; k < 5; ++k) {  // entries past the count stay untouched
            all.add(F[k]);
            all.add(delta[k].x);
            all.add(delta[k].y);
            all.add(delta[k].z);
            all.add(ID[k]);
        }
        // Without distances: no octave runs, identifiers and offsets only.
        cellular(p, n, s.octaves, s.lacunarity, s.randomness, nullptr, i % 2 ? delta : nullptr, ID);
        // On even i no offsets were passed, so the values added here are those of the call before,
        // and would reveal an unwanted write.
        for (int k = 0; k < 5; ++k) {
            idOnly.add(ID[k]);
            idOnly.add(delta[k].x);
        }
    }
    // Cell centres and lattice points, randomness 0 and 1: exact ties.
    for (int z = -3; z <= 3; ++z)
        for (int y = -3; y <= 3; ++y)
            for (int x = -3; x <= 3; ++x)
                for (float offset : {0.0f, 0.5f})
                    for (float randomness : {0.0f, 1.0f}) {
                        float F[4];
                        Vec3 delta[4];
                        uint32_t ID[4];
                        const Vec3 p{x + offset, y + offset, z + offset};
                        // With randomness 0 a lattice point is equally far, about 0.866, from the
                        // centres of the eight cells around it. Which four are returned, and in
                        // what order, is decided by the tie rule alone, so this pins that rule.
                        cellular(p, 4, 1, 2.0f, randomness, F, delta, ID);
                        for (int k = 0; k < 4; ++k) {
                            all.add(F[k]);
                            all.add(delta[k].x);
                            all.add(delta[k].y);
                            all.add(delta[k].z);
                            all.add(ID[k]);
                        }
                    }
    return {all.h, idOnly.h};
}

// The digests were recorded from the reference search; any change to the
// results, identifiers and tie order included, fails here, for AiCellular
// and for each build of the search that this CPU runs.
TEST(Cellular, OutputsPinnedBitForBit) {
    std::vector<std::pair<const char*, CellularFn>> builds = {{"AiCellular", AiCellular},
                                                              {"baseline", cellularBaseline}};
#if QD_CELLULAR_SSE41
    // The build is added only if the CPU reports SSE4.1, since running its instructions elsewhere
    // would end the process.
    if (hasSse41()) builds.push_back({"SSE4.1", cellularSse41});
#endif
    for (const auto& [name, cellular] : builds) {
        const auto [all, idOnly] = outputDigests(cellular);
        // All builds are held to the same two constants, so they must agree with one another to
        // the last bit. On a mismatch the digest found is printed in hex.
        EXPECT_EQ(all, 0x66dfe6608e3c83adull) << name << ": " << std::hex << all;
        EXPECT_EQ(idOnly, 0x22f35c0327012e5dull) << name << ": " << std::hex << idOnly;
    }
}

TEST(CellNoise3, ConstantOverUnitCellsAndRandomBetweenThem) {
    int same = 0, cells = 0;
    for (int x = -20; x < 20; ++x)
        for (int y = -5; y < 5; ++y) {
            const Vec3 a = AiVCellNoise3({x + 0.0f, y + 0.0f, 0.5f});
            // A different point of the same unit cell, moved along all three axes.
            const Vec3 b = AiVCellNoise3({x + 0.999f, y + 0.5f, 0.001f});
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << x << " " << y;
            const Vec3 next = AiVCellNoise3({x + 1.0f, y + 0.0f, 0.5f});
            // Only x components are compared, and a single chance match among the 400 pairs is
            // allowed.
            same += next.x == a.x;
            ++cells;
        }
    EXPECT_LT(same, 2) << "of " << cells << " neighbouring cells";
}

TEST(VectorMath, Exists) {
    // The square of 1e-20 falls below the normal float range, so a tiny vector must still count as
    // existing.
    EXPECT_TRUE(AiV3Exists({1e-20f, 0.0f, 0.0f}));
    EXPECT_TRUE(AiV3Exists({0.0f, -3.0f, 0.0f}));
    EXPECT_FALSE(AiV3Exists({0.0f, -0.0f, 0.0f}));
    // One component that is NaN or infinite is enough to reject a vector, whatever the others
    // hold.
    EXPECT_FALSE(AiV3Exists({kNaN, 1.0f, 0.0f}));
    EXPECT_FALSE(AiV3Exists({1.0f, kInf, 0.0f}));
}

TEST(VectorMath, PolarFrameIsRightHandedOrthonormal) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g;
    // Besides the axes there are normals that are not unit length, and two whose squared length
    // leaves the float range: 3e38 overflows and 1e-30 underflows to 0.
    std::vector<Vec3> normals = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -2, 0}, {3e38f, 3e38f, 0}, {1e-30f, 0, 0}};
    for (int k = 0; k < 200; ++k) normals.push_back({g(rng), g(rng), g(rng)});
    for (const Vec3& n : normals) {
        Vec3 u, v;
        AiBuildLocalFramePolar(&u, &v, &n);
        // Casting the first factor makes each product a double, so the reference length stays
        // exact enough where floats would overflow.
        const double len = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
        const double N[3] = {n.x / len, n.y / len, n.z / len};
        const double U[3] = {u.x, u.y, u.z}, V[3] = {v.x, v.y, v.z};
        auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        EXPECT_NEAR(dot(U, U), 1.0, 1e-5);
        EXPECT_NEAR(dot(V, V), 1.0, 1e-5);
        EXPECT_NEAR(dot(U, V), 0.0, 1e-5);
        EXPECT_NEAR(dot(U, N), 0.0, 1e-5);
        EXPECT_NEAR(dot(V, N), 0.0, 1e-5);
        const double cross[3] = {U[1] * V[2] - U[2] * V[1], U[2] * V[0] - U[0] * V[2],
                                 U[0] * V[1] - U[1] * V[0]};
        // The cross product of u and v must point along the normal; swapping the two would give -1
        // while passing all the checks above.
        EXPECT_NEAR(dot(cross, N), 1.0, 1e-5) << n.x << " " << n.y << " " << n.z;
    }
    for (const Vec3& bad : {Vec3{0, 0, 0}, Vec3{kNaN, 0, 1}, Vec3{kInf, 0, 0}}) {
        Vec3 u, v;
        AiBuildLocalFramePolar(&u, &v, &bad);
        // A normal without a usable direction gives the x and y axes, compared exactly because
        // they are fixed values rather than computed ones.
        EXPECT_TRUE(u.x == 1 && u.y == 0 && u.z == 0 && v.x == 0 && v.y == 1 && v.z == 0);
    }
}

}  // namespace
