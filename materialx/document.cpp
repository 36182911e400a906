/*
 * Turns a parsed MaterialX document into one flat graph of nodes, editing the document in place.
 * flattenDocument hands it to a Flattener, which upgrades a 1.38 document, records names by scope
 * in build, gives nodes flat names, picks the root, and has rewrite replace links through
 * nodegraphs and interfaces with direct ones. Colours and file names are converted before the
 * nodes move, while the elements they inherit from still surround them. The order matters: resolve
 * needs the flat names, and materialShader needs the table of taken ones. Faults in the input are
 * thrown as InputError.
 */
#include "document.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "host/input_error.h"
#include "colour_layer.h"
#include "library.h"
#include "surface_models.h"
#include "toolkit/suggest.h"
#include "values.h"

namespace qdmtlx {

using qdhost::InputError;
using qdhost::quote;  // cut and escaped, as every loader quotes input

// These are accepted wherever this code checks attributes, and then ignored, because they describe
// or lay out an element for an editor. A name added to the set is no longer reported as
// unsupported on the document element, nodegraphs, interface inputs, a root output or material
// assignments.
bool cosmeticAttribute(const std::string& a) {
    static const std::set<std::string> names = {"xpos",  "ypos",      "doc",       "uiname",     "uifolder",
                                                "uimin", "uimax",     "uisoftmin", "uisoftmax",  "uistep",
                                                "hint",  "uiadvanced", "uivisible", "width",     "height"};
    return names.count(a) != 0;
}

namespace {

// A null node has an empty name in pugixml, so it matches no element name and callers need not
// test for it first.
bool is(pugi::xml_node n, const char* name) {
    return std::strcmp(n.name(), name) == 0;
}

// The list is a copy, without comments and text. Callers insert, move and remove siblings while
// they walk it, which would upset an iteration over the live children.
std::vector<pugi::xml_node> elements(pugi::xml_node parent) {
    std::vector<pugi::xml_node> all;
    for (pugi::xml_node c : parent.children())
        if (c.type() == pugi::node_element) all.push_back(c);
    return all;
}

// The components of a MaterialX type: 1 for float, 0 for non-numeric ones.
int componentsOf(const std::string& type) {
    if (type == "float") return 1;
    if (type == "vector2") return 2;
    if (type == "color3" || type == "vector3") return 3;
    if (type == "color4" || type == "vector4") return 4;
    return 0;
}

std::string names(const std::vector<std::string>& list) {
    std::string s;
    for (size_t k = 0; k < list.size(); ++k) s += (k ? ", " : "") + quote(list[k]);
    return s;
}

// The value of `attribute` on `n` or its nearest ancestor that has it.
std::string inherited(pugi::xml_node n, const char* attribute) {
    // The nearest attribute wins even when it is empty, so colorspace="" on an input ends the
    // search and hides a colorspace set on the document element.
    for (pugi::xml_node p = n; p; p = p.parent())
        if (const pugi::xml_attribute a = p.attribute(attribute)) return a.value();
    return "";
}

// The list holds "value", so clearing a connection drops a constant as well; channels() therefore
// copies before it clears. Attributes such as colorspace and unit are not in the list and stay on
// the input.
const char* const kConnections[] = {"nodename", "output", "nodegraph", "interfacename", "value"};

// Expects `to` to have none of these attributes yet: append_attribute adds a second one of the
// same name instead of replacing the first.
void copyConnection(pugi::xml_node from, pugi::xml_node to) {
    for (const char* k : kConnections)
        if (const pugi::xml_attribute a = from.attribute(k)) to.append_attribute(k) = a.value();
}

void clearConnection(pugi::xml_node in) {
    for (const char* k : kConnections) in.remove_attribute(k);
}

// Looks at the direct children of `scope` alone, because links find a node by its name within its
// scope. With "s_x" and "s_x_2" in use, the base "s_x" gives "s_x_3". The name is not reserved: it
// has to be set on an element of the scope before the next call, or that call can return it again.
std::string freshName(pugi::xml_node scope, const std::string& base) {
    std::set<std::string> used;
    for (pugi::xml_node c : elements(scope)) used.insert(c.attribute("name").value());
    std::string name = base;
    for (int k = 2; used.count(name); ++k) name = base + "_" + std::to_string(k);
    return name;
}

// MaterialX's upgrade of 1.38 documents, where it touches what we read:
// swizzle nodes and `channels` on inputs become extract, combine, dot and
// constant nodes; atan2's inputs are renamed; normalmap loses `space`.
class Upgrade {
public:
    explicit Upgrade(const Source& source) : source_(source) {}

