// Defined float-to-integer conversions. A plain cast of a NaN, an infinity or
// an out-of-range float to an integer is undefined behaviour; these saturate
// instead and agree with the cast wherever the cast is defined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qd {

// Truncates toward zero; values beyond the range of int32 give its bounds,
// NaN gives `nanValue`.
constexpr int32_t truncToInt(float x, int32_t nanValue = 0) {
    if (!(x == x)) return nanValue;
    if (x >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Rounds toward negative infinity, saturating like truncToInt.
inline int32_t floorToInt(float x, int32_t nanValue = 0) {
    return truncToInt(std::floor(x), nanValue);
}

// Truncation toward zero into an unsigned 32-bit range: negative values and
// NaN give 0, values from 2^32 up give the maximum.
constexpr uint32_t truncToUint(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(x);
}

}  // namespace qd
