#include "stdlib.h"

#include <pugixml.hpp>

#include <map>
#include <stdexcept>

#include "values.h"

namespace qdmtlx::stdlib {

using qd::ParamType;

namespace {

struct Family {
    const char* name;
    std::vector<const char*> categories;
};

// Every category of the library we provide, by family plug-in.
const std::vector<Family>& familyTable() {
    static const std::vector<Family> table = {
        {"math",
         {"absval", "acos", "add", "asin", "atan2", "ceil", "clamp", "cos", "creatematrix", "crossproduct",
          "determinant", "distance", "divide", "dotproduct", "exp", "floor", "fract", "invert", "invertmatrix", "ln",
          "magnitude", "max", "min", "modulo", "multiply", "normalize", "place2d", "power", "reflect", "refract",
          "rotate2d", "rotate3d", "round", "safepower", "sign", "sin", "sqrt", "subtract", "tan", "transformmatrix",
          "transpose", "trianglewave"}},
        {"conditional", {"and", "ifequal", "ifgreater", "ifgreatereq", "not", "or", "switch", "xor"}},
        {"channel", {"combine2", "combine3", "combine4", "convert", "dot", "extract", "separate2", "separate3",
                     "separate4"}},
        {"adjustment", {"colorcorrect", "contrast", "hsvadjust", "hsvtorgb", "luminance", "range", "remap",
                        "rgbtohsv", "saturate", "smoothstep"}},
        {"compositing", {"burn", "difference", "disjointover", "dodge", "in", "inside", "mask", "matte", "minus",
                         "mix", "out", "outside", "over", "overlay", "plus", "premult", "screen", "unpremult"}},
        {"geometry", {"bitangent", "bump", "geomcolor", "geompropvalue", "geompropvalueuniform", "heighttonormal",
                      "normal", "normalmap", "position", "tangent", "texcoord", "transformnormal", "transformpoint",
                      "transformvector"}},
        {"procedural", {"checkerboard", "circle", "cloverleaf", "constant", "crosshatch", "grid", "hexagon", "line",
                        "ramp", "ramp4", "ramp_gradient", "ramplr", "ramptb", "randomcolor", "randomfloat",
                        "splitlr", "splittb", "tiledcircles", "tiledcloverleafs", "tiledhexagons"}},
        {"noise", {"cellnoise2d", "cellnoise3d", "fractal2d", "fractal3d", "noise2d", "noise3d", "unifiednoise2d",
                   "unifiednoise3d", "worleynoise2d", "worleynoise3d"}},
        {"texture", {"hextiledimage", "hextilednormalmap", "image", "latlongimage", "tiledimage",
                     "triplanarprojection"}},
    };
    return table;
}

// Categories left out whatever their types, and why.
const std::map<std::string, std::string>& leftOutCategories() {
    static const std::map<std::string, std::string> table = {
        {"blur", "needs the neighbourhood of the shading point (a filter over the image), which a ray tracer "
                 "does not have"},
        {"time", "needs the time of the frame, which scenes do not give"},
        {"frame", "needs the frame number, which scenes do not give"},
        {"surface_unlit", "makes a surface shader (closures are not among our value types)"},
        {"surfacematerial", "makes a material (closures are not among our value types)"},
        {"volumematerial", "makes a material (closures are not among our value types)"},
    };
    return table;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(at, comma - at);
        const size_t a = item.find_first_not_of(" \t");
        const size_t b = item.find_last_not_of(" \t");
        items.push_back(a == std::string::npos ? "" : item.substr(a, b - a + 1));
        at = comma + 1;
    }
    return items;
}

// A ui bound: a number, or a list whose items are all the same number.
std::optional<float> bound(const pugi::xml_node& in, const char* attribute) {
    const pugi::xml_attribute a = in.attribute(attribute);
    if (!a) return std::nullopt;
    const auto v = parseFloats(a.value());
    if (!v || v->empty()) return std::nullopt;
    for (float f : *v)
        if (f != v->front()) return std::nullopt;
    return v->front();
}

}  // namespace

