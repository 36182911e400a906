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

}  // namespace qdhost