    // Goes over a scope twice. The first pass renames inputs and puts a swizzle node in front of
    // each use of `channels`; the second takes a new list of elements, so it converts those added
    // swizzles together with the ones the document wrote. Nodegraphs are done by recursion,
    // because the names inside them are their own.
    void run(pugi::xml_node scope) {
        for (pugi::xml_node c : elements(scope)) {
            if (is(c, "nodegraph")) {
                run(c);
                continue;
            }
            if (is(c, "input")) {
                if (c.attribute("channels")) throw InputError(source_.at(c) + ": 'channels' on an interface input");
                continue;
            }
            if (is(c, "output")) {
                if (c.attribute("channels")) channels(scope, c, c);
                continue;
            }
            if (is(c, "atan2")) {
                // The pairs carry the meaning of the positions: the first argument is y and the
                // second is x. Swapping them would still load but turn the angle.
                for (auto [from, to] : {std::pair{"in1", "iny"}, std::pair{"in2", "inx"}})
                    if (pugi::xml_node in = c.find_child_by_attribute("input", "name", from))
                        in.attribute("name").set_value(to);
            }
            if (is(c, "normalmap")) {
                if (pugi::xml_node space = c.find_child_by_attribute("input", "name", "space")) {
                    // Refused, not dropped like other settings: without the input the map would be
                    // read as a tangent-space one and give wrong normals.
                    if (std::string(space.attribute("value").value()) == "object")
                        throw InputError(source_.atInput(space) +
                                         ": an object-space normal map has no MaterialX 1.39 normalmap");
                    c.remove_child(space);
                }
            }
            // The swizzle is inserted beside the node and only attributes of the input change, so
            // this live iteration over the inputs stays valid.
            for (pugi::xml_node in : c.children("input"))
                if (in.attribute("channels")) channels(scope, in, c);
        }
        for (pugi::xml_node c : elements(scope))
            if (is(c, "swizzle")) swizzle(scope, c);
    }

private:
    // The MaterialX type of what an input or output connects to.
    std::string sourceType(pugi::xml_node scope, pugi::xml_node in) const {
        // The source's type is needed because the swizzle has to state how many components it
        // reads, while the input states only the type that is left after the channels are picked.
        if (const pugi::xml_attribute n = in.attribute("nodename")) {
            const pugi::xml_node src = scope.find_child_by_attribute("name", n.value());
            if (!src) throw InputError(source_.atInput(in) + ": link to missing node " + quote(n.value()));
            const std::string type = src.attribute("type").value();
            // The type of such a node does not tell the type of the output that is read, so the
            // number of components cannot be known.
            if (type == "multioutput") throw InputError(source_.atInput(in) + ": 'channels' of one of several outputs");
            return type;
        }
        if (const pugi::xml_attribute i = in.attribute("interfacename")) {
            const pugi::xml_node src = scope.find_child_by_attribute("input", "name", i.value());
            if (!src) throw InputError(source_.atInput(in) + ": no interface input " + quote(i.value()));
            return src.attribute("type").value();
        }
        if (const pugi::xml_attribute g = in.attribute("nodegraph")) {
            const pugi::xml_node graph = scope.find_child_by_attribute("nodegraph", "name", g.value());
            if (!graph) throw InputError(source_.atInput(in) + ": no nodegraph " + quote(g.value()));
            // Without output= the first output supplies the type, even if the graph has several.
            // That an ambiguous link must name its output is checked later, when resolve follows
            // it.
            pugi::xml_node out = in.attribute("output") ? graph.find_child_by_attribute("output", "name", in.attribute("output").value())
                                                        : graph.child("output");
            if (!out) throw InputError(source_.atInput(in) + ": no such output of nodegraph " + quote(g.value()));
            return out.attribute("type").value();
        }
        // An input with a plain value and `channels` ends here too, as there is no source element
        // to take a type from.
        throw InputError(source_.atInput(in) + ": 'channels' on an input that is not connected");
    }

    // An input (or graph output) with `channels`: a swizzle node between it
    // and its source, then upgraded as one.
    void channels(pugi::xml_node scope, pugi::xml_node in, pugi::xml_node before) {
        // Read first, while the input still has its connection. Take a vector2 input "in" of node
        // "mix", linked to the vector3 node "n" with channels "xy": a vector2 swizzle
        // "mix_in_channels" is added before "mix", its own "in" links to "n", and the input of
        // "mix" then links to the swizzle.
        const std::string from = sourceType(scope, in);
        pugi::xml_node s = scope.insert_child_before("swizzle", before);
        source_.remember(s, in);
        const std::string owner = is(in, "output") ? in.attribute("name").value()
                                                   : std::string(before.attribute("name").value()) + "_" + in.attribute("name").value();
        s.append_attribute("name") = freshName(scope, owner + "_channels").c_str();
        s.append_attribute("type") = in.attribute("type").value();
        pugi::xml_node src = s.append_child("input");
        source_.remember(src, in);
        src.append_attribute("name") = "in";
        src.append_attribute("type") = from.c_str();
        copyConnection(in, src);
        pugi::xml_node ch = s.append_child("input");
        source_.remember(ch, in);
        ch.append_attribute("name") = "channels";
        ch.append_attribute("type") = "string";
        ch.append_attribute("value") = in.attribute("channels").value();
        // The old link has to go before the new nodename is added, or the input would carry two
        // connections and resolve would refuse it or follow the wrong one.
        clearConnection(in);
        in.remove_attribute("channels");
        in.append_attribute("nodename") = s.attribute("name").value();
    }

