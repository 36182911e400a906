// Writing JSON for the tools: floats that read back to the same 32-bit value,
// and the non-finite values as the strings "nan", "inf", "-inf".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "nodeapi/api.h"

namespace qdhost {

using OrderedJson = nlohmann::ordered_json;

// The shortest decimal text that reads back as `value`.
std::string formatFloat(float value);

OrderedJson floatJson(float value);
OrderedJson tripleJson(float a, float b, float c);
inline OrderedJson tripleJson(const Vec3& v) { return tripleJson(v.x, v.y, v.z); }
inline OrderedJson tripleJson(const RGB& c) { return tripleJson(c.r, c.g, c.b); }
OrderedJson floatsJson(const float* values, size_t count);
// Rows of `columns` numbers.
OrderedJson matrixJson(const float* values, size_t rows, size_t columns);

// A node's result by its output type: a number, true/false, a list of
// components, or a matrix as rows.
OrderedJson outputJson(uint8_t outputType, const ShaderOutput& out);

// An object of members whose keys are known to differ (node names, say),
// in their order: built in time linear in their number, where adding them
// one by one through operator[] searches the keys before it each time.
OrderedJson objectOfDistinctKeys(std::vector<std::pair<std::string, OrderedJson>> members);

}  // namespace qdhost
