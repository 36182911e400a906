#include "gabor.h"

#include <cmath>

#include "convert.h"
#include "nodeapi/fast_exp.h"

namespace qd {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

constexpr uint32_t rot(uint32_t v, int k) {
    return (v << k) | (v >> (32 - k));
}

// Generator steps taken by one impulse's kernel draws (frequency and phase).
int kernelDraws(int mode) {
    return mode == kGaborAnisotropic ? 1 : mode == kGaborIsotropic ? 3 : 2;
}

// The generator multiplier to the power 1, 2, 3: k steps in one product.
constexpr uint32_t kStepPower[4] = {1u, GaborRandom::kMultiplier,
                                    GaborRandom::kMultiplier * GaborRandom::kMultiplier,
                                    GaborRandom::kMultiplier * GaborRandom::kMultiplier *
                                        GaborRandom::kMultiplier};

// The frequency vector of one impulse; draws from `rng` as its mode needs.
Vec3 drawFrequency(const GaborNoise& g, GaborRandom& rng) {
    if (g.mode == kGaborAnisotropic) return g.direction;
    if (g.mode == kGaborIsotropic) {
        const float theta = kTwoPi * rng.next();
        const float u = rng.next();
        const float z = u - (1.0f - u);
        const float w = 1.0f - z * z;
        const float rho = w > 0.0f ? std::sqrt(w) : 0.0f;
        const float s = std::sin(theta);
        // sqrt(1 - sin^2) is |cos|: the x component is never negative.
        return Vec3{std::sqrt(1.0f - s * s) * rho, s * rho, z};
    }
    const Vec3 d = g.direction;
    const float m = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float theta = kTwoPi * rng.next();
    const float s = std::sin(theta);
    return Vec3{std::sqrt(1.0f - s * s) * m, s * m, 0.0f * m};
}

// One kernel at offset d (|d|^2 = d2) from its impulse.
float kernel(const GaborNoise& g, Vec3 w, float phase, Vec3 d, float d2) {
    const float a = g.kernelWidth;
    const float envelope = fast_exp(-kPi * (a * a) * d2);
    const float wave = std::cos(kTwoPi * (w.x * d.x + w.y * d.y + w.z * d.z) + phase);
    return g.kernelMagnitude * envelope * wave;
}

// Poisson impulse count of a cell: draws until the running product of the
// uniforms is no longer above `threshold` (e^-mean).
int impulseCount(GaborRandom& rng, float threshold) {
    float t = rng.next();
    int count = 0;
    while (t > threshold) {
        t = t * rng.next();
        ++count;
    }
    return count;
}

float poissonThreshold(const GaborNoise& g) {
    return fast_exp(-gaborImpulsesPerCell(g));
}

// Offset from an impulse at u (cell units) to l, in lookup-space units.
Vec3 impulseOffset(const GaborNoise& g, Vec3 l, float ux, float uy, float uz) {
    const float r = g.radius;
    return Vec3{(l.x - ux) * r, (l.y - uy) * r, (l.z - uz) * r};
}

float squaredLength(Vec3 d) {
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// Cell contribution, every draw and kernel evaluated in order.
float cellReference(const GaborNoise& g, const int32_t c[3], Vec3 l, uint32_t seedOffset) {
    GaborRandom rng{gaborCellSeed(c[0], c[1], c[2], seedOffset)};
    const int count = impulseCount(rng, poissonThreshold(g));
    float sum = 0.0f;
    for (int k = 0; k < count; ++k) {
        const float u1 = rng.next();
        const float u2 = rng.next();
        const float u3 = rng.next();
        const Vec3 d = impulseOffset(g, l, u3, u2, u1);
        const Vec3 w = drawFrequency(g, rng);
        const float phase = kTwoPi * rng.next();
        const float d2 = squaredLength(d);
        if (d2 < g.radiusSquared) sum = sum + kernel(g, w, phase, d, d2);
    }
    return sum;
}

// Cell contribution that skips the kernel draws of impulses out of reach
// (advancing the generator by the same number of steps in one product).
float cellFast(const GaborNoise& g, const int32_t c[3], Vec3 l, uint32_t seedOffset,
               float threshold, uint32_t skip) {
    GaborRandom rng{gaborCellSeed(c[0], c[1], c[2], seedOffset)};
    const int count = impulseCount(rng, threshold);
    float sum = 0.0f;
    for (int k = 0; k < count; ++k) {
        const float u1 = rng.next();
        const float u2 = rng.next();
        const float u3 = rng.next();
        const Vec3 d = impulseOffset(g, l, u3, u2, u1);
        const float d2 = squaredLength(d);
        if (!(d2 < g.radiusSquared)) {
            rng.state *= skip;
            continue;
        }
        const Vec3 w = drawFrequency(g, rng);
        const float phase = kTwoPi * rng.next();
        sum = sum + kernel(g, w, phase, d, d2);
    }
    return sum;
}

// Per axis, the offset from l (cell units) to the nearest point of the
// cell's [0, 1]; NaN stays NaN.
float nearestAxisOffset(float l) {
    return l >= 0.0f && l <= 1.0f ? 0.0f : l > 1.0f ? l - 1.0f : l;
}

// False when no impulse of the cell can reach l. The offset of the cell's
// nearest point, computed as an impulse's offset is, bounds every impulse's
// computed offset from below, rounding included, because each rounding step
// is monotonic. NaN offsets give false: such impulses never reach either.
bool cellMayReach(const GaborNoise& g, Vec3 l) {
    const Vec3 nearest{nearestAxisOffset(l.x), nearestAxisOffset(l.y), nearestAxisOffset(l.z)};
    return squaredLength(impulseOffset(g, nearest, 0.0f, 0.0f, 0.0f)) < g.radiusSquared;
}

template <class Cell>
float sumCells(Vec3 q, Cell&& cell) {
    const float gx = std::floor(q.x), gy = std::floor(q.y), gz = std::floor(q.z);
    const float fx = q.x - gx, fy = q.y - gy, fz = q.z - gz;
    float sum = 0.0f;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const float ox = static_cast<float>(dx), oy = static_cast<float>(dy),
                            oz = static_cast<float>(dz);
                const int32_t c[3] = {floorToInt(gx + ox), floorToInt(gy + oy), floorToInt(gz + oz)};
                sum = sum + cell(c, Vec3{fx - ox, fy - oy, fz - oz});
            }
    return sum;
}

}  // namespace

