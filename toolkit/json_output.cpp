#include "json_output.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qdhost {

std::string formatFloat(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end);
}

OrderedJson floatJson(float value) {
    if (!std::isfinite(value)) return formatFloat(value);
    // The shortest float text read as a double: nlohmann prints doubles in
    // their shortest form, so the text it writes reads back to `value`.
    return std::strtod(formatFloat(value).c_str(), nullptr);
}

OrderedJson tripleJson(float a, float b, float c) {
    return OrderedJson::array({floatJson(a), floatJson(b), floatJson(c)});
}

OrderedJson objectOfDistinctKeys(std::vector<std::pair<std::string, OrderedJson>> members) {
    OrderedJson object = OrderedJson::object();
    // The ordered map is a vector of its members: appended to as a vector,
    // it takes each one without comparing keys.
    auto& list = static_cast<OrderedJson::object_t::Container&>(object.get_ref<OrderedJson::object_t&>());
    list.reserve(members.size());
    for (auto& [key, value] : members) list.emplace_back(std::move(key), std::move(value));
    return object;
}

OrderedJson floatsJson(const float* values, size_t count) {
    OrderedJson a = OrderedJson::array();
    for (size_t k = 0; k < count; ++k) a.push_back(floatJson(values[k]));
    return a;
}

OrderedJson matrixJson(const float* values, size_t rows, size_t columns) {
    OrderedJson m = OrderedJson::array();
    for (size_t r = 0; r < rows; ++r) m.push_back(floatsJson(values + r * columns, columns));
    return m;
}

OrderedJson outputJson(uint8_t outputType, const ShaderOutput& out) {
    switch (outputType) {
    case AI_TYPE_FLOAT: return floatJson(out.FLT);
    case AI_TYPE_INT: return out.INT;
    case AI_TYPE_BOOLEAN: return out.BOOL;
    case AI_TYPE_VECTOR2: return floatsJson(&out.vec2.x, 2);
    case AI_TYPE_RGBA:
    case AI_TYPE_VECTOR4: return floatsJson(&out.vec4.x, 4);
    case AI_TYPE_MATRIX: return out.pMTX ? matrixJson(&out.pMTX->m[0][0], 4, 4) : OrderedJson();
    case AI_TYPE_MATRIX33: return out.pM33 ? matrixJson(&out.pM33->m[0][0], 3, 3) : OrderedJson();
    default: return tripleJson(out.vec);
    }
}

}  // namespace qdhost
