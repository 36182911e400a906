/*
 * Turns JSON text into a network of linked nodes, with errors that say where in the document the
 * fault lies. parseJson gives the document; loadNetwork checks its outer keys and root, has
 * loadNodes fill the network, and starts it last. loadNodes works in two passes, adding the nodes
 * first and then setting their parameters, where an object is a link and other values go through
 * setParam. The expect functions convert one value each or throw an InputError that begins with
 * the caller's description of the place, which is built up on the way down.
 */
#include "json_input.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "input_text.h"
#include "json_keys.h"
#include "suggest.h"

namespace qdhost {

namespace {

std::string syntaxMessage(const Json::exception& e) {
    // nlohmann's text is "[json.exception.parse_error.101] parse error at line L, column C: ..."
    // or "[json.exception.out_of_range.406] number overflow parsing '1e999'": drop the tag.
    std::string what = e.what();
    const size_t at = what.find("] ");
    if (at != std::string::npos) what = what.substr(at + 2);
    // The text quotes the token it last read, which may be the whole input.
    const std::string lastRead = "last read: '";
    const size_t token = what.find(lastRead);
    if (token != std::string::npos) {
        // The token may itself contain quotes, so its end is the last quote in the message, not
        // the next one. If the only quote is the opening one, `end` is start - 1 and the message
        // stays as it is.
        const size_t start = token + lastRead.size(), end = what.rfind('\'');
        if (end != std::string::npos && end >= start)
            what = what.substr(0, start) + excerpt(std::string_view(what).substr(start, end - start)) + what.substr(end);
    }
    // Any other quoted input (a number too large, say) is cut as well.
    if (what.size() > 4 * kExcerptChars) what = excerpt(what, 4 * kExcerptChars);
    return what;
}

// "'a', 'b' or 'c'" (indices 0 to 2).
std::string enumChoices(const ParamDecl& d) {
    // Leaves early because size() - 1 below would wrap around for an empty list.
    if (d.enumNames.empty()) return "no value (the type declares none)";
    std::string list;
    // The last name is tested by k + 1, so two names are joined by " or " alone and three by ", "
    // and then " or ".
    for (size_t k = 0; k < d.enumNames.size(); ++k)
        list += (k == 0 ? "" : k + 1 == d.enumNames.size() ? " or " : ", ") + quote(d.enumNames[k]);
    return list + " (or their index, 0 to " + std::to_string(d.enumNames.size() - 1) + ")";
}

// The most elements an array parameter may hold: far beyond any real ramp,
// and small enough that a node sizes per-element memory (a 4-byte sort index
// per key, say) in 32-bit arithmetic without overflow.
constexpr size_t kMaxArrayElements = 1000000;

void checkArrayLength(const Json& value, const std::string& at) {
    if (value.size() > kMaxArrayElements)
        throw InputError(at + ": " + std::to_string(value.size()) + " elements, more than the " +
                         std::to_string(kMaxArrayElements) + " an array parameter may hold");
}

// Converts `value` to the parameter's declared type and stores it in the node. `index` must be a
// valid position in the entry's params, as loadNodes makes sure. The conversion runs before the
// network's setter is called, so a value that is refused leaves the parameter untouched.
void setParam(Network& network, Node& node, int index, const Json& value, const std::string& at) {
    const ParamDecl& d = node.entry->params[index];
    switch (d.type) {
    case ParamType::Float: network.setFloat(node, index, expectFloat(value, at)); break;
    case ParamType::Int: network.setInt(node, index, expectInt(value, at)); break;
    case ParamType::Bool: network.setBool(node, index, expectBool(value, at)); break;
    case ParamType::Enum:
        // An enum is stored as its index whichever way it is written: with the names a, b and c,
        // both "b" and 1 store 1. The names are matched exactly, including case.
        if (value.is_string()) {
            const std::string name = value.get<std::string>();
            for (size_t k = 0; k < d.enumNames.size(); ++k) {
                if (d.enumNames[k] == name) {
                    network.setInt(node, index, static_cast<int>(k));
                    return;
                }
            }
            throw InputError(at + ": unknown value " + quote(name) + didYouMean(name, d.enumNames) +
                             "; expects " + enumChoices(d));
        }
        // Integers are checked against the list here for a message that shows the choices. Values
        // of other kinds, such as 1.5 or true, pass by this block and are refused by expectInt.
        if (value.is_number_integer()) {
            const auto k = value.get<int64_t>();
            if (k < 0 || static_cast<uint64_t>(k) >= d.enumNames.size())
                throw InputError(at + ": index " + std::to_string(k) + " is not a value; expects " + enumChoices(d));
        }
        network.setInt(node, index, expectInt(value, at));
        break;
    case ParamType::RGB:
    case ParamType::Vector:
    case ParamType::Point: network.setTriple(node, index, expectTriple(value, at)); break;
    case ParamType::RGBA:
    case ParamType::Vector4: network.setQuad(node, index, expectQuad(value, at)); break;
    case ParamType::Vector2: network.setPair(node, index, expectPair(value, at)); break;
    case ParamType::String: network.setString(node, index, expectString(value, at)); break;
    case ParamType::Matrix: network.setMatrix(node, index, expectMatrix(value, at)); break;
    case ParamType::Matrix33: network.setMatrix33(node, index, expectMatrix33(value, at)); break;
    case ParamType::FloatArray: {
        if (!value.is_array()) throw InputError(at + ": expects an array of numbers");
        // Checked before the loop, so an oversized array is refused without converting its
        // elements.
        checkArrayLength(value, at);
        std::vector<float> floats;
        for (size_t k = 0; k < value.size(); ++k)
            floats.push_back(expectFloat(value[k], at + ", element " + std::to_string(k)));
        network.setFloatArray(node, index, std::move(floats));
        break;
    }
    case ParamType::RGBArray: {
        if (!value.is_array()) throw InputError(at + ": expects an array of [r, g, b]");
        checkArrayLength(value, at);
        std::vector<RGB> colors;
        for (size_t k = 0; k < value.size(); ++k) {
            // Elements are counted from 0 in messages, as in "element 2: expects a number" for the
            // third.
            const Vec3 c = expectTriple(value[k], at + ", element " + std::to_string(k));
            colors.push_back({c.x, c.y, c.z});
        }
        network.setRGBArray(node, index, std::move(colors));
        break;
    }
    }
}

// "name" or "name.c" with c one of the output's components (r g b a, x y z w).
void parseLinkTarget(const Network& network, const std::string& text, const Node*& source,
                     int& component, const std::string& at) {
    // The whole text is tried as a name first, so a node called "a.r" wins over component r of a
    // node "a". Component -1 stands for the whole output.
    source = network.find(text);
    component = -1;
    if (source) return;
    const size_t dot = text.rfind('.');
    // Just one letter may follow the last dot. "a.b.r" splits into node "a.b" and component r,
    // while "a.red" is not split and ends as a missing node.
    if (dot != std::string::npos && dot + 2 == text.size()) {
        const Node* n = network.find(text.substr(0, dot));
        if (n) {
            const char c = text[dot + 1];
            const std::string comps = componentLetters(n->entry->outputType);
            // The letter's position is the component's index: with the letters "rgb", "a.g" gives
            // 1. A known node with a wrong letter gets its own message here, since calling the
            // node missing would mislead.
            const size_t k = comps.find(c);
            if (k == std::string::npos)
                throw InputError(at + ": node " + quote(n->name) + " has no component " +
                                 quote(std::string(1, c)) + " (its output is " +
                                 outputTypeName(n->entry->outputType) + ")");
            source = n;
            component = static_cast<int>(k);
            return;
        }
    }
    // Reached when neither the whole text nor the part before the dot names a node; the suggestion
    // is drawn from the full names of the nodes.
    std::vector<std::string> names;
    for (const Node* n : network.namedNodes()) names.push_back(n->name);
    throw InputError(at + ": link to missing node " + quote(text) + didYouMean(text, names));
}

}  // namespace

// Library exceptions stop here, so callers have just InputError to deal with, its text beginning
// with `where`.
Json parseJson(const std::string& text, const std::string& where) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {  // a syntax error, or a number too large for a double
        throw InputError(where + ": " + syntaxMessage(e));
    }
}

