// Command-line helpers shared by the tools.
#pragma once

#include <string>

namespace qdhost {

// `text` as a whole number in lo..hi; InputError naming `what` otherwise.
int parseWholeNumber(const std::string& text, const std::string& what, long lo, long hi);

}  // namespace qdhost
