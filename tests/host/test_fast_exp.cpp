#include <cmath>
#include <cstring>
#include <limits>

#include "nodeapi/fast_exp.h"
#include "testing.h"

namespace {

float fromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Largest relative error against the double-precision exponential over the
// floats with bit patterns firstBits .. lastBits, every `stride`-th one.
double worstRelativeError(uint32_t firstBits, uint32_t lastBits, uint32_t stride) {
    double worst = 0.0;
    for (uint64_t b = firstBits; b <= lastBits; b += stride) {
        const float x = fromBits(static_cast<uint32_t>(b));
        const double e = std::exp(static_cast<double>(x));
        worst = std::max(worst, std::fabs(fast_exp(x) - e) / e);
    }
    return worst;
}

TEST(FastExp, RelativeErrorOverTheGaborRange) {
    // Negative floats from -0 (0x80000000) down to -8 (0xc1000000): the Gabor
    // core passes -7.64 .. 0. Every 13th float, about 84 million. The bound is
    // the one fast_exp states, well inside the 1e-5 the Gabor noise needs.
    EXPECT_LT(worstRelativeError(0x80000000u, 0xc1000000u, 13), 1e-7);
}

TEST(FastExp, RelativeErrorOverTheNormalRange) {
    EXPECT_LT(worstRelativeError(0xc1000000u, 0xc2ae0000u, 101), 1e-7);  // -8 .. -87
    EXPECT_LT(worstRelativeError(0x00000000u, 0x42b10000u, 101), 1e-7);  // 0 .. 88.5
}

TEST(FastExp, SpecialValues) {
    using qdtest::kInf;
    EXPECT_EQ(fast_exp(0.0f), 1.0f);
    EXPECT_EQ(fast_exp(-0.0f), 1.0f);
    EXPECT_TRUE(std::isnan(fast_exp(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(fast_exp(-kInf), 0.0f);
    EXPECT_EQ(fast_exp(kInf), kInf);
    EXPECT_EQ(fast_exp(-1e30f), 0.0f);
    EXPECT_EQ(fast_exp(1e30f), kInf);
    EXPECT_EQ(fast_exp(-100.0f), 0.0f);
    EXPECT_EQ(fast_exp(89.0f), kInf);
    // The largest arguments that still have a finite result.
    EXPECT_NEAR(fast_exp(88.72f) / std::exp(static_cast<double>(88.72f)), 1.0, 1e-6);
    EXPECT_GT(fast_exp(-87.3f), 0.0f);
}

}  // namespace
