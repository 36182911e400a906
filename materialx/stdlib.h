// MaterialX's standard library as node types of ours: its nodedefs read
// into a plain model with our value types, which of them we provide (and in
// which family plug-in) and why the others are left out. The build's
// generator (mtlx/generator) and the MaterialX layer at run time read the
// library through this one code, so a plug-in's parameter table and the
// nodedef a document resolves to cannot disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "node.h"

namespace pugi {
class xml_node;
}

namespace qdmtlx::stdlib {

// One input of a nodedef as a parameter of ours.
struct Input {
    std::string name;
    std::string mtlxType;  // as the nodedef writes it: "float", "color3", "filename", ...
    qd::ParamType type = qd::ParamType::Float;
    std::vector<float> numbers;  // default of float, vector, colour and matrix inputs, row by row
    int integer = 0;             // default of int and bool inputs (0, 1), an enum's index
    std::string text;            // default of string and filename inputs
    // An enum: a string input with an `enum` list, or an integer one whose
    // `enumvalues` are 0, 1, ...: the value names in index order.
    std::vector<std::string> enumNames;
    std::optional<float> uimin, uimax, uisoftmin, uisoftmax;
    std::string defaultGeomprop;  // "UV0", "Pobject", ...: read while the input is not set
    bool uniform = false;
    bool file = false;  // a filename
    // Units: the nodedef's unit type ("distance", "angle") and the unit its
    // values are in ("degree"), when it names them.
    std::string unittype, unit;
    // Not an input of the nodedef: the colour space of its file input
    // (written as that input's `colorspace`), for a node of colour output.
    bool fileColorSpace = false;
    std::string doc;    // the nodedef's `doc` attribute
};

struct NodeDef {
    std::string name;   // "ND_add_color3FA"
    std::string node;   // its category, "add"
    std::string group;  // its nodegroup, "math"
    std::string doc;
    std::vector<std::pair<std::string, std::string>> outputs;  // name, MaterialX type
    uint8_t outputType = 0;  // ours (AI_TYPE_*); 0 when we have none for it
    std::vector<Input> inputs;
    // Empty when we provide the nodedef; otherwise why not, one phrase
    // ("needs the neighbourhood of the shading point").
    std::string leftOut;
};

// Our parameter type for a MaterialX value type; none for closures,
// materials and the rest.
std::optional<qd::ParamType> paramType(const std::string& mtlxType);
// Our output type (AI_TYPE_*) for a MaterialX type; 0 when none.
uint8_t outputType(const std::string& mtlxType);
// The MaterialX type of an output of ours.
const char* mtlxOutputType(uint8_t outputType);

// Reads one <nodedef> element. Throws std::runtime_error naming the nodedef
// and input when the library holds something this model cannot take (an
// enum default that is not one of its values, a number that is not one).
NodeDef readNodeDef(const pugi::xml_node& def);

// The geometric properties an input may read while not set, as the
// library's geompropdefs name them.
bool knownGeomprop(const std::string& name);

// The family plug-in ("math", "noise", ...) that provides the category's
// nodedefs without a nodegraph; null for categories none of ours does.
const char* family(const std::string& category);

// Categories whose library nodegraphs we do not expand, implementing them
// instead (separate2/3/4: their outputs are components of one output here).
bool nativeDespiteGraph(const std::string& category);

// The family plug-ins, in order.
const std::vector<std::string>& families();

}  // namespace qdmtlx::stdlib
