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

// A piece of input as messages show it (host/input_text.h).
std::string excerpt(std::string_view text);

// A name as messages show it: 'name', at most a short excerpt of it.
inline std::string quote(const std::string& s) {
    std::string q(1, '\'');
    q += excerpt(s);
    q += '\'';
    return q;
}

}  // namespace qdhost
