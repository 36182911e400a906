// "Did you mean ...?": the known name nearest to a mistyped one, for every
// loader's message about an unknown key, parameter, node type or value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qdhost {

// The candidate with the fewest single-character edits (insert, delete,
// replace, swap of neighbours; case ignored) from `name`, when that is at
// most a third of the longer name's length; "" when none is that close.
// The first of equally near candidates wins.
std::string nearestName(std::string_view name, const std::vector<std::string>& candidates);

// " (did you mean 'x'?)" for the nearest candidate, or "".
std::string didYouMean(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace qdhost
