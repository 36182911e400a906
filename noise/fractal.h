// Fractal noise: octaves of four-dimensional gradient noise summed as
// fractal Brownian motion, optionally turbulent (absolute values) and with
// the lookup point displaced by a vector noise.
//
// The octave sums are templates over the noise source so that tests can see
// which points and amplitudes each octave uses; HostNoise is the host's.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "remap.h"

namespace qd {

// qdFractal's per-instance state, set by Update only.
struct FractalData {
    int32_t mode;       // 0 scalar, anything else vector
    int32_t space;      // TextureSpace index
    int32_t octaves;
    bool turbulent;
};

// The per-sample settings of the octave loop.
struct FractalOctaves {
    int octaves = 8;
    float time = 0.0f;        // fourth noise coordinate, the same in every octave
    float distortion = 0.0f;  // 0 (and only 0) leaves the points undisplaced
    float lacunarity = 2.121f;
    float gain = 0.5f;
    bool turbulent = false;
};

// The host's noise primitives in the shape the octave sums call them.
struct HostNoise {
    static float scalar(Vec3 p, float time);
    static Vec3 vector(Vec3 p, float time);
    static Vec3 displacement(Vec3 p);
};

inline Vec3 scaled(Vec3 p, Vec3 s) {
    return {p.x * s.x, p.y * s.y, p.z * s.z};
}

// Bit-for-bit equality (NaNs by their bits, -0 apart from +0).
template <class T>
bool sameBits(const T& x, const T& y) {
    return std::memcmp(&x, &y, sizeof(T)) == 0;
}

// The octave loop: `noiseAt(q)` is one octave's noise at its displaced
// point q; the displacement is taken at the undisplaced octave point and
// scaled by `distortion` only. Point and amplitude advance after each octave.
//
// Noise and noiseAt must be pure functions: then each octave depends only on
// the point, amplitude and sum it starts from. Once those come back, bit for
// bit, to what they were two octaves before, the remaining octaves only
// repeat the last two states, so the loop stops and returns the sum the full
// count ends on. That happens once the point has reached infinity or 0, the
// amplitude 0 or infinity, and the sum no longer changes or is NaN (a
// negative lacunarity or gain makes the signs alternate, hence two states).
template <class Noise, class T, class OctaveNoise>
T sumOctaves(Vec3 p, const FractalOctaves& o, T sum, OctaveNoise noiseAt) {
    struct State {
        Vec3 p;
        float a;
        T sum;
        bool operator==(const State& s) const {
            return sameBits(p, s.p) && sameBits(a, s.a) && sameBits(sum, s.sum);
        }
    };
    float a = 1.0f;
    State back1{}, back2{};  // the states one and two octaves back
    for (int i = 0; i < o.octaves; ++i) {
        const State now{p, a, sum};
        if (i >= 2 && now == back2) return (o.octaves - i) % 2 == 0 ? sum : back1.sum;
        back2 = back1;
        back1 = now;
        Vec3 q = p;
        if (o.distortion != 0.0f) {
            const Vec3 d = Noise::displacement(p);
            q = {q.x + d.x * o.distortion, q.y + d.y * o.distortion, q.z + d.z * o.distortion};
        }
        sum = noiseAt(sum, q, a);
        p = {p.x * o.lacunarity, p.y * o.lacunarity, p.z * o.lacunarity};
        a = a * o.gain;
    }
    return sum;
}

// Scalar mode: the sum of the octaves of scalar noise at `p` (0 without octaves).
template <class Noise = HostNoise>
float fractalScalar(Vec3 p, const FractalOctaves& o) {
    return sumOctaves<Noise>(p, o, 0.0f, [&o](float sum, Vec3 q, float a) {
        float n = Noise::scalar(q, o.time);
        if (o.turbulent) n = std::fabs(n);
        return sum + n * a;
    });
}

// Vector mode: the component-wise sum of the octaves of vector noise.
template <class Noise = HostNoise>
Vec3 fractalVector(Vec3 p, const FractalOctaves& o) {
    return sumOctaves<Noise>(p, o, Vec3{0.0f, 0.0f, 0.0f}, [&o](Vec3 s, Vec3 q, float a) {
        Vec3 n = Noise::vector(q, o.time);
        if (o.turbulent) n = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
        return Vec3{s.x + n.x * a, s.y + n.y * a, s.z + n.z * a};
    });
}

// Scalar mode's color: the remapped sum blends color1 (at 0) into color2 (at 1).
RGB fractalColor(float sum, const RemapParams& r, RGB color1, RGB color2);

// Vector mode's color: each component of the sum remapped on its own.
RGB fractalVectorColor(Vec3 sum, const RemapParams& r);

}  // namespace qd