    // Rewrites the node in place, so its name and type stay and nothing that links to it has to
    // change. It becomes a constant, a dot, an extract or a combine node, depending on the n
    // components it makes and the m it reads. For a node "s" with channels "zx" on a linked
    // vector3, the result is a combine2 whose in1 links to the extract "s_z" (index 2) and whose
    // in2 links to "s_x" (index 0).
    void swizzle(pugi::xml_node scope, pugi::xml_node node) {
        source_.remember(node, node);
        const std::string type = node.attribute("type").value(), name = node.attribute("name").value();
        const int n = componentsOf(type);
        if (!n) throw InputError(source_.at(node) + ": type " + quote(type) + ": swizzle makes a float, colour or vector");
        const pugi::xml_node in = node.find_child_by_attribute("input", "name", "in");
        const pugi::xml_node ch = node.find_child_by_attribute("input", "name", "channels");
        if (!in) throw InputError(source_.at(node) + ": needs the input 'in'");
        const std::string inType = in.attribute("type").value(), channels = ch.attribute("value").value();
        const int m = componentsOf(inType);
        if (!m) throw InputError(source_.atInput(in) + ": type " + quote(inType) + ": swizzle reads a float, colour or vector");
        // One character is needed for each component made, so "xy" is refused for a color3. A
        // missing "channels" input reads as an empty string and fails here as well, since n is at
        // least 1.
        if (static_cast<int>(channels.size()) != n)
            throw InputError(source_.at(node) + ": channels " + quote(channels) + ": a " + type + " takes " +
                             std::to_string(n) + " channel" + (n > 1 ? "s" : ""));
        // Each channel: a constant ("0", "1") or a component of `in`.
        std::vector<int> parts;
        for (char c : channels) {
            // Both sets of letters are accepted whatever the type of `in`, so "r" and "x" both
            // mean component 0. strchr also finds the terminating null, which the test of *p rules
            // out.
            const char* letters[] = {"rgba", "xyzw"};
            int k = -1;
            if (c == '0' || c == '1') k = -1 - (c - '0');  // -1: 0, -2: 1
            else
                for (const char* l : letters)
                    if (const char* p = std::strchr(l, c); p && *p) k = static_cast<int>(p - l);
            // -1 stands both for the constant 0 and for a letter found in neither set, so the
            // character itself has to decide. For a color3 (m = 3), "b" gives 2 and passes, "a"
            // gives 3 and is refused, and "1" gives -2 and passes.
            if (k >= m || (k == -1 && c != '0'))
                throw InputError(source_.at(node) + ": channel " + quote(std::string(1, c)) + " is not one of a " + inType);
            parts.push_back(k);
        }
        const auto constant = [](int k) { return k == -1 ? "0" : "1"; };
        std::vector<std::string> values(static_cast<size_t>(n));
        bool allConstant = true;
        if (in.attribute("value")) {
            // A constant `in` is folded at once. The value "0.1, 0.2, 0.3" with channels "zx1"
            // picks 0.3, 0.1 and 1; allConstant stays true, so the node turns into a constant.
            const auto v = parseFloats(in.attribute("value").value());
            if (!v || static_cast<int>(v->size()) != m)
                throw InputError(source_.atInput(in) + ": value " + quote(in.attribute("value").value()) + ": expects " +
                                 std::to_string(m) + " numbers");
            for (int i = 0; i < n; ++i) values[i] = parts[i] < 0 ? constant(parts[i]) : floatText((*v)[parts[i]]);
        } else {
            // Behind a link only the channels "0" and "1" are known. Channels "01" still make a
            // constant, and the link is dropped; with "x0" the source has to be read.
            for (int i = 0; i < n; ++i) {
                if (parts[i] < 0) values[i] = constant(parts[i]);
                else allConstant = false;
            }
        }
        // `in` is a child of `node` and is lost when the children are removed below, so its
        // connection is parked on a temporary element. That element has to be removed again at the
        // end, since build would refuse it as an input that does not belong there.
        pugi::xml_node source = scope.insert_child_before("input", node);  // keeps `in`'s connection
        source.append_attribute("type") = inType.c_str();
        copyConnection(in, source);
        while (node.first_child()) node.remove_child(node.first_child());
        auto input = [&](pugi::xml_node to, const std::string& inputName, const std::string& inputType) {
            pugi::xml_node i = to.append_child("input");
            source_.remember(i, node);
            i.append_attribute("name") = inputName.c_str();
            i.append_attribute("type") = inputType.c_str();
            return i;
        };
        if (allConstant) {
            std::string text;
            for (int i = 0; i < n; ++i) text += (i ? ", " : "") + values[i];
            node.set_name("constant");
            input(node, "value", type).append_attribute("value") = text.c_str();
        } else if (n == 1) {
            // A float has no components to extract, so a dot node, which passes its input through,
            // takes the place of the extract.
            node.set_name(m == 1 ? "dot" : "extract");
            copyConnection(source, input(node, "in", inType));
            if (m > 1) input(node, "index", "integer").append_attribute("value") = parts[0];
        } else {
            node.set_name(("combine" + std::to_string(n)).c_str());
            // From a component to the name of the node that extracts it, so that a repeated
            // component is extracted once: "xxy" makes two extract nodes, not three.
            std::map<int, std::string> extracts;
            for (int i = 0; i < n; ++i) {
                pugi::xml_node to = input(node, "in" + std::to_string(i + 1), "float");
                if (parts[i] < 0) {
                    to.append_attribute("value") = values[i].c_str();
                } else if (m == 1) {
                    // The source is already a single float, so the combine input can link to it
                    // directly.
                    copyConnection(source, to);
                } else {
                    std::string& e = extracts[parts[i]];
                    if (e.empty()) {
                        e = freshName(scope, name + "_" + "xyzw"[parts[i]]);
                        pugi::xml_node x = scope.insert_child_before("extract", node);
                        source_.remember(x, node);
                        x.append_attribute("name") = e.c_str();
                        x.append_attribute("type") = "float";
                        copyConnection(source, input(x, "in", inType));
                        input(x, "index", "integer").append_attribute("value") = parts[i];
                    }
                    to.append_attribute("nodename") = e.c_str();
                }
            }
        }
        scope.remove_child(source);
    }

    const Source& source_;
};

// How deep nodegraphs may nest (each level is a frame of the reader's).
constexpr int kNestingLimit = 64;

// A scope of names: the document or a nodegraph.
struct Scope {
    pugi::xml_node element;
    // Null for the document itself, which is also how build and resolve tell the top level from a
    // nodegraph.
    Scope* parent = nullptr;
    std::string path;  // "", "graph", "graph_inner"
    // Three separate tables, so an interface input, an output and a node of one scope may share a
    // name. Nodegraphs are kept apart in `graphs`, but build makes them share one set of names
    // with the nodes.
    std::map<std::string, pugi::xml_node> nodes, interface, outputs;
    std::map<std::string, Scope*> graphs;
    // In document order, which the maps lose by sorting on the name. Flat names and messages about
    // clashes follow this order.
    std::vector<pugi::xml_node> nodeOrder, outputOrder;
    std::vector<Scope*> graphOrder;
};

// What an input resolves to through interfaces and graph outputs.
struct Resolved {
    enum Kind { None, Value, Link, Geomprop } kind = None;
    // Its ancestors also decide which colour space and file prefix apply to the value.
    pugi::xml_node from;  // the element holding the value
    // `node` holds the flat name, ready to be written as a nodename. `output` stays empty unless
    // the link names one, and `geomprop` is set only for that kind.
    std::string node, output, geomprop;
};

// Serves one document and one call of run: the tables at the end fill up as it goes and are not
// cleared.
class Flattener {
public:
    Flattener(pugi::xml_document& doc, const Source& source) : doc_(doc), source_(source) {}

