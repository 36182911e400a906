// Helpers shared by the color tests.
#pragma once

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "nodeapi/api.h"
#include "testing.h"

namespace colortest {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

inline bool sameRGB(RGB a, RGB b) {
    return qdtest::sameFloat(a.r, b.r) && qdtest::sameFloat(a.g, b.g) && qdtest::sameFloat(a.b, b.b);
}

inline std::string str(RGB c) {
    std::ostringstream s;
    s.precision(9);
    s << "(" << c.r << ", " << c.g << ", " << c.b << ")";
    return s.str();
}

// A one-node network of `type` with the given JSON parameter text.
inline std::string oneNode(const std::string& type, const std::string& params) {
    return R"({"nodes": [{"name": "n", "type": ")" + type + R"(", "params": {)" + params + "}}]}";
}

// Links every named parameter of one `type` node to its own qdTestOrder
// probe (ids 0, 1, ... in the order given, values as given), evaluates once
// and returns the probes' ids in the order the node evaluated them.
std::string evaluationOrder(const std::string& type, const std::vector<std::string>& params,
                            const std::vector<float>& values);

}  // namespace colortest
