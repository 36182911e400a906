// A loaded network as a MaterialX document.
#include <cstring>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "materialx.h"
#include "values.h"

namespace qdmtlx {

using qd::ParamType;
using qdhost::InputError;
using qdhost::ParamDecl;

namespace {

bool sameBits(const void* a, const void* b, size_t n) {
    return std::memcmp(a, b, n) == 0;
}

// The constant of parameter k as MaterialX value text, or nothing when it is
// the declared default (bit for bit).
std::optional<std::string> constantText(const Node& node, size_t k) {
    const ParamDecl& d = node.entry->params[k];
    const ParamValue& v = node.values[k];
    const ParamValue& def = d.defaultValue;
    switch (d.type) {
    case ParamType::Float:
        if (sameBits(&v.FLT, &def.FLT, sizeof v.FLT)) return std::nullopt;
        return floatText(v.FLT);
    case ParamType::Int:
    case ParamType::Enum:
        if (v.INT == def.INT) return std::nullopt;
        return std::to_string(v.INT);
    case ParamType::Bool:
        if (v.BOOL == def.BOOL) return std::nullopt;
        return std::string(v.BOOL ? "true" : "false");
    case ParamType::RGB:
        if (sameBits(&v.rgb, &def.rgb, sizeof v.rgb)) return std::nullopt;
        return listText(&v.rgb.r, 3);
    case ParamType::Vector:
    case ParamType::Point:
        if (sameBits(&v.vec, &def.vec, sizeof v.vec)) return std::nullopt;
        return listText(&v.vec.x, 3);
    case ParamType::String:
        if (d.defaultString == v.STR) return std::nullopt;
        return std::string(v.STR);
    case ParamType::Matrix:
        if (sameBits(v.MTX, &d.defaultMatrix, sizeof(Matrix))) return std::nullopt;
        return listText(&v.MTX->m[0][0], 16);
    case ParamType::Matrix33:
        if (sameBits(v.M33, &d.defaultMatrix33, sizeof(Matrix33))) return std::nullopt;
        return listText(&v.M33->m[0][0], 9);
    case ParamType::RGBA:
    case ParamType::Vector4:
        if (sameBits(&v.vec4, &def.vec4, sizeof v.vec4)) return std::nullopt;
        return listText(&v.vec4.x, 4);
    case ParamType::Vector2:
        if (sameBits(&v.vec2, &def.vec2, sizeof v.vec2)) return std::nullopt;
        return listText(&v.vec2.x, 2);
    case ParamType::FloatArray:
        if (!v.ARRAY || v.ARRAY->floats.empty()) return std::nullopt;
        return listText(v.ARRAY->floats.data(), v.ARRAY->floats.size());
    case ParamType::RGBArray:
        if (!v.ARRAY || v.ARRAY->colors.empty()) return std::nullopt;
        return listText(&v.ARRAY->colors[0].r, v.ARRAY->colors.size() * 3);
    }
    return std::nullopt;
}

class Writer {
public:
    Writer(const qdhost::Network& network, pugi::xml_node graph) : graph_(graph) {
        for (const auto& n : network.nodes()) used_.insert(n->name);
    }

    void node(const Node& n) {
        if (!validName(n.name))
            throw InputError("node '" + n.name + "': MaterialX names hold only letters, digits and '_'");
        pending_ = graph_.append_child(n.entry->name.c_str());
        pending_.append_attribute("name") = n.name.c_str();
        pending_.append_attribute("type") = outputType(n.entry->outputType);
        for (size_t k = 0; k < n.entry->params.size(); ++k) {
            const ParamDecl& d = n.entry->params[k];
            const qdhost::Link& link = n.links[k];
            if (link.source) {
                const std::string from = plumbing(n, d, link);
                pugi::xml_node in = input(d);
                in.append_attribute("nodename") = from.c_str();
            } else if (const auto text = constantText(n, k)) {
                pugi::xml_node in = input(d);
                in.append_attribute("value") = text->c_str();
            }
        }
    }

private:
    pugi::xml_node input(const ParamDecl& d) {
        pugi::xml_node in = pending_.append_child("input");
        in.append_attribute("name") = d.name.c_str();
        in.append_attribute("type") = parameterType(d.type);
        return in;
    }

    std::string freshName(const std::string& base) {
        std::string name = base;
        for (int k = 2; used_.count(name); ++k) name = base + "_" + std::to_string(k);
        used_.insert(name);
        return name;
    }

    // A plumbing node before the node being written: `kind` of `type` with
    // its input "in" of `inType` linked to `from`.
    pugi::xml_node plumb(const char* kind, const char* type, const char* inType, const std::string& from,
                         const std::string& name) {
        pugi::xml_node p = graph_.insert_child_before(kind, pending_);
        p.append_attribute("name") = name.c_str();
        p.append_attribute("type") = type;
        pugi::xml_node in = p.append_child("input");
        in.append_attribute("name") = "in";
        in.append_attribute("type") = inType;
        in.append_attribute("nodename") = from.c_str();
        return p;
    }

    // The node whose output meets the parameter: the source itself, or the
    // extract and convert nodes between them.
    std::string plumbing(const Node& n, const ParamDecl& d, const qdhost::Link& link) {
        const std::string base = n.name + "_" + d.name;
        std::string from = link.source->name;
        const char* have = outputType(link.source->entry->outputType);
        if (link.component >= 0) {
            pugi::xml_node extract = plumb("extract", "float", have, from, freshName(base + "_extract"));
            from = extract.attribute("name").value();
            pugi::xml_node index = extract.append_child("input");
            index.append_attribute("name") = "index";
            index.append_attribute("type") = "integer";
            index.append_attribute("value") = link.component;
            have = "float";
        }
        const char* want = parameterType(d.type);
        if (std::strcmp(have, want) == 0) return from;
        if (std::strcmp(want, "color3") == 0 || std::strcmp(want, "vector3") == 0)
            return plumb("convert", want, have, from, freshName(base + "_convert")).attribute("name").value();
        throw InputError("node '" + n.name + "', parameter '" + d.name + "': a " + have +
                         " link into a " + qdhost::typeName(d.type) + " parameter has no MaterialX 1.39 form");
    }

    pugi::xml_node graph_;
    pugi::xml_node pending_;
    std::set<std::string> used_;
};

}  // namespace

std::string networkDocument(const qdhost::Network& network, const Node* root, const std::string& graph) {
    pugi::xml_document doc;
    pugi::xml_node top = doc.append_child("materialx");
    top.append_attribute("version") = "1.39";
    pugi::xml_node g = top.append_child("nodegraph");
    g.append_attribute("name") = graph.c_str();
    Writer writer(network, g);
    for (const Node* n : network.namedNodes()) writer.node(*n);
    if (root) {
        pugi::xml_node out = g.append_child("output");
        out.append_attribute("name") = "out";
        out.append_attribute("type") = outputType(root->entry->outputType);
        out.append_attribute("nodename") = root->name.c_str();
    }
    std::ostringstream text;
    doc.save(text, "  ");
    return text.str();
}

}  // namespace qdmtlx
