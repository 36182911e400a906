/*
 * Converts between numbers and the comma-separated text of MaterialX values, and checks or adapts
 * names for it. The parsers are strict: an item has to be consumed to its last character, and
 * failure is an empty optional, not an exception.
 */
#include "values.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "toolkit/json_output.h"

namespace qdmtlx {

std::string floatText(float v) {
    return qdhost::formatFloat(v);  // "nan", "inf", "-inf" for the non-finite values
}

std::string listText(const float* v, size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) s += (k ? ", " : "") + floatText(v[k]);
    return s;
}

namespace {

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// std::from_chars takes no leading '+', so it is skipped here. Trailing characters ("1.5x") and
// values out of float's range give none.
std::optional<float> parseFloat(const std::string& item) {
    const std::string t = trim(item);
    if (t.empty()) return std::nullopt;
    float v = 0.0f;
    const char* first = t.data();
    if (*first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace

// "1, 2" is cut at the comma into "1" and " 2", which parseFloat trims. A trailing comma leaves an
// empty last item, so "1, 2," gives none.
std::optional<std::vector<float>> parseFloats(const std::string& text) {
    std::vector<float> out;
    if (trim(text).empty()) return out;
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        const auto v = parseFloat(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (!v) return std::nullopt;
        out.push_back(*v);
        if (comma == std::string::npos) return out;
        at = comma + 1;
    }
}

// Parsed in 64 bits and then checked against the 32-bit range: 2147483647 is accepted, 2147483648
// gives none.
std::optional<int> parseInteger(const std::string& text) {
    const std::string t = trim(text);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int>(v);
}

bool validName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

std::string enumText(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c == ',') c = ';';
    return s;
}

}  // namespace qdmtlx
