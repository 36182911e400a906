#include "input_error.h"

#include <algorithm>
#include <cstdio>

namespace qdhost {

std::string excerpt(std::string_view text, size_t max) {
    size_t end = std::min(text.size(), max);
    // Back up to the start of a UTF-8 sequence so that none is split.
    if (end < text.size())
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string out;
    out.reserve(end + 8);
    for (size_t k = 0; k < end; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (isControlCharacter(c)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (end < text.size()) out.append(3, '.');  // not += "...": GCC 12 warns of a false overlap (-Wrestrict)
    return out;
}

}  // namespace qdhost
