// A loaded network as a MaterialX document.
#include <cmath>
#include <cstring>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "library.h"
#include "materialx.h"
#include "values.h"

namespace qdmtlx {

using qd::ParamType;
using qdhost::InputError;
using qdhost::ParamDecl;

namespace {

// Bits rather than ==, so that -0.0 is written where the default is 0.0, and a NaN equal to its
// default in every bit is left out.
bool sameBits(const void* a, const void* b, size_t n) {
    return std::memcmp(a, b, n) == 0;
}

// The constant of parameter k as MaterialX value text, or nothing when it is
// the declared default (bit for bit). A standard node's input that reads a
// geometric property while unset is written whenever set; a string input
// of a fixed set of values (`stringEnum`) by the value's name.
std::optional<std::string> constantText(const Node& node, size_t k, bool stringEnum) {
    const ParamDecl& d = node.entry->params[k];
    const ParamValue& v = node.values[k];
    ParamValue def = d.defaultValue;
    // Leaving such an input out means reading the geometric property, not using the declared
    // default. A value that was set therefore has to be written even when it equals that default:
    // a set 0, 0 is not the same as no value.
    if (!d.defaultGeomprop.empty()) {
        if (!node.set[k]) return std::nullopt;
        std::memset(&def, 0xff, sizeof def);  // differs from any value's bits
    }
    if (stringEnum) {
        // The index is compared before it is checked, so the declared default is left out without
        // looking up its name. Any other index has to lie within enumNames: with three names, 0 to
        // 2.
        if (v.INT == def.INT) return std::nullopt;
        if (v.INT < 0 || static_cast<size_t>(v.INT) >= d.enumNames.size())
            throw InputError("node " + qdhost::quote(node.name) + ", parameter " + qdhost::quote(d.name) + ": value " +
                             std::to_string(v.INT) +
                             " is none of its names");
        return enumText(d.enumNames[static_cast<size_t>(v.INT)]);
    }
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
        // Matrices are held by pointer, so the comparison is of the sixteen floats pointed to and
        // not of the pointers. The text lists them in memory order, from m[0][0].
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
        // Arrays are not compared with a declared default: a missing or empty one is left out, any
        // other is written in full.
        if (!v.ARRAY || v.ARRAY->floats.empty()) return std::nullopt;
        return listText(v.ARRAY->floats.data(), v.ARRAY->floats.size());
    case ParamType::RGBArray:
        if (!v.ARRAY || v.ARRAY->colors.empty()) return std::nullopt;
        // Colours are written as one flat list, three floats each, so two colours give six
        // numbers.
        return listText(&v.ARRAY->colors[0].r, v.ARRAY->colors.size() * 3);
    }
    return std::nullopt;
}

// The nodedef of a standard library type; null for our own types.
const stdlib::NodeDef* standardDef(const NodeEntry& entry) {
    return entry.category.empty() ? nullptr : StandardLibrary::get().nodeDef(entry.name);
}

// The MaterialX element name and type of a node: ours by type name, a
// standard one by its category ("multioutput" for one of several outputs).
std::string elementType(const NodeEntry& entry) {
    // "multioutput" is no value type: it only marks the element, and a link to such a node has to
    // name one of its outputs. Callers that need a type for a connection have to deal with it
    // first, as networkDocument does for the root.
    if (const stdlib::NodeDef* def = standardDef(entry))
        return def->outputs.size() > 1 ? "multioutput" : def->outputs[0].second;
    return outputType(entry.outputType);
}

// Appends nodes to one nodegraph, a call of node() for each. pending_ is the element being
// written: input() adds to it, and plumb() puts helper nodes in front of it, so both work only
// within node(). used_ starts with the names of all the network's nodes, not just those written so
// far, so a generated name cannot take that of a node still to come. The positions are held by
// reference and have to outlive the writer.
class Writer {
public:
    Writer(const qdhost::Network& network, pugi::xml_node graph, const Positions& positions)
        : graph_(graph), positions_(positions) {
        for (const auto& n : network.nodes()) used_.insert(n->name);
    }

