/*
 * Turns JSON text into a network of nodes that is checked and started, and reports bad input as an
 * InputError. The loader first checks the outer shape of the document, then adds the nodes, then
 * fills in their parameters and links, and starts the nodes last. The expect functions each
 * convert one value and take the text that opens their error message, so a message can say which
 * node, parameter and element it is about. Values and links enter through the network's own
 * setters, which check types again.
 */
#include "json_input.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace qdhost {

namespace {

std::string syntaxMessage(const Json::exception& e) {
    // nlohmann's text is "[json.exception.parse_error.101] parse error at line L, column C: ..."
    // or "[json.exception.out_of_range.406] number overflow parsing '1e999'": drop the tag.
    std::string what = e.what();
    const size_t at = what.find("] ");
    return at == std::string::npos ? what : what.substr(at + 2);
}

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// The most elements an array parameter may hold: far beyond any real ramp,
// and small enough that a node sizes per-element memory (a 4-byte sort index
// per key, say) in 32-bit arithmetic without overflow.
constexpr size_t kMaxArrayElements = 1000000;

// Runs before the elements are converted, so an overlong array is refused before a vector is grown
// for it.
void checkArrayLength(const Json& value, const std::string& at) {
    if (value.size() > kMaxArrayElements)
        throw InputError(at + ": " + std::to_string(value.size()) + " elements, more than the " +
                         std::to_string(kMaxArrayElements) + " an array parameter may hold");
}

// The declared type picks both the JSON form that is accepted and the setter that stores it. `at`
// names the file, node and parameter, and opens each message thrown from here.
void setParam(Network& network, Node& node, int index, const Json& value, const std::string& at) {
    const ParamDecl& d = node.entry->params[index];
    switch (d.type) {
    case ParamType::Float: network.setFloat(node, index, expectFloat(value, at)); break;
    case ParamType::Int: network.setInt(node, index, expectInt(value, at)); break;
    case ParamType::Bool:
        if (!value.is_boolean()) throw InputError(at + ": expects true or false");
        network.setBool(node, index, value.get<bool>());
        break;
    case ParamType::Enum:
        if (value.is_string()) {
            const std::string name = value.get<std::string>();
            // An enum is stored as the position of its name in the declared list: the third name
            // is stored as 2. The comparison is exact, so case matters.
            for (size_t k = 0; k < d.enumNames.size(); ++k) {
                if (d.enumNames[k] == name) {
                    network.setInt(node, index, static_cast<int>(k));
                    return;
                }
            }
            throw InputError(at + ": unknown value " + quote(name));
        }
        network.setInt(node, index, expectInt(value, at));
        break;
    // The three types share one layout of three floats, and the setter accepts any of them.
    case ParamType::RGB:
    case ParamType::Vector:
    case ParamType::Point: network.setTriple(node, index, expectTriple(value, at)); break;
    case ParamType::String:
        if (!value.is_string()) throw InputError(at + ": expects a string");
        network.setString(node, index, value.get<std::string>());
        break;
    case ParamType::Matrix: network.setMatrix(node, index, expectMatrix(value, at)); break;
    case ParamType::FloatArray: {
        if (!value.is_array()) throw InputError(at + ": expects an array of numbers");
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
            // The element's index goes into the text, so that one bad colour in a long ramp can be
            // found.
            const Vec3 c = expectTriple(value[k], at + ", element " + std::to_string(k));
            colors.push_back({c.x, c.y, c.z});
        }
        network.setRGBArray(node, index, std::move(colors));
        break;
    }
    }
}

// "name" or "name.c" with c one of r g b x y z.
void parseLinkTarget(const Network& network, const std::string& text, const Node*& source,
                     int& component, const std::string& at) {
    // The whole text is tried as a name first, so a node that is itself named "noise.r" wins over
    // component r of a node "noise".
    source = network.find(text);
    component = -1;
    if (source) return;
    const size_t dot = text.rfind('.');
    // Just one character may follow the last dot. In "noise.g" the dot is at 5 and the size is 7,
    // so 5 + 2 matches; "noise.gb" does not match and ends as a missing node.
    if (dot != std::string::npos && dot + 2 == text.size()) {
        const Node* n = network.find(text.substr(0, dot));
        if (n) {
            const char c = text[dot + 1];
            const bool rgb = n->entry->outputType == AI_TYPE_RGB;
            const bool vec = n->entry->outputType == AI_TYPE_VECTOR;
            const std::string comps = rgb ? "rgb" : vec ? "xyz" : "";
            // The position of the letter is the component's index: g and y give 1, b and z give 2.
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
    // The message quotes the full text, dot included, since either part of it may be the misspelt
    // one.
    throw InputError(at + ": link to missing node " + quote(text));
}

}  // namespace

// Callers see one exception type: the library's own exceptions are turned into InputError here,
// with `where` in front.
Json parseJson(const std::string& text, const std::string& where) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {  // a syntax error, or a number too large for a double
        throw InputError(where + ": " + syntaxMessage(e));
    }
}

Json readJsonFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path + ": cannot read the file");
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw InputError(path + ": cannot read the file");
    return parseJson(ss.str(), path);
}

// JSON has no literal for NaN or the infinities, so they are written as the strings "nan", "inf"
// and "-inf". On false, `out` keeps its old value.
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
    // Left uninitialised, since it is read only after toFloat has returned true and so has written
    // it.
    float f;
    if (!toFloat(j, f)) throw InputError(what + ": expects a number");
    return f;
}

int expectInt(const Json& j, const std::string& what) {
    // The test is on how the number was written: 3 passes, while 3.0 is held as a floating-point
    // number and is refused.
    if (!j.is_number_integer()) throw InputError(what + ": expects an integer");
    const auto v = j.get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw InputError(what + ": integer out of range");
    return static_cast<int>(v);
}

