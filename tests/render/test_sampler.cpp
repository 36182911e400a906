// The sample numbers: scrambled Sobol pairs stratify, converge faster than
// independent numbers, and do not correlate across pairs or pixels; the
// noise estimate of adaptive sampling.
#include <cmath>
#include <vector>

#include "render/film.h"
#include "render_testing.h"
#include "render/sampler.h"
#include "testing.h"

namespace {

using namespace qdhost;

TEST(Sampler, EveryPowerOfTwoPrefixOfAPairIsANet) {
    // The first 2^k samples put one point in each elementary interval of
    // 2^a x 2^(k-a) cells, for every a, both coordinates.
    for (uint32_t seed : {0u, 1u, 0xDEADBEEFu, pairSeed(12345u, 7u)})
        for (int k : {2, 4, 7}) {
            const uint32_t n = 1u << k;
            for (int a = 0; a <= k; ++a) {
                std::vector<int> cells(n, 0);
                for (uint32_t i = 0; i < n; ++i) {
                    const float x = sobolPair(i, seed, 0), y = sobolPair(i, seed, 1);
                    ASSERT_GE(x, 0.0f);
                    ASSERT_LT(x, 1.0f);
                    ASSERT_GE(y, 0.0f);
                    ASSERT_LT(y, 1.0f);
                    const uint32_t cx = static_cast<uint32_t>(x * static_cast<float>(1u << a));
                    const uint32_t cy = static_cast<uint32_t>(y * static_cast<float>(1u << (k - a)));
                    ++cells[cx * (1u << (k - a)) + cy];
                }
                int wrong = 0;
                for (int c : cells) wrong += c != 1;
                EXPECT_EQ(wrong, 0) << "seed " << seed << ", 2^" << k << " samples, cells 2^" << a << " x 2^" << k - a;
            }
        }
}

TEST(Sampler, TheTabulatedSecondDimensionIsTheSequence) {
    for (uint32_t i : {0u, 1u, 2u, 3u, 255u, 256u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(sobolSecondFast(i), sobolSecond(i)) << i;
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(sobolSecondFast(hash32(i)), sobolSecond(hash32(i))) << i;
}

TEST(Sampler, SeedsScrambleThePoints) {
    // Two seeds give different points (the pixel and the pair decide them).
    int same = 0;
    for (uint32_t i = 0; i < 64; ++i) same += sobolPair(i, 1u, 0) == sobolPair(i, 2u, 0);
    EXPECT_LT(same, 4);
}

// The correlation of two sequences of numbers.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

TEST(Sampler, PairsAndStreamsDoNotCorrelate) {
    // Over 1024 samples: a pair's coordinate against the next pair's, the
    // same dimension in two streams (neighbouring pixels), also a sample
    // apart. Independent numbers give |r| ~ 0.03. (Within one stream
    // consecutive samples do correlate, by design: they fall in opposite
    // halves.)
    struct Case {
        const char* what;
        uint32_t streamA, dimA, streamB, dimB;
        int shift;
    };
    const Case cases[] = {
        {"pair 0 x against pair 1 x", 5u, 0u, 5u, 2u, 0},
        {"pair 0 y against pair 1 y", 5u, 1u, 5u, 3u, 0},
        {"pair 2 x against pair 3 y", 5u, 4u, 5u, 7u, 0},
        {"stream 5 against stream 6", 5u, 0u, 6u, 0u, 0},
        {"stream 5 against stream 6, a sample apart", 5u, 2u, 6u, 2u, 1},
    };
    for (const Case& c : cases) {
        std::vector<double> a, b;
        for (uint32_t i = 0; i < 1024; ++i) {
            a.push_back(streamNumber(c.streamA, i, c.dimA));
            b.push_back(streamNumber(c.streamB, i + static_cast<uint32_t>(c.shift), c.dimB));
        }
        EXPECT_LT(std::fabs(correlation(a, b)), 0.1) << c.what;
    }
}

TEST(Sampler, IntegratesFasterThanIndependentNumbers) {
    // A smooth and a discontinuous integrand over [0, 1)^2 from 256 samples:
    // the root mean squared error over 64 seeds against that of independent
    // hashed numbers (errors of order N^-1.5 and N^-0.75 against N^-0.5).
    struct Case {
        const char* what;
        double (*f)(double, double);
        double exact, gain;
    };
    const Case cases[] = {
        {"x y e^(x+y)", [](double x, double y) { return x * y * std::exp(x + y); }, 1.0, 20.0},
        {"disc of radius 0.4",
         [](double x, double y) { return (x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5) < 0.16 ? 1.0 : 0.0; },
         3.14159265358979 * 0.16, 2.5},
    };
    for (const Case& c : cases) {
        auto rmse = [&](auto number) {
            double squared = 0;
            for (uint32_t seed = 0; seed < 64; ++seed) {
                double sum = 0;
                for (uint32_t i = 0; i < 256; ++i) sum += c.f(number(seed, i, 0u), number(seed, i, 1u));
                squared += (sum / 256.0 - c.exact) * (sum / 256.0 - c.exact);
            }
            return std::sqrt(squared / 64.0);
        };
        const double sobol = rmse([](uint32_t seed, uint32_t i, uint32_t d) { return streamNumber(seed, i, d); });
        const double independent = rmse([](uint32_t seed, uint32_t i, uint32_t d) {
            return unitFloat(hash32(hash32(seed * 0x9E3779B1u + i) ^ (d + 1u) * 0x85EBCA6Bu));
        });
        EXPECT_LT(sobol * c.gain, independent) << c.what << ": " << sobol << " against " << independent;
    }
}

TEST(AdaptiveNoise, FromTheOddSamplesAgainstAll) {
    const auto scene = loadScene(parseJson(R"({"options": {"channels": ["samples"]}})", "scene"),
                                 qdtest::renderRegistry(), "scene");
    const Film film(*scene, Region{0, 0, 1, 1});
    FilmPixel pixel(film);
    pixel.start();
    EXPECT_TRUE(std::isinf(pixel.noise()));  // no estimate before two samples
    for (int k = 0; k < 8; ++k) pixel.addMiss({0.5f, 0.5f, 0.5f}, 1.0f);
    EXPECT_EQ(pixel.noise(), 0.0f);  // a constant pixel has converged
    // Odd samples 1, even 0: all 0.5, odd 1, over sqrt(1.5).
    pixel.start();
    for (int k = 0; k < 8; ++k) pixel.addMiss(k % 2 ? RGB{1, 1, 1} : RGB{0, 0, 0}, 1.0f);
    EXPECT_NEAR(pixel.noise(), 1.5f / (1e-4f + std::sqrt(1.5f)), 1e-5f);
    // A black pixel is as converged as a constant one; a NaN never is.
    pixel.start();
    for (int k = 0; k < 4; ++k) pixel.addMiss({0, 0, 0}, 0.0f);
    EXPECT_EQ(pixel.noise(), 0.0f);
    pixel.addMiss({NAN, 0, 0}, 1.0f);
    pixel.addMiss({NAN, 0, 0}, 1.0f);
    EXPECT_TRUE(std::isinf(pixel.noise()));
    // The samples channel counts what the pixel took.
    std::vector<float> out(film.stride());
    pixel.resolve(out.data());
    EXPECT_EQ(out[4], 6.0f);
}

}  // namespace
