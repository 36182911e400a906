#include "obj_lines.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "host/input_error.h"
#include "toolkit/input_text.h"

namespace qdhost {

namespace {

// The whitespace-separated words of a line, up to a "#" comment.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line.substr(0, line.find('#')));
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// A whole word as a number (strtod: "nan", "inf" and "1e999" included).
bool number(const std::string& w, double& v) {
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
    while (lines.next(line)) {
        const size_t at = lines.lineNumber();
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        const std::string& key = w[0];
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
                                     ": vertex coordinate " + quote(w[k]) + " is not a finite number");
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