// The size limit is readTextFile's default, and the path serves as the place in syntax errors too.
Json readJsonFile(const std::string& path) {
    return parseJson(readTextFile(path), path);
}

// JSON has no literals for values that are not finite, so the strings "nan", "inf" and "-inf"
// stand for them, spelled exactly so. On false, `out` is left as it was.
bool toFloat(const Json& j, float& out) {
    if (j.is_number()) {
        out = j.get<float>();
        return true;
    }
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (s == "nan") out = std::numeric_limits<float>::quiet_NaN();
        else if (s == "inf") out = std::numeric_limits<float>::infinity();
        else if (s == "-inf") out = -std::numeric_limits<float>::infinity();
        else return false;
        return true;
    }
    return false;
}

float expectFloat(const Json& j, const std::string& what) {
    // Left unset on purpose: toFloat either fills it or returns false, which throws before it is
    // read.
    float f;
    if (!toFloat(j, f)) throw InputError(what + ": expects a number");
    return f;
}

// A number written with a fraction or exponent is a float to the parser, so 2.0 is refused
// although its value is whole.
int expectInt(const Json& j, const std::string& what) {
    if (!j.is_number_integer()) throw InputError(what + ": expects an integer");
    const auto v = j.get<int64_t>();
    // The comparison is made in 64 bits, before narrowing: 3000000000 is reported as out of range
    // and not wrapped to a negative int.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw InputError(what + ": integer out of range");
    return static_cast<int>(v);
}

