#include "flow_noise.h"

#include <cmath>
#include <cstring>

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

// v truncated toward zero for v > 0, truncated minus one otherwise (so 0
// gives -1); saturating for NaN, infinities and huge values.
int32_t fastFloor(float v) {
    const int32_t t = truncToInt(v);
    if (v > 0.0f) return t;
    return t == INT32_MIN ? t : t - 1;
}

// One component of a corner's position: the single-precision difference,
// then the corner constant added in double precision.
float cornerOffset(float v, int lattice, double constant) {
    return static_cast<float>(static_cast<double>(v - static_cast<float>(lattice)) + constant);
}

// Value (and derivative when `d` is given) with the gradients rotated by
// the angle whose sine and cosine are sr and cr.
float flowNoiseRotated(float x, float y, float z, float sr, float cr, float* d) {
    // Skew to the simplex lattice.
    const float s = static_cast<float>(static_cast<double>(x + y + z) * 0.333333333);
    const int32_t i = fastFloor(x + s);
    const int32_t j = fastFloor(y + s);
    const int32_t k = fastFloor(z + s);
    const float ijk = static_cast<float>(static_cast<int64_t>(i) + j + k);  // no int32 overflow
    const float t = static_cast<float>(static_cast<double>(ijk) * 0.166666667);
    const float x0 = x - (static_cast<float>(i) - t);
    const float y0 = y - (static_cast<float>(j) - t);
    const float z0 = z - (static_cast<float>(k) - t);

    // The simplex the point lies in: offsets of its second and third corners.
    int i1, j1, k1, i2, j2, k2;
    if (x0 >= y0) {
        if (y0 >= z0) {
            i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
        } else if (x0 >= z0) {
            i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
        } else {
            i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
        }
    } else {
        if (y0 < z0) {
            i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
        } else if (x0 < z0) {
            i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
        } else {
            i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
        }
    }

    const int offsets[4][3] = {{0, 0, 0}, {i1, j1, k1}, {i2, j2, k2}, {1, 1, 1}};
    const double constants[4] = {0.0, 0.166666667, 0.333333334, 0.500000001};
    // Wrapped lattice coordinates in 0..255 (two's complement: the
    // non-negative remainder, negative coordinates included).
    const int ii = i & 255, jj = j & 255, kk = k & 255;

    float value = 0.0f;
    float ax = 0.0f, ay = 0.0f, az = 0.0f;  // sum of tc^3 (g . r) r
    float bx = 0.0f, by = 0.0f, bz = 0.0f;  // sum of tc^4 g
    for (int c = 0; c < 4; ++c) {
        const int* o = offsets[c];
        const float xc = c == 0 ? x0 : cornerOffset(x0, o[0], constants[c]);
        const float yc = c == 0 ? y0 : cornerOffset(y0, o[1], constants[c]);
        const float zc = c == 0 ? z0 : cornerOffset(z0, o[2], constants[c]);
        const float tc = 0.6f - xc * xc - yc * yc - zc * zc;
        if (tc < 0.0f) continue;
        const int h = kFlowPerm[ii + o[0] + kFlowPerm[jj + o[1] + kFlowPerm[kk + o[2]]]] & 15;
        const float gx = cr * kFlowGradU[h][0] + sr * kFlowGradV[h][0];
        const float gy = cr * kFlowGradU[h][1] + sr * kFlowGradV[h][1];
        const float gz = cr * kFlowGradU[h][2] + sr * kFlowGradV[h][2];
        const float gr = gx * xc + gy * yc + gz * zc;
        const float t2 = tc * tc;
        const float t4 = t2 * t2;
        value = value + t4 * gr;
        if (d) {
            const float t3gr = t2 * tc * gr;
            ax = ax + t3gr * xc;
            ay = ay + t3gr * yc;
            az = az + t3gr * zc;
            bx = bx + t4 * gx;
            by = by + t4 * gy;
            bz = bz + t4 * gz;
        }
    }
    if (d) {
        d[0] = 28.0f * (-8.0f * ax + bx);
        d[1] = 28.0f * (-8.0f * ay + by);
        d[2] = 28.0f * (-8.0f * az + bz);
    }
    return 28.0f * value;
}

}  // namespace

const std::array<uint8_t, 512> kFlowPerm = twice(kPermutation);

const float kFlowGradU[16][3] = {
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

const float kFlowGradV[16][3] = {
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

float flowNoise(float x, float y, float z, float angle, float* dx, float* dy, float* dz) {
    const float sr = std::sin(angle), cr = std::cos(angle);
    if (!(dx && dy && dz)) return flowNoiseRotated(x, y, z, sr, cr, nullptr);
    float d[3];
    const float n = flowNoiseRotated(x, y, z, sr, cr, d);
    *dx = d[0];
    *dy = d[1];
    *dz = d[2];
    return n;
}

float flowNoiseSum(Vec3 p, const FlowOctaves& s) {
    // One angle for every octave: its sine and cosine once.
    const float sr = std::sin(s.angle), cr = std::cos(s.angle);
    float a = 1.0f, sum = 0.0f;
    Vec3 o{0.0f, 0.0f, 0.0f};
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
        const State now{{p.x, p.y, p.z, o.x, o.y, o.z, a, sum}};
        if (i >= 2 && now == back2) return (s.octaves - i) % 2 == 0 ? sum : back1.v[7];
        back2 = back1;
        back1 = now;
        float d[3];
        float n = flowNoiseRotated(p.x + o.x, p.y + o.y, p.z + o.z, sr, cr, d);
        if (s.turbulent) n = std::fabs(n);
        sum = sum + n * a;
        // The advection uses the unfolded derivative and this octave's amplitude.
        o.x = o.x - d[0] * s.advection * a;
        o.y = o.y - d[1] * s.advection * a;
        o.z = o.z - d[2] * s.advection * a;
        a = a * s.gain;
        p.x = p.x * s.lacunarity;
        p.y = p.y * s.lacunarity;
        p.z = p.z * s.lacunarity;
    }
    return sum;
}

}  // namespace qd
