// Command-line helpers shared by the tools.
#pragma once

#include <string>
#include <string_view>

namespace qdhost {

// `text` as a whole number in lo..hi; InputError naming `what` otherwise.
int parseWholeNumber(const std::string& text, const std::string& what, long lo, long hi);

// The most worker threads any tool runs (thread indices are 8-bit).
constexpr int kMaxThreads = 255;
// A --threads value: 1 to kMaxThreads.
int parseThreads(const std::string& text);

// "<tool> <project version> (node interface <version>)", for --version.
std::string versionText(const char* tool);

// Writes all of `text` to standard output; InputError when it cannot.
void writeStdout(std::string_view text);
// InputError when a write to standard output (printf, say) has failed since
// it was opened; call it right after the writes, while errno tells why.
void checkStdout();
// Flushes and closes standard output, checking both (a full disk, a closed
// pipe): InputError "cannot write the standard output: <why>". Every tool
// calls it before it reports success.
void closeStdout();

}  // namespace qdhost
