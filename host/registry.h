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
    std::string widget;                   // "slider", "color", "enum", "file"
    std::optional<float> min, max;        // hard range
    std::optional<float> softMin, softMax;
    std::string defaultGeomprop;          // read while not set ("UV0", "Pobject", ...)
};

}  // namespace qdhost

// The declaration list that a node's Parameters method fills.
struct ParamList {
    std::vector<qdhost::ParamDecl> decls;
    std::string description, group, category;  // the node type's own metadata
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
    std::string category;     // MaterialX node category of a standard library type ("add"); empty for ours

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

    const NodeEntry* find(const std::string& name) const;
    std::vector<const NodeEntry*> all() const;  // sorted by name

private:
    std::map<std::string, std::unique_ptr<NodeEntry>> types_;
};

// The plug-in directories in search order: each of `explicitDirs`, then the
// directories of QD_PLUGIN_PATH (colon-separated), then the build's own.
std::vector<std::string> pluginSearchPath(const std::vector<std::string>& explicitDirs);

// Loads the search path into `registry`; problems go to stderr. An explicit
// directory that does not exist is an InputError.
void loadPlugins(Registry& registry, const std::vector<std::string>& explicitDirs);

}  // namespace qdhost
