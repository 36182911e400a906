/*
 * Checks that float to integer conversions give a defined result for every kind of input, where a
 * plain cast would be undefined: out-of-range values stop at the nearest limit and NaN becomes 0
 * or a given fallback.
 */
#include <cmath>
#include <limits>

#include "convert.h"
#include "testing.h"

namespace {

using qdtest::kInf;
using qdtest::kNaN;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(Convert, TruncationSaturatesAndDefinesNaN) {
    struct Case {
        float x;
        int32_t trunc, floor;
    };
    // Truncation and floor part only for negative fractions: -0.5 gives 0 and -1.
    const Case cases[] = {
        {0.0f, 0, 0},       {2.7f, 2, 2},         {-2.7f, -2, -3},
        {-0.5f, 0, -1},     {1e30f, kMax, kMax},  {-1e30f, kMin, kMin},
        {kInf, kMax, kMax}, {-kInf, kMin, kMin},  {kNaN, 0, 0},
        {2147483520.0f, 2147483520, 2147483520},  // largest float below 2^31
        {-2147483648.0f, kMin, kMin},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qd::truncToInt(c.x), c.trunc) << c.x;
        EXPECT_EQ(qd::floorToInt(c.x), c.floor) << c.x;
    }
    // The optional second argument replaces 0 as the result for NaN.
    EXPECT_EQ(qd::truncToInt(kNaN, 7), 7);
}

TEST(Convert, UnsignedTruncation) {
    EXPECT_EQ(qd::truncToUint(3.9f), 3u);
    EXPECT_EQ(qd::truncToUint(-1.0f), 0u);
    EXPECT_EQ(qd::truncToUint(kNaN), 0u);
    EXPECT_EQ(qd::truncToUint(1e30f), 4294967295u);
    EXPECT_EQ(qd::truncToUint(kInf), 4294967295u);
    EXPECT_EQ(qd::truncToUint(-kInf), 0u);
}

}  // namespace
