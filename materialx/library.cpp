/*
 * Reads the MaterialX nodedefs and nodegraphs into tables and turns the nodegraphs into graph
 * types that a registry can take. The constructor fills the nodedef and geomprop tables first,
 * because readGraphs resolves inner nodes and unset inputs against them. Text in the XML becomes
 * typed values through paramDecl, which describes an input, and typedValue, which parses against
 * that description. A graph that cannot be built is noted with a reason and does not stop the
 * load, while an unreadable document throws. addStandardGraphs then registers the graphs in
 * dependency order and passes the collected reasons on to the registry.
 */
#include "library.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include "host/input_error.h"
#include "host/install_tree.h"
#include "toolkit/input_text.h"
#include "stdlib_notes.h"
#include "values.h"

namespace qdmtlx {

using qd::ParamType;
using qdhost::GraphType;
using qdhost::InputError;
using qdhost::ParamDecl;
using qdhost::TypedValue;

namespace {

std::string libraryFolder() { return qdhost::dataFile("materialx"); }

// The returned node is only a handle into `doc`, so the caller must keep `doc` alive while using
// it. The text itself may go, since load_buffer parses a copy of its own.
pugi::xml_node readDocument(pugi::xml_document& doc, const std::string& path) {
    const std::string text = qdhost::readTextFile(path);
    const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
    if (!r) throw InputError(path + ": not a well-formed XML document: " + r.description());
    pugi::xml_node top = doc.document_element();
    if (std::strcmp(top.name(), "materialx") != 0) throw InputError(path + ": not a MaterialX document");
    return top;
}

const char* inputNote(const std::string& category, const std::string& input) {
    for (const stdlib::InputNote& n : stdlib::inputNotes())
        if (category == n.category && input == n.input) return n.description;
    // An empty string and not null, because paramDecl turns the result into a std::string.
    return "";
}

// Null when the category has no note; readGraphs then leaves the description to the nodedef's own
// doc.
const stdlib::CategoryNote* categoryNote(const std::string& category) {
    for (const stdlib::CategoryNote& n : stdlib::categoryNotes())
        if (category == n.category) return &n;
    return nullptr;
}

// MaterialX value text as a value of the parameter `d`; false when it is
// not one (an enum by a name it lacks, the wrong count of numbers).
bool typedValue(const std::string& text, const ParamDecl& d, TypedValue& out) {
    // Set before the text is checked, so after a false return `out` may be half written and must
    // not be used.
    out.type = d.type;
    switch (d.type) {
    case ParamType::String: out.text = text; return true;
    case ParamType::Bool:
        // Only these two exact spellings count; "1" or "True" is refused, not read as a boolean.
        if (text != "true" && text != "false") return false;
        out.value.BOOL = text == "true";
        return true;
    case ParamType::Int: {
        const auto v = parseInteger(text);
        if (!v) return false;
        out.value.INT = *v;
        return true;
    }
    case ParamType::Enum: {
        // Names are tried before numbers, and the stored value is the position in enumNames. With
        // the names constant, clamp, periodic, both "periodic" and "2" give 2, while "3" is
        // refused.
        for (size_t k = 0; k < d.enumNames.size(); ++k)
            if (d.enumNames[k] == text) {
                out.value.INT = static_cast<int>(k);
                return true;
            }
        const auto v = parseInteger(text);  // an integer enum by its value
        // The sign is tested before the cast, which would turn a negative number into a huge
        // index.
        if (!v || *v < 0 || static_cast<size_t>(*v) >= d.enumNames.size()) return false;
        out.value.INT = *v;
        return true;
    }
    // Array values are not read from text; a graph that sets one on an inner node ends up among
    // the unavailable.
    case ParamType::FloatArray:
    case ParamType::RGBArray: return false;
    default: break;
    }
    // All remaining types are plain runs of floats. The count must match exactly: a type of three
    // components refuses a single number and does not spread it over the three.
    const auto v = parseFloats(text);
    if (!v || v->size() != static_cast<size_t>(qd::componentCount(d.type))) return false;
    // The matrices copy their full size whatever was parsed, so they lean on the count check above
    // having matched the type.
    if (d.type == ParamType::Matrix) std::memcpy(out.matrix.m, v->data(), sizeof out.matrix.m);
    else if (d.type == ParamType::Matrix33) std::memcpy(out.matrix33.m, v->data(), sizeof out.matrix33.m);
    else std::memcpy(&out.value.vec4, v->data(), v->size() * sizeof(float));
    return true;
}

}  // namespace

// The type of the input decides which of its fields holds the default: `integer` for Int, Enum and
// Bool, `text` for strings, `numbers` for the rest. readGraphs also calls this for inner nodes'
// inputs, to get the type and enum names that typedValue checks against.
ParamDecl paramDecl(const stdlib::NodeDef& def, const stdlib::Input& in) {
    ParamDecl d;
    d.name = in.name;
    d.type = in.type;
    switch (in.type) {
    case ParamType::Int:
    case ParamType::Enum: d.defaultValue.INT = in.integer; break;
    case ParamType::Bool: d.defaultValue.BOOL = in.integer != 0; break;
    case ParamType::String: d.defaultString = in.text; break;
    // Copies a whole matrix, so `numbers` must already hold all its elements.
    case ParamType::Matrix: std::memcpy(d.defaultMatrix.m, in.numbers.data(), sizeof d.defaultMatrix.m); break;
    case ParamType::Matrix33: std::memcpy(d.defaultMatrix33.m, in.numbers.data(), sizeof d.defaultMatrix33.m); break;
    default: std::memcpy(&d.defaultValue.vec4, in.numbers.data(), in.numbers.size() * sizeof(float)); break;
    }
    d.enumNames = in.enumNames;
    // The nodedef's own doc wins; the note table only fills the gap.
    d.description = !in.doc.empty() ? in.doc : inputNote(def.node, in.name);
    if (in.type == ParamType::Enum) d.widget = "enum";
    else if (in.type == ParamType::RGB || in.type == ParamType::RGBA) d.widget = "color";
    else if (in.file) d.widget = "file";
    // A lower bound may stand alone, but an upper bound without a lower one is dropped. The soft
    // limits below are taken only as a pair.
    if (in.uimin && in.uimax) {
        d.min = in.uimin;
        d.max = in.uimax;
    } else if (in.uimin) {
        d.min = in.uimin;
    }
    if (in.uisoftmin && in.uisoftmax) {
        d.softMin = in.uisoftmin;
        d.softMax = in.uisoftmax;
    }
    d.defaultGeomprop = in.defaultGeomprop;
    return d;
}

const StandardLibrary& StandardLibrary::get() {
    // Built on the first call and shared afterwards. If the constructor throws, nothing is kept
    // and the next call tries again.
    static const StandardLibrary library(libraryFolder());
    return library;
}

StandardLibrary::StandardLibrary(const std::string& folder)
    : defsFile_((std::filesystem::path(folder) / "stdlib_defs.mtlx").string()),
      graphsFile_((std::filesystem::path(folder) / "stdlib_ng.mtlx").string()) {
    pugi::xml_document doc;
    const pugi::xml_node top = readDocument(doc, defsFile_);
    for (const pugi::xml_node def : top.children("nodedef")) {
        try {
            defs_.push_back(stdlib::readNodeDef(def));
        } catch (const std::runtime_error& e) {
            // Adds the file's path to the reader's message, which is thrown on as an InputError.
            throw InputError(defsFile_ + ": " + e.what());
        }
    }
    // Pointers into defs_ are taken only once it is complete, since a push_back could move the
    // elements and leave them dangling. Nothing may be added to defs_ after this loop.
    for (const stdlib::NodeDef& d : defs_) {
        byName_[d.name] = &d;
        byCategory_[d.node].push_back(&d);
    }
    for (const pugi::xml_node g : top.children("geompropdef")) {
        Geomprop p;
        p.geomprop = g.attribute("geomprop").value();
        p.type = g.attribute("type").value();
        p.space = g.attribute("space").value();
        // A missing or unreadable index counts as 0.
        p.index = parseInteger(g.attribute("index").value()).value_or(0);
        geomprops_[g.attribute("name").value()] = p;
    }
    // Must come last: it looks things up in byName_, byCategory_ and geomprops_.
    readGraphs();
}

const stdlib::NodeDef* StandardLibrary::nodeDef(const std::string& name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

const std::vector<const stdlib::NodeDef*>& StandardLibrary::category(const std::string& name) const {
    // Static so that the reference returned for an unknown category stays valid.
    static const std::vector<const stdlib::NodeDef*> none;
    const auto it = byCategory_.find(name);
    return it == byCategory_.end() ? none : it->second;
}

const stdlib::NodeDef* StandardLibrary::resolve(const std::string& category, const std::string& type,
                                                 const std::vector<std::pair<std::string, std::string>>& inputs) const {
    for (const stdlib::NodeDef* d : this->category(category)) {
        // A nodedef of several outputs is matched only by "multioutput", never by the type of one
        // of its outputs.
        const bool multi = d->outputs.size() > 1;
        if (multi ? type != "multioutput" : d->outputs[0].second != type) continue;
        bool match = true;
        // Only the inputs the node names are checked, so an empty list accepts the first nodedef
        // of the right type. The geomprop lookup in readGraphs relies on that.
        for (const auto& [name, inputType] : inputs) {
            bool found = false;
            for (const stdlib::Input& i : d->inputs) found = found || (i.name == name && i.mtlxType == inputType);
            match = match && found;
        }
        if (match) return d;
    }
    return nullptr;
}

// Works in two stages: each nodegraph becomes a GraphType in a local list, or an entry in
// unavailable_, and then the list is copied to graphs_ in dependency order. Only a nodegraph whose
// nodedef is unknown throws.
void StandardLibrary::readGraphs() {
    pugi::xml_document doc;
    const pugi::xml_node top = readDocument(doc, graphsFile_);
    std::vector<GraphType> graphs;
    for (const pugi::xml_node g : top.children("nodegraph")) {
        const std::string name = g.attribute("nodedef").value();
        const stdlib::NodeDef* def = nodeDef(name);
        if (!def) throw InputError(graphsFile_ + ": nodegraph " + g.attribute("name").value() + ": no nodedef " + name);
        if (!def->leftOut.empty()) {
            unavailable_[name] = def->leftOut;
            continue;
        }
        // Skipped without a reason in unavailable_, as this is a choice and not a failure.
        if (stdlib::nativeDespiteGraph(def->node)) continue;
        GraphType t;
        t.name = name;
        t.outputType = def->outputType;
        t.category = def->node;
        t.group = def->group;
        t.file = graphsFile_;
        if (const stdlib::CategoryNote* n = categoryNote(def->node)) t.description = n->description;
        // The nodedef's own doc replaces the category's note.
        if (!def->doc.empty()) t.description = def->doc;
        for (const stdlib::Input& i : def->inputs) t.params.push_back(paramDecl(*def, i));
        // Empty means the graph is still good. The inner loops set it and break, and the graph is
        // given up further down, where the text goes into unavailable_.
        std::string problem;
        // The inner nodes, each resolved to its nodedef.
        std::map<std::string, const stdlib::NodeDef*> innerDefs;
        std::map<std::pair<std::string, std::string>, std::string> outputNames;  // (node, input) -> source output
        for (const pugi::xml_node n : g.children()) {
            if (n.type() != pugi::node_element || std::strcmp(n.name(), "output") == 0 ||
                std::strcmp(n.name(), "input") == 0)
                continue;
            const stdlib::NodeDef* d = nullptr;
            // An explicit nodedef settles the choice; otherwise the element name, type and input
            // types must resolve to one.
            if (n.attribute("nodedef")) {
                d = nodeDef(n.attribute("nodedef").value());
            } else {
                std::vector<std::pair<std::string, std::string>> inputs;
                for (const pugi::xml_node i : n.children("input"))
                    inputs.emplace_back(i.attribute("name").value(), i.attribute("type").value());
                d = resolve(n.name(), n.attribute("type").value(), inputs);
            }
            const std::string inner = n.attribute("name").value();
            if (!d) {
                problem = "its nodegraph's node '" + inner + "' (" + n.name() + ") resolves to no nodedef";
                break;
            }
            if (!d->leftOut.empty()) {
                problem = "its nodegraph's node '" + inner + "' is a " + d->name + " (" + d->leftOut + ")";
                break;
            }
            innerDefs[inner] = d;
            GraphType::Inner in;
            in.name = inner;
            in.type = d->name;
            for (const pugi::xml_node i : n.children("input")) {
                const std::string param = i.attribute("name").value();
                if (i.attribute("interfacename")) {
                    in.bindings.emplace_back(param, i.attribute("interfacename").value());
                    // The colour space of a colour image's file goes with the file.
                    const auto fileColorSpace = [](const stdlib::NodeDef& x) {
                        return std::any_of(x.inputs.begin(), x.inputs.end(),
                                           [](const stdlib::Input& y) { return y.fileColorSpace; });
                    };
                    if (param == "file" && fileColorSpace(*d) && fileColorSpace(*def) &&
                        std::string(i.attribute("interfacename").value()) == "file")
                        in.bindings.emplace_back("colorspace", "colorspace");
                } else if (i.attribute("nodename")) {
                    // The -1 stands for the source's whole output; a later pass replaces it when
                    // the link names a particular one.
                    in.links.push_back({param, i.attribute("nodename").value(), -1});
                    // "out" is the usual output name and needs no component, so only other names
                    // are remembered.
                    if (const pugi::xml_attribute out = i.attribute("output"); out && std::string(out.value()) != "out")
                        outputNames[{inner, param}] = out.value();
                } else if (i.attribute("value")) {
                    const stdlib::Input* declared = nullptr;
                    for (const stdlib::Input& x : d->inputs)
                        if (x.name == param) declared = &x;
                    // The text is read against the parameter of the inner node's nodedef, so an
                    // input that nodedef does not declare is refused as well.
                    TypedValue v;
                    if (!declared || !typedValue(i.attribute("value").value(), paramDecl(*d, *declared), v)) {
                        problem = "its nodegraph's node '" + inner + "', input '" + param + "': value '" +
                                  i.attribute("value").value() + "' is not one of " + d->name + "'s";
                        break;
                    }
                    in.values.emplace_back(param, v);
                }
            }
            // The break above left only the input loop; this one leaves the node loop before a
            // half-read node is added.
            if (!problem.empty()) break;
            t.nodes.push_back(std::move(in));
        }
        // Links to one output of a node of several (separate3's outg): that
        // component of its one output here.
        for (GraphType::Inner& in : t.nodes) {
            for (GraphType::Link& l : in.links) {
                const auto named = outputNames.find({in.name, l.param});
                const auto src = innerDefs.find(l.source);
                if (named == outputNames.end() || src == innerDefs.end()) continue;
                // The component is the output's position in the nodedef: with outputs outr, outg,
                // outb, a link to outg gets 1. If no name matches, it stays -1 and the graph is
                // refused.
                for (size_t k = 0; k < src->second->outputs.size(); ++k)
                    if (src->second->outputs[k].first == named->second) l.component = static_cast<int>(k);
                if (l.component < 0)
                    problem = "its nodegraph's node '" + in.name + "' reads output '" + named->second + "' of '" + l.source + "'";
            }
        }
        // Exactly one output element is accepted; none or a second one makes the graph
        // unavailable.
        const pugi::xml_node out = g.child("output");
        if (problem.empty() && (!out || out.next_sibling("output")))
            problem = "its nodegraph has no single output";
        if (!problem.empty()) {
            unavailable_[name] = problem;
            continue;
        }
        t.output = out.attribute("nodename").value();
        // Interface inputs that read a geometric property while unset: a
        // geometric node of the library stands for them.
        for (const stdlib::Input& i : def->inputs) {
            if (i.defaultGeomprop.empty()) continue;
            const auto gp = geomprops_.find(i.defaultGeomprop);
            const stdlib::NodeDef* source = gp == geomprops_.end() ? nullptr : resolve(gp->second.geomprop, gp->second.type, {});
            if (!source) {
                unavailable_[name] = "its input '" + i.name + "' reads " + i.defaultGeomprop + ", which no node gives";
                // Only its not being empty matters: the reason is already stored, and this lets
                // the test after the loop skip the graph, which the break alone cannot do.
                problem = "x";
                break;
            }
            GraphType::Inner s;
            s.name = "unset_" + i.name;
            s.type = source->name;
            for (const stdlib::Input& x : source->inputs) {
                TypedValue v;
                // A space or index is set only if the source node has such an input and the text
                // fits its type; otherwise that node's default holds.
                if (x.name == "space" && !gp->second.space.empty() && typedValue(gp->second.space, paramDecl(*source, x), v))
                    s.values.emplace_back(x.name, v);
                if (x.name == "index" && typedValue(std::to_string(gp->second.index), paramDecl(*source, x), v))
                    s.values.emplace_back(x.name, v);
            }
            t.nodes.push_back(s);
            t.unsetSources.emplace_back(i.name, s.name);
        }
        if (!problem.empty()) continue;
        graphs.push_back(std::move(t));
    }
    // Each graph after the graphs it uses.
    std::map<std::string, size_t> index;
    // Maps type names to positions in the finished list. Inner types not found here are not graphs
    // of this list and put no constraint on the order.
    for (size_t k = 0; k < graphs.size(); ++k) index[graphs[k].name] = k;
    std::vector<int> state(graphs.size(), 0);
    std::function<void(size_t)> visit = [&](size_t k) {
        if (state[k]) return;
        // Marked before the inner types are visited, so a graph reached twice is added once and a
        // cycle cannot recurse for ever.
        state[k] = 1;
        for (const GraphType::Inner& n : graphs[k].nodes)
            if (const auto it = index.find(n.type); it != index.end()) visit(it->second);
        // Added only after everything it uses. If graph 0 uses graph 2, and 2 uses no other,
        // visiting 0 adds 2 first and the order becomes 2, 0, 1.
        graphs_.push_back(graphs[k]);
    };
    for (size_t k = 0; k < graphs.size(); ++k) visit(k);
}

// Call after the node types the graphs build on are in the registry, since a graph with an inner
// type not found there is left out.
std::map<std::string, std::string> addStandardGraphs(qdhost::Registry& registry) {
    const StandardLibrary& library = StandardLibrary::get();
    std::map<std::string, std::string> leftOut = library.unavailableGraphs();
    for (const stdlib::NodeDef* d : library.allNodeDefs())
        if (!d->leftOut.empty()) leftOut[d->name] = d->leftOut;
    // The order of graphs() matters: a graph registered here can be found by the later ones that
    // use it.
    for (const GraphType& g : library.graphs()) {
        std::string missing;
        for (const GraphType::Inner& n : g.nodes)
            if (!registry.find(n.type)) {
                missing = n.type;
                break;
            }
        if (!missing.empty()) {
            // Reasons chain through leftOut. If A uses B and B uses an absent C, B is noted first,
            // and A's reason then quotes B's in brackets.
            const auto why = leftOut.find(missing);
            leftOut[g.name] = "its nodegraph uses " + missing + ", which is not loaded" +
                              (why != leftOut.end() ? " (" + why->second + ")" : "");
            continue;
        }
        std::string why;
        // The registry may still refuse a graph whose inner types are all present; its own reason
        // is kept.
        if (!registry.addGraphType(g, why)) leftOut[g.name] = why;
    }
    // Every nodedef of the library left out, so that a network naming one
    // hears why.
    for (const auto& [name, why] : leftOut)
        if (!registry.find(name)) registry.setUnavailable(name, why);
    return leftOut;
}

}  // namespace qdmtlx