Vec3 expectTriple(const Json& j, const std::string& what) {
    if (!j.is_array() || j.size() != 3) throw InputError(what + ": expects [x, y, z]");
    // The three elements share one `what`, so the message names the parameter but not which of x,
    // y or z was bad.
    return {expectFloat(j[0], what), expectFloat(j[1], what), expectFloat(j[2], what)};
}

Matrix expectMatrix(const Json& j, const std::string& what) {
    Matrix m{};
    if (!j.is_array() || j.size() != 4) throw InputError(what + ": expects four rows of four numbers");
    for (int r = 0; r < 4; ++r) {
        if (!j[r].is_array() || j[r].size() != 4)
            throw InputError(what + ": expects four rows of four numbers");
        // Rows of the file become rows of the matrix, and points are row vectors, so the
        // translation is the fourth row: a last row of [5, 0, 0, 1] under an identity moves points
        // by 5 along x.
        for (int c = 0; c < 4; ++c) m.m[r][c] = expectFloat(j[r][c], what);
    }
    return m;
}

// Adds the nodes in one pass and sets parameters in a second, without starting any. The network
// may already hold nodes. When this throws, the nodes added so far stay in it, so a caller should
// not go on to use the network as if the load had not happened.
void loadNodes(const Json& nodes, Network& network, const std::string& file) {
    if (!nodes.is_array()) throw InputError(file + ": \"nodes\" must be an array");
    // First every node, so that links may point forward.
    network.reserve(network.nodes().size() + nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k) {
        const Json& n = nodes[k];
        const std::string at = file + ": nodes[" + std::to_string(k) + "]";
        if (!n.is_object()) throw InputError(at + ": expects an object");
        // Unknown keys are errors rather than ignored, so that a misspelt "params" can't silently
        // leave a node at its defaults.
        for (const auto& [key, value] : n.items())
            if (key != "name" && key != "type" && key != "params")
                throw InputError(at + ": unknown key " + quote(key));
        if (!n.contains("name") || !n["name"].is_string() || n["name"].get<std::string>().empty())
            throw InputError(at + ": needs a \"name\" string");
        if (!n.contains("type") || !n["type"].is_string())
            throw InputError(at + ": needs a \"type\" string");
        network.addNode(n["type"].get<std::string>(), n["name"].get<std::string>());
    }
    for (const Json& n : nodes) {
        // The dereference relies on the first pass, which added a node under each of these names
        // or threw.
        Node& node = *network.find(n["name"].get<std::string>());
        if (!n.contains("params")) continue;
        const Json& params = n["params"];
        if (!params.is_object())
            throw InputError(file + ": node " + quote(node.name) + ": \"params\" must be an object");
        for (const auto& [name, value] : params.items()) {
            const std::string at = file + ": node " + quote(node.name) + ", parameter " + quote(name);
            const int index = node.entry->paramIndex(name.c_str());
            if (index < 0)
                throw InputError(at + ": " + node.entry->name + " has no such parameter");
            // No parameter type takes an object as its value, so an object here can only be a
            // link.
            if (value.is_object()) {
                if (value.size() != 1 || !value.contains("link") || !value["link"].is_string())
                    throw InputError(at + ": expects a value or {\"link\": \"node\"}");
                // Both are left unset because parseLinkTarget either writes both or throws.
                const Node* source;
                int component;
                parseLinkTarget(network, value["link"].get<std::string>(), source, component, at);
                try {
                    network.link(node, index, *source, component);
                } catch (const InputError& e) {
                    // The network's message already names the node and parameter, so only the file
                    // is put in front; using `at` would name them twice.
                    throw InputError(file + ": " + e.what());
                }
            } else {
                setParam(network, node, index, value, at);
            }
        }
    }
    try {
        // Left until all links are in place, since a cycle or an overlong chain can be closed by
        // the last parameter of the last node.
        network.checkLinks();
    } catch (const InputError& e) {
        throw InputError(file + ": " + e.what());
    }
}

// The returned node belongs to `network` and lives only as long as it does.
const Node& loadNetwork(const Json& doc, Network& network, const std::string& file) {
    if (!doc.is_object()) throw InputError(file + ": expects an object with \"nodes\"");
    for (const auto& [key, value] : doc.items())
        if (key != "nodes" && key != "root") throw InputError(file + ": unknown key " + quote(key));
    if (!doc.contains("nodes")) throw InputError(file + ": needs a \"nodes\" array");
    const Json& nodes = doc["nodes"];
    if (!nodes.is_array() || nodes.empty()) throw InputError(file + ": \"nodes\" must be a non-empty array");
    // Check the root before starting any node.
    std::string rootName;
    if (doc.contains("root")) {
        if (!doc["root"].is_string()) throw InputError(file + ": \"root\" must be a node name");
        rootName = doc["root"].get<std::string>();
    } else if (nodes.size() != 1) {
        // With a single node the root is plain, so "root" may be left out; with two or more there
        // is no rule to choose one.
        throw InputError(file + ": needs \"root\" when there is more than one node");
    }
    loadNodes(nodes, network, file);
    // A graph instance is added ahead of its inner nodes, so in a network that was empty before,
    // the front is the declared node even when its type is a graph. The lookup by name knows
    // declared nodes only, so an inner node such as "a/b" can't be the root.
    const Node* root = rootName.empty() ? network.nodes().front().get() : network.find(rootName);
    if (!root) throw InputError(file + ": root " + quote(rootName) + " is not a node");
    // Comes after the last check, so that a document refused above never has a node's Initialize
    // run on it.
    network.start();
    return *root;
}

}  // namespace qdhost
