// Bad input from a user: a one-line message naming what is wrong and where.
#pragma once

#include <stdexcept>
#include <string>

namespace qdhost {

class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name as messages show it: 'name'.
inline std::string quote(const std::string& s) {
    return "'" + s + "'";
}

}  // namespace qdhost
