/*
 * Collects node types by name in one map, from three sources: the NodeLoader of shared libraries,
 * the host's own loaders, and networks built from types already in the map. Whatever the source, a
 * complete NodeEntry is built and checked before the map changes, so a refusal leaves the map as
 * it was and hands back the reason as text. The first entry under a name wins, which makes the
 * loading order matter. A network can be added only after the types it uses, because these are
 * looked up at once and kept as raw pointers into the map.
 */
#include "registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "elf_symbols.h"
#include "input_error.h"
#include "install_tree.h"


namespace {
// The cast to unsigned char keeps bytes above 127 from being sign-extended, so the result does not
// depend on whether char is signed. The product wraps modulo 2^32, and an empty string gives the
// start value.
uint32_t nameHash(const char* s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}
}  // namespace

// Keeps nameHashes in step with params: entry k of one belongs to entry k of the other. It has to
// run again after any change to params, since paramIndex walks the hashes and then indexes params
// with the same k.
void NodeEntry::indexNames() {
    nameHashes.clear();
    for (const auto& p : params) nameHashes.push_back(nameHash(p.name.c_str()));
}

int NodeEntry::paramIndex(const char* paramName) const {
    if (!paramName) return -1;
    const uint32_t h = nameHash(paramName);
    // Different names can share a hash, so a match counts only once the strings agree too.
    for (size_t k = 0; k < nameHashes.size(); ++k)
        if (nameHashes[k] == h && params[k].name == paramName) return static_cast<int>(k);
    return -1;
}

