#include "switch.h"

#include <cmath>

#include "convert.h"

namespace qd {

int switchIndex(float mix, float threshold) {
    const float whole = std::floor(mix);
    const float fraction = mix - whole;  // NaN for a NaN or infinite mix
    int i = floorToInt(mix, 0);
    // The step up is taken before clamping, saturating so that a selector at
    // the top of the integer range cannot overflow.
    if (fraction >= threshold) i = i < kSwitchInputCount ? i + 1 : i;
    if (i < 0) return 0;
    if (i > kSwitchInputCount - 1) return kSwitchInputCount - 1;
    return i;
}

}  // namespace qd
