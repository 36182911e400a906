// Limits on user input, and how messages quote it: every file and line read
// from a user is bounded, every quoted piece of input is a short excerpt, and
// names carry no control characters.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "host/input_error.h"

namespace qdhost {

// The longest line of line-oriented input (qdshade's samples, OBJ files).
constexpr size_t kMaxLineBytes = size_t(16) << 20;
// The largest network, scene, gallery, MaterialX or mesh file.
constexpr size_t kMaxFileBytes = size_t(256) << 20;
// The most characters of input a message quotes (file paths: 4096).
constexpr size_t kExcerptChars = 60;


// Throws InputError "<where>: <what> <excerpt> contains a control character"
// when `name` holds one (NUL, newline, ESC, DEL, ...).
void checkName(const std::string& name, const std::string& what, const std::string& where);

using TextFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A file opened for reading; InputError "<name>: cannot read the file:
// <why>" when it cannot be (a folder, say). `name` names the file in
// messages; empty, the path does.
TextFile openTextFile(const std::string& path, const std::string& name = "");

// The rest of a stream; InputError naming `name` when it cannot be read or
// is larger than `limit` bytes (a regular file larger than that is refused
// before it is read).
std::string readText(std::FILE* in, const std::string& name, size_t limit = kMaxFileBytes);

// The whole file: openTextFile, then readText.
std::string readTextFile(const std::string& path, size_t limit = kMaxFileBytes, const std::string& name = "");

// Lines of a stream, each at most kMaxLineBytes long (without its "\n"); a
// longer line is an InputError naming `name` and the line, and is never
// held whole.
class LineReader {
public:
    LineReader(std::FILE* in, std::string name) : in_(in), name_(std::move(name)) {}
    // The next line, without "\n"; false at the end of the input.
    bool next(std::string& line);
    // The number of the line last returned, from 1.
    size_t lineNumber() const { return line_; }

private:
    std::FILE* in_;
    std::string name_;
    size_t line_ = 0;
};

}  // namespace qdhost
