// A MaterialX document as tools write it, rewritten in place into the one
// graph of nodes the network reader reads: a 1.38 document upgraded, the
// nodegraphs (nested, with interface inputs and several outputs) flattened
// into their nodes, connections through interfaces and graph outputs
// resolved to the nodes behind them, constant colours converted from their
// colour space to scene-linear, file names given their colour space and
// prefix, unset interface inputs read from their geometric property, and
// the root found: a material's shader, else the one output.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "source.h"

namespace qdmtlx {

struct FlatDocument {
    pugi::xml_node graph;   // the nodes, in document order, and the root's <output> if any
    std::string graphName;  // the document's nodegraph when it has one, else ""
    // Each surfacematerial (of those kept): name, its shader node.
    std::vector<std::pair<std::string, std::string>> materials;
    // Each look's material assignments: look, material, geometry.
    struct Assignment {
        std::string look, material, geom;
    };
    std::vector<Assignment> assignments;
};

// Throws InputError at the element at fault. `material` picks one of
// several materials by name (empty: the document's only one).
FlatDocument flattenDocument(pugi::xml_document& doc, const Source& source, const std::string& material = "");

// Attributes that only place, label or document an element in an editor.
bool cosmeticAttribute(const std::string& attribute);

}  // namespace qdmtlx