    void node(const Node& n, const std::vector<std::string>* order) {
        if (!validName(n.name))
            throw InputError("node " + qdhost::quote(n.name) + ": MaterialX names hold only letters, digits and '_'");
        const stdlib::NodeDef* def = standardDef(*n.entry);
        pending_ = graph_.append_child(def ? def->node.c_str() : n.entry->name.c_str());
        pending_.append_attribute("name") = n.name.c_str();
        pending_.append_attribute("type") = elementType(*n.entry).c_str();
        if (const auto p = positions_.find(n.name); p != positions_.end()) {
            // The shortest text that reads back as the same double.
            pending_.append_attribute("xpos") = qdhost::Json(p->second[0] / kNodeWidth).dump().c_str();
            pending_.append_attribute("ypos") = qdhost::Json(p->second[1] / kNodeHeight).dump().c_str();
        }
        std::string fileColorSpace;
        // The parameters in `order` first, then the rest in the type's order.
        std::vector<size_t> indices;
        // Guards against writing an input twice. For parameters a, b, c and the order "c, x, c"
        // the result is c, a, b: the unknown x and the second c are passed over, and the rest
        // follow in declaration order.
        std::vector<bool> taken(n.entry->params.size(), false);
        if (order)
            for (const std::string& name : *order)
                if (const int k = n.entry->paramIndex(name.c_str()); k >= 0 && !taken[static_cast<size_t>(k)]) {
                    indices.push_back(static_cast<size_t>(k));
                    taken[static_cast<size_t>(k)] = true;
                }
        for (size_t k = 0; k < n.entry->params.size(); ++k)
            if (!taken[k]) indices.push_back(k);
        for (const size_t k : indices) {
            const ParamDecl& d = n.entry->params[k];
            // The nodedef's inputs and the entry's parameters share the index k. The colour space
            // is no input of the nodedef, so its text is kept until the loop is done; the file
            // input it belongs to may come later in the order or not be written at all.
            if (def && def->inputs[k].fileColorSpace) {
                if (const auto text = constantText(n, k, false)) fileColorSpace = *text;
                continue;
            }
            const char* type = def ? def->inputs[k].mtlxType.c_str() : parameterType(d.type);
            // A link goes before a constant, and a parameter with neither a link nor a value
            // differing from its default writes nothing. An enum is written by name for our own
            // types and for standard inputs of type string, but as a number for a standard integer
            // input.
            const qdhost::Link& link = n.links[k];
            if (link.source) {
                std::string output;
                const std::string from = plumbing(n, d, type, link, output);
                pugi::xml_node in = input(d, type);
                in.append_attribute("nodename") = from.c_str();
                if (!output.empty()) in.append_attribute("output") = output.c_str();
            } else if (const auto text = constantText(n, k, d.type == ParamType::Enum &&
                                                                (!def || def->inputs[k].mtlxType == "string"))) {
                pugi::xml_node in = input(d, type);
                in.append_attribute("value") = text->c_str();
            }
        }
        // The file's colour space is an attribute of the file input, which
        // is written then even when it holds the default name.
        if (!fileColorSpace.empty()) {
            // The loop leaves out a file name that equals its default, and then there is no
            // element to carry the attribute. The input is added here with the value it has.
            pugi::xml_node file = pending_.find_child_by_attribute("input", "name", "file");
            if (!file) {
                const int k = n.entry->paramIndex("file");
                file = input(n.entry->params[static_cast<size_t>(k)], "filename");
                file.append_attribute("value") = n.values[static_cast<size_t>(k)].STR;
            }
            file.append_attribute("colorspace") = fileColorSpace.c_str();
        }
        // The nodedef named where MaterialX's matching of the written
        // inputs would pick another one.
        if (def) {
            // This has to follow all the inputs, as the match depends on which were written. An
            // input left out at its default may have been the one telling two nodedefs of a
            // category apart; resolve then returns another, and the attribute settles it.
            std::vector<std::pair<std::string, std::string>> inputs;
            for (pugi::xml_node in : pending_.children("input"))
                inputs.emplace_back(in.attribute("name").value(), in.attribute("type").value());
            if (StandardLibrary::get().resolve(def->node, elementType(*n.entry), inputs) != def)
                pending_.append_attribute("nodedef") = def->name.c_str();
        }
    }

private:
    pugi::xml_node input(const ParamDecl& d, const char* type) {
        pugi::xml_node in = pending_.append_child("input");
        in.append_attribute("name") = d.name.c_str();
        in.append_attribute("type") = type;
        return in;
    }

    // Tries the base, then base_2, base_3 and so on, and reserves the result at once, so helpers
    // made later cannot get the same name.
    std::string freshName(const std::string& base) {
        std::string name = base;
        for (int k = 2; used_.count(name); ++k) name = base + "_" + std::to_string(k);
        used_.insert(name);
        return name;
    }

    // A plumbing node before the node being written: `kind` of `type` with
    // its input "in" of `inType` linked to `from` (its output `output`).
    pugi::xml_node plumb(const char* kind, const std::string& type, const std::string& inType, const std::string& from,
                         const std::string& output, const std::string& name) {
        // Inserted directly before the pending node, so helpers made one after the other stand in
        // the order data flows: extract, convert, then the node that reads them.
        pugi::xml_node p = graph_.insert_child_before(kind, pending_);
        p.append_attribute("name") = name.c_str();
        p.append_attribute("type") = type.c_str();
        pugi::xml_node in = p.append_child("input");
        in.append_attribute("name") = "in";
        in.append_attribute("type") = inType.c_str();
        in.append_attribute("nodename") = from.c_str();
        if (!output.empty()) in.append_attribute("output") = output.c_str();
        return p;
    }

