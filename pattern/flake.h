// Flake arithmetic: per-cell random numbers from a TEA hash, the flake
// normal in tangent space, and the frame that carries it into world space.
#pragma once

#include <cstdint>

#include "nodeapi/api.h"

namespace qd::flake {

enum Space : int { kTangent = 0, kWorld = 1 };
inline constexpr const char* kSpaceNames[] = {"tangent", "world", nullptr};

// The first word of the TEA block cipher run for 64 cycles on (id, stream)
// with the fixed key of the flake generator.
uint32_t teaHash(uint32_t id, uint32_t stream);

// A number in [0, 1) drawn from the cell identifier and a stream index.
float cellRandom(uint32_t id, uint32_t stream);

// x clamped to [0, 1]; NaN gives 0.
constexpr float clampUnit(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// The flake of a cell: `present` when the cell holds one (amount > u(id, 0)),
// then `direction` is its unit normal in the upper hemisphere, of height
// u(id, 0) / amount and azimuth 2 pi u(id, 1). `amount` is clamped.
struct Flake {
    bool present = false;
    Vec3 direction{0.0f, 0.0f, 1.0f};
};
Flake cellFlake(uint32_t id, float amount);

// (1 - d) (0, 0, 1) + d * direction, per component, not normalised.
Vec3 tiltNormal(Vec3 direction, float divergence);

// 0.5 n + 0.5 per component: a tangent-space normal encoded into [0, 1].
constexpr Vec3 encodeTangent(Vec3 n) {
    return Vec3{0.5f * n.x + 0.5f, 0.5f * n.y + 0.5f, 0.5f * n.z + 0.5f};
}

// Tangents T, B around the face-forward normal Nf: from dPdu when it is a
// usable vector with a component of magnitude 1e-4 or more (U = dPdu
// normalised, B = Nf x U normalised, T = B x Nf; a zero vector stays zero),
// otherwise the host's polar frame of Nf.
struct Frame {
    Vec3 T, B, N;
};
Frame shadingFrame(Vec3 Nf, Vec3 dPdu);

// T n.x + B n.y + N n.z, not normalised.
Vec3 toWorld(const Frame& f, Vec3 n);

}  // namespace qd::flake