    FlatDocument run(const std::string& material) {
        pugi::xml_node top = doc_.document_element();
        if (!is(top, "materialx")) throw InputError(source_.at(top) + ": the document element must be <materialx>");
        const std::string version = top.attribute("version").value();
        if (!top.attribute("version")) throw InputError(source_.at(top) + ": needs version=\"1.39\"");
        if (version != "1.39" && version != "1.38")
            throw InputError(source_.at(top) + ": version " + quote(version) +
                             ": MaterialX 1.39 documents are read, and 1.38 ones upgraded");
        // An attribute that is not known is refused, not skipped, since it could change what the
        // document means. An empty namespace puts no names in a namespace, so it passes.
        for (pugi::xml_attribute a : top.attributes()) {
            const std::string n = a.name();
            if (n == "version" || n == "colorspace" || n == "fileprefix" || n == "xmlns:xi" || cosmeticAttribute(n))
                continue;
            if (n == "namespace" && !*a.value()) continue;
            throw InputError(source_.at(top) + ": unsupported attribute " + quote(n) +
                             (n == "namespace" ? ": names in a namespace are not read" : ""));
        }
        // The upgrade adds, renames and removes elements, so it has to be finished before build
        // records their names and handles.
        if (version == "1.38") Upgrade(source_).run(top);
        translateSurfaceModels(top, source_);

        Scope& root = scopes_.emplace_back();
        root.element = top;
        build(root);
        // Counts each node name over all scopes. If graphs "a" and "b" both hold a node "mix", the
        // two become "a_mix" and "b_mix". A node at the top level keeps its name because its path
        // is empty, and so does a node whose name occurs once.
        std::map<std::string, int> uses;
        for (const Scope& s : scopes_)
            for (const auto& [name, n] : s.nodes) ++uses[name];
        for (Scope& s : scopes_)
            for (pugi::xml_node n : s.nodeOrder) {
                const std::string name = n.attribute("name").value();
                flatNames_[n.internal_object()] = uses[name] > 1 && !s.path.empty() ? s.path + "_" + name : name;
            }
        // The prefixes can still produce a clash, for example "mix" of graph "a" becoming "a_mix"
        // beside a top-level node of that name. It is refused, because links in the flat graph go
        // by name alone.
        std::map<std::string, pugi::xml_node> taken;
        for (Scope& s : scopes_)
            for (pugi::xml_node n : s.nodeOrder) {
                const std::string& f = flatNames_[n.internal_object()];
                if (const auto it = taken.find(f); it != taken.end()) {
                    // Reported at the later of the two, naming the other.
                    const bool later = it->second.offset_debug() < n.offset_debug();
                    const pugi::xml_node first = later ? it->second : n, second = later ? n : it->second;
                    throw InputError(source_.at(second) + ": its name in the flattened graph is also that of " +
                                     quote(first.attribute("name").value()) + " on line " +
                                     source_.line(first).substr(source_.file().size() + 1));
                }
                taken[f] = n;
            }
        // Has to be set before the root is chosen: materialShader and the lines after it look up
        // the type of a shader node in it.
        taken_ = taken;

        // The root: a material's shader, else the document's one output,
        // else the one output of its nodegraphs.
        // Several materials and none named: no root (a scene's objects name
        // their shaders).
        std::vector<pugi::xml_node> materials;
        // Only nodes at the top level are collected, so a material inside a nodegraph can be
        // neither named nor chosen as the root.
        for (pugi::xml_node n : root.nodeOrder) {
            const std::string type = n.attribute("type").value();
            if (type == "material") materials.push_back(n);
            else if (is(n, "surfacematerial"))
                throw InputError(source_.at(n) + ": type " + quote(type) + ": surfacematerial outputs material");
        }
        Resolved rootLink;
        pugi::xml_node rootAt;
        std::string rootName = "out", rootType;
        pugi::xml_node m;
        if (!material.empty()) {
            std::vector<std::string> materialNames;
            for (pugi::xml_node x : materials) materialNames.emplace_back(x.attribute("name").value());
            for (pugi::xml_node x : materials)
                if (material == x.attribute("name").value()) m = x;
            if (!m)
                throw InputError(source_.file() + ": no material " + quote(material) +
                                 (materials.empty() ? std::string(" (it has none)") : " (it has " + names(materialNames) + ")") +
                                 qdhost::didYouMean(material, materialNames));
        } else if (materials.size() == 1) {
            m = materials[0];
        }
        if (m) {
            rootLink = materialShader(m, root);
            rootAt = m;
            // Taken from the node, not from the material's input: that input says surfaceshader,
            // while a color3 node is accepted as a shader too.
            rootType = taken_.at(rootLink.node).attribute("type").value();
        } else if (materials.empty()) {
            // A graph's outputs are roots only in a document of nodegraphs
            // alone; nodes beside them read them (a scene names its shaders).
            std::vector<std::pair<pugi::xml_node, Scope*>> outputs;
            for (pugi::xml_node o : root.outputOrder) outputs.emplace_back(o, &root);
            if (outputs.empty() && root.nodeOrder.empty())
                for (Scope* g : root.graphOrder)
                    for (pugi::xml_node o : g->outputOrder) outputs.emplace_back(o, g);
            if (outputs.size() > 1) {
                std::vector<std::string> list;
                for (const auto& [o, s] : outputs) list.emplace_back(o.attribute("name").value());
                throw InputError(source_.at(outputs[1].first) + ": more than one output (" + names(list) +
                                 "): a network has one root; a material names one");
            }
            if (!outputs.empty()) {
                rootAt = outputs[0].first;
                // build does not check the attributes of outputs, so the one that becomes the root
                // is checked at this point.
                for (pugi::xml_attribute a : rootAt.attributes()) {
                    const std::string k = a.name();
                    if (k != "name" && k != "type" && k != "nodename" && k != "output" && k != "nodegraph" &&
                        k != "interfacename" && !cosmeticAttribute(k))
                        throw InputError(source_.at(rootAt) + ": unsupported attribute " + quote(k));
                }
                rootLink = resolve(rootAt, *outputs[0].second, 0);
                // The flat graph's output is written as a link to a node, so an output that
                // resolves to a value or a geometric property cannot be the root.
                if (rootLink.kind != Resolved::Link)
                    throw InputError(source_.at(rootAt) + ": needs the nodename of the root node");
                rootName = rootAt.attribute("name").value();
                rootType = rootAt.attribute("type").value();
            }
        }

        // Every node's inputs, resolved where they stand (colour spaces and
        // prefixes are inherited from the elements around them).
        for (Scope& s : scopes_)
            for (pugi::xml_node n : s.nodeOrder)
                for (pugi::xml_node in : n.children("input")) rewrite(in, s);

        FlatDocument flat;
        // Set only when there is exactly one nodegraph at the top level; otherwise graphName stays
        // empty and the new element is called "document".
        if (root.graphOrder.size() == 1) flat.graphName = root.graphOrder[0]->element.attribute("name").value();
        const std::vector<pugi::xml_node> nodes = allNodes(root);  // before the flat graph joins them
        flat.graph = top.append_child("nodegraph");
        flat.graph.append_attribute("name") = flat.graphName.empty() ? "document" : flat.graphName.c_str();
        // The nodes are moved, not copied. append_move keeps the element itself, so the handles in
        // taken_ and the addresses in flatNames_ stay good. Renaming waits until this point
        // because allNodes finds the nodes by the names that build recorded.
        for (pugi::xml_node n : nodes) {
            if (std::string(n.attribute("type").value()) == "material") continue;
            n.attribute("name").set_value(flatNames_[n.internal_object()].c_str());
            flat.graph.append_move(n);
        }
        // By now rewrite has noted the properties in use, and each gets one node however many
        // inputs read it. This comes before prune, so that a property read only by other
        // materials' nodes is dropped with them.
        for (const auto& [name, type] : geomprops_) geompropNode(flat.graph, name, type);
        if (rootAt) {
            pugi::xml_node o = flat.graph.append_child("output");
            source_.remember(o, rootAt);
            o.append_attribute("name") = rootName.c_str();
            o.append_attribute("type") = rootType.c_str();
            o.append_attribute("nodename") = rootLink.node.c_str();
            if (!rootLink.output.empty()) o.append_attribute("output") = rootLink.output.c_str();
        }
        // Done only for a material asked for by name. Without one all shaders stay, since a scene
        // may assign any of them.
        if (!material.empty()) prune(flat.graph, rootLink.node);
        materialsAndLooks(flat, materials, material, root);
        return flat;
    }

private:
    // Gives the nodes in document order, with those of a nodegraph at the place where the graph
    // stands. The comparison of handles matters because an output or an interface input may have
    // the same name as a node, and must not be taken for it.
    std::vector<pugi::xml_node> allNodes(const Scope& s) const {
        std::vector<pugi::xml_node> all;
        for (pugi::xml_node c : elements(s.element)) {
            if (is(c, "nodegraph")) {
                const auto it = s.graphs.find(c.attribute("name").value());
                if (it == s.graphs.end()) continue;
                for (pugi::xml_node n : allNodes(*it->second)) all.push_back(n);
            } else if (s.nodes.count(c.attribute("name").value()) && s.nodes.at(c.attribute("name").value()) == c) {
                all.push_back(c);
            }
        }
        return all;
    }