std::optional<ParamType> paramType(const std::string& t) {
    if (t == "float") return ParamType::Float;
    if (t == "integer") return ParamType::Int;
    if (t == "boolean") return ParamType::Bool;
    if (t == "color3") return ParamType::RGB;
    if (t == "color4") return ParamType::RGBA;
    if (t == "vector2") return ParamType::Vector2;
    if (t == "vector3") return ParamType::Vector;
    if (t == "vector4") return ParamType::Vector4;
    if (t == "matrix33") return ParamType::Matrix33;
    if (t == "matrix44") return ParamType::Matrix;
    if (t == "string" || t == "filename") return ParamType::String;
    return std::nullopt;
}

uint8_t outputType(const std::string& t) {
    if (t == "float") return AI_TYPE_FLOAT;
    if (t == "integer") return AI_TYPE_INT;
    if (t == "boolean") return AI_TYPE_BOOLEAN;
    if (t == "color3") return AI_TYPE_RGB;
    if (t == "color4") return AI_TYPE_RGBA;
    if (t == "vector2") return AI_TYPE_VECTOR2;
    if (t == "vector3") return AI_TYPE_VECTOR;
    if (t == "vector4") return AI_TYPE_VECTOR4;
    if (t == "matrix33") return AI_TYPE_MATRIX33;
    if (t == "matrix44") return AI_TYPE_MATRIX;
    return 0;
}

const char* mtlxOutputType(uint8_t t) {
    switch (t) {
    case AI_TYPE_FLOAT: return "float";
    case AI_TYPE_INT: return "integer";
    case AI_TYPE_BOOLEAN: return "boolean";
    case AI_TYPE_RGB: return "color3";
    case AI_TYPE_RGBA: return "color4";
    case AI_TYPE_VECTOR2: return "vector2";
    case AI_TYPE_VECTOR: return "vector3";
    case AI_TYPE_VECTOR4: return "vector4";
    case AI_TYPE_MATRIX33: return "matrix33";
    case AI_TYPE_MATRIX: return "matrix44";
    case AI_TYPE_SURFACE: return "surfaceshader";
    }
    return "?";
}

bool knownGeomprop(const std::string& name) {
    static const char* const known[] = {"UV0",    "Pobject", "Nobject", "Tobject", "Bobject",
                                        "Pworld", "Nworld",  "Tworld",  "Bworld"};
    for (const char* k : known)
        if (name == k) return true;
    return false;
}

const std::vector<std::string>& families() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const Family& f : familyTable()) n.push_back(f.name);
        return n;
    }();
    return names;
}

const char* family(const std::string& category) {
    for (const Family& f : familyTable())
        for (const char* c : f.categories)
            if (category == c) return f.name;
    return nullptr;
}

bool nativeDespiteGraph(const std::string& category) {
    return category == "separate2" || category == "separate3" || category == "separate4";
}

