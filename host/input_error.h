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

// A piece of input as messages show it: at most `max` characters (never
// splitting a UTF-8 sequence), then "..." when cut; control characters as
// \xNN. Names and values are cut at 60 characters, file paths at 4096.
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