    // Records one scope and, by recursion, the nodegraphs in it. Links are not followed yet,
    // because a node may link to one that is written further down.
    void build(Scope& s) {
        std::map<std::string, pugi::xml_node> names;
        auto claim = [&](pugi::xml_node c) {
            const std::string name = c.attribute("name").value();
            if (name.empty()) throw InputError(source_.at(c) + ": needs a name");
            if (const auto first = names.find(name); first != names.end())
                throw InputError(source_.at(c) + ": the name is used twice (first on line " +
                                 source_.line(first->second).substr(source_.file().size() + 1) + ")");
            names[name] = c;
            return name;
        };
        const bool top = !s.parent;
        for (pugi::xml_node c : elements(s.element)) {
            const std::string kind = c.name();
            if (kind == "nodegraph") {
                if (c.attribute("nodedef"))
                    throw InputError(source_.at(c) + ": a nodegraph implementing " + quote(c.attribute("nodedef").value()) +
                                     " defines a node type, which documents do not add here: compound nodegraphs are read");
                for (pugi::xml_attribute a : c.attributes()) {
                    const std::string k = a.name();
                    if (k != "name" && k != "colorspace" && k != "fileprefix" && !cosmeticAttribute(k))
                        throw InputError(source_.at(c) + ": unsupported attribute " + quote(k));
                }
                const std::string name = claim(c);
                // Counts the scopes on the way up: a graph directly in the document has depth 1,
                // so 64 levels pass and the 65th is refused before the recursion goes into it.
                int depth = 1;
                for (const Scope* p = &s; p->parent; p = p->parent) ++depth;
                if (depth > kNestingLimit)
                    throw InputError(source_.at(c) + ": nodegraphs nested deeper than " + std::to_string(kNestingLimit));
                // Growing a deque at its end does not move its elements, so `s` and the Scope
                // pointers already stored stay valid through this recursion. A vector would break
                // them.
                Scope& g = scopes_.emplace_back();
                g.element = c;
                g.parent = &s;
                g.path = s.path.empty() ? name : s.path + "_" + name;
                s.graphs[name] = &g;
                s.graphOrder.push_back(&g);
                build(g);
            } else if (kind == "input") {
                if (top)
                    throw InputError(source_.at(c) + ": unsupported element: an input belongs to a node or a nodegraph");
                // Interface inputs do not go into the flat graph, so an unknown attribute that
                // passed this check would be lost without a message.
                for (pugi::xml_attribute a : c.attributes()) {
                    const std::string k = a.name();
                    if (k != "name" && k != "type" && k != "value" && k != "nodename" && k != "output" &&
                        k != "nodegraph" && k != "interfacename" && k != "colorspace" && k != "unit" &&
                        k != "unittype" && k != "defaultgeomprop" && k != "geomprop" && k != "enum" &&
                        k != "enumvalues" && k != "uniform" && !cosmeticAttribute(k))
                        throw InputError(source_.at(c) + ": unsupported attribute " + quote(k));
                }
                if (!c.attribute("type")) throw InputError(source_.at(c) + ": needs a type");
                const std::string name = c.attribute("name").value();
                if (name.empty()) throw InputError(source_.at(c) + ": needs a name");
                if (s.interface.count(name)) throw InputError(source_.at(c) + ": given twice");
                s.interface[name] = c;
            } else if (kind == "output") {
                if (!c.attribute("type")) throw InputError(source_.at(c) + ": needs a type");
                const std::string name = c.attribute("name").value();
                if (name.empty()) throw InputError(source_.at(c) + ": needs a name");
                if (s.outputs.count(name)) throw InputError(source_.at(c) + ": the name is used twice");
                s.outputs[name] = c;
                s.outputOrder.push_back(c);
            } else if (kind == "backdrop" || (top && (kind == "look" || kind == "lookgroup" || kind == "collection"))) {
                // An editor's box, or the assignment of materials to geometry: the scene's business.
            } else if (kind == "nodedef" || kind == "typedef" || kind == "implementation" || kind == "unitdef" ||
                       kind == "unittypedef" || kind == "geompropdef" || kind == "token" || kind == "variant" ||
                       kind == "variantset" || kind == "variantassign" || kind == "propertyset" ||
                       kind == "propertysetassign" || kind == "geominfo" || kind == "materialassign" ||
                       kind == "look" || kind == "xi:include" || kind == "visibility" || kind == "lookgroup" ||
                       kind == "collection") {
                throw InputError(source_.at(c) + ": unsupported element: nodes, nodegraphs, their inputs and "
                                                 "outputs, materials and looks are read");
            } else {
                // An element of any other name is taken for a node; whether such a node type
                // exists is not decided here. This is why the elements that are not nodes have to
                // be listed by name above.
                claim(c);
                if (!c.attribute("type")) throw InputError(source_.at(c) + ": needs a type");
                s.nodes[c.attribute("name").value()] = c;
                s.nodeOrder.push_back(c);
            }
        }
    }

