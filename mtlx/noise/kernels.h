// The noise of the standard library's noise nodes: MaterialX's reference
// gradient ("Perlin") noise, its fractal sum, and 2D Worley noise, written
// after the algorithms of MaterialX's own implementations (lattice hash,
// gradient sets, scale and offsets) so that a document shows the pattern
// its author saw elsewhere. Pure functions: deterministic, thread-safe,
// defined for every input (a non-finite coordinate gives NaN, a huge one
// lies on the outermost lattice cell).
#pragma once

#include <cstdint>

#include "frame/values.h"

namespace mx::noise {

// The lattice hash: Bob Jenkins' final mix over one to four integers.
uint32_t hash(int32_t x, int32_t y);
uint32_t hash(int32_t x, int32_t y, int32_t z);
uint32_t hash(int32_t x, int32_t y, int32_t z, int32_t w);

// Gradient noise, zero at lattice points, about [-1, 1] (scaled by 0.6616
// in 2D, 0.9820 in 3D); the vector forms have three decorrelated channels.
float perlin(const Vec<2>& p);
float perlin(const Vec<3>& p);
Vec<3> perlin3(const Vec<2>& p);
Vec<3> perlin3(const Vec<3>& p);

// A value in [0, 1] per unit cell; three of them.
float cell(const Vec<2>& p);
Vec<3> cell3(const Vec<2>& p);

// The most octaves a fractal sums: past 64 at a lacunarity of 2 the
// octaves are finer than a float resolves.
inline constexpr int kMaxOctaves = 64;

// sum over octaves i of diminish^i noise(p lacunarity^i); fewer than one
// octave sums nothing.
float fractal(Vec<2> p, int octaves, float lacunarity, float diminish);
float fractal(Vec<3> p, int octaves, float lacunarity, float diminish);
Vec<3> fractal3(Vec<2> p, int octaves, float lacunarity, float diminish);
Vec<3> fractal3(Vec<3> p, int octaves, float lacunarity, float diminish);

// The noise of an N-channel node: 2 channels are the first two of the
// vector noise; a fourth channel is the scalar noise at p moved by `shift`.
template <int N, class P>
Vec<N> perlinN(const P& p, const P& shift) {
    const Vec<3> v = perlin3(p);
    Vec<N> r;
    for (int k = 0; k < N && k < 3; ++k) r[k] = v[k];
    if constexpr (N == 4) r[3] = perlin(p + shift);
    return r;
}
template <int N, class P>
Vec<N> fractalN(const P& p, const P& shift, int octaves, float lacunarity, float diminish) {
    Vec<N> r;
    if constexpr (N == 2) {
        r[0] = fractal(p, octaves, lacunarity, diminish);
        r[1] = fractal(p + shift, octaves, lacunarity, diminish);
    } else {
        const Vec<3> v = fractal3(p, octaves, lacunarity, diminish);
        for (int k = 0; k < 3; ++k) r[k] = v[k];
        if constexpr (N == 4) r[3] = fractal(p + shift, octaves, lacunarity, diminish);
    }
    return r;
}

// 2D Worley noise: one feature per unit cell at its centre moved by jitter
// times a random offset in [-0.5, 0.5)^2, the neighbourhood of 3 x 3 cells
// searched. Style 0: the distances to the nearest N features, nearest
// first; style 1 (solid): N random values of the nearest feature's cell.
template <int N>
Vec<N> worley(const Vec<2>& p, float jitter, int style);

}  // namespace mx::noise
