/*
 * Tells which bytes of user input can be shown as they are and escapes the rest. One function
 * measures the sequence at the start of a text; the search for a bad byte and the excerpt both
 * step through their text with it, so the two agree on what counts as well formed.
 */
#include "input_error.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qdhost {

size_t utf8SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    size_t n = 0;
    uint32_t cp = 0;
    // C0 and C1 could only begin overlong two-byte forms, so this range starts at C2 and the
    // overlong test below needs no case for n == 2.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (text.size() < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // For example, E0 80 80 passes the continuation test but decodes to 0, below 0x800, so it is
    // refused.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

size_t firstInvalidUtf8(std::string_view text) {
    for (size_t k = 0; k < text.size();) {
        const size_t n = utf8SequenceLength(text.substr(k));
        if (n == 0) return k;
        k += n;
    }
    return std::string_view::npos;
}

std::string excerpt(std::string_view text, size_t max) {
    std::string out;
    out.reserve(std::min(text.size(), max) + 8);
    auto escape = [&](unsigned char c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
    };
    size_t k = 0;
    // k counts bytes of input, so max limits what is read, not what is written: one escaped byte
    // uses up 1 of max but adds four characters.
    while (k < text.size()) {
        const size_t n = utf8SequenceLength(text.substr(k));
        // Whole sequences only: a cut never splits one.
        if (k + std::max<size_t>(n, 1) > max) break;
        if (n == 0) {
            escape(static_cast<unsigned char>(text[k]));  // not UTF-8
        } else if (n == 1 && isControlCharacter(static_cast<unsigned char>(text[k]))) {
            escape(static_cast<unsigned char>(text[k]));
        } else if (n == 2 && static_cast<unsigned char>(text[k]) == 0xC2 &&
                   static_cast<unsigned char>(text[k + 1]) < 0xA0) {
            escape(0xC2);  // a C1 control, U+0080 to U+009F (0x9B starts a terminal sequence)
            escape(static_cast<unsigned char>(text[k + 1]));
        } else {
            out.append(text.substr(k, n));
        }
        k += std::max<size_t>(n, 1);
    }
    if (k < text.size()) out.append(3, '.');  // not += "...": GCC 12 warns of a false overlap (-Wrestrict)
    return out;
}

}  // namespace qdhost
