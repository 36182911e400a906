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

}  // namespace qdhost