    // The node whose output meets the parameter (of MaterialX type `want`):
    // the source itself, or the extract and convert nodes between them;
    // `output` is set to the source's output for a node of several.
    std::string plumbing(const Node& n, const ParamDecl& d, const std::string& want, const qdhost::Link& link,
                         std::string& output) {
        const std::string base = n.name + "_" + d.name;
        // A link to a graph instance holds its inner output node.
        const Node* top = link.source;
        while (top->owner) top = top->owner;
        std::string from = top->name;
        const stdlib::NodeDef* source = standardDef(*top->entry);
        std::string have = outputType(top->entry->outputType);
        const auto refused = [&](const std::string& what) {
            return InputError("node " + qdhost::quote(n.name) + ", parameter " + qdhost::quote(d.name) + ": " + what);
        };
        if (source && source->outputs.size() > 1) {
            // A node of several outputs: each is one of our components.
            if (link.component < 0)
                throw refused("a link to the whole output of " + qdhost::quote(from) + " has no MaterialX 1.39 form: " +
                              source->node + " has an output per component");
            // The component is the index of the output: component 1 selects the second. No extract
            // node is needed, and the type is that of this output, not of our combined one.
            output = source->outputs[static_cast<size_t>(link.component)].first;
            have = source->outputs[static_cast<size_t>(link.component)].second;
        } else if (link.component >= 0) {
            // A source with one output needs an extract node to pick a component. Component 2 of a
            // color3 becomes an extract with index 2 that yields a float; if the parameter wants a
            // vector3, the code below adds a conversion from float to vector3 behind it.
            pugi::xml_node extract = plumb("extract", "float", have, from, "", freshName(base + "_extract"));
            from = extract.attribute("name").value();
            pugi::xml_node index = extract.append_child("input");
            index.append_attribute("name") = "index";
            index.append_attribute("type") = "integer";
            index.append_attribute("value") = link.component;
            have = "float";
        }
        // With matching types the caller links straight to the source or the extract node, and
        // `output` still names the source's output where it has several.
        if (have == want) return from;
        // Conversions are looked up by nodedef name, for example "ND_convert_float_color3". A pair
        // of types the library has no such nodedef for is an error, not a link of mismatched
        // types.
        if (!StandardLibrary::get().nodeDef("ND_convert_" + have + "_" + want))
            throw refused("a " + std::string(have == "integer" ? "int" : have) + " link into a " +
                          qdhost::typeName(d.type) + " parameter has no MaterialX 1.39 form");
        const std::string converted =
            plumb("convert", want, have, from, output, freshName(base + "_convert")).attribute("name").value();
        // The convert node has taken over the link to the source's output and has a single output
        // itself. Were the name kept, the caller would write it on the link to the convert node,
        // which has no output of that name.
        output.clear();
        return converted;
    }

    pugi::xml_node graph_;
    const Positions& positions_;
    pugi::xml_node pending_;
    std::set<std::string> used_;
};

}  // namespace

// Reads [x, y] from each node's editor.pos. Positions are optional, so an entry of another shape
// is passed over without an error, and anything but an array gives an empty map. Of two entries
// with one name the later stays.
Positions editorPositions(const qdhost::Json& nodes) {
    Positions out;
    if (!nodes.is_array()) return out;
    for (const qdhost::Json& n : nodes) {
        if (!n.is_object() || !n.contains("name") || !n["name"].is_string() || !n.contains("editor")) continue;
        const qdhost::Json& e = n["editor"];
        if (!e.is_object() || !e.contains("pos")) continue;
        const qdhost::Json& p = e["pos"];
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) continue;
        const double x = p[0].get<double>(), y = p[1].get<double>();
        // Only finite coordinates are kept, as node() divides them and writes them out as numbers.
        if (std::isfinite(x) && std::isfinite(y)) out[n["name"].get<std::string>()] = {x, y};
    }
    return out;
}

std::string networkDocument(const qdhost::Network& network, const Node* root, const std::string& graph,
                            const Positions& positions, const InputOrder* order) {
    pugi::xml_document doc;
    pugi::xml_node top = doc.append_child("materialx");
    top.append_attribute("version") = "1.39";
    // Throws before any node is written, by the same rule node() applies to node names.
    if (!validName(graph)) throw InputError("graph '" + graph + "': MaterialX names hold only letters, digits and '_'");
    pugi::xml_node g = top.append_child("nodegraph");
    g.append_attribute("name") = graph.c_str();
    Writer writer(network, g, positions);
    // Only the named nodes are written. A link to a node inside a graph instance still resolves,
    // since plumbing climbs from it to the outermost owner and links to that name.
    for (const Node* n : network.namedNodes()) {
        // Without an order the iterator is a mere placeholder: the test of `order` on the next
        // line comes first, so it is not compared.
        const auto it = order ? order->find(n->name) : InputOrder::const_iterator{};
        writer.node(*n, order && it != order->end() ? &it->second : nullptr);
    }
    // Without a root the graph is written with no output element. With one, the output links to
    // the root by name, without conversion, so it takes the root's own type and needs a root of a
    // single output.
    if (root) {
        pugi::xml_node out = g.append_child("output");
        out.append_attribute("name") = "out";
        const std::string type = elementType(*root->entry);
        if (type == "multioutput")
            throw InputError("node " + qdhost::quote(root->name) + ": a root of several outputs has no MaterialX 1.39 form");
        out.append_attribute("type") = type.c_str();
        out.append_attribute("nodename") = root->name.c_str();
    }
    std::ostringstream text;
    doc.save(text, "  ");
    return text.str();
}

}  // namespace qdmtlx
