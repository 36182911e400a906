/*
 * Parses numeric options, builds the version line and writes standard output for command-line
 * tools, turning failures into InputError. Output is buffered, so a failed write may show only
 * when closeStdout flushes; nothing can be written after that call.
 */
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "network.h"
#include "node.h"
#include "qd_version.h"

namespace qdhost {

int parseWholeNumber(const std::string& text, const std::string& what, long lo, long hi) {
    size_t used = 0;
    long v = 0;
    try {
        v = std::stol(text, &used);
    } catch (...) {
        used = 0;
    }
    // The whole text must be used: "12x" stops after 2 of 3 characters and is refused.
    if (used != text.size() || v < lo || v > hi)
        throw InputError(what + ": expects a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", got " + quote(text));
    return static_cast<int>(v);
}

int parseThreads(const std::string& text) {
    return parseWholeNumber(text, "--threads", 1, kMaxThreads);
}

std::string versionText(const char* tool) {
    return std::string(tool) + " " QD_VERSION " (node interface " + qd::kHostVersion + ")";
}

namespace {
[[noreturn]] void stdoutFailed(int error) {
    throw InputError(std::string("cannot write the standard output: ") +
                     (error ? std::strerror(error) : "write error"));
}
}  // namespace

void writeStdout(std::string_view text) {
    // Cleared so that a failure which sets no errno reads "write error", not the reason of some
    // earlier call.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) stdoutFailed(errno);
}

void checkStdout() {
    if (std::ferror(stdout)) stdoutFailed(errno);
}

void closeStdout() {
    errno = 0;
    const int flushed = std::fflush(stdout);
    const int error = errno;
    // An earlier write that failed leaves the error flag.
    if (flushed != 0 || std::ferror(stdout)) stdoutFailed(error);
    if (std::fclose(stdout) != 0) stdoutFailed(errno);
}

}  // namespace qdhost
