#include "cli.h"

#include "network.h"

namespace qdhost {

int parseWholeNumber(const std::string& text, const std::string& what, long lo, long hi) {
    size_t used = 0;
    long v = 0;
    try {
        v = std::stol(text, &used);
    } catch (...) {
        used = 0;
    }
    if (used != text.size() || v < lo || v > hi)
        throw InputError(what + ": expects a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", got '" + text + "'");
    return static_cast<int>(v);
}

}  // namespace qdhost
