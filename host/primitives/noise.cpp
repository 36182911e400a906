// Gradient noise on a hashed integer lattice: AiPerlin4, AiVNoise3, AiVNoise4.
//
// Each cell corner gets a pseudo-random gradient from a hash of its integer
// coordinates; the noise is the quintic-faded interpolation of the corners'
// gradient ramps, so it is zero on the lattice and has continuous second
// derivatives. Corners are processed eight at a time in 8-lane vectors (the
// compiler's portable vector extensions): the lanes are the eight x/y/z
// corners, one vector per w side. Gradients are taken from the hash bits
// arithmetically, without tables or branches. The entry points are built
// twice, for AVX2 and for the baseline instruction set, and the loader picks
// one; both run the same integer and IEEE float operations in the same order
// (no fused multiply-add), so the results are the same bits on every machine.

// The 8-lane helpers take their vectors by reference and are all inlined, so
// no call passes one by value; the warning that such passing differs with and
// without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstdint>
#include <cstring>

#include "nodeapi/noise.h"

namespace {

// Everything below is inlined into the exported entry points, so that each
// of their builds (AVX2 or baseline) compiles it for its own instruction set.
#define QD_INLINE [[gnu::always_inline]] inline

using f4 = float __attribute__((vector_size(16)));
using u4 = uint32_t __attribute__((vector_size(16)));
using i4 = int32_t __attribute__((vector_size(16)));
using f8 = float __attribute__((vector_size(32)));
using u8 = uint32_t __attribute__((vector_size(32)));
using i8 = int32_t __attribute__((vector_size(32)));

template <class To, class From>
QD_INLINE To bits(const From& x) {
    static_assert(sizeof(To) == sizeof(From));
    To r;
    std::memcpy(&r, &x, sizeof r);
    return r;
}

constexpr uint32_t kSign = 0x80000000u;

// Per-lane integer cell and fraction of up to four coordinates.
//
// Below 2^23 in magnitude the cell is the floor; from 2^23 on every float is
// an integer, so the fraction is 0 and the cell the value clamped to the
// floats within the int32 range (±inf included). A NaN keeps a NaN fraction (cell 0), so the
// noise is NaN. Every float-to-int conversion below is of an in-range value.
struct Lattice {
    u4 cell;
    f4 frac;
};

QD_INLINE Lattice lattice(f4 x) {
    const f4 magnitude = bits<f4>(bits<u4>(x) & ~kSign);
    const i4 big = magnitude >= 8388608.0f;  // false for NaN
    const i4 nan = x != x;
    const f4 small = (big | nan) ? f4{} : x;
    const f4 trunc = __builtin_convertvector(__builtin_convertvector(small, i4), f4);
    const f4 floor = trunc > small ? trunc - 1.0f : trunc;
    const f4 saturated = x < -2147483648.0f ? f4{} - 2147483648.0f : (x > 2147483520.0f ? f4{} + 2147483520.0f : x);
    const f4 cellValue = big ? saturated : floor;
    return {bits<u4>(__builtin_convertvector(cellValue, i4)), big ? f4{} : x - floor};
}

// Quintic fade 6t^5 - 15t^4 + 10t^3: zero first and second derivative at 0 and 1.
QD_INLINE f4 fade(f4 t) {
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

template <class T>
QD_INLINE T lerp(const T& a, const T& b, float t) {
    return a + t * (b - a);
}

// Odd multipliers per axis; seeds are spaced by the golden-ratio constant.
constexpr u4 kAxisMul = {0x8da6b343u, 0xd8163841u, 0xcb1ab31fu, 0x165667b1u};
constexpr uint32_t kSeedStep = 0x9e3779b9u;

// 32-bit mixer, per lane: the corner hash is already a sum of per-axis
// products, so one multiply between xor-shifts spreads it over all bits.
QD_INLINE u8 mix(const u8& seeded) {
    u8 h = seeded ^ (seeded >> 16);
    h *= 0x7feb352du;
    h ^= h >> 15;
    return h;
}

// `d` with its sign flipped where bit 31 of `sign` is set, and zeroed where
// `keep` is false.
QD_INLINE f8 signedTerm(const f8& d, const u8& sign, const i8& keep) {
    return bits<f8>((bits<u8>(d) ^ (sign & kSign)) & bits<u8>(keep));
}

// Ramps of eight corners' 4D gradients: one of the 32 vectors with one zero
// component and the others ±1. Bits 28..31 give the signs of x, y, z, w,
// bits 26..27 the zero component (every gradient twice among 64 patterns).
QD_INLINE f8 ramp4(const u8& h, const f8& dx, const f8& dy, const f8& dz, float dw) {
    const u8 zero = (h >> 26) & 3u;
    return signedTerm(dx, h << 3, zero != 0u) + signedTerm(dy, h << 2, zero != 1u) +
           signedTerm(dz, h << 1, zero != 2u) + signedTerm(f8{} + dw, h, zero != 3u);
}

// Ramps of eight corners' 3D gradients: one of the 12 cube-edge directions.
// Bits 28..30 give the signs, the low 16 bits times 3 (over 2^16) the zero
// component.
QD_INLINE f8 ramp3(const u8& h, const f8& dx, const f8& dy, const f8& dz) {
    const u8 low = h & 0xffffu;
    const u8 zero = (low + (low << 1)) >> 16;
    return signedTerm(dx, h << 3, zero != 0u) + signedTerm(dy, h << 2, zero != 1u) +
           signedTerm(dz, h << 1, zero != 2u);
}

// Reciprocals of the largest value any choice of corner gradients can reach
// (1.5363 in 4D, 1.0363 in 3D, found by maximising the sum of each corner's
// best gradient ramp over the cell), so the results never leave [-1, 1].
constexpr float kScale4 = 1.0f / 1.5375f;
constexpr float kScale3 = 1.0f / 1.0375f;

// The cell of a lookup, shared by every noise taken at the point: the
// unseeded corner hashes and the offsets from the corners, lane i being the
// corner with x bit i & 1, y bit (i >> 1) & 1, z bit i >> 2, vector j the
// w side; and the fade weights.
struct Cell {
    u8 h[2];
    f8 dx, dy, dz;
    float dw[2];
    f4 u;
};

QD_INLINE Cell cellOf(f4 x) {
    const Lattice l = lattice(x);
    const u4 lo = l.cell * kAxisMul, hi = lo + kAxisMul;
    const f4 f = l.frac, g = l.frac - 1.0f;
    Cell c;
    const u8 xyz = u8{lo[0], hi[0], lo[0], hi[0], lo[0], hi[0], lo[0], hi[0]} +
                   u8{lo[1], lo[1], hi[1], hi[1], lo[1], lo[1], hi[1], hi[1]} +
                   u8{lo[2], lo[2], lo[2], lo[2], hi[2], hi[2], hi[2], hi[2]};
    c.h[0] = xyz + lo[3];
    c.h[1] = xyz + hi[3];
    c.dx = f8{f[0], g[0], f[0], g[0], f[0], g[0], f[0], g[0]};
    c.dy = f8{f[1], f[1], g[1], g[1], f[1], f[1], g[1], g[1]};
    c.dz = f8{f[2], f[2], f[2], f[2], g[2], g[2], g[2], g[2]};
    c.dw[0] = f[3];
    c.dw[1] = g[3];
    c.u = fade(l.frac);
    return c;
}

// Interpolates the eight x/y/z corners of a lane vector along z, y, then x.
QD_INLINE float blendXYZ(const f8& v, const f4& u) {
    const f4 lower = {v[0], v[1], v[2], v[3]}, upper = {v[4], v[5], v[6], v[7]};
    const f4 xy = lerp(lower, upper, u[2]);
    const float a = lerp(xy[0], xy[2], u[1]);
    const float b = lerp(xy[1], xy[3], u[1]);
    return lerp(a, b, u[0]);
}

QD_INLINE float gradient4(const Cell& c, uint32_t seed) {
    const f8 v0 = ramp4(mix(c.h[0] + seed), c.dx, c.dy, c.dz, c.dw[0]);
    const f8 v1 = ramp4(mix(c.h[1] + seed), c.dx, c.dy, c.dz, c.dw[1]);
    return blendXYZ(lerp(v0, v1, c.u[3]), c.u) * kScale4;
}

// The 3D noise of a cell made with w = 0 (the lower w side only).
QD_INLINE float gradient3(const Cell& c, uint32_t seed) {
    return blendXYZ(ramp3(mix(c.h[0] + seed), c.dx, c.dy, c.dz), c.u) * kScale3;
}

// Seeds: component noises 1..3, displacement noises 4..6 (0 is AiPerlin4).
constexpr uint32_t kValueSeed = 1;
constexpr uint32_t kDisplaceSeed = 4;

struct Noise3 {
    QD_INLINE static Vec3 at(Vec3 p, float, uint32_t seed) {
        const Cell c = cellOf(f4{p.x, p.y, p.z, 0.0f});
        return {gradient3(c, seed * kSeedStep), gradient3(c, (seed + 1) * kSeedStep),
                gradient3(c, (seed + 2) * kSeedStep)};
    }
};

struct Noise4 {
    QD_INLINE static Vec3 at(Vec3 p, float t, uint32_t seed) {
        const Cell c = cellOf(f4{p.x, p.y, p.z, t});
        return {gradient4(c, seed * kSeedStep), gradient4(c, (seed + 1) * kSeedStep),
                gradient4(c, (seed + 2) * kSeedStep)};
    }
};

// The octave sum shared by the two vector noises. The loop ends once the
// amplitude has underflowed to zero, so any octave count is bounded work.
template <class Noise>
QD_INLINE Vec3 octaveSum(Vec3 p, float t, int octaves, float distortion, float lacunarity) {
    Vec3 sum{0.0f, 0.0f, 0.0f};
    float amplitude = 1.0f;
    for (int i = 0; i < octaves && amplitude != 0.0f; ++i) {
        Vec3 q = p;
        if (distortion != 0.0f) {
            const Vec3 d = Noise::at(p, t, kDisplaceSeed);
            q = {q.x + d.x * distortion, q.y + d.y * distortion, q.z + d.z * distortion};
        }
        const Vec3 n = Noise::at(q, t, kValueSeed);
        sum = {sum.x + n.x * amplitude, sum.y + n.y * amplitude, sum.z + n.z * amplitude};
        p = {p.x * lacunarity, p.y * lacunarity, p.z * lacunarity};
        amplitude *= 0.5f;
    }
    return sum;
}

}  // namespace

#if defined(__clang__) && __clang_major__ < 16
// clang before 16 exports such a function only under "<name>.ifunc", so that
// plug-ins would not find it (make fuzz builds with clang 14): one version.
#define QD_NOISE_CLONES
#else
#define QD_NOISE_CLONES __attribute__((target_clones("avx2", "default")))
#endif

extern "C" {

QD_NOISE_CLONES float AiPerlin4(Vec3 p, float w) {
    return gradient4(cellOf(f4{p.x, p.y, p.z, w}), 0u);
}

QD_NOISE_CLONES Vec3 AiVNoise3(Vec3 p, int octaves, float distortion, float lacunarity) {
    return octaveSum<Noise3>(p, 0.0f, octaves, distortion, lacunarity);
}

QD_NOISE_CLONES Vec3 AiVNoise4(Vec3 p, float t, int octaves, float distortion, float lacunarity) {
    return octaveSum<Noise4>(p, t, octaves, distortion, lacunarity);
}

}  // extern "C"