namespace qdhost {

const char* typeName(ParamType type) {
    switch (type) {
    case ParamType::Float: return "float";
    case ParamType::Int: return "int";
    case ParamType::Bool: return "bool";
    case ParamType::Enum: return "enum";
    case ParamType::RGB: return "RGB";
    case ParamType::Vector: return "vector";
    case ParamType::Point: return "point";
    case ParamType::String: return "string";
    case ParamType::Matrix: return "matrix";
    case ParamType::RGBA: return "RGBA";
    case ParamType::Vector2: return "vector2";
    case ParamType::Vector4: return "vector4";
    case ParamType::Matrix33: return "matrix33";
    case ParamType::FloatArray: return "float[]";
    case ParamType::RGBArray: return "RGB[]";
    }
    return "?";
}

const char* outputTypeName(uint8_t output) {
    switch (output) {
    case AI_TYPE_FLOAT: return "float";
    case AI_TYPE_RGB: return "RGB";
    case AI_TYPE_VECTOR: return "vector";
    case AI_TYPE_INT: return "int";
    case AI_TYPE_BOOLEAN: return "bool";
    case AI_TYPE_RGBA: return "RGBA";
    case AI_TYPE_VECTOR2: return "vector2";
    case AI_TYPE_VECTOR4: return "vector4";
    case AI_TYPE_MATRIX: return "matrix";
    case AI_TYPE_MATRIX33: return "matrix33";
    case AI_TYPE_SURFACE: return "surface";
    }
    // validOutputType recognises an unknown type by this very text, so the two have to change
    // together.
    return "?";
}

// A type is valid exactly when outputTypeName has a case for it, so one switch serves both the
// names and the check.
bool validOutputType(uint8_t t) {
    return std::strcmp(outputTypeName(t), "?") != 0;
}

const char* componentLetters(uint8_t output) {
    switch (output) {
    case AI_TYPE_RGB: return "rgb";
    case AI_TYPE_RGBA: return "rgba";
    case AI_TYPE_VECTOR: return "xyz";
    case AI_TYPE_VECTOR2: return "xy";
    case AI_TYPE_VECTOR4: return "xyzw";
    }
    // Surface outputs and unknown types end here as well.
    return "";
}

namespace {

// A bound on the node types of one library, so that a loader that never
// returns false is refused instead of read for ever.
constexpr int kMaxTypesPerLibrary = 1 << 16;

// Why the record is not a valid node type; empty when it is.
std::string recordProblem(const NodeLibraryEntry& record) {
    // The 16 in the message is written by hand and has to follow AI_NODE_SHADER.
    if (record.node_type != AI_NODE_SHADER)
        return "node type " + std::to_string(record.node_type) + ", expected 16";
    if (!validOutputType(record.output_type))
        return "output type " + std::to_string(record.output_type) + ", not one of the host's";
    // The loader fills version, a field of fixed size, so a terminator is sought within its bytes
    // first; without one, strcmp would read past the end of the field.
    if (memchr(record.version, 0, sizeof record.version) == nullptr ||
        std::strcmp(record.version, qd::kHostVersion) != 0)
        return "version is not \"" + std::string(qd::kHostVersion) + "\"";
    if (!record.name || !*record.name) return "no node type name";
    // Tested from the outer table inwards: the chain stops at the first null, so no pointer is
    // followed before it has been checked. A node with nothing to do in a step still needs a
    // function there, as the ramp node has.
    if (!record.methods || !record.methods->cmethods || !record.methods->smethods ||
        !record.methods->cmethods->Parameters || !record.methods->cmethods->Initialize ||
        !record.methods->cmethods->Update || !record.methods->cmethods->Finish ||
        !record.methods->smethods->Evaluate)
        return "incomplete method table";
    return "";
}

// Calls Parameters and checks what it declared.
bool declareParameters(NodeEntry& entry, std::string& problem) {
    ParamList list;
    // Follows the method pointers unchecked, so recordProblem must have accepted the record before
    // this runs.
    entry.methods->cmethods->Parameters(&list);
    if (!list.problem.empty()) {
        problem = list.problem;
        return false;
    }
    // Each name is compared with those before it. paramIndex returns the first match, so a second
    // parameter of the same name could not be reached by name.
    for (size_t k = 0; k < list.decls.size(); ++k) {
        for (size_t j = 0; j < k; ++j) {
            if (list.decls[j].name == list.decls[k].name) {
                problem = "declares parameter '" + list.decls[k].name + "' twice";
                return false;
            }
        }
    }
    // Moved only after the checks, so a refused list leaves the entry's parameters untouched; the
    // hashes are built last, from the final list.
    entry.params = std::move(list.decls);
    entry.description = std::move(list.description);
    entry.group = std::move(list.group);
    entry.reusesPerPoint = list.reusesPerPoint;
    entry.category = std::move(list.category);
    entry.indexNames();
    return true;
}

}  // namespace

bool Registry::add(NodeLoaderFn loader, const std::string& file, std::string& why) {
    // Holds the new types until the loader has finished. If record 5 is refused, records 0 to 4
    // are dropped with this vector and types_ has not changed.
    std::vector<std::unique_ptr<NodeEntry>> added;
    for (int index = 0;; ++index) {
        // Messages about the first record stand alone; later ones name their index.
        const std::string at = index == 0 ? "" : "NodeLoader(" + std::to_string(index) + "): ";
        if (index == kMaxTypesPerLibrary) {
            why = "NodeLoader(" + std::to_string(index) + ") still returned true: more node types than a library may hold";
            return false;
        }
        // Zeroed afresh for each index, so a field the loader does not write reads as null or 0
        // and not as a value left from the previous record.
        NodeLibraryEntry record{};
        if (!loader(index, &record)) {
            // False ends the list once there has been a type; a loader without even one is
            // refused.
            if (index > 0) break;
            why = "NodeLoader(0) returned false";
            return false;
        }
        why = recordProblem(record);
        if (!why.empty()) {
            why = at + why;
            return false;
        }
        // Refuses only a name repeated by this same loader. A name that types_ already holds
        // passes here and is dropped quietly at the end.
        for (const auto& e : added) {
            if (e->name == record.name) {
                why = at + "node type '" + e->name + "' again";
                return false;
            }
        }
        auto entry = std::make_unique<NodeEntry>();
        entry->name = record.name;
        entry->outputType = record.output_type;
        // The name and version are copied into strings, but methods stays a pointer into the
        // loader's own tables, which must therefore outlive the entry.
        entry->methods = record.methods;
        entry->version = record.version;
        entry->file = file;
        if (!declareParameters(*entry, why)) {
            why = at + (index > 0 ? "'" + entry->name + "' " : "") + why;
            return false;
        }
        added.push_back(std::move(entry));
    }
    // An earlier provider keeps its types.
    for (auto& entry : added)
        if (!types_.count(entry->name)) types_[entry->name] = std::move(entry);
    why.clear();
    return true;
}

namespace {

// Whether a constant of `have` can be set on a parameter of `want`.
bool fits(ParamType want, ParamType have) {
    // RGB, Vector and Point stand in for one another, as do RGBA and Vector4, and Int and Enum.
    // Nothing that would need a conversion passes: a Float does not fit an Int parameter, nor an
    // RGB an RGBA one.
    auto triple = [](ParamType t) { return t == ParamType::RGB || t == ParamType::Vector || t == ParamType::Point; };
    auto quad = [](ParamType t) { return t == ParamType::RGBA || t == ParamType::Vector4; };
    return want == have || (want == ParamType::Enum && have == ParamType::Int) ||
           (want == ParamType::Int && have == ParamType::Enum) || (triple(want) && triple(have)) ||
           (quad(want) && quad(have));
}

}  // namespace

bool Registry::addGraphType(const GraphType& g, std::string& why) {
    // Comes before the checks, so a later definition under a known name is not examined at all.
    if (types_.count(g.name)) return true;
    if (g.name.empty()) {
        why = "no node type name";
        return false;
    }
    if (!validOutputType(g.outputType)) {
        why = "output type " + std::to_string(g.outputType) + ", not one of the host's";
        return false;
    }
    auto resolved = std::make_shared<ResolvedGraph>();
    // Position of each inner node by name. The first loop adds one type per node, so the same
    // number indexes g.nodes, resolved->types and resolved->names.
    std::map<std::string, int> index;
    for (const GraphType::Inner& n : g.nodes) {
        // The graph's own name is not registered yet, so it cannot contain itself, directly or
        // through another graph. The pointer stays good while the registry lives: entries are held
        // by unique_ptr and are neither replaced nor erased.
        const NodeEntry* e = find(n.type);
        if (!e) {
            why = "node " + quote(n.name) + ": type " + quote(n.type) + " is not loaded";
            return false;
        }
        if (!index.emplace(n.name, static_cast<int>(resolved->types.size())).second) {
            why = "node " + quote(n.name) + " twice";
            return false;
        }
        resolved->types.push_back(e);
        resolved->names.push_back(n.name);
    }
    // Looks up a parameter of an inner node; on failure it has already written the message, so
    // callers just return false.
    auto param = [&](int node, const std::string& name, int& out) {
        out = resolved->types[node]->paramIndex(name.c_str());
        if (out < 0)
            why = "node " + quote(g.nodes[node].name) + ": " + resolved->types[node]->name + " has no parameter " +
                  quote(name);
        return out >= 0;
    };
    // A second pass, because a link may name a node further down the list: every name has to be in
    // index first.
    for (size_t k = 0; k < g.nodes.size(); ++k) {
        const GraphType::Inner& n = g.nodes[k];
        const int node = static_cast<int>(k);
        for (const auto& [name, value] : n.values) {
            int p;
            if (!param(node, name, p)) return false;
            const ParamType t = resolved->types[node]->params[p].type;
            if (!fits(t, value.type)) {
                why = "node " + quote(n.name) + ", parameter " + quote(name) + ": a " + typeName(value.type) + " value for a " +
                      typeName(t) + " parameter";
                return false;
            }
            resolved->constants.push_back({node, p, value});
        }
        for (const GraphType::Link& l : n.links) {
            int p;
            if (!param(node, l.param, p)) return false;
            const auto it = index.find(l.source);
            if (it == index.end()) {
                why = "node " + quote(n.name) + ", parameter " + quote(l.param) + ": link to missing node " + quote(l.source);
                return false;
            }
            resolved->links.push_back({node, p, it->second, l.component});
        }
        for (const auto& [inner, outer] : n.bindings) {
            int p;
            if (!param(node, inner, p)) return false;
            int q = -1;
            for (size_t j = 0; j < g.params.size(); ++j)
                if (g.params[j].name == outer) q = static_cast<int>(j);
            if (q < 0) {
                why = "node " + quote(n.name) + ", parameter " + quote(inner) + ": bound to " + quote(outer) +
                      ", which the type lacks";
                return false;
            }
            // A bound value flows from the graph's parameter inwards, so the graph's type is the
            // one offered and the inner type the one wanted.
            const ParamType have = g.params[q].type, want = resolved->types[node]->params[p].type;
            if (!fits(want, have)) {
                why = "node " + quote(n.name) + ", parameter " + quote(inner) + ": a " + typeName(want) + " bound to the " +
                      typeName(have) + " parameter " + quote(outer);
                return false;
            }
            resolved->bindings.push_back({q, node, p});
        }
    }
    // Runs once all bindings are known, since each unset source is spread over the bindings of its
    // parameter.
    for (const auto& [outer, source] : g.unsetSources) {
        int q = -1;
        for (size_t j = 0; j < g.params.size(); ++j)
            if (g.params[j].name == outer) q = static_cast<int>(j);
        const auto it = index.find(source);
        if (q < 0 || it == index.end()) {
            why = "the unset source of " + quote(outer) + " names no parameter or node of it";
            return false;
        }
        // Refuses the whole type even if no binding would end up reading this source.
        if (resolved->types[it->second]->outputType == AI_TYPE_MATRIX ||
            resolved->types[it->second]->outputType == AI_TYPE_MATRIX33) {
            why = "the unset source of " + quote(outer) + " gives a matrix";
            return false;
        }
        for (const ResolvedGraph::Binding& b : resolved->bindings) {
            if (b.param != q) continue;
            const ParamDecl& inner = resolved->types[b.node]->params[b.innerParam];
            // The test for an empty name matters: two parameters that name no property would
            // otherwise compare equal, and the binding would lose its link.
            if (!g.params[q].defaultGeomprop.empty() && inner.defaultGeomprop == g.params[q].defaultGeomprop) continue;
            // One link per binding: if parameter 2 is bound to parameter 1 of node 0 and parameter
            // 0 of node 3, with node 4 as source, this adds {2, 0, 1, 4} and {2, 3, 0, 4}.
            resolved->unsetLinks.push_back({q, b.node, b.innerParam, it->second});
        }
    }
    const auto out = index.find(g.output);
    if (out == index.end()) {
        why = "its output names no node of it (" + quote(g.output) + ")";
        return false;
    }
    resolved->output = out->second;
    // Must match exactly, unlike parameter values: a node giving a vector is refused for an RGB
    // output, although fits lets those two mix.
    if (resolved->types[out->second]->outputType != g.outputType) {
        why = std::string("its output is a ") + outputTypeName(g.outputType) + ", node " + quote(g.output) + " gives a " +
              outputTypeName(resolved->types[out->second]->outputType);
        return false;
    }
    auto entry = std::make_unique<NodeEntry>();
    entry->name = g.name;
    entry->outputType = g.outputType;
    // Graph types share one method table; what tells them apart is entry->graph. Their parameters
    // come straight from g without a call to declareParameters, so indexNames has to be called
    // here.
    entry->methods = &graphMethods();
    entry->version = qd::kHostVersion;
    entry->file = g.file;
    entry->params = g.params;
    entry->description = g.description;
    entry->group = g.group;
    entry->category = g.category;
    entry->graph = std::move(resolved);
    entry->indexNames();
    // The name is known to be free from the test at the top, so this replaces no entry that
    // another graph points to.
    types_[entry->name] = std::move(entry);
    return true;
}

void Registry::addHostType(NodeLoaderFn loader) {
    std::string why;
    if (!add(loader, "", why)) throw std::logic_error("host node type not registered: " + why);
}

bool Registry::loadLibrary(const std::string& path, std::vector<std::string>& problems) {
    // RTLD_NOW resolves the library's symbols here, so a missing function shows up as a load error
    // and not in the middle of a later call. RTLD_LOCAL keeps its symbols from serving libraries
    // loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        problems.push_back(path + ": not loaded: " + dlerror());
        return false;
    }
    auto loader = reinterpret_cast<NodeLoaderFn>(dlsym(handle, "NodeLoader"));
    std::string why = loader ? "" : "no NodeLoader";
    if (loader && add(loader, path, why)) {
        // The library stays loaded for the life of the process: its static
        // method tables and strings are referenced by the entry.
        return true;
    }
    // add registers all of a library's types or none, so no entry points into the library when it
    // is closed.
    dlclose(handle);
    problems.push_back(path + ": not loaded: " + why);
    return false;
}

