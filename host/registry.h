// Node types: their declared parameters, and the plug-ins that provide them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodeapi/api.h"
#include "node.h"

namespace qdhost {

using qd::ParamType;

const char* typeName(ParamType type);        // "float", "RGB", ...
const char* outputTypeName(uint8_t output);  // "float", "RGB", "vector", ...
bool validOutputType(uint8_t output);
// The components a link may pick from an output ("rgb", "xyzw", ...); empty
// for outputs without components (float, int, bool, matrices).
const char* componentLetters(uint8_t output);

// One declared parameter of a node type.
struct ParamDecl {
    std::string name;
    ParamType type = ParamType::Float;
    ParamValue defaultValue{};
    std::string defaultString;            // string parameters
    Matrix defaultMatrix{};               // matrix parameters
    Matrix33 defaultMatrix33{};           // 3x3 matrix parameters
    std::vector<std::string> enumNames;   // enum parameters, in index order
    // Documentation, when the node declares it (empty / unset otherwise).
    std::string description;
    std::string group;                    // the section an editor shows it in
    std::string widget;                   // "slider", "color", "enum", "file"
    std::optional<float> min, max;        // hard range
    std::optional<float> softMin, softMax;
    std::string defaultGeomprop;          // read while not set ("UV0", "Pobject", ...)
};

// A value of a given parameter type: a number or numbers, an int, enum
// index or bool, a string, a matrix.
struct TypedValue {
    ParamType type = ParamType::Float;
    ParamValue value{};
    std::string text;     // strings
    Matrix matrix{};      // 4x4 matrices
    Matrix33 matrix33{};  // 3x3 matrices
};

// A node type defined as a network of registered types (a nodegraph of
// MaterialX's standard library, say): an instance of it is its inner nodes,
// made when the instance is added, each of its parameters passed on to the
// inner parameters bound to it, and its output that of one inner node.
struct GraphType {
    std::string name;
    uint8_t outputType = AI_TYPE_FLOAT;
    std::vector<ParamDecl> params;  // as a node type declares them
    std::string description, group, category;
    std::string file;  // the definition it came from

    struct Link {
        std::string param;   // of this inner node
        std::string source;  // another inner node
        int component = -1;  // -1 its whole output, else one component
    };
    struct Inner {
        std::string name;  // unique within the graph
        std::string type;  // a registered type (a graph type too)
        std::vector<std::pair<std::string, TypedValue>> values;  // constants, by parameter name
        std::vector<Link> links;
        std::vector<std::pair<std::string, std::string>> bindings;  // inner parameter, the graph's parameter
    };
    std::vector<Inner> nodes;
    std::string output;  // the inner node whose output is the type's
    // Parameters that, while an instance leaves them unset, read an inner
    // node (a geometric property's, say): their bindings link to it then.
    // A binding whose inner parameter reads the same property by itself
    // (ParamDecl::defaultGeomprop) is left unset instead.
    std::vector<std::pair<std::string, std::string>> unsetSources;  // parameter, inner node
};

// A graph type checked and resolved against the registry: types, parameter
// indices and links as the network instantiates them.
struct ResolvedGraph {
    struct Binding {
        int param;  // of the graph type
        int node;   // inner node
        int innerParam;
    };
    struct Constant {
        int node, param;
        TypedValue value;
    };
    struct Link {
        int node, param, source, component;
    };
    std::vector<const NodeEntry*> types;
    std::vector<std::string> names;
    std::vector<Constant> constants;
    std::vector<Link> links;
    std::vector<Binding> bindings;
    struct UnsetLink {
        int param;       // of the graph type
        int node, innerParam;  // a binding of it
        int source;      // the inner node the binding reads while `param` is not set
    };
    std::vector<UnsetLink> unsetLinks;
    int output = 0;
};

}  // namespace qdhost

// The declaration list that a node's Parameters method fills.
struct ParamList {
    std::vector<qdhost::ParamDecl> decls;
    std::string description, group, category;  // the node type's own metadata
    bool reusesPerPoint = false;               // "reuse" "point"
    std::string problem;             // the first bad metadata call, if any
};

