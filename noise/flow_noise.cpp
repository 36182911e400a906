#include "flow_noise.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert.h"

namespace qd {

namespace {

constexpr uint8_t kPermutation[256] = {
    110, 43, 157, 38, 11, 85, 117, 192, 115, 149, 77, 86, 185, 31, 129, 95,
    1, 147, 217, 173, 107, 196, 213, 241, 106, 10, 178, 203, 204, 15, 199, 252,
    0, 37, 183, 205, 131, 29, 119, 103, 187, 76, 170, 133, 40, 74, 197, 231,
    186, 87, 39, 47, 46, 25, 150, 232, 240, 249, 81, 206, 24, 175, 201, 101,
    135, 112, 243, 79, 198, 35, 126, 68, 114, 53, 59, 78, 242, 177, 202, 144,
    16, 14, 219, 211, 100, 143, 80, 60, 58, 208, 105, 26, 124, 6, 9, 23,
    237, 8, 155, 180, 190, 250, 94, 122, 174, 57, 220, 70, 45, 30, 28, 121,
    49, 195, 4, 248, 66, 17, 90, 113, 154, 134, 215, 153, 216, 88, 168, 127,
    230, 137, 228, 254, 71, 246, 7, 156, 63, 98, 182, 224, 128, 64, 21, 251,
    167, 200, 161, 91, 244, 152, 2, 104, 12, 34, 96, 54, 111, 226, 20, 108,
    239, 247, 33, 44, 120, 42, 179, 52, 172, 207, 235, 83, 18, 146, 191, 222,
    125, 48, 92, 82, 5, 102, 181, 19, 56, 233, 176, 61, 238, 109, 89, 132,
    118, 223, 141, 163, 193, 229, 142, 234, 227, 55, 51, 194, 171, 93, 245, 145,
    188, 130, 189, 27, 255, 69, 140, 97, 67, 169, 214, 253, 184, 164, 138, 3,
    212, 75, 139, 218, 225, 165, 236, 166, 148, 36, 84, 62, 32, 160, 72, 221,
    210, 209, 136, 73, 13, 50, 162, 22, 158, 116, 123, 41, 159, 151, 65, 99
};

constexpr std::array<uint8_t, 512> twice(const uint8_t (&p)[256]) {
    std::array<uint8_t, 512> r{};
    for (int k = 0; k < 512; ++k) r[k] = p[k & 255];
    return r;
}

// sqrt(2/3), one single-precision step below its nearest float.
constexpr float kA = 0.81649655f;

}  // namespace

constexpr float kFlowGradU[16][3] = {
    {1, 0, 1},
    {0, 1, 1},
    {-1, 0, 1},
    {0, -1, 1},
    {1, 0, -1},
    {0, 1, -1},
    {-1, 0, -1},
    {0, -1, -1},
    {kA, kA, kA},
    {-kA, kA, -kA},
    {-kA, -kA, kA},
    {kA, -kA, -kA},
    {-kA, kA, kA},
    {kA, -kA, kA},
    {kA, -kA, -kA},
    {-kA, kA, -kA}
};

constexpr float kFlowGradV[16][3] = {
    {-kA, kA, kA},
    {-kA, -kA, kA},
    {kA, -kA, kA},
    {kA, kA, kA},
    {-kA, -kA, -kA},
    {kA, -kA, -kA},
    {kA, kA, -kA},
    {-kA, kA, -kA},
    {1, -1, 0},
    {1, 1, 0},
    {-1, 1, 0},
    {-1, -1, 0},
    {1, 0, 1},
    {-1, 0, 1},
    {0, 1, -1},
    {0, -1, -1}
};

namespace {

// The four corners of a simplex are computed side by side, one per lane,
// with the scalar operations in the scalar order; sums over the corners are
// taken lane by lane in corner order. A corner outside its kernel adds +0,
// which leaves a sum unchanged: a sum that starts at +0 is never -0. What
// depends on the choice of simplex is computed for every choice first and
// picked after, so that the choice does not delay it.
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using D4 = double __attribute__((vector_size(32)));

// Gradient rows padded to four lanes.
struct GradientRows {
    F4 u[16], v[16];
};

constexpr GradientRows padRows() {
    GradientRows r{};
    for (int h = 0; h < 16; ++h) {
        r.u[h] = F4{kFlowGradU[h][0], kFlowGradU[h][1], kFlowGradU[h][2], 0.0f};
        r.v[h] = F4{kFlowGradV[h][0], kFlowGradV[h][1], kFlowGradV[h][2], 0.0f};
    }
    return r;
}

constexpr GradientRows kRows = padRows();

// v truncated toward zero for v > 0, truncated minus one otherwise (so 0
// gives -1); saturating for NaN, infinities and huge values.
inline int32_t fastFloor(float v) {
    const int32_t t = truncToInt(v);
    if (v > 0.0f) return t;
    return t == INT32_MIN ? t : t - 1;
}

// One axis of the four corners' positions: the single-precision difference
// from the corner's lattice offset, then the corner constant added in double
// precision. Corner 0 subtracts +0 and adds -0, which gives v unchanged.
inline F4 cornerOffsets(float v, F4 lattice) {
    const F4 d = F4{v, v, v, v} - lattice;
#if defined(__SSE2__)
    // Both halves widened in registers (the generic form goes through memory).
    const __m128d lo = _mm_add_pd(_mm_cvtps_pd(d), _mm_set_pd(0.166666667, -0.0));
    const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(d, d)), _mm_set_pd(0.500000001, 0.333333334));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
#else
    const D4 w = __builtin_convertvector(d, D4) + D4{-0.0, 0.166666667, 0.333333334, 0.500000001};
    return __builtin_convertvector(w, F4);
#endif
}

