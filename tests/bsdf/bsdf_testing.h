// Helpers of the BSDF tests: a fixed-seed random source, directions, the
// chi-square test of sampled directions against a density, and the
// albedo estimate of a sampler.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bsdf.h"
#include "math.h"

namespace bsdftest {

using qdbsdf::BsdfSample;
using qdbsdf::Rgb;
using qdbsdf::Vec3;

// xorshift64*: the same numbers on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    float next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<float>((state_ * 0x2545F4914F6CDD1Dull) >> 40) * (1.0f / 16777216.0f);
    }

private:
    uint64_t state_;
};

inline Vec3 direction(float cosTheta, float phi) {
    const float s = std::sqrt(std::fmax(0.0f, 1.0f - cosTheta * cosTheta));
    return {s * std::cos(phi), s * std::sin(phi), cosTheta};
}

// Upper tail of the chi-square distribution: Q(dof / 2, x / 2), the
// regularized upper incomplete gamma function (series below a + 1,
// continued fraction above).
double chiSquareSurvival(double x, int dof);

struct ChiSquareResult {
    double chi2 = 0.0, pValue = 0.0;
    int dof = 0;
    std::string why;  // a bin sampled that the density gives nothing
};

// Histogram of sampled directions over (cos theta in [-1, 1], phi) bins
// against the density integrated per bin (Simpson's rule in cos theta and
// phi, where the solid angle is d cos d phi); the samples that fail are one
// more bin, against the mass the density misses. Bins expecting fewer than
// 5 are pooled.
struct ChiSquareSetup {
    int cosBins = 24, phiBins = 48;
    int samples = 400000;
    int subdivisions = 24;  // Simpson intervals per bin and axis (even)
};

template <class Sampler, class Density>
ChiSquareResult chiSquare(Sampler&& sample, Density&& pdf, uint64_t seed, const ChiSquareSetup& setup = {}) {
    const int bins = setup.cosBins * setup.phiBins;
    std::vector<double> observed(bins + 1, 0.0), expected(bins + 1, 0.0);
    Random rng(seed);
    for (int n = 0; n < setup.samples; ++n) {
        const float u1 = rng.next(), u2 = rng.next(), u3 = rng.next();
        const BsdfSample s = sample(u1, u2, u3);
        if (!s.valid()) {
            observed[bins] += 1.0;
            continue;
        }
        const float c = qdbsdf::clampf(s.wi.z, -1.0f, 1.0f);
        float phi = std::atan2(s.wi.y, s.wi.x);
        if (phi < 0.0f) phi += 2.0f * qdbsdf::kPi;
        int ic = static_cast<int>((c + 1.0f) * 0.5f * setup.cosBins);
        int ip = static_cast<int>(phi / (2.0f * qdbsdf::kPi) * setup.phiBins);
        ic = ic < 0 ? 0 : (ic >= setup.cosBins ? setup.cosBins - 1 : ic);
        ip = ip < 0 ? 0 : (ip >= setup.phiBins ? setup.phiBins - 1 : ip);
        observed[ic * setup.phiBins + ip] += 1.0;
    }
    const int m = setup.subdivisions;
    const double dc = 2.0 / setup.cosBins, dp = 2.0 * M_PI / setup.phiBins;
    double total = 0.0;
    for (int ic = 0; ic < setup.cosBins; ++ic) {
        for (int ip = 0; ip < setup.phiBins; ++ip) {
            double sum = 0.0;
            for (int a = 0; a <= m; ++a) {
                const double wa = (a == 0 || a == m) ? 1.0 : (a % 2 ? 4.0 : 2.0);
                const double c = -1.0 + dc * (ic + static_cast<double>(a) / m);
                for (int b = 0; b <= m; ++b) {
                    const double wb = (b == 0 || b == m) ? 1.0 : (b % 2 ? 4.0 : 2.0);
                    const double phi = dp * (ip + static_cast<double>(b) / m);
                    sum += wa * wb * pdf(direction(static_cast<float>(c), static_cast<float>(phi)));
                }
            }
            const double integral = sum * (dc / (3.0 * m)) * (dp / (3.0 * m));
            expected[ic * setup.phiBins + ip] = integral * setup.samples;
            total += integral;
        }
    }
    expected[bins] = std::fmax(0.0, 1.0 - total) * setup.samples;

    ChiSquareResult r;
    double pooledObserved = 0.0, pooledExpected = 0.0;
    int cells = 0;
    for (int i = 0; i <= bins; ++i) {
        if (expected[i] <= 0.0 && observed[i] > 0.0 && i < bins) {
            r.why = "bin " + std::to_string(i) + " has " + std::to_string(observed[i]) + " samples, density 0";
            return r;
        }
        if (expected[i] < 5.0) {
            pooledObserved += observed[i];
            pooledExpected += expected[i];
            continue;
        }
        r.chi2 += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
        ++cells;
    }
    if (pooledExpected >= 5.0) {
        r.chi2 += (pooledObserved - pooledExpected) * (pooledObserved - pooledExpected) / pooledExpected;
        ++cells;
    } else if (pooledObserved > 5.0 + 5.0 * pooledExpected) {
        r.why = "pooled bins expect " + std::to_string(pooledExpected) + ", got " + std::to_string(pooledObserved);
        return r;
    }
    r.dof = cells - 1;
    r.pValue = r.dof > 0 ? chiSquareSurvival(r.chi2, r.dof) : 1.0;
    return r;
}