bool expectBool(const Json& j, const std::string& what) {
    if (!j.is_boolean()) throw InputError(what + ": expects true or false");
    return j.get<bool>();
}

std::string expectString(const Json& j, const std::string& what) {
    if (!j.is_string()) throw InputError(what + ": expects a string");
    return j.get<std::string>();
}

// Components go through expectFloat, so ["inf", 0, 0] is accepted too. A bad component is reported
// under `what` without its position.
Vec3 expectTriple(const Json& j, const std::string& what) {
    if (!j.is_array() || j.size() != 3) throw InputError(what + ": expects [x, y, z]");
    return {expectFloat(j[0], what), expectFloat(j[1], what), expectFloat(j[2], what)};
}

Vec2 expectPair(const Json& j, const std::string& what) {
    if (!j.is_array() || j.size() != 2) throw InputError(what + ": expects [x, y]");
    return {expectFloat(j[0], what), expectFloat(j[1], what)};
}

Vec4 expectQuad(const Json& j, const std::string& what) {
    if (!j.is_array() || j.size() != 4) throw InputError(what + ": expects [x, y, z, w]");
    return {expectFloat(j[0], what), expectFloat(j[1], what), expectFloat(j[2], what), expectFloat(j[3], what)};
}

// The outer array holds the rows: j[r][c] goes to m.m[r][c]. Each row's length is checked before
// it is indexed, because reading past the end of a const JSON array is undefined.
Matrix33 expectMatrix33(const Json& j, const std::string& what) {
    Matrix33 m{};
    if (!j.is_array() || j.size() != 3) throw InputError(what + ": expects three rows of three numbers");
    for (int r = 0; r < 3; ++r) {
        if (!j[r].is_array() || j[r].size() != 3)
            throw InputError(what + ": expects three rows of three numbers");
        for (int c = 0; c < 3; ++c) m.m[r][c] = expectFloat(j[r][c], what);
    }
    return m;
}

// Works as expectMatrix33 does, with four rows of four; a translation or any other part is not
// reordered or transposed.
Matrix expectMatrix(const Json& j, const std::string& what) {
    Matrix m{};
    if (!j.is_array() || j.size() != 4) throw InputError(what + ": expects four rows of four numbers");
    for (int r = 0; r < 4; ++r) {
        if (!j[r].is_array() || j[r].size() != 4)
            throw InputError(what + ": expects four rows of four numbers");
        for (int c = 0; c < 4; ++c) m.m[r][c] = expectFloat(j[r][c], what);
    }
    return m;
}

// The shape of the value picks the fields that are filled: a lone number goes to `value`, three
// numbers to `point` with isPoint set, and two or four to `values` with their number in `count`.
// [1, 2] gives count 2, and [1, 2, 3] gives a point.
UserAttribute userAttribute(const std::string& name, const Json& value, const std::string& where) {
    UserAttribute a;
    a.name = name;
    // Anything but an array is taken as a number, so the string "nan" works here, while an object
    // or true is refused by expectFloat.
    if (!value.is_array()) {
        a.value = expectFloat(value, where);
    } else if (value.size() == 3) {
        a.isPoint = true;
        a.point = expectTriple(value, where);
    } else if (value.size() == 2 || value.size() == 4) {
        a.count = static_cast<uint8_t>(value.size());
        for (size_t k = 0; k < value.size(); ++k) a.values[k] = expectFloat(value[k], where);
    } else {
        throw InputError(where + ": expects a number or a list of two to four numbers");
    }
    return a;
}