void Registry::loadDirectory(const std::string& dir, std::vector<std::string>& problems) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A folder that does not exist is passed over without a message; loadPlugins has already
    // refused such a folder among the explicit ones.
    if (!fs::is_directory(dir, ec)) return;
    std::vector<std::string> files;
    // Looks at this folder only, not its subfolders. The extension must be exactly .so: libx.so.1
    // has the extension .1 and is left out.
    for (const auto& item : fs::directory_iterator(dir, ec))
        if (item.path().extension() == ".so") files.push_back(item.path().string());
    // The iterator promises no order, and the first provider of a type keeps it; sorting makes the
    // choice between two files the same on each run.
    std::sort(files.begin(), files.end());
    // Only plug-ins are opened: a library that does not export NodeLoader
    // (any system library, a stray file) is passed over before dlopen could
    // run its initialisers.
    for (const auto& f : files)
        if (elfExport(f, "NodeLoader") == ElfExport::Exported) loadLibrary(f, problems);
}

// The registry keeps ownership of the entry; an unknown name gives null.
const NodeEntry* Registry::find(const std::string& name) const {
    auto it = types_.find(name);
    return it == types_.end() ? nullptr : it->second.get();
}

std::vector<const NodeEntry*> Registry::all() const {
    std::vector<const NodeEntry*> out;
    for (const auto& [name, entry] : types_) out.push_back(entry.get());
    return out;
}

