// fast_exp: range reduction to e^r with |r| <= ln2 / 2, a degree-7 minimax
// polynomial for e^r, and the power of two put straight into the exponent.
#include "nodeapi/fast_exp.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// 2^k for k in [-126, 127], built from its exponent bits.
float powerOfTwo(int k) {
    const uint32_t bits = static_cast<uint32_t>(k + 127) << 23;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

extern "C" float fast_exp(float x) {
    if (!(x == x)) return x;
    if (x < -87.33654f) return 0.0f;  // e^x below the smallest normal float
    if (x > 88.72283f) return std::numeric_limits<float>::infinity();
    // x = k ln2 + r; ln2 split in two so that k * kLn2Hi is exact.
    constexpr float kLog2e = 1.44269504f;
    constexpr float kLn2Hi = 0.693359375f;
    constexpr float kLn2Lo = -2.12194440e-4f;
    const float kf = std::floor(x * kLog2e + 0.5f);  // in [-126, 128] after the range checks
    int k = static_cast<int>(kf);
    const float r = (x - kf * kLn2Hi) - kf * kLn2Lo;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + r + 1.0f;
    if (k > 127) {  // 2^128 is not a float; the result may still be one
        p *= 2.0f;
        --k;
    }
    return p * powerOfTwo(k);
}