GaborNoise gaborSetup(Vec3 direction, int mode, bool filter, float bandwidth, float impulses) {
    GaborNoise g{};
    g.direction = direction;
    g.mode = mode;
    g.filter = filter;
    g.kernelMagnitude = 1.0f;
    g.bandwidth = bandwidth > 100.0f ? 100.0f : bandwidth >= 0.01f ? bandwidth : 0.01f;
    const float p = std::pow(2.0f, g.bandwidth);
    // 4.53236 is pi / ln 2.
    g.kernelWidth = (p - 1.0f) / (p + 1.0f) * 2.0f * std::sqrt(4.53236f);
    const float r = std::sqrt(std::log(0.02f) / -kPi) / g.kernelWidth;
    g.radius = r;
    g.radiusSquared = r * r;
    g.radiusCubed = (r * r) * r;
    g.inverseRadius = 1.0f / r;
    const float n = impulses > 32.0f ? 32.0f : impulses >= 1.0f ? impulses : 1.0f;
    // 4.1887903 is 4 pi / 3: impulses per sphere of radius r.
    g.impulseDensity = n / (g.radiusCubed * 4.1887903f);
    g.normalisation = 1.0f / std::sqrt(g.impulseDensity);
    return g;
}

uint32_t gaborCellSeed(int32_t x, int32_t y, int32_t z, uint32_t offset) {
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + (4u << 2) + 13u;
    a += static_cast<uint32_t>(x);
    b += static_cast<uint32_t>(y);
    c += static_cast<uint32_t>(z);
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
    a += offset;
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
    return c == 0 ? 1u : c;
}

float gaborNoiseReference(const GaborNoise& g, Vec3 q, uint32_t seedOffset) {
    const float sum = sumCells(q, [&](const int32_t c[3], Vec3 l) {
        return cellReference(g, c, l, seedOffset);
    });
    return sum * g.normalisation;
}

float gaborNoise(const GaborNoise& g, Vec3 q, uint32_t seedOffset) {
    const float threshold = poissonThreshold(g);
    const uint32_t skip = kStepPower[kernelDraws(g.mode)];
    // A skipped cell would add +0, which leaves the sum unchanged: the sum
    // starts at +0 and is never -0.
    const float sum = sumCells(q, [&](const int32_t c[3], Vec3 l) {
        return cellMayReach(g, l) ? cellFast(g, c, l, seedOffset, threshold, skip) : 0.0f;
    });
    return sum * g.normalisation;
}

float gaborScale(float kernelWidth, float noise) {
    const float a = kernelWidth;
    // 5.656854 is 4 sqrt 2.
    const float s = std::sqrt(1.0f / (((a * 5.656854f) * a) * a));
    return 1.0f / (s * 3.0f) * 0.5f * noise;
}

}  // namespace qd