NodeDef readNodeDef(const pugi::xml_node& def) {
    NodeDef d;
    d.name = def.attribute("name").value();
    d.node = def.attribute("node").value();
    d.group = def.attribute("nodegroup").value();
    d.doc = def.attribute("doc").value();
    auto fail = [&](const std::string& what) { return std::runtime_error("nodedef " + d.name + ": " + what); };
    for (const pugi::xml_node out : def.children("output"))
        d.outputs.emplace_back(out.attribute("name").value(), out.attribute("type").value());
    if (d.outputs.empty()) throw fail("no output");
    // A node of several outputs (separate3) is one output of ours whose
    // components the outputs name.
    d.outputType = d.outputs.size() == 1 ? outputType(d.outputs[0].second) : 0;
    if (d.outputs.size() > 1 && nativeDespiteGraph(d.node)) {
        const std::string& first = d.outputs[0].first;  // outx, outr
        const bool color = first == "outr";
        const uint8_t types[] = {0, 0, AI_TYPE_VECTOR2, color ? AI_TYPE_RGB : AI_TYPE_VECTOR,
                                 color ? AI_TYPE_RGBA : AI_TYPE_VECTOR4};
        if (d.outputs.size() <= 4) d.outputType = types[d.outputs.size()];
    }

    if (const auto it = leftOutCategories().find(d.node); it != leftOutCategories().end()) d.leftOut = it->second;
    else if (!family(d.node)) d.leftOut = "none of our families provides its category";
    else if (d.outputType == 0) {
        const std::string& t = d.outputs[0].second;
        d.leftOut = t == "string" || t == "filename"
                        ? "its output is a " + t + ", and links carry numbers only"
                        : "its output is a " + t + " (closures and materials are not among our value types)";
    }

    for (const pugi::xml_node in : def.children("input")) {
        Input i;
        i.name = in.attribute("name").value();
        i.mtlxType = in.attribute("type").value();
        i.uniform = std::string(in.attribute("uniform").value()) == "true";
        i.defaultGeomprop = in.attribute("defaultgeomprop").value();
        i.doc = in.attribute("doc").value();
        i.file = i.mtlxType == "filename";
        i.unittype = in.attribute("unittype").value();
        i.unit = in.attribute("unit").value();
        const auto type = paramType(i.mtlxType);
        if (!type) {
            if (d.leftOut.empty())
                d.leftOut = "its input '" + i.name + "' is a " + i.mtlxType +
                            " (closures and materials are not among our value types)";
            d.inputs.push_back(std::move(i));
            continue;
        }
        i.type = *type;
        const std::string value = in.attribute("value").value();
        const std::string at = "input " + i.name + ": ";
        if (!i.defaultGeomprop.empty() && !knownGeomprop(i.defaultGeomprop) && d.leftOut.empty())
            d.leftOut = "its input '" + i.name + "' reads the geometric property " + i.defaultGeomprop;
        const pugi::xml_attribute enumAttr = in.attribute("enum");
        if (enumAttr && (i.type == ParamType::String || i.type == ParamType::Int)) {
            i.enumNames = splitList(enumAttr.value());
            if (i.type == ParamType::Int) {
                const auto values = splitList(in.attribute("enumvalues").value());
                if (values.size() != i.enumNames.size()) throw fail(at + "enum and enumvalues differ in length");
                for (size_t k = 0; k < values.size(); ++k)
                    if (parseInteger(values[k]) != static_cast<int>(k))
                        throw fail(at + "enumvalues are not 0, 1, 2, ...");
                const auto v = parseInteger(value);
                if (!v || *v < 0 || static_cast<size_t>(*v) >= values.size()) throw fail(at + "default is not a value");
                i.integer = *v;
            } else {
                size_t k = 0;
                while (k < i.enumNames.size() && i.enumNames[k] != value) ++k;
                if (k == i.enumNames.size()) throw fail(at + "default '" + value + "' is not one of its values");
                i.integer = static_cast<int>(k);
            }
            i.type = ParamType::Enum;
        } else if (i.type == ParamType::String) {
            i.text = value;
        } else if (i.type == ParamType::Int || i.type == ParamType::Bool) {
            if (i.type == ParamType::Bool) {
                if (value != "true" && value != "false" && !value.empty()) throw fail(at + "not a boolean");
                i.integer = value == "true";
            } else if (!value.empty()) {
                const auto v = parseInteger(value);
                if (!v) throw fail(at + "not an integer");
                i.integer = *v;
            }
        } else {
            const size_t n = static_cast<size_t>(qd::componentCount(i.type));
            if (value.empty()) {
                // No value: the input reads a geometric property, or zero.
                i.numbers.assign(n, 0.0f);
            } else {
                const auto v = parseFloats(value);
                if (!v || v->size() != n) throw fail(at + "expects " + std::to_string(n) + " numbers");
                i.numbers = *v;
            }
        }
        if (i.type == ParamType::Float || i.type == ParamType::Int || qd::componentCount(i.type) > 1) {
            i.uimin = bound(in, "uimin");
            i.uimax = bound(in, "uimax");
            i.uisoftmin = bound(in, "uisoftmin");
            i.uisoftmax = bound(in, "uisoftmax");
        }
        d.inputs.push_back(std::move(i));
    }
    // A colour image reads its file in the colour space the document gives
    // the file: one more parameter, after the nodedef's.
    const bool colour = d.outputs.size() == 1 && (d.outputs[0].second == "color3" || d.outputs[0].second == "color4");
    for (const Input& in : d.inputs)
        if (colour && in.file && in.name == "file") {
            Input cs;
            cs.name = "colorspace";
            cs.mtlxType = "string";
            cs.type = ParamType::String;
            cs.fileColorSpace = true;
            cs.doc = "The colour space the file is read in (the colorspace attribute of its file input); empty: as stored";
            d.inputs.push_back(std::move(cs));
            break;
        }
    return d;
}

}  // namespace qdmtlx::stdlib
