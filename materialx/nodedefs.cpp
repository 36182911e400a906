// The loaded node types as MaterialX nodedefs.
#include <cmath>
#include <pugixml.hpp>
#include <sstream>

#include "convert.h"
#include "materialx.h"
#include "values.h"

namespace qdmtlx {

using qd::ParamType;
using qdhost::ParamDecl;

// Turns the loaded node types into the text of a MaterialX 1.39 document, with one nodedef per
// type, one input per parameter and a single output. Two switches translate parameter and output
// types into MaterialX type names, and local helpers write defaults and range bounds in the value
// syntax that fits those names. The reader compares a node's written type and nodedef with what
// these functions return, so a changed name here also changes which documents it accepts.
const char* parameterType(ParamType type) {
    switch (type) {
    case ParamType::Float: return "float";
    case ParamType::Int: return "integer";
    case ParamType::Enum: return "string";
    case ParamType::Bool: return "boolean";
    case ParamType::RGB: return "color3";
    case ParamType::Vector:
    case ParamType::Point: return "vector3";
    case ParamType::String: return "string";
    case ParamType::Matrix: return "matrix44";
    case ParamType::RGBA: return "color4";
    case ParamType::Vector2: return "vector2";
    case ParamType::Vector4: return "vector4";
    case ParamType::Matrix33: return "matrix33";
    case ParamType::FloatArray: return "floatarray";
    case ParamType::RGBArray: return "color3array";
    }
    // The switch has no default label, so a compiler can warn when a new enumerator lacks a case;
    // a value outside the list ends here.
    return "?";
}

// Takes the host's AI_TYPE code, not a ParamType. The result is compared as text elsewhere, so
// color3 and vector3 stay different types although both hold three numbers.
const char* outputType(uint8_t output) {
    switch (output) {
    case AI_TYPE_FLOAT: return "float";
    case AI_TYPE_RGB: return "color3";
    case AI_TYPE_VECTOR: return "vector3";
    case AI_TYPE_INT: return "integer";
    case AI_TYPE_BOOLEAN: return "boolean";
    case AI_TYPE_RGBA: return "color4";
    case AI_TYPE_VECTOR2: return "vector2";
    case AI_TYPE_VECTOR4: return "vector4";
    case AI_TYPE_MATRIX: return "matrix44";
    case AI_TYPE_MATRIX33: return "matrix33";
    case AI_TYPE_SURFACE: return "surfaceshader";
    }
    return "?";
}

// An entry called noise with an RGB output gives ND_noise_color3. The output type is part of the
// name, so changing a type's output renames its nodedef.
std::string nodeDefName(const NodeEntry& entry) {
    return "ND_" + entry.name + "_" + outputType(entry.outputType);
}

namespace {

// A range bound in the input's own type: an integer for integer inputs
// (saturating), the value three times for triples.
std::string boundText(ParamType type, float v) {
    switch (type) {
    case ParamType::Int:
    case ParamType::Enum: return std::to_string(qd::truncToInt(v));
    case ParamType::RGB:
    case ParamType::Vector:
    case ParamType::Point:
    case ParamType::RGBA:
    case ParamType::Vector2:
    case ParamType::Vector4: {
        // A bound is stored as one float. Four copies cover the widest type here and
        // componentCount says how many are written, so a bound of 1 on a Vector2 is written as two
        // ones.
        const float t[4] = {v, v, v, v};
        return listText(t, static_cast<size_t>(qd::componentCount(type)));
    }
    default: return floatText(v);
    }
}

// Reads the member of the stored value that belongs to the declared type. Strings and matrices
// come from fields of their own on the declaration.
std::string defaultText(const ParamDecl& d) {
    const ParamValue& v = d.defaultValue;
    switch (d.type) {
    case ParamType::Float: return floatText(v.FLT);
    case ParamType::Int: return std::to_string(v.INT);
    case ParamType::Enum:
        // An index outside the names gives an empty default instead of a read past the list: with
        // three names, 2 is the last index that yields text.
        return v.INT >= 0 && static_cast<size_t>(v.INT) < d.enumNames.size()
                   ? enumText(d.enumNames[static_cast<size_t>(v.INT)])
                   : "";
    case ParamType::Bool: return v.BOOL ? "true" : "false";
    // The address of the first component is read as a run of floats, so the components must lie
    // next to each other in memory. The vector and matrix cases rely on the same layout.
    case ParamType::RGB: return listText(&v.rgb.r, 3);
    case ParamType::Vector:
    case ParamType::Point: return listText(&v.vec.x, 3);
    case ParamType::String: return d.defaultString;
    case ParamType::Matrix: return listText(&d.defaultMatrix.m[0][0], 16);
    case ParamType::Matrix33: return listText(&d.defaultMatrix33.m[0][0], 9);
    case ParamType::RGBA:
    case ParamType::Vector4: return listText(&v.vec4.x, 4);
    case ParamType::Vector2: return listText(&v.vec2.x, 2);
    case ParamType::FloatArray:
    case ParamType::RGBArray: return "";  // declared empty
    }
    return "";
}

}  // namespace

// The pointers must not be null. Nodedefs follow the order of the list and inputs the order of the
// parameters.
std::string nodeDefsDocument(const std::vector<const NodeEntry*>& types) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("materialx");
    root.append_attribute("version") = "1.39";
    for (const NodeEntry* e : types) {
        pugi::xml_node def = root.append_child("nodedef");
        // pugixml copies the text on assignment, so the temporary string may end with this
        // statement.
        def.append_attribute("name") = nodeDefName(*e).c_str();
        def.append_attribute("node") = e->name.c_str();
        if (!e->version.empty()) {
            // One version of each type: the one a node without `version` means.
            def.append_attribute("version") = e->version.c_str();
            def.append_attribute("isdefaultversion") = "true";
        }
        if (!e->group.empty()) def.append_attribute("nodegroup") = e->group.c_str();
        if (!e->description.empty()) def.append_attribute("doc") = e->description.c_str();
        for (const ParamDecl& d : e->params) {
            pugi::xml_node in = def.append_child("input");
            in.append_attribute("name") = d.name.c_str();
            in.append_attribute("type") = parameterType(d.type);
            in.append_attribute("value") = defaultText(d).c_str();
            if (d.type == ParamType::Enum) {
                // A string input holding the value's name, the names listed.
                std::string names;
                // The default value goes through enumText as well, so it matches an entry of this
                // list character for character.
                for (size_t k = 0; k < d.enumNames.size(); ++k) {
                    if (k) names += ',';
                    names += enumText(d.enumNames[k]);
                }
                in.append_attribute("enum") = names.c_str();
                in.append_attribute("enumvalues") = names.c_str();
            }
            // The test asks whether a bound is present, not what it is, so a bound of zero is
            // written too.
            if (d.min) in.append_attribute("uimin") = boundText(d.type, *d.min).c_str();
            if (d.max) in.append_attribute("uimax") = boundText(d.type, *d.max).c_str();
            if (d.softMin) in.append_attribute("uisoftmin") = boundText(d.type, *d.softMin).c_str();
            if (d.softMax) in.append_attribute("uisoftmax") = boundText(d.type, *d.softMax).c_str();
            if (!d.group.empty()) in.append_attribute("uifolder") = d.group.c_str();
            if (!d.description.empty()) in.append_attribute("doc") = d.description.c_str();
        }
        pugi::xml_node out = def.append_child("output");
        out.append_attribute("name") = "out";
        out.append_attribute("type") = outputType(e->outputType);
    }
    std::ostringstream text;
    doc.save(text, "  ");
    return text.str();
}

}  // namespace qdmtlx
