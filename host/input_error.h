// Bad input from a user: a one-line message naming what is wrong and where.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qdhost {

class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// NUL to US, and DEL: never shown raw, never accepted in a name.
inline bool isControlCharacter(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to
// 4 bytes: no overlong form, surrogate or code point beyond U+10FFFF), or 0
// when none starts there.
size_t utf8SequenceLength(std::string_view text);
// Where the first byte of `text` that is not well-formed UTF-8 is, or npos.
size_t firstInvalidUtf8(std::string_view text);

// A piece of input as messages show it: at most `max` bytes (never
// splitting a UTF-8 sequence), then "..." when cut; control characters (C0,
// DEL and C1) and bytes that are not well-formed UTF-8 as \xNN, so that a
// message is always valid UTF-8 that a terminal shows as text. Names and
// values are cut at 60 bytes, file paths at 4096.
std::string excerpt(std::string_view text, size_t max = 60);

// A name as messages show it: 'name', at most a short excerpt of it.
inline std::string quote(const std::string& s) {
    std::string q(1, '\'');
    q += excerpt(s);
    q += '\'';
    return q;
}

// A file path as messages show it: whole (up to the system's 4096 bytes).
inline std::string quotePath(const std::string& s) {
    std::string q(1, '\'');
    q += excerpt(s, 4096);
    q += '\'';
    return q;
}

}  // namespace qdhost