// Adds the nodes to `network` and sets their parameters and links, but does not start them;
// loadNetwork does that. An error part way through throws and leaves the nodes added so far in the
// network.
void loadNodes(const Json& nodes, Network& network, const std::string& file) {
    if (!nodes.is_array()) throw InputError(file + ": \"nodes\" must be an array");
    // First every node, so that links may point forward.
    network.reserve(network.nodes().size() + nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k) {
        const JsonKeys n(nodes[k], file + ": nodes[" + std::to_string(k) + "]");
        // "editor" holds the node's place in a node editor (qdstudio); the
        // tools ignore it.
        n.only({"name", "type", "params", "editor"});
        // The second pass reads "name" and looks the node up without checking again, so a missing,
        // empty or non-string name must be stopped here.
        if (!n.has("name") || !n["name"].is_string() || n["name"].get<std::string>().empty())
            throw InputError(n.where() + ": needs a \"name\" string");
        if (!n.has("type") || !n["type"].is_string())
            throw InputError(n.where() + ": needs a \"type\" string");
        const std::string name = n["name"].get<std::string>(), type = n["type"].get<std::string>();
        checkName(name, "the node name", n.where());
        // The type is looked up before addNode so that the message can suggest the nearest known
        // type.
        if (!network.registry().find(type)) {
            std::vector<std::string> types;
            for (const NodeEntry* e : network.registry().all()) types.push_back(e->name);
            throw InputError("node " + quote(name) + ": unknown node type " + quote(type) + didYouMean(type, types));
        }
        network.addNode(type, name);
    }
    // By now every name in the document is in the network, so find() can be dereferenced directly
    // and a link may name a later node.
    for (const Json& n : nodes) {
        Node& node = *network.find(n["name"].get<std::string>());
        if (!n.contains("params")) continue;
        const Json& params = n["params"];
        if (!params.is_object())
            throw InputError(file + ": node " + quote(node.name) + ": \"params\" must be an object");
        for (const auto& [name, value] : params.items()) {
            const std::string at = file + ": node " + quote(node.name) + ", parameter " + quote(name);
            // Parameters are addressed by index from here on; a negative index means the type does
            // not declare the name.
            const int index = node.entry->paramIndex(name.c_str());
            if (index < 0) {
                std::vector<std::string> names;
                for (const ParamDecl& d : node.entry->params) names.push_back(d.name);
                throw InputError(at + ": " + node.entry->name + " has no such parameter" + didYouMean(name, names));
            }
            // No parameter type takes a JSON object as its value, so an object can only be a link,
            // such as {"link": "noise.r"}. A second key beside "link" is refused.
            if (value.is_object()) {
                if (value.size() != 1 || !value.contains("link") || !value["link"].is_string())
                    throw InputError(at + ": expects a value or {\"link\": \"node\"}");
                // Both are set by parseLinkTarget whenever it returns; otherwise it throws and
                // they are never read.
                const Node* source;
                int component;
                parseLinkTarget(network, value["link"].get<std::string>(), source, component, at);
                // The network does not know the file, so its name is put in front here. Errors
                // from parseLinkTarget already carry it in `at`, which is why that call stays
                // outside the try.
                try {
                    network.link(node, index, *source, component);
                } catch (const InputError& e) {
                    throw InputError(file + ": " + e.what());
                }
            } else {
                setParam(network, node, index, value, at);
            }
        }
    }
    // Runs after the loop because only then are all the document's links in place.
    try {
        network.checkLinks();
    } catch (const InputError& e) {
        throw InputError(file + ": " + e.what());
    }
}

// Loads a whole document and returns its root node. The reference points to a node held by
// `network`, so it must not be used after the network is gone.
const Node& loadNetwork(const Json& doc, Network& network, const std::string& file) {
    const JsonKeys keys(doc, file, "expects an object with \"nodes\"");
    // graph: a MaterialX document's nodegraph name, for --convert; materials:
    // its materials' shaders, for a scene's objects (one root is shaded here).
    keys.only({"nodes", "root", "graph", "materials"});
    if (!keys.has("nodes")) throw InputError(file + ": needs a \"nodes\" array");
    if (keys.has("graph") && !keys["graph"].is_string()) throw InputError(file + ": \"graph\" must be a name");
    if (keys.has("materials") && !keys["materials"].is_object())
        throw InputError(file + ": \"materials\" must be an object of material names to shader nodes");
    const Json& nodes = keys["nodes"];
    if (!nodes.is_array() || nodes.empty()) throw InputError(file + ": \"nodes\" must be a non-empty array");
    // Check the root before starting any node.
    std::string rootName;
    // "root" may be left out when the document has a single node; with two or more there would be
    // no telling which one is meant.
    if (keys.has("root")) {
        if (!keys["root"].is_string()) throw InputError(file + ": \"root\" must be a node name");
        rootName = keys["root"].get<std::string>();
    } else if (nodes.size() != 1) {
        throw InputError(file + ": needs \"root\" when there is more than one node");
    }
    loadNodes(nodes, network, file);
    // An empty rootName takes the first named node. For a document without "root" that is its one
    // node, provided `network` had no named nodes before the call.
    const Node* root = rootName.empty() ? network.namedNodes().front() : network.find(rootName);
    if (!root) throw InputError(file + ": root " + quote(rootName) + " is not a node");
    // Starting comes last, once the links are checked and the root is found, so a document refused
    // for either reason has started no node.
    try {
        network.start();
    } catch (const InputError& e) {
        throw InputError(file + ": " + e.what());
    }
    return *root;
}

}  // namespace qdhost