std::vector<std::string> pluginSearchPath(const std::vector<std::string>& explicitDirs) {
    std::vector<std::string> dirs = explicitDirs;
    if (const char* env = std::getenv("QD_PLUGIN_PATH")) {
        std::string s = env;
        size_t start = 0;
        // For "a::b" the pieces are a, an empty one that is skipped, and b; start then becomes 5,
        // past the size of 4, and the loop ends. With start equal to the size, as after a trailing
        // colon, find is still valid and the empty piece is skipped.
        while (start <= s.size()) {
            size_t end = s.find(':', start);
            if (end == std::string::npos) end = s.size();
            if (end > start) dirs.push_back(s.substr(start, end - start));
            start = end + 1;
        }
    }
    // Comes last, so a type of the same name from an earlier folder takes precedence over the
    // tree's own.
    if (std::string own = treePluginDir(); !own.empty()) dirs.push_back(own);
    return dirs;
}

void loadPlugins(Registry& registry, const std::vector<std::string>& explicitDirs) {
    // Checks all the explicit folders before any library is opened, so a wrong one throws while
    // the registry is still unchanged.
    for (const auto& dir : explicitDirs) {
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec))
            throw InputError("--plugins " + quotePath(dir) + ": no such folder");
    }
    std::vector<std::string> problems;
    // A library that fails only adds a message, and the rest still load. A folder listed twice is
    // read twice, but its type names are taken by then and the first entries stay.
    for (const auto& dir : pluginSearchPath(explicitDirs)) registry.loadDirectory(dir, problems);
    for (const auto& p : problems) std::fprintf(stderr, "warning: %s\n", p.c_str());
}

}  // namespace qdhost