    std::vector<std::string> keys(const std::map<std::string, pugi::xml_node>& m) const {
        std::vector<std::string> k;
        for (const auto& [name, n] : m) k.push_back(name);
        return k;
    }

    // Follows a connection until it reaches something the flat graph can hold: a node, a value, a
    // geometric property or nothing. nodegraph= goes into the graph and on from its output;
    // interfacename= goes out to the parent and on from the graph's own input. So an input with
    // interfacename="c" in graph "g" leads to the input "c" of "g", and from there perhaps to a
    // node beside "g". It changes nothing and reads no other node's inputs, so the order in which
    // nodes are rewritten does not affect it.
    Resolved resolve(pugi::xml_node in, Scope& scope, int depth) {
        const auto at = [&] { return is(in, "input") && !scope.interface.count(in.attribute("name").value()) &&
                                             !is(in.parent(), "nodegraph") && !is(in.parent(), "materialx")
                                         ? source_.atInput(in)
                                         : source_.at(in); };
        // A cycle arises, for example, when a graph's input links to an output of that same graph
        // which reads the input by interfacename. Each step adds 1 to the depth, which ends the
        // recursion.
        if (depth > 64) throw InputError(at() + ": its interface inputs refer to each other in a cycle");
        int given = 0;
        // More than one is refused, because the order of the tests below would otherwise pick one
        // without a message. None at all is allowed: the input may name a geometric property or be
        // unset.
        for (const char* k : {"nodename", "nodegraph", "interfacename", "value"}) given += in.attribute(k) ? 1 : 0;
        if (given > 1) throw InputError(at() + ": needs one of value, nodename, nodegraph and interfacename");
        const std::string type = in.attribute("type").value();
        if (const pugi::xml_attribute n = in.attribute("nodename")) {
            const auto it = scope.nodes.find(n.value());
            // The name is looked up in this scope alone, as it was written, while the result
            // carries the flat name: "mix" inside graph "a" may come back as "a_mix". The type of
            // the linked node is not compared at this point.
            if (it == scope.nodes.end()) {
                if (scope.graphs.count(n.value()))
                    throw InputError(at() + ": " + quote(n.value()) + " is a nodegraph: connect it with nodegraph=");
                throw InputError(at() + ": link to missing node " + quote(n.value()) +
                                 qdhost::didYouMean(n.value(), keys(scope.nodes)));
            }
            Resolved r;
            r.kind = Resolved::Link;
            r.from = in;
            r.node = flatNames_.at(it->second.internal_object());
            r.output = in.attribute("output").value();
            return r;
        }
        if (const pugi::xml_attribute g = in.attribute("nodegraph")) {
            const auto it = scope.graphs.find(g.value());
            if (it == scope.graphs.end()) {
                std::vector<std::string> list;
                for (const auto& [name, s] : scope.graphs) list.push_back(name);
                throw InputError(at() + ": no nodegraph " + quote(g.value()) + qdhost::didYouMean(g.value(), list));
            }
            Scope& graph = *it->second;
            pugi::xml_node out;
            if (const pugi::xml_attribute o = in.attribute("output")) {
                const auto found = graph.outputs.find(o.value());
                if (found == graph.outputs.end())
                    throw InputError(at() + ": nodegraph " + quote(g.value()) + " has no output " + quote(o.value()) +
                                     qdhost::didYouMean(o.value(), keys(graph.outputs)));
                out = found->second;
            } else if (graph.outputOrder.size() == 1) {
                out = graph.outputOrder[0];
            } else {
                throw InputError(at() + ": nodegraph " + quote(g.value()) + " has " +
                                 (graph.outputOrder.empty() ? "no output" : "outputs " + names(keys(graph.outputs)) + ": name one with output="));
            }
            if (type != out.attribute("type").value())
                throw InputError(at() + ": type " + quote(type) + " does not match the " + out.attribute("type").value() +
                                 " output " + quote(out.attribute("name").value()) + " of " + quote(g.value()));
            // Resolved in the graph's scope, since the names an output refers to are those inside
            // its graph.
            Resolved r = resolve(out, graph, depth + 1);
            if (r.kind == Resolved::None) throw InputError(source_.at(out) + ": needs a nodename");
            return r;
        }
        if (const pugi::xml_attribute i = in.attribute("interfacename")) {
            if (!scope.parent) throw InputError(at() + ": interfacename outside a nodegraph");
            const auto it = scope.interface.find(i.value());
            if (it == scope.interface.end())
                throw InputError(at() + ": nodegraph " + quote(scope.element.attribute("name").value()) +
                                 " has no input " + quote(i.value()) + qdhost::didYouMean(i.value(), keys(scope.interface)));
            if (type != it->second.attribute("type").value())
                throw InputError(at() + ": type " + quote(type) + " does not match the " +
                                 it->second.attribute("type").value() + " interface input " + quote(i.value()));
            // The input stands on the nodegraph, so what it links to is named in the scope around
            // that graph.
            return resolve(it->second, *scope.parent, depth + 1);
        }
        Resolved r;
        r.from = in;
        if (in.attribute("value")) {
            r.kind = Resolved::Value;
        } else if (const char* g = in.attribute("defaultgeomprop") ? "defaultgeomprop"
                                  : in.attribute("geomprop")      ? "geomprop"
                                                                  : nullptr) {
            r.kind = Resolved::Geomprop;
            r.geomprop = in.attribute(g).value();
        }
        return r;
    }

