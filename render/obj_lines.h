// What the OBJ library passes over without a word: lines it skips (unknown
// statements, faces of fewer than three corners, lines and points) or reads
// as zero (unreadable numbers). One scan of the file's lines finds them; a
// vertex coordinate that is not finite is an error naming the line.
#pragma once

#include <string>
#include <vector>

namespace qdhost {

struct ObjSkipped {
    std::string kind;   // "unknown statement skipped", "'vt' numbers unreadable, read as 0", ...
    size_t firstLine;   // from 1
    size_t count;
};

// Scans the OBJ file at `path`; `where` prefixes messages. Throws InputError
// "<where>: <path>: line N: ..." for a non-finite vertex coordinate (the
// library would read "nan" as 0). Returns one entry per kind of line the
// library would skip or misread, in order of first appearance.
std::vector<ObjSkipped> scanObjLines(const std::string& path, const std::string& where);

}  // namespace qdhost