inline F4 select(I4 mask, F4 a, F4 b) {
    return reinterpret_cast<F4>((mask & reinterpret_cast<I4>(a)) | (~mask & reinterpret_cast<I4>(b)));
}

inline F4 masked(F4 v, I4 keep) {
    return reinterpret_cast<F4>(reinterpret_cast<I4>(v) & keep);
}

// The simplex the point lies in, by x0 >= y0 (bit 2), y0 >= z0 (bit 1) and
// x0 >= z0 (bit 0); the two impossible orders repeat a neighbour. Lane 1 of
// `axis[a]` is set where its second corner is one step along axis a, lane 2
// where its third is (lanes 0 and 3, the corners 0 0 0 and 1 1 1, never).
struct Simplex {
    I4 axis[3];
};

constexpr Simplex simplex(int i1, int j1, int k1, int i2, int j2, int k2) {
    return Simplex{{I4{0, -i1, -i2, 0}, I4{0, -j1, -j2, 0}, I4{0, -k1, -k2, 0}}};
}

constexpr Simplex kSimplices[8] = {
    simplex(0, 0, 1, 0, 1, 1),  // x0 < y0, y0 < z0, x0 < z0
    simplex(0, 0, 1, 0, 1, 1),  // x0 < y0, y0 < z0 <= x0: impossible
    simplex(0, 1, 0, 0, 1, 1),  // x0 < y0, z0 <= y0, x0 < z0
    simplex(0, 1, 0, 1, 1, 0),  // x0 < y0, z0 <= y0, z0 <= x0
    simplex(0, 0, 1, 1, 0, 1),  // y0 <= x0, y0 < z0, x0 < z0
    simplex(1, 0, 0, 1, 0, 1),  // y0 <= x0, y0 < z0, z0 <= x0
    simplex(1, 0, 0, 1, 1, 0),  // y0 <= x0, z0 <= y0, x0 < z0: impossible
    simplex(1, 0, 0, 1, 1, 0),  // y0 <= x0, z0 <= y0, z0 <= x0
};

// One of three values by two exclusive 0/1 flags, without a branch.
inline uint32_t pick(uint32_t first, uint32_t a, uint32_t second, uint32_t b, uint32_t otherwise) {
    return (first & (0u - a)) | (second & (0u - b)) | (otherwise & (a + b - 1u));
}

// Rows to columns.
inline void transpose(F4& a, F4& b, F4& c, F4& d) {
    const F4 ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5), cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const F4 ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7), cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

inline float sumInOrder(F4 v) {
    return (((0.0f + v[0]) + v[1]) + v[2]) + v[3];
}

// The point skewed to the simplex lattice: its cell and its offsets in it.
struct Skewed {
    int32_t i, j, k;
    float x0, y0, z0;
};

// Any point, with the saturating floor.
inline Skewed skew(float x, float y, float z, float s) {
    const int32_t i = fastFloor(x + s);
    const int32_t j = fastFloor(y + s);
    const int32_t k = fastFloor(z + s);
    // i + j + k (no int32 overflow) rounded to single precision, then
    // widened: the integer itself widens to the same double up to 2^24.
    const int64_t ijk = static_cast<int64_t>(i) + j + k;
    const double wide = ijk >= -16777216 && ijk <= 16777216 ? static_cast<double>(ijk)
                                                             : static_cast<double>(static_cast<float>(ijk));
    const float t = static_cast<float>(wide * 0.166666667);
    return Skewed{i, j, k, x - (static_cast<float>(i) - t), y - (static_cast<float>(j) - t),
                  z - (static_cast<float>(k) - t)};
}

