// Selecting one of eight inputs by a continuous selector.
#pragma once

namespace qd {

inline constexpr int kSwitchInputCount = 8;

// The input index for selector `mix`: floor(mix), plus one when the
// fractional part reaches `threshold` (a NaN threshold adds nothing), then
// clamped to 0..7. A NaN mix selects 0; infinities and huge values select
// the end inputs.
int switchIndex(float mix, float threshold);

}  // namespace qd
