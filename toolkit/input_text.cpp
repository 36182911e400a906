/*
 * Reads user files and streams under size limits and turns failures into InputErrors that name the
 * input. readTextFile opens with openTextFile and hands the stream to readText, which collects it
 * in blocks; LineReader instead takes a stream byte by byte and keeps one line at a time. The
 * stream passed to readText or LineReader stays the caller's to close.
 */
#include "input_text.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "host/input_error.h"

namespace qdhost {

namespace {

// Rounds down, which is exact for limits of whole MiB: 256 << 20 gives "256 MiB".
std::string sizeText(size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

void checkName(const std::string& name, const std::string& what, const std::string& where) {
    for (const char c : name)
        if (isControlCharacter(static_cast<unsigned char>(c)))
            throw InputError(where + ": " + what + " " + quote(name) + " contains a control character");
}

TextFile openTextFile(const std::string& path, const std::string& shown) {
    const std::string name = shown.empty() ? excerpt(path, 4096) : shown;
    TextFile f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        // Saved before the message is built, since the string work may change errno.
        const int error = errno;
        throw InputError(name + ": cannot read the file: " + std::strerror(error));
    }
    // Opening a folder for reading can succeed on POSIX systems and fail only at the first read,
    // so it is caught here.
    struct stat st{};
    if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode))
        throw InputError(name + ": cannot read the file: it is a folder");
    return f;
}

std::string readText(std::FILE* in, const std::string& name, size_t limit) {
    // A regular file is measured first: one too large is refused unread.
    struct stat st{};
    const bool regular = fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && static_cast<uint64_t>(st.st_size) > limit)
        throw InputError(name + ": the file is larger than " + sizeText(limit));
    std::string text;
    if (regular) text.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        // Cleared so that the value saved after fread comes from this read and not from an earlier
        // call.
        errno = 0;
        const size_t n = std::fread(buf, 1, sizeof buf, in);
        const int error = errno;
        if (n == 0) {
            if (std::ferror(in)) throw InputError(name + ": cannot read the file: " + std::strerror(error));
            break;
        }
        // A pipe or a file that grows: still never more than the limit.
        if (text.size() + n > limit) throw InputError(name + ": the file is larger than " + sizeText(limit));
        text.append(buf, n);
    }
    return text;
}

std::string readTextFile(const std::string& path, size_t limit, const std::string& name) {
    const TextFile f = openTextFile(path, name);
    return readText(f.get(), name.empty() ? excerpt(path, 4096) : name, limit);
}

bool LineReader::next(std::string& line) {
    line.clear();
    int c = 0;
    bool any = false;
    // getc_unlocked takes no stream lock, so no other thread may use the stream during the call.
    while ((c = getc_unlocked(in_)) != EOF) {
        any = true;
        if (c == '\n') break;
        // The newline is tested first, so a line of exactly kMaxLineBytes passes and one more byte
        // throws.
        if (line.size() == kMaxLineBytes)
            throw InputError(name_ + ": line " + std::to_string(line_ + 1) + " is longer than " +
                             sizeText(kMaxLineBytes));
        line.push_back(static_cast<char>(c));
    }
    if (std::ferror(in_)) throw InputError(name_ + ": cannot read: " + std::strerror(errno));
    // `any` tells an empty line from the end: "a\n\nb" yields "a", "", "b" and then false, the
    // last line needing no newline.
    if (!any) return false;
    ++line_;
    return true;
}

}  // namespace qdhost
