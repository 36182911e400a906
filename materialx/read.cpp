// MaterialX documents read as networks in our JSON form, every fault named
// by element and line.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "document.h"
#include "library.h"
#include "materialx.h"
#include "toolkit/input_text.h"
#include "toolkit/network_files.h"
#include "toolkit/suggest.h"
#include "values.h"

namespace qdmtlx {

using qd::ParamType;
using qdhost::InputError;
using qdhost::Json;
using qdhost::ParamDecl;
using qdhost::quote;  // cut and escaped, as every loader quotes input

namespace {

// A position attribute's number (xpos, ypos); none when it is not one.
std::optional<double> positionValue(const char* text) {
    // from_chars skips no leading space and ignores the locale, and the whole text must be used
    // up: "1.5" passes, while "", " 1.5" and "1.5px" give none. It does accept words such as inf
    // and nan, which the isfinite test turns away.
    const char* end = text + std::strlen(text);
    double v = 0.0;
    const auto [stop, ec] = std::from_chars(text, end, v);
    if (ec != std::errc() || stop != end || stop == text || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Attributes that only place or label an element in an editor.
bool cosmetic(const std::string& attribute) {
    return cosmeticAttribute(attribute);
}

// The units MaterialX defines, by unit type: name, scale.
const std::map<std::string, std::map<std::string, double>>& units() {
    // Scales are relative within one unit type: distances to the meter, angles to the degree. Only
    // ratios matter, so inch to centimeter is 0.0254 / 0.01 = 2.54. No unit name appears under
    // both types, and the lookups by unit name alone depend on that.
    static const std::map<std::string, std::map<std::string, double>> all = {
        {"distance",
         {{"nanometer", 1e-9}, {"micron", 1e-6}, {"millimeter", 1e-3}, {"centimeter", 1e-2}, {"inch", 0.0254},
          {"foot", 0.3048}, {"yard", 0.9144}, {"meter", 1.0}, {"kilometer", 1000.0}, {"mile", 1609.344}}},
        {"angle", {{"degree", 1.0}, {"radian", 57.295779513082323}}}};
    return all;
}

// Works in passes: parse, check the encoding, flatten to one container, collect and classify its
// elements, write each real node as JSON, then look for cycles and check the root. Each pass
// relies on what the earlier ones have established, and an InputError ends the read. The accessors
// hand out what read() has filled in, so call them after it. One object serves one read, because
// the element lists and the output are not cleared.
class Reader {
public:
    // The text and the file name are held by reference, so the caller's strings must outlive the
    // reader. The material name is copied.
    Reader(const std::string& text, const qdhost::Registry& registry, const std::string& file, bool forFile,
           const std::string& material)
        : text_(text), registry_(registry), file_(file), forFile_(forFile), material_(material), source_(text, file) {}

    Json read() {
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed =
            doc.load_buffer(text_.data(), text_.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!parsed)
            throw InputError(file_ + ":" + std::to_string(lineOf(parsed.offset)) +
                             ": not a well-formed XML document: " + parsed.description());
        // Comes before names and values are copied into JSON, so that broken bytes are reported
        // with their element.
        checkUtf8(doc);
        // The XML handles kept in elements_, nodes_ and output_ refer to trees that do not outlive
        // this call. They must not be followed once read() has returned.
        const FlatDocument flat = flattenDocument(doc, source_, material_);
        graphName_ = flat.graphName;
        pugi::xml_node container = flat.graph;
        collect(container);
        Json nodes = Json::array();
        // Runs before the cycle check, which is possible because writing a link goes no further
        // than the node behind it and does not walk the network.
        for (const Element& e : nodes_) nodes.push_back(nodeJson(e));
        checkAcyclic();
        Json out;
        out["nodes"] = std::move(nodes);
        // Without an output element the key is left out, and callers test for its presence.
        if (output_) out["root"] = root();
        // For a scene: the materials' shaders, the looks' assignments.
        materials_ = Json::object();
        // Each key comes into being with its first entry, so a document without materials or looks
        // leaves an empty object here.
        for (const auto& [name, shader] : flat.materials) materials_["materials"][name] = shader;
        for (const FlatDocument::Assignment& a : flat.assignments)
            materials_["looks"][a.look].push_back({{"material", a.material}, {"geom", a.geom}});
        // Objects of a scene name a material: {material: shader node}.
        if (materials_.contains("materials")) out["materials"] = materials_["materials"];
        return out;
    }

    const std::string& graphName() const { return graphName_; }
    const Json& materials() const { return materials_; }
    // The parameters a node sets, in the document's order (a file colour
    // space after its file).
    std::vector<std::string> inputOrder(const std::string& node) const {
        // A node without inputs, or an unknown name, gives an empty list and no error.
        const auto it = inputOrder_.find(node);
        return it == inputOrder_.end() ? std::vector<std::string>{} : it->second;
    }

private:
    // After classify an element is either plumbing, with a null entry, or a node with its entry
    // set. The nodedef is set in addition for a standard library node and stays null for our own
    // types.
    struct Element {
        pugi::xml_node xml;
        std::string name;
        const NodeEntry* entry = nullptr;        // its node type; null for plumbing
        const stdlib::NodeDef* def = nullptr;    // a standard node's nodedef
        bool plumbing = false;                   // an extract or convert folded into a link
    };

    size_t lineOf(ptrdiff_t offset) const { return source_.lineOf(offset); }
    std::string line(pugi::xml_node n) const { return source_.line(n); }
    std::string at(pugi::xml_node n) const { return source_.at(n); }
    std::string atInput(pugi::xml_node in) const { return source_.atInput(in); }

    // Every element's name and its attributes' names and values are UTF-8
    // (XML allows nothing else, and JSON holds nothing else).
    void checkUtf8(const pugi::xml_document& doc) const {
        // Uses a stack of its own instead of recursion, so deep nesting does not use up the call
        // stack. The last child is visited first, so with several faults the one reported need not
        // be the first in the document.
        std::vector<pugi::xml_node> todo{doc.document_element()};
        auto check = [&](pugi::xml_node n, const char* text, const std::string& what) {
            const size_t bad = qdhost::firstInvalidUtf8(text);
            if (bad == std::string::npos) return;
            // The text needs five bytes with its terminator. The cast to unsigned char matters
            // where char is signed: without it a byte 0xff would be widened to 0xffffffff.
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(text[bad]));
            throw InputError(at(n) + ": " + what + " is not UTF-8 (byte " + byte + " at " + std::to_string(bad + 1) +
                             ")");
        };
        while (!todo.empty()) {
            const pugi::xml_node n = todo.back();
            todo.pop_back();
            // Text and comments are passed over; elements alone carry attributes and children to
            // check.
            if (n.type() != pugi::node_element) continue;
            check(n, n.name(), "the element name");
            for (pugi::xml_attribute a : n.attributes()) {
                check(n, a.name(), "an attribute name");
                check(n, a.value(), "attribute " + quote(a.name()));
            }
            for (pugi::xml_node c : n.children()) todo.push_back(c);
        }
    }

    // Every element of the container, then each classified: a node of our
    // types, a node of the standard library (resolved to its nodedef), or
    // an extract or convert that folds into a link.
    void collect(pugi::xml_node container) {
        // Keeps the first element of each name, so that the error for a duplicate can say where
        // the name was first used.
        std::map<std::string, pugi::xml_node> firstUse;
        for (pugi::xml_node c : container.children()) {
            if (c.type() != pugi::node_element) continue;
            const std::string kind = c.name();
            // The output is set aside and not entered among the elements, so it may share its name
            // with a node. Its attributes are checked later, in root().
            if (kind == "output") {
                if (output_) throw InputError(at(c) + ": more than one output: a network has one root");
                output_ = c;
                continue;
            }
            // These elements are listed so that they get a message of their own. Without the list
            // they would be taken for nodes and reported as unknown node types, or for a missing
            // attribute.
            if (kind == "nodedef" || kind == "nodegraph" || kind == "material" || kind == "look" ||
                kind == "typedef" || kind == "implementation" || kind == "backdrop" || kind == "input" ||
                kind == "token" || kind == "variant" || kind == "collection" || kind == "geominfo" ||
                kind == "propertyset" || kind == "materialassign" || kind == "lookgroup")
                throw InputError(at(c) + ": unsupported element: only nodes (of the loaded types and of "
                                         "MaterialX's standard library) and one output are read");
            Element e;
            e.xml = c;
            e.name = c.attribute("name").value();
            if (e.name.empty()) throw InputError(at(c) + ": needs a name");
            // The text from line() starts with the file name and a separator. Dropping the name's
            // length plus one leaves the number: "net.mtlx:12" becomes "12".
            if (const auto first = firstUse.find(e.name); first != firstUse.end())
                throw InputError(at(c) + ": the name is used twice (first on line " +
                                 line(first->second).substr(file_.size() + 1) + ")");
            if (!c.attribute("type")) throw InputError(at(c) + ": needs a type");
            // Checks the form of the inputs before the node's type is known. Later passes rely on
            // it: each input has a name and a type, no name occurs twice in a node, and there is
            // either a value or a nodename.
            checkInputs(c);
            firstUse.emplace(e.name, c);
            elements_.push_back(e);
        }
        // Done once elements_ is complete, because the map holds addresses of its entries and a
        // further push_back could move them.
        for (Element& e : elements_) byName_[e.name] = &e;
        // Nodes first, so that plumbing sees the nodedefs of its sources.
        for (Element& e : elements_)
            if (!plumbingKind(e)) classify(e);
        for (Element& e : elements_)
            if (plumbingKind(e)) classify(e);
        // nodes_ holds copies, so this must wait until classify has set the entry and nodedef of
        // each element.
        for (const Element& e : elements_)
            if (!e.plumbing) nodes_.push_back(e);
        // Comes last because checking the type of a link needs the source to be classified,
        // whichever of the two stands first in the document.
        for (const Element& e : elements_)
            if (e.plumbing) checkPlumbing(e);
    }

    bool plumbingKind(const Element& e) const {
        // Goes by the element name alone. Such an element may still turn out to be an ordinary
        // node of the standard library, if foldable() refuses it.
        return std::strcmp(e.xml.name(), "extract") == 0 || std::strcmp(e.xml.name(), "convert") == 0;
    }

    // An extract or convert of one linked input (and, for extract, a
    // constant index within the linked output's components): a link of ours.
    bool foldable(const Element& e) const {
        // A false result is not an error. It sends classify on to treat the element as a standard
        // library node, where a real fault gets its message.
        const bool extract = std::strcmp(e.xml.name(), "extract") == 0;
        if (!extract && std::strcmp(e.xml.name(), "convert") != 0) return false;
        // A loaded type registered under this very name is kept as a node.
        if (registry_.find(e.xml.name())) return false;
        pugi::xml_node in, index;
        for (pugi::xml_node c : e.xml.children("input")) {
            const std::string name = c.attribute("name").value();
            // Any further input is something a plain link cannot carry, so the element stays a
            // node.
            if (name == "in") in = c;
            else if (name == "index" && extract) index = c;
            else return false;
        }
        // With a constant input there is no upstream node to link to.
        if (!in || !in.attribute("nodename")) return false;
        const auto src = byName_.find(in.attribute("nodename").value());
        // A missing source is reported later, when the link itself is read. An element that reads
        // itself is refused because following it to a real node would not end.
        if (src == byName_.end() || src->second == &e) return false;
        // An output of a node of several (separate3's outr): a component.
        const Element& from = *src->second;
        // An output name picks a component when the source has several outputs. On any other
        // source it rules out folding, even if it is "out".
        if (in.attribute("output") && !(from.def && from.def->outputs.size() > 1)) return false;
        const std::string inType = in.attribute("type").value(), type = e.xml.attribute("type").value();
        // Only the presence of the index is tested. Its type and range are left to checkPlumbing,
        // so that a wrong index is reported as such and does not turn the element into another
        // kind of node.
        if (extract)
            return !in.attribute("output") && index && index.attribute("value") && type == "float";
        // Only the conversions MaterialX defines; our links convert alike.
        return StandardLibrary::get().nodeDef("ND_convert_" + inType + "_" + type) != nullptr;
    }

    // Tries three readings in turn: one of our types, an element that folds into a link, a node of
    // the standard library. The order decides where more than one would fit, so a type of ours
    // wins over a library category of the same name.
    void classify(Element& e) {
        pugi::xml_node n = e.xml;
        const std::string kind = n.name(), type = n.attribute("type").value();
        // An entry with a category stands for a standard nodedef and is registered under the
        // nodedef's name. Such a name is not accepted as an element name, so those entries are
        // passed over here.
        if (const NodeEntry* ours = registry_.find(kind); ours && ours->category.empty()) {
            e.entry = ours;
            if (type != outputType(e.entry->outputType))
                throw InputError(at(n) + ": type " + quote(type) + ": " + e.entry->name + " outputs " +
                                 outputType(e.entry->outputType));
            // The callback throws by itself for a nodedef that differs, which gives a clearer
            // message than the general one. Returning false leaves an attribute to be refused as
            // unsupported.
            checkAttributes(n, [&](const std::string& k, const char* v) {
                if (k != "nodedef") return false;
                if (std::string(v) != nodeDefName(*e.entry))
                    throw InputError(at(n) + ": nodedef " + quote(v) + ": the loaded " + e.entry->name + " is " +
                                     nodeDefName(*e.entry));
                return true;
            });
            return;
        }
        if (foldable(e)) {
            e.plumbing = true;
            // A folded element vanishes from the result, so a nodedef attribute on it is refused
            // rather than dropped.
            checkAttributes(n, [](const std::string&, const char*) { return false; });
            return;
        }
        const StandardLibrary& library = StandardLibrary::get();
        if (!library.hasCategory(kind)) {
            std::vector<std::string> names;
            bool shaders = false;  // a loaded type gives a surfaceshader
            // Suggestions have to be element names, so a standard node offers its category and not
            // the nodedef name it is registered under.
            for (const NodeEntry* t : registry_.all()) {
                names.push_back(t->category.empty() ? t->name : t->category);
                shaders = shaders || std::string(outputType(t->outputType)) == "surfaceshader";
            }
            throw InputError(at(n) + ": unknown node type " + quote(kind) +
                             (type == "surfaceshader" && !shaders ? ": no loaded node type gives a surfaceshader"
                                                                  : qdhost::didYouMean(kind, names)));
        }
        // A node of the standard library: its nodedef named, or found by
        // MaterialX's rules (category, output type, the inputs' types).
        const stdlib::NodeDef* def = nullptr;
        if (const pugi::xml_attribute named = n.attribute("nodedef")) {
            // An existing nodedef of another category is refused too, since the element name and
            // the nodedef would contradict each other.
            def = library.nodeDef(named.value());
            if (!def || def->node != kind) {
                std::vector<std::string> names;
                for (const stdlib::NodeDef* d : library.category(kind)) names.push_back(d->name);
                throw InputError(at(n) + ": nodedef " + quote(named.value()) + " is no nodedef of " + kind +
                                 qdhost::didYouMean(named.value(), names));
            }
        } else {
            // Linked inputs count as well as constant ones, with the types they are written with,
            // because those types tell apart nodedefs with the same output.
            std::vector<std::pair<std::string, std::string>> inputs;
            for (pugi::xml_node i : n.children("input"))
                inputs.emplace_back(i.attribute("name").value(), i.attribute("type").value());
            def = library.resolve(kind, type, inputs);
            if (!def) {
                std::string signature;
                for (const auto& [name, t] : inputs) signature += (signature.empty() ? "" : ", ") + name + " " + t;
                throw InputError(at(n) + ": no nodedef of " + kind + " outputs " + type +
                                 (inputs.empty() ? "" : " with inputs " + signature));
            }
        }
        // Reads the first output without a test, so a nodedef from the library must have at least
        // one.
        const std::string out = def->outputs.size() > 1 ? "multioutput" : def->outputs[0].second;
        if (type != out) throw InputError(at(n) + ": type " + quote(type) + ": " + def->name + " outputs " + out);
        e.def = def;
        // Being defined by the library is not enough: the registry must hold a type under the
        // nodedef's name. If it does not, the library's own reason for leaving the nodedef out
        // comes first, then the registry's.
        e.entry = registry_.find(def->name);
        if (!e.entry) {
            const std::string why = !def->leftOut.empty() ? def->leftOut : registry_.whyUnavailable(def->name);
            throw InputError(at(n) + ": " + def->name + " is not available (" +
                             (why.empty() ? "no plug-in of the loaded ones provides it" : why) + ")");
        }
        // The nodedef attribute, if there is one, has been matched above, so its name is enough
        // here.
        checkAttributes(n, [](const std::string& k, const char*) { return k == "nodedef"; });
    }

    // The node's own attributes: name, type, the editor's, and those that
    // `accept` takes.
    template <class Accept>
    void checkAttributes(pugi::xml_node n, Accept accept) const {
        for (pugi::xml_attribute a : n.attributes()) {
            const std::string k = a.name();
            // Stands before the list of accepted attributes, so a malformed position is an error
            // even when the positions are not written to the result.
            if ((k == "xpos" || k == "ypos") && !positionValue(a.value()))
                throw InputError(at(n) + ": " + k + " " + quote(a.value()) + ": expects a number");
            // colorspace and fileprefix: applied to the node's values already.
            if (k == "name" || k == "type" || k == "colorspace" || k == "fileprefix" || cosmetic(k) ||
                accept(k, a.value()))
                continue;
            throw InputError(at(n) + ": unsupported attribute " + quote(k));
        }
    }

    void checkInputs(pugi::xml_node n) const {
        std::map<std::string, pugi::xml_node> seen;
        for (pugi::xml_node c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            if (std::strcmp(c.name(), "input") != 0)
                throw InputError(at(c) + ": unsupported element inside " + quote(n.attribute("name").value()) +
                                 ": a node holds inputs only");
            const std::string in = c.attribute("name").value();
            if (in.empty()) throw InputError(at(c) + ": needs a name");
            // Without this test the later of two inputs would silently replace the earlier one in
            // the node's parameters.
            if (seen.count(in)) throw InputError(atInput(c) + ": given twice");
            seen[in] = c;
            for (pugi::xml_attribute a : c.attributes()) {
                const std::string k = a.name();
                if (k == "name" || k == "type" || k == "value" || k == "nodename" || k == "output" ||
                    k == "colorspace" || k == "unit" || k == "unittype" || cosmetic(k))
                    continue;
                // Gets its own message because the general one would not say what to write
                // instead.
                if (k == "channels")
                    throw InputError(atInput(c) + ": MaterialX 1.39 has no 'channels': link one component "
                                                  "through an extract node");
                throw InputError(atInput(c) + ": unsupported attribute " + quote(k));
            }
            if (!c.attribute("type")) throw InputError(atInput(c) + ": needs a type");
            const bool value = c.attribute("value"), link = c.attribute("nodename");
            // The two flags are equal when both attributes are present or both are absent.
            // Presence counts, not content, so an empty value is still a value.
            if (value == link) throw InputError(atInput(c) + ": needs either a value or a nodename");
            if (c.attribute("output") && !link) throw InputError(atInput(c) + ": 'output' goes with 'nodename'");
        }
    }

    // The MaterialX type of an element's output (of the output named
    // `output` for a node of several).
    std::string typeOf(const Element& e, const std::string& output = "") const {
        // For a node of several outputs a name that matches none gives "multioutput", the type of
        // the node as a whole. Plumbing has no entry, so the type it is written with is taken as
        // what it delivers.
        if (e.def && e.def->outputs.size() > 1) {
            for (const auto& [name, type] : e.def->outputs)
                if (name == output) return type;
            return "multioutput";
        }
        if (e.entry) return outputType(e.entry->outputType);
        return e.xml.attribute("type").value();
    }

    // The component of a node's output that output `name` of a node of
    // several is (separate3's outg: 1); -1 for the whole output ("out").
    int outputComponent(pugi::xml_node in, const Element& src) const {
        // A missing attribute means "out". The position of an output in the nodedef doubles as the
        // component index, so this relies on the nodedef listing its outputs in component order.
        const pugi::xml_attribute o = in.attribute("output");
        const std::string name = o ? o.value() : "out";
        if (src.def && src.def->outputs.size() > 1) {
            for (size_t k = 0; k < src.def->outputs.size(); ++k)
                if (src.def->outputs[k].first == name) return static_cast<int>(k);
            std::string names;
            for (const auto& out : src.def->outputs) names += (names.empty() ? "" : ", ") + out.first;
            throw InputError(atInput(in) + ": output " + quote(name) + ": " + quote(src.name) + " has outputs " + names);
        }
        if (name != "out")
            throw InputError(atInput(in) + ": output " + quote(name) + ": " + quote(src.name) + " has the one output 'out'");
        return -1;
    }

    // An upstream element for a nodename, checked for existence and type.
    const Element& upstream(pugi::xml_node in, const std::string& wantType) const {
        // Compares the type written on the link with what the source delivers. Whether the
        // parameter wants that type is a separate check in nodeJson, so both ends of a link are
        // covered.
        const std::string name = in.attribute("nodename").value();
        const auto it = byName_.find(name);
        if (it == byName_.end()) throw InputError(atInput(in) + ": link to missing node " + quote(name));
        const Element& src = *it->second;
        const pugi::xml_attribute o = in.attribute("output");
        // Called for the error it throws on an unknown output name; the index is of no use here.
        if (o) outputComponent(in, src);
        const std::string have = typeOf(src, o ? o.value() : "");
        if (wantType != have)
            throw InputError(atInput(in) + ": type " + quote(wantType) + " does not match the " + have +
                             " output of " + quote(name));
        return src;
    }

    // The components of a MaterialX type ("color3": 3); 0 for others.
    static int components(const std::string& type) {
        if (type == "vector2") return 2;
        if (type == "color3" || type == "vector3") return 3;
        if (type == "color4" || type == "vector4") return 4;
        return 0;
    }

    // Limits how plumbing may be chained: an extract reads a node, a convert reads a node or an
    // extract. linkText and sourceNode follow these chains by recursion and rest on this limit,
    // which also rules out loops made of plumbing alone.
    void checkPlumbing(const Element& e) const {
        pugi::xml_node n = e.xml;
        const bool extract = std::strcmp(n.name(), "extract") == 0;
        pugi::xml_node in = n.find_child_by_attribute("input", "name", "in");
        const std::string inType = in.attribute("type").value();
        const Element& src = upstream(in, inType);
        if (extract) {
            pugi::xml_node index = n.find_child_by_attribute("input", "name", "index");
            // Zero marks a type without components. The range of the index follows from this
            // count: 0 to 2 for a color3, 0 or 1 for a vector2.
            const int count = components(inType);
            if (!count) throw InputError(atInput(in) + ": type " + quote(inType) + ": extract reads a colour or a vector");
            if (std::string(index.attribute("type").value()) != "integer")
                throw InputError(atInput(index) + ": type " + quote(index.attribute("type").value()) + ": the input is integer");
            const auto k = parseInteger(index.attribute("value").value());
            if (!k || *k < 0 || *k >= count) {
                std::string choices;
                // Joins the choices with commas and a final "or": a count of 3 gives "0, 1 or 2",
                // a count of 2 gives "0 or 1".
                for (int i = 0; i < count; ++i) choices += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::to_string(i);
                throw InputError(atInput(index) + ": value " + quote(index.attribute("value").value()) + ": expects " +
                                 choices);
            }
            if (src.plumbing) throw InputError(atInput(in) + ": extract reads a node, not another extract or convert");
        } else if (src.plumbing && std::strcmp(src.xml.name(), "convert") == 0) {
            throw InputError(atInput(in) + ": convert reads a node or an extract, not another convert");
        }
    }

    // The link text of our JSON form for an input linked to `src` ("n", "n.g").
    std::string linkText(pugi::xml_node in, const Element& src) const {
        // A real node gives its bare name, or the name with a component letter when the input
        // picks one output of several: outg of a separate3 has index 1 and so takes the second
        // letter.
        if (!src.plumbing) {
            const int k = outputComponent(in, src);
            if (k < 0) return src.name;
            return src.name + "." + qdhost::componentLetters(src.entry->outputType)[k];
        }
        // The lookup cannot miss, because checkPlumbing has resolved this link before.
        pugi::xml_node inner = src.xml.find_child_by_attribute("input", "name", "in");
        const Element& from = *byName_.at(inner.attribute("nodename").value());
        // A convert leaves no trace in the text. The result is that of its own input, so a convert
        // behind an extract still yields the component.
        if (std::strcmp(src.xml.name(), "convert") == 0) return linkText(inner, from);
        // checkPlumbing has parsed this index and held it below the number of components, so it is
        // used here without a test. Index 2 on a color node c gives "c.b".
        const int k = *parseInteger(src.xml.find_child_by_attribute("input", "name", "index").attribute("value").value());
        return from.name + "." + qdhost::componentLetters(from.entry->outputType)[k];
    }

    // The node behind `src`: itself, or the node that its extract or
    // convert reads.
    const Element& sourceNode(const Element& src) const {
        // Takes two steps at most, from a convert to an extract to the node.
        if (!src.plumbing) return src;
        pugi::xml_node in = src.xml.find_child_by_attribute("input", "name", "in");
        return sourceNode(*byName_.at(in.attribute("nodename").value()));
    }

    // JSON has no numbers for NaN and the infinities, so they become words. Other values are
    // widened to double without loss: 0.1 read as a float becomes about 0.10000000149, where the
    // form for a JSON file has the shortest text, 0.1.
    Json floatJson(float v) const {
        if (forFile_) return qdhost::floatJson(v);
        if (v != v) return "nan";
        if (v == std::numeric_limits<float>::infinity()) return "inf";
        if (v == -std::numeric_limits<float>::infinity()) return "-inf";
        return static_cast<double>(v);
    }

    // The unit type and unit of input k of an element's nodedef ("" for our types).
    std::pair<std::string, std::string> declaredUnit(const Element& e, int k) const {
        // Uses a parameter index on the nodedef's inputs, so a standard node's entry must list its
        // parameters in the order of those inputs. inputType depends on the same order.
        if (!e.def) return {};
        const stdlib::Input& i = e.def->inputs[static_cast<size_t>(k)];
        return {i.unittype, i.unit};
    }

    // A unit on an input: known, of the input's unit type, on a constant number.
    void checkUnit(pugi::xml_node in, const Element& e, int k) const {
        const std::string unit = in.attribute("unit").value(), type = in.attribute("type").value();
        std::string unittype = in.attribute("unittype").value();
        if (in.attribute("nodename"))
            throw InputError(atInput(in) + ": a unit on a linked input is not converted: give the unit to the value");
        if (type != "float" && type != "vector2" && type != "vector3" && type != "vector4")
            throw InputError(atInput(in) + ": unit on a " + type + " input: only numbers and vectors have one");
        // The unit type is the one written, else the one the nodedef declares, else the one whose
        // list holds the unit: "degree" alone gives "angle". If it is still empty after that, the
        // lookup below fails and the error names the two choices.
        const auto [declaredType, declaredUnitName] = declaredUnit(e, k);
        if (unittype.empty()) unittype = declaredType;
        if (unittype.empty())
            for (const auto& [t, list] : units())
                if (list.count(unit)) unittype = t;
        const auto known = units().find(unittype);
        if (known == units().end()) {
            std::vector<std::string> types;
            for (const auto& [t, list] : units()) types.push_back(t);
            throw InputError(atInput(in) + ": unittype " + quote(unittype) + ": expects 'distance' or 'angle'" +
                             qdhost::didYouMean(unittype, types));
        }
        if (!declaredType.empty() && declaredType != unittype)
            throw InputError(atInput(in) + ": unittype " + quote(unittype) + ": the input is a " + declaredType);
        // A unit type without a unit is accepted once it is known and fits the input. The value is
        // then not scaled.
        if (unit.empty()) return;
        if (!known->second.count(unit)) {
            std::vector<std::string> list;
            for (const auto& [u, scale] : known->second) list.push_back(u);
            throw InputError(atInput(in) + ": unit " + quote(unit) + " is no " + unittype + " unit" +
                             qdhost::didYouMean(unit, list));
        }
        // A distance can fall back on the meter, but an angle has no such default, so without a
        // declared unit there is nothing to convert to.
        if (unittype == "angle" && declaredUnitName.empty())
            throw InputError(atInput(in) + ": unit " + quote(unit) + ": the input declares no angle unit to convert to");
    }

    // The factor from an input's unit to the one its node reads: the
    // nodedef's unit, else (distances) the scene's meter.
    double unitScale(pugi::xml_node in, const Element& e, int k) const {
        // Expects a unit that checkUnit has accepted. With no declared unit, a value of 10 in
        // inches is scaled by 0.0254 / 1 to 0.254. Where the nodedef declares degrees, 2 radians
        // are scaled by 57.2958 / 1 to about 114.59.
        const std::string unit = in.attribute("unit").value();
        if (unit.empty()) return 1.0;
        const auto [declaredType, declaredUnitName] = declaredUnit(e, k);
        for (const auto& [t, list] : units()) {
            const auto from = list.find(unit);
            if (from == list.end()) continue;
            const auto to = list.find(declaredUnitName.empty() ? std::string("meter") : declaredUnitName);
            return to == list.end() ? 1.0 : from->second / to->second;
        }
        return 1.0;
    }

    Json valueJson(pugi::xml_node in, const ParamDecl& d, double scale = 1.0) const {
        const std::string text = in.attribute("value").value();
        // Builds the error and leaves throwing to the caller, so each place that uses it shows
        // where control leaves.
        auto bad = [&](const std::string& expects) {
            return InputError(atInput(in) + ": value " + quote(text) + ": expects " + expects);
        };
        auto floats = [&](size_t count, const std::string& expects) {
            auto v = parseFloats(text);
            // A count of 0 stands for any length and is what the array types pass.
            if (!v || (count ? v->size() != count : false)) throw bad(expects);
            // The product is formed in double and then narrowed. A factor of 1 skips the loop and
            // leaves the parsed floats as they are.
            if (scale != 1.0)
                for (float& f : *v) f = static_cast<float>(f * scale);
            return *v;
        };
        switch (d.type) {
        case ParamType::Float: return floatJson(floats(1, "a number")[0]);
        case ParamType::Int:
        case ParamType::Enum: {
            const auto v = parseInteger(text);
            if (!v) throw bad("an integer");
            // An enumeration gets here when it belongs to a standard node and its input is not a
            // string; nodeJson deals with the others. An index outside the names stays a number.
            if (forFile_ && d.type == ParamType::Enum && *v >= 0 && static_cast<size_t>(*v) < d.enumNames.size())
                return d.enumNames[*v];
            return *v;
        }
        case ParamType::Bool:
            if (text == "true") return true;
            if (text == "false") return false;
            throw bad("true or false");
        case ParamType::RGB:
        case ParamType::Vector:
        case ParamType::Point:
        case ParamType::RGBA:
        case ParamType::Vector2:
        case ParamType::Vector4: {
            const size_t n = static_cast<size_t>(qd::componentCount(d.type));
            // Indexed by the number of components, so the list must reach as far as the widest
            // type handled here.
            const char* words[] = {"", "one number", "two numbers", "three numbers", "four numbers"};
            Json a = Json::array();
            for (float f : floats(n, words[n])) a.push_back(floatJson(f));
            return a;
        }
        case ParamType::Matrix33: {
            const auto v = floats(9, "nine numbers");
            Json rows = Json::array();
            // The nine numbers are taken row by row: the one at index 5 lands in row 1, column 2.
            // The 4 by 4 matrix below follows the same pattern with rows of four.
            for (int r = 0; r < 3; ++r)
                rows.push_back({floatJson(v[3 * r]), floatJson(v[3 * r + 1]), floatJson(v[3 * r + 2])});
            return rows;
        }
        case ParamType::String: return text;
        case ParamType::Matrix: {
            const auto v = floats(16, "sixteen numbers");
            Json rows = Json::array();
            for (int r = 0; r < 4; ++r)
                rows.push_back({floatJson(v[4 * r]), floatJson(v[4 * r + 1]), floatJson(v[4 * r + 2]),
                                floatJson(v[4 * r + 3])});
            return rows;
        }
        case ParamType::FloatArray: {
            Json a = Json::array();
            for (float f : floats(0, "a list of numbers")) a.push_back(floatJson(f));
            return a;
        }
        case ParamType::RGBArray: {
            const auto v = floats(0, "a list of numbers, three per color");
            // Six numbers make two colors; seven are refused rather than cut short.
            if (v.size() % 3) throw bad("a list of numbers, three per color");
            Json a = Json::array();
            for (size_t k = 0; k < v.size(); k += 3)
                a.push_back({floatJson(v[k]), floatJson(v[k + 1]), floatJson(v[k + 2])});
            return a;
        }
        }
        // The cases above return or throw, so this is left for a type that has no case.
        return nullptr;
    }

    // The MaterialX type of input k of an element's node type.
    std::string inputType(const Element& e, int k) const {
        if (e.def) return e.def->inputs[static_cast<size_t>(k)].mtlxType;
        return parameterType(e.entry->params[static_cast<size_t>(k)].type);
    }

    // Resolves each input to a parameter, compares the written type with the expected one, then
    // takes one of three ways: a link, an enumeration, or a plain value. It also records the order
    // of the inputs, which is why that map is mutable in a const method.
    Json nodeJson(const Element& e) const {
        Json node;
        node["name"] = e.name;
        node["type"] = e.entry->name;
        Json params = Json::object();
        for (pugi::xml_node in : e.xml.children("input")) {
            const std::string name = in.attribute("name").value();
            // On a standard node the colour space is not an input. It is set through the attribute
            // on the file input, so an input of that name is treated as unknown and is also kept
            // out of the suggestions.
            const int k = e.def && name == "colorspace" ? -1 : e.entry->paramIndex(name.c_str());
            if (k < 0) {
                std::vector<std::string> inputs;
                for (const ParamDecl& p : e.entry->params)
                    if (!(e.def && p.name == "colorspace")) inputs.push_back(p.name);
                throw InputError(atInput(in) + ": " + e.entry->name + " has no such input" +
                                 qdhost::didYouMean(name, inputs));
            }
            const ParamDecl& d = e.entry->params[k];
            inputOrder_[e.name].push_back(name);
            const std::string type = in.attribute("type").value();
            std::string want = inputType(e, k);
            // Our enumerations: the value's name, or (as written before) its index.
            const bool ourEnum = !e.def && d.type == ParamType::Enum;
            // Takes over the written type, so the index form passes the comparison that follows. A
            // standard node does not get this choice and must use its nodedef's type.
            if (ourEnum && type == "integer") want = type;
            if (type != want) throw InputError(atInput(in) + ": type " + quote(type) + ": the input is " + want);
            if (in.attribute("colorspace") && type == "filename") {
                // The file's colour space, for a colour image (data is read as stored).
                const int cs = e.entry->paramIndex("colorspace");
                // On a node without such a parameter the attribute has no effect and is no error.
                if (e.def && cs >= 0) {
                    params["colorspace"] = in.attribute("colorspace").value();
                    inputOrder_[e.name].push_back("colorspace");
                }
            } else if (in.attribute("colorspace") && type != "color3" && type != "color4") {
                throw InputError(atInput(in) + ": colorspace on a " + type + " input: only colours and files have one");
            }
            // Either attribute alone is enough to start the check. It must come before the value
            // is read, because unitScale takes the unit as known and fitting.
            if (in.attribute("unit") || in.attribute("unittype")) checkUnit(in, e, k);
            if (in.attribute("nodename")) {
                // An enumeration is refused when its input is a string. One of ours written as an
                // integer may be linked.
                if (d.type == ParamType::String || d.type == ParamType::FloatArray || d.type == ParamType::RGBArray ||
                    (d.type == ParamType::Enum && want == "string"))
                    throw InputError(atInput(in) + ": " + type + " inputs cannot be linked");
                // upstream runs first, as an argument, so a missing node or a wrong type is
                // reported before the link text is built.
                params[name] = {{"link", linkText(in, upstream(in, type))}};
            } else if (d.type == ParamType::Enum && (want == "string" || (ourEnum && want == "integer"))) {
                if (want == "integer") {
                    const auto v = parseInteger(in.attribute("value").value());
                    // With three names the indices 0 to 2 pass and 3 is refused, as is a negative
                    // one.
                    if (!v || *v < 0 || static_cast<size_t>(*v) >= d.enumNames.size())
                        throw InputError(atInput(in) + ": value " + quote(in.attribute("value").value()) +
                                         ": expects an index below " + std::to_string(d.enumNames.size()));
                    if (forFile_) params[name] = d.enumNames[static_cast<size_t>(*v)];
                    else params[name] = *v;
                    continue;
                }
                // A string of a fixed set of values: the value's name.
                const std::string text = in.attribute("value").value();
                // An exact match is tried first. The second search compares the form that enumText
                // writes, so a name that a nodedef spells differently is still found by the
                // spelling given there.
                auto it = std::find(d.enumNames.begin(), d.enumNames.end(), text);
                if (it == d.enumNames.end())
                    it = std::find_if(d.enumNames.begin(), d.enumNames.end(),
                                      [&](const std::string& n) { return enumText(n) == text; });
                if (it == d.enumNames.end()) {
                    std::string names;
                    for (size_t j = 0; j < d.enumNames.size(); ++j)
                        names += (j == 0 ? "" : j + 1 == d.enumNames.size() ? " or " : ", ") + quote(d.enumNames[j]);
                    throw InputError(atInput(in) + ": value " + quote(text) + ": expects " + names +
                                     qdhost::didYouMean(text, d.enumNames));
                }
                // For loading, the index is the distance from the start of the list, so the third
                // name gives 2.
                if (forFile_) params[name] = *it;
                else params[name] = static_cast<int>(it - d.enumNames.begin());
            } else {
                params[name] = valueJson(in, d, unitScale(in, e, k));
            }
        }
        // A node without inputs gets no such key, and networkFileJson tests for it.
        if (!params.empty()) node["params"] = std::move(params);
        // A missing attribute reads as empty text and gives none. Malformed numbers were refused
        // earlier, in checkAttributes.
        const auto x = positionValue(e.xml.attribute("xpos").value()), y = positionValue(e.xml.attribute("ypos").value());
        // Needs both coordinates; one alone is dropped. An xpos of 1.5 and a ypos of -2 become 1.5
        // * 200 = 300 and -2 * 100 = -200.
        if (forFile_ && x && y) node["editor"] = {{"pos", {*x * kNodeWidth, *y * kNodeHeight}}};
        return node;
    }

    // Called when the document has an output. It returns the name of a real node with a single
    // output, whose type must equal the one written on the output element.
    std::string root() const {
        pugi::xml_node o = output_;
        for (pugi::xml_attribute a : o.attributes()) {
            const std::string k = a.name();
            if (k != "name" && k != "type" && k != "nodename" && k != "output" && !cosmetic(k))
                throw InputError(at(o) + ": unsupported attribute " + quote(k));
        }
        if (!o.attribute("nodename")) throw InputError(at(o) + ": needs the nodename of the root node");
        if (const pugi::xml_attribute out = o.attribute("output"); out && std::string(out.value()) != "out")
            throw InputError(at(o) + ": output " + quote(out.value()) + ": the root is a node's output 'out'");
        const std::string name = o.attribute("nodename").value();
        const auto it = byName_.find(name);
        if (it == byName_.end()) throw InputError(at(o) + ": link to missing node " + quote(name));
        // Plumbing is not among the nodes of the result, so a root naming it would point at
        // nothing.
        if (it->second->plumbing) throw InputError(at(o) + ": the root must be a node, not an extract or convert");
        const std::string type = typeOf(*it->second);
        if (type == "multioutput") throw InputError(at(o) + ": the root must be a node of one output");
        if (std::string(o.attribute("type").value()) != type)
            throw InputError(at(o) + ": type " + quote(o.attribute("type").value()) + " does not match the " + type +
                             " output of " + quote(name));
        return name;
    }

    // A cycle of links, named at the element that closes it. Depth first
    // with a stack of its own, so that a chain of any length is checked.
    void checkAcyclic() const {
        // A node is on the path from its push until its inputs are used up. Meeting a node marked
        // 1 closes a cycle; one marked 2 is shared and already checked, so no node is expanded
        // twice. If a reads b and b reads a, the walk marks a, then b, and throws at b's input.
        std::map<std::string, int> state;  // 1 on the path, 2 done
        struct Frame {
            const Element* element;
            pugi::xml_node next;  // the next input to follow
        };
        std::vector<Frame> path;
        for (const Element& start : nodes_) {
            // A node reached from an earlier start is already done. A name not seen before reads
            // as 0, because the map creates the missing entry with that value.
            if (state[start.name] != 0) continue;
            state[start.name] = 1;
            path.push_back({&start, start.xml.child("input")});
            while (!path.empty()) {
                Frame& f = path.back();
                while (f.next && !f.next.attribute("nodename")) f.next = f.next.next_sibling("input");
                if (!f.next) {
                    state[f.element->name] = 2;
                    path.pop_back();
                    continue;
                }
                const pugi::xml_node in = f.next;
                // Moves on before the push below, so that the walk continues with the following
                // input when it comes back to this node.
                f.next = f.next.next_sibling("input");
                // Steps over extracts and converts, so the states and the path hold real nodes and
                // a cycle that runs through plumbing is still found.
                const Element& src = sourceNode(*byName_.at(in.attribute("nodename").value()));
                int& s = state[src.name];
                if (s == 1) throw InputError(atInput(in) + ": link cycle through " + quote(src.name));
                if (s == 0) {
                    s = 1;
                    path.push_back({&src, src.xml.child("input")});  // invalidates f
                }
            }
        }
    }

    const std::string& text_;
    const qdhost::Registry& registry_;
    const std::string& file_;
    const bool forFile_;
    const std::string material_;
    Source source_;
    std::string graphName_;
    Json materials_;
    // Filled by nodeJson and keyed by node name. It is kept beside the JSON so that
    // networkFileJson can restore the order in which the inputs were written.
    mutable std::map<std::string, std::vector<std::string>> inputOrder_;
    std::vector<Element> elements_;   // every element in document order
    std::vector<Element> nodes_;      // our node types, in document order
    // Points into elements_, plumbing included, so that vector must not change once this is
    // filled.
    std::map<std::string, const Element*> byName_;
    pugi::xml_node output_;
};

}  // namespace

Json networkJson(const std::string& text, const qdhost::Registry& registry, const std::string& file, bool forFile,
                 const std::string& material) {
    return Reader(text, registry, file, forFile, material).read();
}

Json readNetworkFile(const std::string& path, const qdhost::Registry& registry) {
    // The path doubles as the file name in error messages. The defaults give the form for loading,
    // with exact floats and enumerations as indices.
    return networkJson(qdhost::readTextFile(path), registry, path);
}

// Reads the whole network although its nodes are thrown away, because read() is what fills in the
// materials. A fault in any node therefore throws here too.
Json documentMaterials(const std::string& text, const qdhost::Registry& registry, const std::string& file) {
    Reader reader(text, registry, file, false, "");
    reader.read();
    return reader.materials();
}

// Reads the document once and rebuilds the result key by key, since OrderedJson keeps keys in the
// order they are added.
qdhost::OrderedJson networkFileJson(const std::string& text, const qdhost::Registry& registry,
                                    const std::string& file) {
    Reader reader(text, registry, file, true, "");
    const Json doc = reader.read();
    qdhost::OrderedJson out;
    if (!reader.graphName().empty()) out["graph"] = reader.graphName();
    out["nodes"] = qdhost::OrderedJson::array();
    for (const Json& n : doc["nodes"]) {
        qdhost::OrderedJson node;
        node["name"] = n["name"];
        node["type"] = n["type"];
        if (n.contains("params")) {
            qdhost::OrderedJson params = qdhost::OrderedJson::object();
            // Follows the recorded order of the inputs. A value passes between the two JSON types
            // by being written as text and parsed again.
            for (const std::string& name : reader.inputOrder(n["name"].get<std::string>()))
                if (n["params"].contains(name)) params[name] = qdhost::OrderedJson::parse(n["params"][name].dump());
            node["params"] = params;
        }
        if (n.contains("editor")) node["editor"] = qdhost::OrderedJson::parse(n["editor"].dump());
        out["nodes"].push_back(node);
    }
    if (doc.contains("root")) out["root"] = doc["root"];
    if (doc.contains("materials")) out["materials"] = qdhost::OrderedJson::parse(doc["materials"].dump());
    return out;
}

void registerNetworkReader() {
    // Must run before a ".mtlx" file is first read through the host's own reader, which finds this
    // function by the extension.
    qdhost::setNetworkFileReader(".mtlx", readNetworkFile);
}

}  // namespace qdmtlx
