#include "obj_lines.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "host/input_error.h"
#include "toolkit/input_text.h"

namespace qdhost {

namespace {

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The whitespace-separated words of a line (whitespace as the C locale
// has it), up to a "#" comment, into `out`: views of the line. One scan per
// line of a mesh of many thousands, so no stream and no copies.
void splitWords(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    line = line.substr(0, line.find('#'));
    for (size_t at = 0; at < line.size();) {
        while (at < line.size() && space(line[at])) ++at;
        const size_t begin = at;
        while (at < line.size() && !space(line[at])) ++at;
        if (at > begin) out.push_back(line.substr(begin, at - begin));
    }
}

// A whole word as a number (strtod: "nan", "inf" and "1e999" included).
bool number(std::string_view word, double& v) {
    const std::string w(word);
    char* end = nullptr;
    v = std::strtod(w.c_str(), &end);
    return end != w.c_str() && *end == '\0';
}

}  // namespace

std::vector<ObjSkipped> scanObjLines(const std::string& path, const std::string& where) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw InputError(where + ": cannot read the mesh file " + quotePath(path));
    std::vector<ObjSkipped> skipped;
    auto skip = [&](const char* kind, size_t line) {
        for (ObjSkipped& s : skipped)
            if (s.kind == kind) {
                ++s.count;
                return;
            }
        skipped.push_back({kind, line, 1});
    };
    LineReader lines(f.get(), where + ": mesh file " + quotePath(path));
    std::string line;
    std::vector<std::string_view> w;
    while (lines.next(line)) {
        const size_t at = lines.lineNumber();
        splitWords(line, w);
        if (w.empty()) continue;
        const std::string_view key = w[0];
        const size_t n = w.size() - 1;
        if (key == "v" || key == "vn" || key == "vt") {
            // v x y z [w] or with a color (x y z r g b); vn x y z; vt u [v [w]].
            const bool shape = key == "v" ? (n == 3 || n == 4 || n == 6) : key == "vn" ? n == 3 : (n >= 1 && n <= 3);
            bool readable = shape;
            for (size_t k = 1; k <= n && readable; ++k) {
                double v = 0.0;
                readable = number(w[k], v);
                if (readable && key == "v" && k <= 3 && !std::isfinite(static_cast<float>(v)))
                    throw InputError(where + ": mesh file " + quotePath(path) + ": line " + std::to_string(at) +
                                     ": vertex coordinate " + quote(std::string(w[k])) + " is not a finite number");
            }
            if (!readable)
                skip(key == "v"    ? "'v' numbers unreadable, read as 0"
                     : key == "vn" ? "'vn' numbers unreadable, read as 0"
                                   : "'vt' numbers unreadable, read as 0",
                     at);
        } else if (key == "f") {
            // (Unreadable corners are the library's own error.)
            if (n < 3) skip("face with fewer than 3 corners skipped", at);
        } else if (key == "l" || key == "p") {
            skip("line or point element skipped (not rendered)", at);
        } else if (key != "g" && key != "o" && key != "s" && key != "usemtl" && key != "mtllib") {
            skip("unknown statement skipped", at);
        }
    }
    return skipped;
}

}  // namespace qdhost