    // A node's input, rewritten to what it resolves to.
    void rewrite(pugi::xml_node in, Scope& scope) {
        const bool connected = in.attribute("nodegraph") || in.attribute("interfacename") || in.attribute("nodename");
        if (!connected && !in.attribute("defaultgeomprop") && !in.attribute("geomprop")) {
            // The value is written on the node's own input, so that input is also the place from
            // which it inherits its colour space and prefix.
            if (in.attribute("value")) convertValue(in, in);
            return;  // a node of this scope, or a fault the reader names
        }
        // Has to come before the attributes are cleared, since they are what it follows.
        const Resolved r = resolve(in, scope, 0);
        const std::string type = in.attribute("type").value();
        clearConnection(in);
        in.remove_attribute("defaultgeomprop");
        in.remove_attribute("geomprop");
        switch (r.kind) {
        case Resolved::None: in.parent().remove_child(in); return;
        case Resolved::Link:
            in.append_attribute("nodename") = r.node.c_str();
            if (!r.output.empty()) in.append_attribute("output") = r.output.c_str();
            return;
        case Resolved::Geomprop: {
            const StandardLibrary::Geomprop* g = geomprop(r.geomprop);
            if (!g)
                throw InputError(source_.atInput(in) + ": geometric property " + quote(r.geomprop) + " is none of " +
                                 names(StandardLibrary::get().geompropNames()) +
                                 qdhost::didYouMean(r.geomprop, StandardLibrary::get().geompropNames()));
            if (g->type != type)
                throw InputError(source_.atInput(in) + ": type " + quote(type) + ": geometric property " +
                                 quote(r.geomprop) + " is a " + g->type);
            // Noted for geompropNode, which adds the node later. The link can be written already,
            // because the node's name follows from the property: "UV0" gives "geomprop_UV0".
            geomprops_[r.geomprop] = g->type;
            in.append_attribute("nodename") = ("geomprop_" + r.geomprop).c_str();
            return;
        }
        case Resolved::Value:
            // A unit belongs to the number, so it comes along from the interface input, unless the
            // node's input states its own. The number itself is not converted for it.
            for (const char* k : {"unit", "unittype"})
                if (!in.attribute(k) && r.from.attribute(k)) in.append_attribute(k) = r.from.attribute(k).value();
            in.append_attribute("value") = r.from.attribute("value").value();
            // A colour on an interface input follows the colour space in force there, not the one
            // around the node. `r.from` is only read, so when several inputs use the same
            // interface input, each converts the value as it was written.
            convertValue(in, r.from);
            return;
        }
    }

    // A constant colour from its colour space to scene-linear, a file name
    // given its prefix and colour space, as `from` (where the value was
    // written) inherits them.
    void convertValue(pugi::xml_node in, pugi::xml_node from) {
        const std::string type = in.attribute("type").value();
        // Read before the attribute is removed below, because `in` and `from` may be the same
        // element.
        const std::string space = inherited(from, "colorspace");
        if (type == "filename") {
            const std::string prefix = inherited(from, "fileprefix");
            // The prefix is joined as it stands, with no separator added: "tex/" and "a.png" give
            // "tex/a.png", while "tex" would give "texa.png".
            if (!prefix.empty()) in.attribute("value").set_value((prefix + in.attribute("value").value()).c_str());
            // The pixels are not at hand to convert, so the colour space is written on the input
            // itself; once the node has moved, the ancestors it was inherited from are gone. An
            // empty space or "none" leaves no attribute.
            in.remove_attribute("colorspace");
            if (!space.empty() && space != "none") {
                const qdhost::ColorSpaceService& spaces = colourSpaces();
                if (!spaces.has(space))
                    throw InputError(source_.atInput(in) + ": colour space " + quote(space) + " is not in " + spaces.name() +
                                     qdhost::didYouMean(space, spaces.names()));
                in.append_attribute("colorspace") = space.c_str();
            }
            return;
        }
        if (type != "color3" && type != "color4" && in.attribute("colorspace"))
            throw InputError(source_.atInput(in) + ": colorspace on a " + type + " input: only colours and files have one");
        // Removed because the value is scene-linear after this, and a colorspace left on the input
        // would say otherwise to whoever reads the flat graph.
        in.remove_attribute("colorspace");
        if ((type != "color3" && type != "color4") || space.empty() || space == "none") return;
        const std::string text = in.attribute("value").value();
        auto v = parseFloats(text);
        const size_t n = type == "color3" ? 3 : 4;
        if (!v || v->size() != n) return;  // the reader names the bad value
        try {
            colourSpaces().toSceneLinear(space, v->data(), 1);
        } catch (const InputError& e) {
            // The colour service does not know which input it works for, so the place is put in
            // front of its message.
            throw InputError(source_.atInput(in) + ": " + e.what());
        }
        in.attribute("value").set_value(listText(v->data(), n).c_str());
    }

    // A geometric property by the library's name ("UV0", "Nworld") or an
    // intrinsic one ("texcoord", "normal": the node's defaults).
    const StandardLibrary::Geomprop* geomprop(const std::string& name) {
        // The library's properties come first, and the intrinsic names are tried only when it has
        // none of that name. The pointer into intrinsics_ stays valid as more are added, because a
        // std::map does not move its entries.
        if (const StandardLibrary::Geomprop* g = StandardLibrary::get().geomprop(name)) return g;
        for (const char* intrinsic : {"position", "normal", "tangent", "bitangent", "texcoord"})
            if (name == intrinsic) {
                StandardLibrary::Geomprop& g = intrinsics_[name];
                g.geomprop = name;
                g.type = name == "texcoord" ? "vector2" : "vector3";
                return &g;
            }
        return nullptr;
    }

    void geompropNode(pugi::xml_node graph, const std::string& name, const std::string& type) {
        // Not null: only names that rewrite has already found this way are recorded in geomprops_.
        const StandardLibrary::Geomprop& g = *geomprop(name);
        const std::string node = "geomprop_" + name;
        // This runs only for properties in use, so a document may call a node "geomprop_UV0" as
        // long as nothing reads UV0.
        if (taken_.count(node)) throw InputError(source_.at(taken_.at(node)) + ": the name is the one given to " + name);
        pugi::xml_node n = graph.append_child(g.geomprop.c_str());
        n.append_attribute("name") = node.c_str();
        n.append_attribute("type") = type.c_str();
        if (!g.space.empty()) {
            pugi::xml_node s = n.append_child("input");
            s.append_attribute("name") = "space";
            s.append_attribute("type") = "string";
            s.append_attribute("value") = g.space.c_str();
        }
    }