// The significance level of one chi-square case: 1% for the whole binary,
// split over at most kChiSquareCases cases (Sidak).
inline constexpr int kChiSquareCases = 64;
inline double chiSquareLevel() { return 1.0 - std::pow(1.0 - 0.01, 1.0 / kChiSquareCases); }

// Mean and standard error of f |cos| / pdf over samples, per channel: the
// directional albedo a sampler reaches (failed samples count 0). Randomized
// quasi-Monte Carlo: `replicas` randomly shifted copies of a 3D
// low-discrepancy set ((i + 1/2) / n, radical inverses in bases 2 and 3),
// whose spread gives an unbiased estimate of the error.
struct Albedo {
    Rgb mean, error;
    float maxMean() const { return std::fmax(mean.r, std::fmax(mean.g, mean.b)); }
    float minMean() const { return std::fmin(mean.r, std::fmin(mean.g, mean.b)); }
    float maxError() const { return std::fmax(error.r, std::fmax(error.g, error.b)); }
};

inline float radicalInverse(unsigned i, unsigned base) {
    double inv = 1.0 / base, f = inv, r = 0.0;
    for (; i > 0; i /= base, f *= inv) r += f * (i % base);
    return static_cast<float>(r);
}

template <class Sampler>
Albedo albedoOf(Sampler&& sample, int perReplica, uint64_t seed, int replicas = 8) {
    Random rng(seed);
    std::vector<double> means[3];
    for (int r = 0; r < replicas; ++r) {
        const float s1 = rng.next(), s2 = rng.next(), s3 = rng.next();
        auto wrap = [](float v) { return v >= 1.0f ? v - 1.0f : v; };
        double sum[3] = {};
        for (int n = 0; n < perReplica; ++n) {
            const float u1 = wrap((n + 0.5f) / perReplica + s1);
            const float u2 = wrap(radicalInverse(static_cast<unsigned>(n), 2) + s2);
            const float u3 = wrap(radicalInverse(static_cast<unsigned>(n), 3) + s3);
            const BsdfSample s = sample(std::fmin(u1, 0.99999994f), std::fmin(u2, 0.99999994f), std::fmin(u3, 0.99999994f));
            if (!s.valid()) continue;
            const double w = std::fabs(s.wi.z) / s.pdf;
            sum[0] += s.f.r * w;
            sum[1] += s.f.g * w;
            sum[2] += s.f.b * w;
        }
        for (int k = 0; k < 3; ++k) means[k].push_back(sum[k] / perReplica);
    }
    float m[3], e[3];
    for (int k = 0; k < 3; ++k) {
        double mean = 0.0, var = 0.0;
        for (double v : means[k]) mean += v / replicas;
        for (double v : means[k]) var += (v - mean) * (v - mean) / (replicas - 1);
        m[k] = static_cast<float>(mean);
        e[k] = static_cast<float>(std::sqrt(var / replicas));
    }
    Albedo a;
    a.mean = {m[0], m[1], m[2]};
    a.error = {e[0], e[1], e[2]};
    return a;
}

}  // namespace bsdftest
