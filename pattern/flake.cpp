/*
 * Turns a cell identifier into a flake normal and carries it into world space. cellFlake takes its
 * random numbers from the hash, tiltNormal leans the upright normal toward the flake direction,
 * and toWorld applies the frame built by shadingFrame. No state is kept, so the same inputs give
 * the same flake.
 */
#include "flake.h"

#include <bit>
#include <cmath>

#include "nodeapi/vector_math.h"

namespace qd::flake {

namespace {

constexpr uint32_t kKey[4] = {0xA341316Cu, 0xC8013EA4u, 0xAD90777Du, 0x7E95761Eu};
constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kCycles = 64;
constexpr float kTwoPi = 6.28318530717958647692f;

Vec3 normalised(Vec3 v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(len > 0.0f)) return v;
    return Vec3{v.x / len, v.y / len, v.z / len};
}

Vec3 cross(Vec3 a, Vec3 b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

uint32_t teaHash(uint32_t id, uint32_t stream) {
    uint32_t y = id, z = stream, sum = 0;
    for (int c = 0; c < kCycles; ++c) {
        sum += kDelta;
        y += ((z << 4) + kKey[0]) ^ (z + sum) ^ ((z >> 5) + kKey[1]);
        z += ((y << 4) + kKey[2]) ^ (y + sum) ^ ((y >> 5) + kKey[3]);
    }
    return y;
}

float cellRandom(uint32_t id, uint32_t stream) {
    // The top 23 hash bits fill the mantissa of a float in [1, 2), and subtracting 1 moves it to
    // [0, 1).
    return std::bit_cast<float>((teaHash(id, stream) >> 9) | 0x3F800000u) - 1.0f;
}

Flake cellFlake(uint32_t id, float amount) {
    amount = clampUnit(amount);
    const float u1 = cellRandom(id, 0);
    Flake f;
    // Passing this test means amount is above 0, so the division below is defined. For amount 0.5
    // and u1 = 0.2, the height t is 0.4.
    if (!(amount > u1)) return f;
    const float t = u1 / amount;
    const float phi = kTwoPi * cellRandom(id, 1);
    const float s = std::sqrt(std::fmax(0.0f, 1.0f - t * t));
    f.present = true;
    f.direction = Vec3{s * std::cos(phi), s * std::sin(phi), t};
    return f;
}

Vec3 tiltNormal(Vec3 direction, float divergence) {
    const float keep = 1.0f - divergence;
    return Vec3{keep * 0.0f + divergence * direction.x, keep * 0.0f + divergence * direction.y,
                keep * 1.0f + divergence * direction.z};
}

Frame shadingFrame(Vec3 Nf, Vec3 dPdu) {
    Frame f{{}, {}, Nf};
    const bool tiny = std::fabs(dPdu.x) < 1e-4f && std::fabs(dPdu.y) < 1e-4f &&
                      std::fabs(dPdu.z) < 1e-4f;
    // A tiny or non-finite dPdu gives no reliable direction, so the tangents come from the normal
    // alone.
    if (tiny || !AiV3Exists(dPdu)) {
        AiBuildLocalFramePolar(&f.T, &f.B, &Nf);
        return f;
    }
    const Vec3 U = normalised(dPdu);
    f.B = normalised(cross(Nf, U));
    f.T = cross(f.B, Nf);
    return f;
}

Vec3 toWorld(const Frame& f, Vec3 n) {
    return Vec3{f.T.x * n.x + f.B.x * n.y + f.N.x * n.z, f.T.y * n.x + f.B.y * n.y + f.N.y * n.z,
                f.T.z * n.x + f.B.z * n.y + f.N.z * n.z};
}

}  // namespace qd::flake