// A registered node type.
struct NodeEntry {
    std::string name;
    uint8_t outputType = AI_TYPE_RGB;
    const NodeMethods* methods = nullptr;
    std::string version;
    std::string file;  // the plug-in it came from; empty for the host's own nodes
    std::vector<qdhost::ParamDecl> params;
    std::string description;  // one line; empty when the type declares none
    std::string group;        // "texture", "adjustment", ...; empty when none
    // Remembers its result per shading point and thread ("reuse" "point"):
    // repeated evaluations at one point run its inputs once.
    bool reusesPerPoint = false;
    std::string category;     // MaterialX node category of a standard library type ("add"); empty for ours
    // A type defined as a network of others (GraphType); null for a
    // plug-in's or the host's own type.
    std::shared_ptr<const qdhost::ResolvedGraph> graph;

    // Index of the named parameter, or -1.
    int paramIndex(const char* paramName) const;

    // A hash of each parameter name, so that lookups by name (AiNodeIsLinked
    // on the sample path) compare integers before strings.
    std::vector<uint32_t> nameHashes;
    void indexNames();
};

namespace qdhost {

class Registry {
public:
    // Loads every plug-in (*.so) in `dir`: each file whose ELF dynamic
    // symbols export NodeLoader (others are passed over unopened). A library
    // that exports it but is not a valid plug-in is skipped with a message
    // naming the file, appended to `problems`. A node type already registered keeps its first provider.
    void loadDirectory(const std::string& dir, std::vector<std::string>& problems);

    // Loads one plug-in file; returns false and appends a message on failure.
    bool loadLibrary(const std::string& path, std::vector<std::string>& problems);

    // Registers the node types that `loader` describes, as a plug-in's
    // NodeLoader does (index 0, 1, ... until it returns false); `file` is
    // the plug-in they came from (empty for the host's own types). False,
    // with the reason in `why`, and nothing registered, when a record is not
    // a valid node type. A type already registered keeps its first provider
    // (and this returns true).
    bool add(NodeLoaderFn loader, const std::string& file, std::string& why);
    // A node type of the host's own (empty file); a bad record is a bug.
    void addHostType(NodeLoaderFn loader);

    // Registers a node type defined as a network of registered types. False,
    // with the reason in `why`, when an inner type is not registered, a
    // parameter, value, link or binding does not fit, or the output node is
    // missing or of another type. A name already registered keeps its first
    // definition (and this returns true).
    bool addGraphType(const GraphType& type, std::string& why);

    // A type name that a definition knows but the registry cannot offer (a
    // standard node left out), and why: named in the messages of networks
    // that use it.
    void setUnavailable(const std::string& name, const std::string& why) { unavailable_[name] = why; }
    // Why `name` is not available; empty when nothing is known of it.
    std::string whyUnavailable(const std::string& name) const {
        const auto it = unavailable_.find(name);
        return it == unavailable_.end() ? "" : it->second;
    }

    const NodeEntry* find(const std::string& name) const;
    std::vector<const NodeEntry*> all() const;  // sorted by name

private:
    std::map<std::string, std::unique_ptr<NodeEntry>> types_;
    std::map<std::string, std::string> unavailable_;
};

// The method table of every graph type's instances: they evaluate the inner
// node whose output is theirs.
const NodeMethods& graphMethods();

// The plug-in directories in search order: each of `explicitDirs`, then the
// directories of QD_PLUGIN_PATH (colon-separated), then the tree's own
// (install_tree.h: <tree>/lib/qd/plugins).
std::vector<std::string> pluginSearchPath(const std::vector<std::string>& explicitDirs);

// Loads the search path into `registry`; problems go to stderr. An explicit
// directory that does not exist is an InputError.
void loadPlugins(Registry& registry, const std::vector<std::string>& explicitDirs);

}  // namespace qdhost
