/*
 * Computes gradient noise, per-cell random values, octave sums and nearest-feature distances over
 * an integer lattice. A coordinate is split into a cell and a fraction, the cell is hashed, and
 * the hash bits either choose gradients to blend or become a value in [0, 1]. The fractal
 * functions sum the gradient noise at growing or shrinking scales, and worley places its feature
 * points with the cell values. No state is kept between calls, so equal inputs give equal results;
 * changing a constant or the order of steps in the hash changes every pattern built on it.
 */
#include "kernels.h"

#include <cmath>
#include <limits>

#include "convert.h"

namespace mx::noise {

namespace {

// k must lie in 1 to 31, as a shift by 32 is undefined; the callers here pass 4 to 25.
constexpr uint32_t rotl(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

// The mixing round of the public lookup3 hash. Every statement reads what earlier ones wrote, so
// neither the order nor the rotation counts can change without changing the noise.
constexpr void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c; a ^= rotl(c, 4);  c += b;
    b -= a; b ^= rotl(a, 6);  a += c;
    c -= b; c ^= rotl(b, 8);  b += a;
    a -= c; a ^= rotl(c, 16); c += b;
    b -= a; b ^= rotl(a, 19); a += c;
    c -= b; c ^= rotl(b, 4);  b += a;
}

// The closing round of lookup3. c is written last and depends on all three words, which is why it
// is the one returned.
constexpr uint32_t final(uint32_t a, uint32_t b, uint32_t c) {
    c ^= b; c -= rotl(b, 14);
    a ^= c; a -= rotl(c, 11);
    b ^= a; b -= rotl(a, 25);
    c ^= b; c -= rotl(b, 16);
    a ^= c; a -= rotl(c, 4);
    b ^= a; b -= rotl(a, 14);
    c ^= b; c -= rotl(b, 24);
    return c;
}

// The number of coordinates enters the seed, so hash(x, y) and hash(x, y, 0) start from different
// states. For two coordinates it is 0xdeadbeef + 8 + 13 = 0xdeadbf04.
constexpr uint32_t seed(uint32_t count) {
    return 0xdeadbeefu + (count << 2u) + 13u;
}

// Both ends are reachable: as a float 0xffffffff rounds to 2^32, and so do the largest hashes,
// which makes their quotient exactly 1.
float bitsTo01(uint32_t bits) {
    return static_cast<float>(bits) / static_cast<float>(0xffffffffu);
}

// 6t^5 - 15t^4 + 10t^3 runs from 0 to 1 with zero first and second derivatives at both ends, so
// the noise joins smoothly across cells. At t = 0.5 it is 0.125 * 4 = 0.5.
float fade(float t) {
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

// The lattice cell of x and x's place in it; saturating, so that a huge or
// non-finite coordinate has a cell (and NaN fraction where x is not finite).
int32_t cellOf(float x, float& fraction) {
    // Floor rather than truncation keeps the fraction non-negative left of zero: -1.25 lies in
    // cell -2 with fraction 0.75.
    const float f = std::floor(x);
    fraction = x - f;
    return qd::floorToInt(f);
}

// The dot product of the offset with one of 8 (2D) or 12 (3D, cube edges)
// gradients, unnormalised, chosen by the hash's low bits.
float gradient(uint32_t h, float x, float y) {
    // The third bit decides which axis is doubled, the lower two the signs. For h = 5, u is y and
    // v is 2x, giving 2x - y.
    h &= 7u;
    const float u = h < 4u ? x : y;
    const float v = 2.0f * (h < 4u ? y : x);
    return ((h & 1u) ? -u : u) + ((h & 2u) ? -v : v);
}
float gradient(uint32_t h, float x, float y, float z) {
    // Sixteen hash values cover twelve edges, so 12 to 15 repeat four of them: 12 gives x + y as 0
    // does, and 13 gives z - y as 9 does.
    h &= 15u;
    const float u = h < 8u ? x : y;
    const float v = h < 4u ? y : (h == 12u || h == 14u) ? x : z;
    return ((h & 1u) ? -u : u) + ((h & 2u) ? -v : v);
}

// Corners come with x varying fastest: (0,0), (1,0), (0,1), (1,1). Callers must keep that order to
// match s with x and t with y.
float bilerp(float v0, float v1, float v2, float v3, float s, float t) {
    const float s1 = 1.0f - s;
    return (1.0f - t) * (v0 * s1 + v1 * s) + t * (v2 * s1 + v3 * s);
}
// In the corner's index, bit 0 is the step in x, bit 1 in y and bit 2 in z, so v4 to v7 are the
// face one step along z.
float trilerp(float v0, float v1, float v2, float v3, float v4, float v5, float v6, float v7, float s, float t,
              float r) {
    const float s1 = 1.0f - s, t1 = 1.0f - t, r1 = 1.0f - r;
    return r1 * (t1 * (v0 * s1 + v1 * s) + t * (v2 * s1 + v3 * s)) +
           r * (t1 * (v4 * s1 + v5 * s) + t * (v6 * s1 + v7 * s));
}

// Three 8-bit hashes out of one, a channel each.
uint32_t channel(uint32_t h, int k) {
    return (h >> (8 * k)) & 0xFFu;
}

// The unnormalised gradients have length sqrt(5) in 2D and sqrt(2) in 3D, hence a separate scale
// for each dimension.
constexpr float kScale2 = 0.6616f, kScale3 = 0.9820f;

// The wrapped sum x + 1 of a lattice coordinate (the outermost cell's
// neighbour is the innermost, never undefined).
int32_t next(int32_t x) {
    return static_cast<int32_t>(static_cast<uint32_t>(x) + 1u);
}

// Octave i adds noise(p * lacunarity^i) * diminish^i. The sum is not divided by the total
// amplitude: three octaves at diminish 0.5 can reach 1.75 times the range of one. A count of zero
// or less gives zero.
template <class Noise, class P>
auto octaves(Noise noise, P p, int count, float lacunarity, float diminish) {
    decltype(noise(p)) sum{};
    float amplitude = 1.0f;
    const int n = count > kMaxOctaves ? kMaxOctaves : count;
    for (int i = 0; i < n; ++i) {
        const auto v = noise(p);
        // v is const, so its type is compared with const float; Vec offers no += and needs the
        // other form.
        if constexpr (std::is_same_v<decltype(v), const float>) sum += amplitude * v;
        else sum = sum + v * amplitude;
        amplitude *= diminish;
        p = p * lacunarity;
    }
    return sum;
}

}  // namespace

// The casts let negative coordinates wrap, -1 adding 0xffffffff. c carries only the seed until the
// closing round.
uint32_t hash(int32_t x, int32_t y) {
    uint32_t a = seed(2), b = seed(2), c = seed(2);
    a += static_cast<uint32_t>(x);
    b += static_cast<uint32_t>(y);
    return final(a, b, c);
}

uint32_t hash(int32_t x, int32_t y, int32_t z) {
    uint32_t a = seed(3), b = seed(3), c = seed(3);
    a += static_cast<uint32_t>(x);
    b += static_cast<uint32_t>(y);
    c += static_cast<uint32_t>(z);
    return final(a, b, c);
}

// Three coordinates fill the state, so it is mixed before the fourth is added to a; without that,
// x and w would merely be summed.
uint32_t hash(int32_t x, int32_t y, int32_t z, int32_t w) {
    uint32_t a = seed(4), b = seed(4), c = seed(4);
    a += static_cast<uint32_t>(x);
    b += static_cast<uint32_t>(y);
    c += static_cast<uint32_t>(z);
    mix(a, b, c);
    a += static_cast<uint32_t>(w);
    return final(a, b, c);
}

// Each corner's gradient is dotted with the offset from that corner, hence fx - 1 for the corners
// at next(X). On a lattice point the only weighted corner has a zero offset, so the noise there is
// 0.
float perlin(const Vec<2>& p) {
    float fx, fy;
    const int32_t X = cellOf(p[0], fx), Y = cellOf(p[1], fy);
    const float r = bilerp(gradient(hash(X, Y), fx, fy), gradient(hash(next(X), Y), fx - 1.0f, fy),
                           gradient(hash(X, next(Y)), fx, fy - 1.0f),
                           gradient(hash(next(X), next(Y)), fx - 1.0f, fy - 1.0f), fade(fx), fade(fy));
    return kScale2 * r;
}

float perlin(const Vec<3>& p) {
    float fx, fy, fz;
    const int32_t X = cellOf(p[0], fx), Y = cellOf(p[1], fy), Z = cellOf(p[2], fz);
    const int32_t X1 = next(X), Y1 = next(Y), Z1 = next(Z);
    const float r = trilerp(
        gradient(hash(X, Y, Z), fx, fy, fz), gradient(hash(X1, Y, Z), fx - 1.0f, fy, fz),
        gradient(hash(X, Y1, Z), fx, fy - 1.0f, fz), gradient(hash(X1, Y1, Z), fx - 1.0f, fy - 1.0f, fz),
        gradient(hash(X, Y, Z1), fx, fy, fz - 1.0f), gradient(hash(X1, Y, Z1), fx - 1.0f, fy, fz - 1.0f),
        gradient(hash(X, Y1, Z1), fx, fy - 1.0f, fz - 1.0f), gradient(hash(X1, Y1, Z1), fx - 1.0f, fy - 1.0f, fz - 1.0f),
        fade(fx), fade(fy), fade(fz));
    return kScale3 * r;
}

// One hash per corner serves all three channels through its separate bytes. Channel 0 uses the
// same low bits as the scalar noise, so r[0] equals perlin(p).
Vec<3> perlin3(const Vec<2>& p) {
    float fx, fy;
    const int32_t X = cellOf(p[0], fx), Y = cellOf(p[1], fy);
    const uint32_t h00 = hash(X, Y), h10 = hash(next(X), Y), h01 = hash(X, next(Y)), h11 = hash(next(X), next(Y));
    const float u = fade(fx), v = fade(fy);
    Vec<3> r;
    for (int k = 0; k < 3; ++k)
        r[k] = kScale2 * bilerp(gradient(channel(h00, k), fx, fy), gradient(channel(h10, k), fx - 1.0f, fy),
                                gradient(channel(h01, k), fx, fy - 1.0f),
                                gradient(channel(h11, k), fx - 1.0f, fy - 1.0f), u, v);
    return r;
}

Vec<3> perlin3(const Vec<3>& p) {
    float fx, fy, fz;
    const int32_t X = cellOf(p[0], fx), Y = cellOf(p[1], fy), Z = cellOf(p[2], fz);
    const int32_t X1 = next(X), Y1 = next(Y), Z1 = next(Z);
    // Listed in trilerp's corner order, which the offsets in the loop below must follow.
    const uint32_t h[8] = {hash(X, Y, Z),  hash(X1, Y, Z),  hash(X, Y1, Z),  hash(X1, Y1, Z),
                           hash(X, Y, Z1), hash(X1, Y, Z1), hash(X, Y1, Z1), hash(X1, Y1, Z1)};
    const float u = fade(fx), v = fade(fy), w = fade(fz);
    Vec<3> r;
    for (int k = 0; k < 3; ++k)
        r[k] = kScale3 * trilerp(gradient(channel(h[0], k), fx, fy, fz), gradient(channel(h[1], k), fx - 1.0f, fy, fz),
                                 gradient(channel(h[2], k), fx, fy - 1.0f, fz),
                                 gradient(channel(h[3], k), fx - 1.0f, fy - 1.0f, fz),
                                 gradient(channel(h[4], k), fx, fy, fz - 1.0f),
                                 gradient(channel(h[5], k), fx - 1.0f, fy, fz - 1.0f),
                                 gradient(channel(h[6], k), fx, fy - 1.0f, fz - 1.0f),
                                 gradient(channel(h[7], k), fx - 1.0f, fy - 1.0f, fz - 1.0f), u, v, w);
    return r;
}

float cell(const Vec<2>& p) {
    return bitsTo01(hash(qd::floorToInt(p[0]), qd::floorToInt(p[1])));
}

// The third hash coordinate numbers the channel. Its seed differs from the two-coordinate one, so
// the first channel is not simply cell(p).
Vec<3> cell3(const Vec<2>& p) {
    const int32_t x = qd::floorToInt(p[0]), y = qd::floorToInt(p[1]);
    return {{bitsTo01(hash(x, y, 0)), bitsTo01(hash(x, y, 1)), bitsTo01(hash(x, y, 2))}};
}

// The lambda selects the perlin overload for this width; the bare overloaded name could not be
// deduced as octaves' Noise.
float fractal(Vec<2> p, int count, float lacunarity, float diminish) {
    return octaves([](const Vec<2>& q) { return perlin(q); }, p, count, lacunarity, diminish);
}
float fractal(Vec<3> p, int count, float lacunarity, float diminish) {
    return octaves([](const Vec<3>& q) { return perlin(q); }, p, count, lacunarity, diminish);
}
Vec<3> fractal3(Vec<2> p, int count, float lacunarity, float diminish) {
    return octaves([](const Vec<2>& q) { return perlin3(q); }, p, count, lacunarity, diminish);
}
Vec<3> fractal3(Vec<3> p, int count, float lacunarity, float diminish) {
    return octaves([](const Vec<3>& q) { return perlin3(q); }, p, count, lacunarity, diminish);
}

// Searches the 3 x 3 cells around p, one feature point in each, keeping the N smallest distances
// in ascending order and the offset to the nearest point.
template <int N>
Vec<N> worley(const Vec<2>& p, float jitter, int style) {
    float fx, fy;
    const int32_t X = cellOf(p[0], fx), Y = cellOf(p[1], fy);
    float nearest[N];
    // Infinity lets the first candidates fill the list. With a NaN coordinate no comparison
    // succeeds and the entries stay infinite.
    for (float& d : nearest) d = std::numeric_limits<float>::infinity();
    Vec<2> feature{{0.0f, 0.0f}};  // of the nearest, relative to the point
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            const int32_t cx = static_cast<int32_t>(static_cast<uint32_t>(X) + static_cast<uint32_t>(dx));
            const int32_t cy = static_cast<int32_t>(static_cast<uint32_t>(Y) + static_cast<uint32_t>(dy));
            const Vec<3> r = cell3({{static_cast<float>(cx), static_cast<float>(cy)}});
            // Jitter 0 puts the point at the cell's centre, 1 lets it range over the whole cell.
            // With dx = 1, r = 0.9, jitter 0.5 and fx = 0.2 the offset is 1 + 0.2 + 0.5 - 0.2 =
            // 1.5.
            const Vec<2> at{{static_cast<float>(dx) + (r[0] - 0.5f) * jitter + 0.5f - fx,
                             static_cast<float>(dy) + (r[1] - 0.5f) * jitter + 0.5f - fy}};
            // Squared distances sort the same way; the root is taken only for the N results.
            const float d = dot(at, at);
            if (d < nearest[0]) {
                // Shifting starts at the far end so that no entry is overwritten before it is
                // copied.
                for (int k = N - 1; k > 0; --k) nearest[k] = nearest[k - 1];
                nearest[0] = d;
                feature = at;
            } else {
                // Insertion behind the nearest: d = 2 into {1, 4, 9} gives {1, 2, 4}. Feature is
                // left alone, and on a tie the point found first stays nearest.
                for (int k = 1; k < N; ++k) {
                    if (d < nearest[k]) {
                        for (int j = N - 1; j > k; --j) nearest[j] = nearest[j - 1];
                        nearest[k] = d;
                        break;
                    }
                }
            }
        }
    }
    Vec<N> out;
    // Adding p turns the offset back into the feature point's own position, so all points nearest
    // to the same feature share one random value.
    if (style == 1) {
        const Vec<2> q = feature + p;
        if constexpr (N == 1) {
            out[0] = cell(q);
        } else {
            const Vec<3> c = cell3(q);
            for (int k = 0; k < N; ++k) out[k] = c[k];
        }
    } else {
        for (int k = 0; k < N; ++k) out[k] = std::sqrt(nearest[k]);
    }
    return out;
}

// The template's body is visible only in this source file, so other files can link just these
// widths; cell3 also supplies no more than three channels.
template Vec<1> worley<1>(const Vec<2>&, float, int);
template Vec<2> worley<2>(const Vec<2>&, float, int);
template Vec<3> worley<3>(const Vec<2>&, float, int);

}  // namespace mx::noise
