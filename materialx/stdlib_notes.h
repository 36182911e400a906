// The descriptions of the standard library's categories and inputs, written
// at build time (qdmtlxgen) from the library and the Standard Nodes
// document into stdlib_notes.cpp.
#pragma once

#include <vector>

namespace qdmtlx::stdlib {

struct CategoryNote {
    const char* category;     // "add"
    const char* family;       // the family plug-in, "math"
    const char* description;  // one sentence
};

struct InputNote {
    const char* category;
    const char* input;
    const char* description;
};

const std::vector<CategoryNote>& categoryNotes();
const std::vector<InputNote>& inputNotes();

}  // namespace qdmtlx::stdlib
