// The checkerboard's arithmetic, case by case; exits 1 naming each case
// that fails.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <limits>

#include "checker.h"

int main() {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float u, v, scale;
        bool second;
    };
    // For (0.3, 0.1) at scale 4, floor(1.2) + floor(0.4) = 1 is odd, so the second colour; u =
    // -0.1 gives floor(-0.4) = -1, odd as well. 16777215 is 2^24 - 1, the largest odd integer a
    // float can hold, so 1e30 is even.
    const Case cases[] = {
        {"the square at (0, 0)", 0.1f, 0.1f, 4.0f, false},
        {"one square along u", 0.3f, 0.1f, 4.0f, true},
        {"one square along v", 0.1f, 0.3f, 4.0f, true},
        {"diagonal neighbour", 0.3f, 0.3f, 4.0f, false},
        {"a square's lower edge belongs to it", 0.25f, 0.0f, 4.0f, true},
        {"alternates across u = 0", -0.1f, 0.1f, 4.0f, true},
        {"and across both axes", -0.1f, -0.1f, 4.0f, false},
        {"scale sets the squares' size", 0.3f, 0.1f, 1.0f, false},
        {"NaN u", kNaN, 0.3f, 4.0f, false},
        {"NaN scale", 0.3f, 0.1f, kNaN, false},
        {"infinite scale", 0.3f, 0.1f, kInf, false},
        {"zero times an infinite scale", 0.0f, 0.0f, kInf, false},
        {"far out, odd square", 16777215.0f, 0.0f, 1.0f, true},
        {"huge coordinate", 1e30f, 0.5f, 1.0f, false},
    };
    int failed = 0;
    for (const Case& c : cases) {
        const bool got = inSecondSquare(c.u, c.v, c.scale);
        if (got != c.second) {
            std::printf("FAILED: %s: inSecondSquare(%g, %g, %g) is %d, expected %d\n", c.what, c.u, c.v, c.scale,
                        got, c.second);
            ++failed;
        }
    }
    // The size is cast to int before the subtraction, which keeps the arithmetic signed.
    std::printf("%d of %zu cases passed\n", static_cast<int>(std::size(cases)) - failed, std::size(cases));
    // The status is 1 however many cases fail; a raw count could be truncated by the system, and
    // 256 would then read as success.
    return failed ? 1 : 0;
}