    // A surfacematerial's shader: its one surfaceshader input, linked to a
    // node that shades a surface (a surfaceshader, or a colour as scenes'
    // shaders give).
    Resolved materialShader(pugi::xml_node m, Scope& root) {
        if (!is(m, "surfacematerial")) throw InputError(source_.at(m) + ": only surfacematerial is rendered");
        for (pugi::xml_node c : elements(m))
            if (!is(c, "input"))
                throw InputError(source_.at(c) + ": unsupported element inside " + quote(m.attribute("name").value()) +
                                 ": a material holds inputs only");
        // Inputs other than surfaceshader are refused, so that a material is not rendered with a
        // part of it left out.
        for (pugi::xml_node in : m.children("input")) {
            const std::string n = in.attribute("name").value();
            if (n == "displacementshader") throw InputError(source_.atInput(in) + ": displacement is not rendered");
            if (n == "backsurfaceshader")
                throw InputError(source_.atInput(in) + ": not supported (a material binds its surfaceshader alone)");
            if (n != "surfaceshader") throw InputError(source_.atInput(in) + ": not read");
        }
        const pugi::xml_node shader = m.find_child_by_attribute("input", "name", "surfaceshader");
        if (!shader) throw InputError(source_.at(m) + ": needs a surfaceshader input");
        if (const std::string t = shader.attribute("type").value(); t != "surfaceshader")
            throw InputError(source_.atInput(shader) + ": type " + quote(t) + ": the input is surfaceshader");
        const Resolved r = resolve(shader, root, 0);
        if (r.kind != Resolved::Link) throw InputError(source_.atInput(shader) + ": needs the shader's nodename");
        const std::string type = taken_.at(r.node).attribute("type").value();
        // A link that names an output is refused whatever that output's type, since the node's own
        // type is the only one known at this point.
        if (!r.output.empty() || (type != "surfaceshader" && type != "color3"))
            throw InputError(source_.atInput(shader) + ": node " + quote(r.node) + " outputs " +
                             (r.output.empty() ? type : "'" + r.output + "'") + ", which cannot shade a surface");
        return r;
    }

    // The materials' shaders, and the looks that assign them.
    void materialsAndLooks(FlatDocument& flat, const std::vector<pugi::xml_node>& materials,
                           const std::string& named, Scope& root) {
        std::vector<std::string> names;
        for (pugi::xml_node m : materials) {
            const std::string name = m.attribute("name").value();
            // Collected for all materials, even when one is asked for, because the looks below are
            // checked against the whole list.
            names.push_back(name);
            // prune has already removed nodes that only the other materials' shaders used, so
            // those materials must not be looked at again.
            if (!named.empty() && name != named) continue;
            flat.materials.emplace_back(name, materialShader(m, root).node);
        }
        for (pugi::xml_node look : doc_.document_element().children("look")) {
            for (pugi::xml_node a : elements(look)) {
                if (!is(a, "materialassign"))
                    throw InputError(source_.at(a) + ": unsupported element: a look's material assignments are read");
                for (pugi::xml_attribute x : a.attributes()) {
                    const std::string k = x.name();
                    if (k != "name" && k != "material" && k != "geom" && !cosmeticAttribute(k))
                        throw InputError(source_.at(a) + ": unsupported attribute " + quote(k) +
                                         (k == "collection" ? ": collections are not read, name the geometry" : ""));
                }
                const std::string m = a.attribute("material").value();
                if (std::find(names.begin(), names.end(), m) == names.end())
                    throw InputError(source_.at(a) + ": no material " + quote(m) + qdhost::didYouMean(m, names));
                // Comes after the check above, so an assignment of an unknown material is reported
                // even when it would have been left out.
                if (!named.empty() && m != named) continue;
                flat.assignments.push_back({look.attribute("name").value(), m, a.attribute("geom").value()});
            }
        }
    }

    // Drops the nodes the root does not read (the other materials' shaders).
    static void prune(pugi::xml_node graph, const std::string& root) {
        // The output is kept out of this table, so it is not removed below.
        std::map<std::string, pugi::xml_node> byName;
        for (pugi::xml_node n : elements(graph))
            if (!is(n, "output")) byName[n.attribute("name").value()] = n;
        std::set<std::string> reached;
        std::vector<std::string> todo = {root};
        while (!todo.empty()) {
            const std::string name = todo.back();
            todo.pop_back();
            // A name seen before is skipped, which also ends the walk on a cycle of links. The
            // test with count keeps byName[name] from adding an empty entry for a link that leads
            // nowhere; such a link is not reported here.
            if (!reached.insert(name).second || !byName.count(name)) continue;
            for (pugi::xml_node in : byName[name].children("input"))
                if (in.attribute("nodename")) todo.emplace_back(in.attribute("nodename").value());
        }
        for (const auto& [name, n] : byName)
            if (!reached.count(name)) graph.remove_child(n);
    }

    pugi::xml_document& doc_;
    const Source& source_;
    std::deque<Scope> scopes_;
    // Keyed by the address of the element, because names need not be unique before flattening.
    // Neither renaming nor moving a node changes the address.
    std::map<const void*, std::string> flatNames_;
    // From a flat name to its node, for the nodes that build recorded; the geometric property
    // nodes are not in it.
    std::map<std::string, pugi::xml_node> taken_;
    std::map<std::string, std::string> geomprops_;  // used: name -> type
    // Owns the entries for the intrinsic properties to which geomprop() returns pointers.
    std::map<std::string, StandardLibrary::Geomprop> intrinsics_;
};

}  // namespace

// `doc` is changed even when this throws, so it should be parsed again before another material is
// asked for. The graph in the result is a handle into `doc`, which has to outlive it.
FlatDocument flattenDocument(pugi::xml_document& doc, const Source& source, const std::string& material) {
    return Flattener(doc, source).run(material);
}

}  // namespace qdmtlx
