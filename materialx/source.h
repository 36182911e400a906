// Where an element of a MaterialX document came from, for messages: its
// file and line, also for elements that reading rewrote or made.
#pragma once

#include <pugixml.hpp>

#include <map>
#include <string>

namespace qdmtlx {

class Source {
public:
    Source(const std::string& text, const std::string& file) : text_(text), file_(file) {}

    const std::string& file() const { return file_; }
    size_t lineOf(ptrdiff_t offset) const;
    // "file:line" of an element (of the element it was made from or renamed
    // from, see remember()).
    std::string line(pugi::xml_node n) const;
    // "file:line: <element> 'name'", or "file:line: <element>" without a name.
    std::string at(pugi::xml_node n) const;
    // "file:line: input 'x' of 'node'".
    std::string atInput(pugi::xml_node in) const;
    // Keeps the line of `from` for `n`: call before renaming `n` (pugixml
    // forgets its offset then) or for an element made in its stead.
    void remember(pugi::xml_node n, pugi::xml_node from) const;

private:
    const std::string& text_;
    const std::string& file_;
    mutable std::map<const void*, size_t> lines_;
};

}  // namespace qdmtlx
