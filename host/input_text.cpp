/*
 * Reads user files and lines under size limits and prepares pieces of input for error messages.
 * Messages quote input through excerpt, which escapes control characters and cuts long text. Both
 * readers throw as soon as a limit is passed, so the text they hold stays bounded, and after their
 * loops they use ferror to tell a read error from the end of the input.
 */
#include "input_text.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "input_error.h"

namespace qdhost {

namespace {

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

std::string sizeText(size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

// With max 4, "abcéd" has é in bytes 3 and 4, so the cut moves back from 4 to 3 and gives
// "abc...".
std::string excerpt(std::string_view text, size_t max) {
    size_t end = std::min(text.size(), max);
    // Back up to the start of a UTF-8 sequence so that none is split.
    if (end < text.size())
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string out;
    out.reserve(end + 8);
    for (size_t k = 0; k < end; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (isControl(c)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (end < text.size()) out += "...";
    return out;
}

void checkName(const std::string& name, const std::string& what, const std::string& where) {
    for (const char c : name)
        if (isControl(static_cast<unsigned char>(c)))
            throw InputError(where + ": " + what + " " + quote(name) + " contains a control character");
}

std::string readTextFile(const std::string& path, size_t limit) {
    const std::string name = excerpt(path, 4096);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw InputError(name + ": cannot read the file");
    // Zeroed, so after a failed fstat the file counts as neither a folder nor a regular file, and
    // the loop below alone enforces the limit.
    struct stat st{};
    if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode))
        throw InputError(name + ": cannot read the file: it is a folder");
    if (fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit)
        throw InputError(name + ": the file is larger than " + sizeText(limit));
    std::string text;
    // Only a hint: the loop goes by what fread returns.
    if (S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f.get());
        if (n == 0) break;
        // A pipe or a file that grows: still never more than the limit.
        if (text.size() + n > limit) throw InputError(name + ": the file is larger than " + sizeText(limit));
        text.append(buf, n);
    }
    if (std::ferror(f.get())) throw InputError(name + ": cannot read the file: " + std::strerror(errno));
    return text;
}

// "a\nb" gives "a", "b" and then false: `any` tells an empty line, or a last line without a
// newline, from the end of the input.
bool LineReader::next(std::string& line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = getc_unlocked(in_)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() == kMaxLineBytes)
            throw InputError(name_ + ": line " + std::to_string(line_ + 1) + " is longer than " +
                             sizeText(kMaxLineBytes));
        line.push_back(static_cast<char>(c));
    }
    if (std::ferror(in_)) throw InputError(name_ + ": cannot read: " + std::strerror(errno));
    if (!any) return false;
    // Counted only once the line is complete, which is why the message above adds 1.
    ++line_;
    return true;
}

}  // namespace qdhost
