// The cel ramp kernel without the host: sort, lookup, coordinate, indirect.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ramp.h"
#include "testing.h"

namespace {

using Positions = std::vector<float>;
using Colors = std::vector<RGB>;

float positionAt(const void* a, uint32_t k) {
    return static_cast<const Positions*>(a)->at(k);
}
RGB colorAt(const void* a, uint32_t k) {
    return static_cast<const Colors*>(a)->at(k);
}

qd::RampPositions keysOf(const Positions& p) {
    return {&p, static_cast<uint32_t>(p.size()), positionAt};
}

RGB lookup(const Positions& p, const Colors& c, float t, int mode) {
    std::vector<uint32_t> indices(p.size());
    qd::sortRampIndices(keysOf(p), indices.data());
    return qd::evaluateRamp(keysOf(p), &c, t, mode, colorAt, indices.data());
}

constexpr RGB grey(float v) {
    return {v, v, v};
}

TEST(CelRamp, SortIsStableAndReportsExchanges) {
    struct Case {
        Positions positions;
        std::vector<uint32_t> order;
        bool exchanged;
    };
    const Case cases[] = {
        {{0.1f, 0.5f, 0.9f}, {0, 1, 2}, false},
        {{0.9f, 0.2f, 0.6f}, {1, 2, 0}, true},
        {{5, 4, 3, 2, 1}, {4, 3, 2, 1, 0}, true},
        {{0.5f, 0.5f, 0.5f}, {0, 1, 2}, false},              // equal keys keep array order
        {{0.7f, 0.5f, 0.2f, 0.5f}, {2, 1, 3, 0}, true},      // 1 before 3 at 0.5
        {{0.5f, std::nanf(""), 0.1f}, {0, 1, 2}, false},     // NaN compares false: nothing moves
        {{0.3f}, {0}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> indices(c.positions.size(), 99);
        EXPECT_EQ(qd::sortRampIndices(keysOf(c.positions), indices.data()), c.exchanged);
        EXPECT_EQ(indices, c.order);
    }
    // No keys, or no array: nothing written.
    uint32_t untouched[2] = {7, 7};
    const Positions none;
    EXPECT_FALSE(qd::sortRampIndices(keysOf(none), untouched));
    EXPECT_FALSE(qd::sortRampIndices({nullptr, 2, positionAt}, untouched));
    EXPECT_EQ(untouched[0], 7u);
    EXPECT_EQ(untouched[1], 7u);
}

// The ramp sort as first written: passes of adjacent exchanges by a strict
// `>`, each pass one pair shorter, until a pass exchanges nothing. The fast
// sort must leave exactly its order.
bool exchangeSort(const qd::RampPositions& positions, uint32_t* indices) {
    const uint32_t n = positions.count;
    if (!positions.array || !indices || n == 0) return false;
    for (uint32_t k = 0; k < n; ++k) indices[k] = k;
    bool exchanged = false;
    for (uint32_t pass = 1; pass < n; ++pass) {
        bool any = false;
        for (uint32_t j = 0; j + pass < n; ++j) {
            if (positions.at(indices[j]) > positions.at(indices[j + 1])) {
                const uint32_t k = indices[j];
                indices[j] = indices[j + 1];
                indices[j + 1] = k;
                any = true;
            }
        }
        if (!any) break;
        exchanged = true;
    }
    return exchanged;
}

float withBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void expectSameOrderAsExchangeSort(const Positions& p, const std::string& what) {
    std::vector<uint32_t> fast(p.size(), 99), reference(p.size(), 99);
    const bool fastMoved = qd::sortRampIndices(keysOf(p), fast.data());
    const bool referenceMoved = exchangeSort(keysOf(p), reference.data());
    EXPECT_EQ(fast, reference) << what;
    EXPECT_EQ(fastMoved, referenceMoved) << what;
}

TEST(CelRamp, SortLeavesTheExchangeSortsOrder) {
    using qdtest::kInf;
    // Few distinct values, so that ties, NaNs and signed zeros meet often.
    const float pool[] = {-1.0f, -0.0f, 0.0f, 0.25f, 0.5f, 1.0f, kInf, -kInf,
                          std::nanf(""), withBits(0xffc00000u), withBits(0x7f800001u), 1e-45f};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, std::size(pool) - 1);
    std::uniform_real_distribution<float> any(-2.0f, 2.0f);
    std::uniform_int_distribution<int> nanChance(0, 9);
    for (int set = 0; set < 20000; ++set) {
        const size_t n = set % 41;
        Positions p(n);
        const int kind = set % 4;  // pooled, pooled without NaN, continuous, continuous with NaNs
        for (float& x : p) {
            if (kind < 2) {
                do x = pool[pick(rng)];
                while (kind == 1 && std::isnan(x));
            } else {
                x = kind == 3 && nanChance(rng) == 0 ? std::nanf("") : any(rng);
            }
        }
        expectSameOrderAsExchangeSort(p, "set " + std::to_string(set));
        Positions ascending = p, descending = p;
        // Sorted already (NaNs last), and the other way round.
        std::sort(ascending.begin(), ascending.end(),
                  [](float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
        descending.assign(ascending.rbegin(), ascending.rend());
        expectSameOrderAsExchangeSort(ascending, "ascending set " + std::to_string(set));
        expectSameOrderAsExchangeSort(descending, "descending set " + std::to_string(set));
        if (HasFailure()) return;
    }
    // Long runs: reversed, all equal, and NaNs at both ends.
    Positions reversed(3000), equal(3000, 0.5f), fenced(3000);
    for (size_t k = 0; k < reversed.size(); ++k) {
        reversed[k] = static_cast<float>(reversed.size() - k);
        fenced[k] = k == 0 || k + 1 == fenced.size() || k % 500 == 0 ? std::nanf("") : any(rng);
    }
    expectSameOrderAsExchangeSort(reversed, "reversed");
    expectSameOrderAsExchangeSort(equal, "equal");
    expectSameOrderAsExchangeSort(fenced, "fenced");
}

// Counts the position reads of a sort.
long positionReads = 0;
float countedPositionAt(const void* a, uint32_t k) {
    ++positionReads;
    return (*static_cast<const Positions*>(a))[k];
}

TEST(CelRamp, SortReadsOnTheOrderOfNLogNPositions) {
    // 100,000 keys: the exchange sort reads about 10^10 positions in reverse
    // order; n log2 n is 1.7 * 10^6.
    const uint32_t n = 100000;
    Positions reversed(n), shuffled(n);
    for (uint32_t k = 0; k < n; ++k) {
        reversed[k] = static_cast<float>(n - k) / n;
        shuffled[k] = static_cast<float>((k * 7919u) % n) / n;
    }
    for (const Positions* p : {&reversed, &shuffled}) {
        std::vector<uint32_t> indices(n);
        positionReads = 0;
        EXPECT_TRUE(qd::sortRampIndices({p, n, countedPositionAt}, indices.data()));
        EXPECT_LT(positionReads, 8L * 1700000L);
        for (uint32_t k = 1; k < n; ++k) ASSERT_LT((*p)[indices[k - 1]], (*p)[indices[k]]) << k;
    }
}

TEST(CelRamp, OrderServesOnlyTheExactPositionsItWasBuiltFrom) {
    const Positions p{0.5f, -0.0f, std::nanf(""), 0.5f, 0.0f, 0.25f};
    qd::RampOrder order;
    EXPECT_EQ(order.find(keysOf(p)), nullptr);  // not built yet
    order.build(keysOf(p));
    const uint32_t* found = order.find(keysOf(p));
    ASSERT_NE(found, nullptr);
    std::vector<uint32_t> expected(p.size());
    exchangeSort(keysOf(p), expected.data());
    EXPECT_EQ(std::vector<uint32_t>(found, found + p.size()), expected);
    const Positions copy = p;  // another array with the same bits
    EXPECT_EQ(order.find(keysOf(copy)), found);

    struct Change {
        const char* what;
        Positions positions;
    };
    auto changed = [&p](size_t k, float v) {
        Positions q = p;
        q[k] = v;
        return q;
    };
    const Change changes[] = {
        {"a moved key", changed(5, 0.75f)},
        {"+0 for -0", changed(1, 0.0f)},
        {"another NaN", changed(2, withBits(0xffc00000u))},
        {"one key fewer", Positions(p.begin(), p.end() - 1)},
        {"one key more", [&p] { Positions q = p; q.push_back(1.0f); return q; }()},
    };
    for (const Change& c : changes) EXPECT_EQ(order.find(keysOf(c.positions)), nullptr) << c.what;
    EXPECT_EQ(order.find({nullptr, static_cast<uint32_t>(p.size()), positionAt}), nullptr);
    order.clear();
    EXPECT_EQ(order.find(keysOf(p)), nullptr);
}

TEST(CelRamp, IndexBytesStopBeforeTheSizeOverflows) {
    struct Case {
        uint32_t keys, bytes;
    };
    const Case cases[] = {{1, 4},
                          {100000, 400000},
                          {(1u << 30) - 1, 0xfffffffcu},
                          {1u << 30, 0},  // 2^30 * 4 wraps to 0 in 32 bits
                          {(1u << 30) + 1, 0},
                          {UINT32_MAX, 0}};
    for (const Case& c : cases) EXPECT_EQ(qd::rampIndexBytes(c.keys), c.bytes) << c.keys;
}

TEST(CelRamp, InterpolationModes) {
    // Keys at 0.2 and 0.6; t = 0.3 puts u at 0.25 (to rounding). With grey
    // keys from 0 to 1 the result is w itself; from 1 to 0 it is 1 - w.
    const Positions p{0.2f, 0.6f};
    const float u = (0.3f - 0.2f) / (0.6f - 0.2f);
    struct Case {
        int mode;
        bool rising;  // dark key below, bright above
        float expected;
    };
    const Case cases[] = {
        {1, true, u},
        {2, true, u * u},
        {3, true, 1.0f - (1.0f - u) * (1.0f - u)},
        {4, true, 0.14644661f},      // (cos(1.25 pi) + 1) / 2
        {5, true, 0.38268343f},      // toward the brighter upper key: sin(u pi / 2)
        {5, false, 1 - 0.07612047f}, // brighter lower key: sin((u - 1) pi / 2) + 1
        {6, true, 0.07612047f},      // toward the darker: lower is not brighter
        {6, false, 1 - 0.38268343f}, // darker upper key: sin(u pi / 2)
        {0, true, 0.0f},
        {-1, true, 0.0f},
        {7, true, 0.0f},
        {INT_MIN, false, 1.0f},
    };
    for (const Case& c : cases) {
        const Colors colors = c.rising ? Colors{grey(0), grey(1)} : Colors{grey(1), grey(0)};
        const RGB r = lookup(p, colors, 0.3f, c.mode);
        EXPECT_NEAR(r.r, c.expected, 1e-6f) << "mode " << c.mode << (c.rising ? " rising" : " falling");
        EXPECT_EQ(r.r, r.b);
    }
}

TEST(CelRamp, EqualBrightnessTakesTheSecondBranch) {
    // Red and green weigh the same in the 0.3 brightness, so both favouring
    // modes ease into the upper key: w = sin((u - 1) pi / 2) + 1.
    const Positions p{0.0f, 1.0f};
    const Colors c{{1, 0, 0}, {0, 1, 0}};
    const float w = sinf((0.25f - 1.0f) * 3.1415927f * 0.5f) + 1.0f;
    for (int mode : {5, 6}) {
        const RGB r = lookup(p, c, 0.25f, mode);
        EXPECT_EQ(r.g, w) << mode;
        EXPECT_EQ(r.r, (0.0f - 1.0f) * w + 1.0f) << mode;
    }
}

TEST(CelRamp, KeysAndEndsGiveKeyColorsInEveryMode) {
    // Given out of order; sorted they are a (0.2), b (0.6), c (0.9).
    const RGB a{0.1f, 0.2f, 0.3f}, b{0.4f, 0.5f, 0.6f}, c{0.7f, 0.8f, 0.9f};
    const Positions p{0.9f, 0.2f, 0.6f};
    const Colors colors{c, a, b};
    struct Case {
        float t;
        RGB expected;
    };
    const Case cases[] = {{0.2f, a}, {0.6f, b}, {0.1f, a}, {-5.0f, a}, {0.9f, c}, {1.0f, c},
                          {std::numeric_limits<float>::infinity(), c}};
    for (int mode = -1; mode <= 7; ++mode)
        for (const Case& k : cases)
            EXPECT_TRUE(qdtest::sameRGB(lookup(p, colors, k.t, mode), k.expected))
                << "mode " << mode << " t " << k.t << ": " << qdtest::str(lookup(p, colors, k.t, mode));
    // Between keys the order counts: linear halfway between a and b.
    const RGB mid = lookup(p, colors, 0.4f, 1);
    EXPECT_NEAR(mid.g, 0.35f, 1e-6f);
}

TEST(CelRamp, TwoKeysAtOnePositionMakeAHardEdge) {
    const RGB red{1, 0, 0}, green{0, 1, 0};
    const Positions p{0.0f, 0.5f, 0.5f, 1.0f};
    const Colors c{grey(0), red, green, grey(1)};
    // Just below: toward the key that comes first in the arrays (red).
    const RGB below = lookup(p, c, 0.25f, 1);
    EXPECT_NEAR(below.r, 0.5f, 1e-6f);
    EXPECT_EQ(below.g, 0.0f);
    // At and above: the interval starts from the key that comes last (green).
    EXPECT_TRUE(qdtest::sameRGB(lookup(p, c, 0.5f, 1), green));
    const RGB above = lookup(p, c, 0.75f, 1);
    EXPECT_NEAR(above.r, 0.5f, 1e-6f);
    EXPECT_NEAR(above.g, 1.0f, 1e-6f);
}

TEST(CelRamp, Coordinate) {
    using qdtest::kInf;
    const float nan = std::nanf("");
    struct Case {
        float red, strength, t;
    };
    const Case cases[] = {{1.0f, 0.75f, 0.75f}, {-1.0f, 0.75f, 0.0f}, {2.0f, 1.0f, 1.0f},
                          {0.4f, 0.5f, 0.2f},   {nan, 1.0f, 0.0f},    {1.0f, nan, 0.0f},
                          {kInf, 1.0f, 1.0f},   {-kInf, 1.0f, 0.0f},  {kInf, 0.0f, 0.0f}};
    for (const Case& c : cases)
        EXPECT_TRUE(qdtest::sameFloat(qd::rampCoordinate(c.red, c.strength), c.t))
            << c.red << " x " << c.strength << " gave " << qd::rampCoordinate(c.red, c.strength);
}

TEST(CelRamp, IndirectSaturationAndTint) {
    // Saturation exactly 1 is skipped: -0 and a huge channel keep their bits
    // (the blend would turn -0 into +0).
    const RGB I{-0.0f, 0.3f, 3e38f};
    EXPECT_TRUE(qdtest::sameRGB(qd::celIndirect(I, 1.0f, 1.0f, grey(1)), I));
    // Saturation 0: grey at the luminance.
    const RGB c{0.2f, 0.4f, 0.6f};
    const float L = (0.71516f * 0.4f + 0.212671f * 0.2f) + 0.072169f * 0.6f;
    const RGB g = qd::celIndirect(c, 1.0f, 0.0f, grey(1));
    EXPECT_NEAR(g.r, L, 1e-7f);
    EXPECT_NEAR(g.b, L, 1e-7f);
    // NaN saturation is not neutral.
    EXPECT_TRUE(std::isnan(qd::celIndirect(c, 1.0f, std::nanf(""), grey(1)).g));
    // Tint times strength, per channel.
    const RGB t = qd::celIndirect(c, 2.0f, 1.0f, {1.0f, 0.5f, 0.25f});
    EXPECT_TRUE(qdtest::sameRGB(t, {0.2f * 2.0f, 0.4f * 1.0f, 0.6f * 0.5f}));
}

}  // namespace
