// Bad input from a user: a one-line message naming what is wrong and where.
#pragma once

#include <stdexcept>

namespace qdhost {

class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qdhost
