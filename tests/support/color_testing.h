// Helpers shared by the color tests.
#pragma once

#include <string>
#include <vector>

#include "testing.h"

namespace colortest {

// Links every named parameter of one `type` node to its own qdTestOrder
// probe (ids 0, 1, ... in the order given, values as given), evaluates once
// and returns the probes' ids in the order the node evaluated them.
std::string evaluationOrder(const std::string& type, const std::vector<std::string>& params,
                            const std::vector<float>& values);

}  // namespace colortest
