// Helpers for the standard library's node types: one node evaluated with
// given parameters, and tables of such cases against expected values.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "testing.h"

namespace mxtest {

using Json = nlohmann::json;

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// A network of one node "n" of `type` with `params`, plus `helpers` (nodes
// its parameters may link to), rooted at "n".
std::string network(const std::string& type, const Json& params, const Json& helpers = Json::array());

// The node's result as its components (a matrix row by row).
std::vector<float> eval(const std::string& type, const Json& params, ShaderGlobals sg = qdhost::defaultShaderGlobals(),
                        const Json& helpers = Json::array());

struct Case {
    std::string type;
    Json params;
    std::vector<float> expected;
    float tolerance = 0.0f;  // 0: bit for bit (every NaN equal to every NaN)
};

// Each case evaluated at the default shading point and compared.
void expectCases(const std::vector<Case>& cases);

// Equal within `tolerance` (0: the same bits, NaN equal to NaN).
::testing::AssertionResult near(const std::vector<float>& got, const std::vector<float>& want, float tolerance);

}  // namespace mxtest
