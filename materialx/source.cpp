#include "source.h"

#include <algorithm>

#include "host/input_error.h"

namespace qdmtlx {

size_t Source::lineOf(ptrdiff_t offset) const {
    const size_t end = std::min(static_cast<size_t>(std::max<ptrdiff_t>(offset, 0)), text_.size());
    return 1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + static_cast<ptrdiff_t>(end), '\n'));
}

std::string Source::line(pugi::xml_node n) const {
    if (const auto it = lines_.find(n.internal_object()); it != lines_.end())
        return file_ + ":" + std::to_string(it->second);
    for (pugi::xml_node p = n; p; p = p.parent())
        if (p.offset_debug() >= 0) return file_ + ":" + std::to_string(lineOf(p.offset_debug()));
    return file_;
}

std::string Source::at(pugi::xml_node n) const {
    // Appended piece by piece: GCC 12 warns of a false overlap (-Wrestrict)
    // on concatenations around quote().
    std::string s = line(n);
    s += ": <";
    s += qdhost::excerpt(n.name());
    s += '>';
    if (const char* name = n.attribute("name").value(); *name) {
        s += ' ';
        s += qdhost::quote(name);
    }
    return s;
}

std::string Source::atInput(pugi::xml_node in) const {
    std::string s = line(in);
    s += ": input ";
    s += qdhost::quote(in.attribute("name").value());
    s += " of ";
    s += qdhost::quote(in.parent().attribute("name").value());
    return s;
}

void Source::remember(pugi::xml_node n, pugi::xml_node from) const {
    const auto known = lines_.find(from.internal_object());
    size_t l = 0;
    if (known != lines_.end()) {
        l = known->second;
    } else {
        for (pugi::xml_node p = from; p && !l; p = p.parent())
            if (p.offset_debug() >= 0) l = lineOf(p.offset_debug());
    }
    if (l) lines_[n.internal_object()] = l;
}

}  // namespace qdmtlx
