// What every family plug-in shares besides reading and writing values.
#pragma once

namespace mx {

// For a static_assert in a dispatch's last branch: false, but only once a
// nodedef reaches it.
template <class Def>
inline constexpr bool unhandled = false;

}  // namespace mx