// Value at (x, y, z), and when Derivative its partial derivatives in lanes
// 0..2 of *d, with the gradients rotated by the angle whose sine and cosine
// are sr and cr.
template <bool Derivative>
[[gnu::always_inline]] inline float flowNoiseRotated(float x, float y, float z, float sr, float cr, F4* d) {
    // Skew to the simplex lattice.
    const float s = static_cast<float>(static_cast<double>(x + y + z) * 0.333333333);
#if defined(__SSE2__)
    // Below 2^22 in magnitude the floor, the lattice sum and its widening
    // stay in vector registers: the same values, without the round trip
    // through the integer registers on the chain between octaves.
    Skewed sk;
    const __m128 v = _mm_add_ps(_mm_setr_ps(x, y, z, 0.0f), _mm_set1_ps(s));
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
    if ((_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(4194304.0f))) & 7) == 7) [[likely]] {
        // Truncated, minus one where not above 0.
        const __m128i notAbove = _mm_castps_si128(_mm_cmple_ps(v, _mm_setzero_ps()));
        const __m128i cell = _mm_add_epi32(_mm_cvttps_epi32(v), notAbove);
        const __m128i sum =
            _mm_add_epi32(_mm_add_epi32(cell, _mm_shuffle_epi32(cell, 0x55)), _mm_shuffle_epi32(cell, 0xaa));
        const __m128d wide = _mm_cvtepi32_pd(sum);
        const float t = _mm_cvtss_f32(_mm_cvtpd_ps(_mm_mul_pd(wide, _mm_set1_pd(0.166666667))));
        const F4 q0 = F4{x, y, z, 0.0f} - (F4(_mm_cvtepi32_ps(cell)) - t);
        sk = Skewed{_mm_cvtsi128_si32(cell), _mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 0x55)),
                    _mm_cvtsi128_si32(_mm_shuffle_epi32(cell, 0xaa)), q0[0], q0[1], q0[2]};
    } else {
        sk = skew(x, y, z, s);
    }
#else
    const Skewed sk = skew(x, y, z, s);
