/*
 * Builds a small JSON network around one node, evaluates it in a fresh qdtest::Shader and compares
 * the resulting floats. A table of cases runs from expectCases through eval and network to near.
 * No shader is shared between evaluations.
 */
#include "mtlx_testing.h"

#include <cmath>
#include <sstream>

namespace mxtest {

std::string network(const std::string& type, const Json& params, const Json& helpers) {
    // Params written as {} arrive as null and become an empty object.
    Json nodes = Json::array({{{"name", "n"}, {"type", type}, {"params", params.is_null() ? Json::object() : params}}});
    for (const Json& h : helpers) nodes.push_back(h);
    return Json{{"nodes", nodes}, {"root", "n"}}.dump();
}

std::vector<float> eval(const std::string& type, const Json& params, ShaderGlobals sg, const Json& helpers) {
    qdtest::Shader s(network(type, params, helpers));
    return s.evalValues(sg);
}

::testing::AssertionResult near(const std::vector<float>& got, const std::vector<float>& want, float tolerance) {
    auto text = [](const std::vector<float>& v) {
        std::ostringstream s;
        // Nine significant digits tell any two floats apart, even neighbours.
        s.precision(9);
        s << '(';
        for (size_t k = 0; k < v.size(); ++k) s << (k ? ", " : "") << v[k];
        s << ')';
        return s.str();
    };
    bool ok = got.size() == want.size();
    // A size mismatch skips the loop, keeping want[k] in range. The equality test lets equal
    // infinities pass, since inf - inf is NaN.
    for (size_t k = 0; ok && k < got.size(); ++k)
        ok = tolerance == 0.0f ? qdtest::sameFloat(got[k], want[k])
                               : (std::isnan(want[k]) ? std::isnan(got[k])
                                                      : (got[k] == want[k] || std::fabs(got[k] - want[k]) <= tolerance));
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << text(got) << ", expected " << text(want);
}

void expectCases(const std::vector<Case>& cases) {
    // EXPECT_TRUE doesn't stop at a failure, so later cases still run.
    for (const Case& c : cases) EXPECT_TRUE(near(eval(c.type, c.params), c.expected, c.tolerance)) << c.type << " " << c.params.dump();
}

}  // namespace mxtest