#endif
    const int32_t i = sk.i, j = sk.j, k = sk.k;
    const float x0 = sk.x0, y0 = sk.y0, z0 = sk.z0;

    // Hashes of the corners of the lattice cube, by their offsets i j k.
    // Wrapped lattice coordinates in 0..255 (two's complement: the
    // non-negative remainder, negative coordinates included).
    const uint32_t ii = static_cast<uint32_t>(i) & 255, jj = static_cast<uint32_t>(j) & 255,
                   kk = static_cast<uint32_t>(k) & 255;
    const uint8_t* perm = kFlowPerm.data();
    const uint32_t pk0 = perm[kk], pk1 = perm[kk + 1];
    const uint32_t pj00 = perm[jj + pk0], pj01 = perm[jj + pk1], pj10 = perm[jj + 1 + pk0],
                   pj11 = perm[jj + 1 + pk1];
    const uint32_t h000 = perm[ii + pj00], h001 = perm[ii + pj01], h010 = perm[ii + pj10],
                   h011 = perm[ii + pj11], h100 = perm[ii + 1 + pj00], h101 = perm[ii + 1 + pj01],
                   h110 = perm[ii + 1 + pj10], h111 = perm[ii + 1 + pj11];

    // The simplex: the second corner is one step along the largest of x0,
    // y0, z0, the third one step further along the next. What depends on it
    // is computed for each choice and picked; a NaN gives NaN whatever the
    // pick.
    const uint32_t xy = x0 >= y0, yz = y0 >= z0, xz = x0 >= z0;
    const uint32_t h1 = pick(h100, xy & (yz | xz), h010, ~xy & yz & 1u, h001) & 15u;
    const uint32_t h2 = pick(h110, (xy & yz) | (~xy & yz & xz & 1u), h101, xy & ~yz & 1u, h011) & 15u;
    const uint32_t h0 = h000 & 15u, h3 = h111 & 15u;
    const Simplex& sx = kSimplices[(xy << 2) | (yz << 1) | xz];
    // Lattice offsets of the four corners along one axis, with the second
    // and third corners at 0 or at 1.
    const F4 at0{0.0f, 0.0f, 0.0f, 1.0f}, at1{0.0f, 1.0f, 1.0f, 1.0f};
    const F4 xc = select(sx.axis[0], cornerOffsets(x0, at1), cornerOffsets(x0, at0));
    const F4 yc = select(sx.axis[1], cornerOffsets(y0, at1), cornerOffsets(y0, at0));
    const F4 zc = select(sx.axis[2], cornerOffsets(z0, at1), cornerOffsets(z0, at0));
    const F4 tc = 0.6f - xc * xc - yc * yc - zc * zc;
    const I4 inside = ~(tc < 0.0f);

    // Rotated gradients, one row per corner, then one vector per axis.
    F4 gx = cr * kRows.u[h0] + sr * kRows.v[h0];
    F4 gy = cr * kRows.u[h1] + sr * kRows.v[h1];
    F4 gz = cr * kRows.u[h2] + sr * kRows.v[h2];
    F4 gw = cr * kRows.u[h3] + sr * kRows.v[h3];
    transpose(gx, gy, gz, gw);

    const F4 gr = gx * xc + gy * yc + gz * zc;
    const F4 t2 = tc * tc;
    const F4 t4 = t2 * t2;
    F4 value = masked(t4 * gr, inside);
    if constexpr (!Derivative) {
        return 28.0f * sumInOrder(value);
    } else {
        const F4 t3gr = t2 * tc * gr;
        F4 ax = masked(t3gr * xc, inside), ay = masked(t3gr * yc, inside), az = masked(t3gr * zc, inside);
        F4 bx = masked(t4 * gx, inside), by = masked(t4 * gy, inside), bz = masked(t4 * gz, inside);
        F4 bw = F4{};
        // Columns (value, ax, ay, az) and (bx, by, bz, 0) of each corner,
        // summed in corner order.
        transpose(value, ax, ay, az);
        transpose(bx, by, bz, bw);
        const F4 a = (((F4{} + value) + ax) + ay) + az;
        const F4 b = (((F4{} + bx) + by) + bz) + bw;
        *d = 28.0f * (-8.0f * __builtin_shufflevector(a, a, 1, 2, 3, 0) + b);
        return 28.0f * a[0];
    }
}

}  // namespace

const std::array<uint8_t, 512> kFlowPerm = twice(kPermutation);

float flowNoise(float x, float y, float z, float angle, float* dx, float* dy, float* dz) {
    const float sr = std::sin(angle), cr = std::cos(angle);
    if (!(dx && dy && dz)) return flowNoiseRotated<false>(x, y, z, sr, cr, nullptr);
    F4 d;
    const float n = flowNoiseRotated<true>(x, y, z, sr, cr, &d);
    *dx = d[0];
    *dy = d[1];
    *dz = d[2];
    return n;
}

float flowNoiseSum(Vec3 p, const FlowOctaves& s) {
    // One angle for every octave: its sine and cosine once.
    const float sr = std::sin(s.angle), cr = std::cos(s.angle);
    float a = 1.0f, sum = 0.0f;
    F4 o{};  // the advection, per axis
    // Each octave depends only on p, o, a and sum. Once they come back, bit
    // for bit, to what they were two octaves before, the remaining octaves
    // only repeat the last two states: stop and return the sum the full count
    // ends on. That happens once p has reached infinity or 0, a 0 or
    // infinity, and o and the sum no longer change or are NaN (a negative
    // lacunarity or gain makes the signs alternate, hence two states).
    struct State {
        float v[8];
        bool operator==(const State& x) const { return std::memcmp(v, x.v, sizeof v) == 0; }
    };
    State back1{}, back2{};  // the states one and two octaves back
    for (int i = 0; i < s.octaves; ++i) {
        const State now{{p.x, p.y, p.z, o[0], o[1], o[2], a, sum}};
        if (i >= 2 && now == back2) return (s.octaves - i) % 2 == 0 ? sum : back1.v[7];
        back2 = back1;
        back1 = now;
        F4 d;
        float n = flowNoiseRotated<true>(p.x + o[0], p.y + o[1], p.z + o[2], sr, cr, &d);
        if (s.turbulent) n = std::fabs(n);
        sum = sum + n * a;
        // The advection uses the unfolded derivative and this octave's amplitude.
        o = o - d * s.advection * a;
        a = a * s.gain;
        p.x = p.x * s.lacunarity;
        p.y = p.y * s.lacunarity;
        p.z = p.z * s.lacunarity;
    }
    return sum;
}

}  // namespace qd
