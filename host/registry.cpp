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
uint32_t nameHash(const char* s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}
}  // namespace

void NodeEntry::indexNames() {
    nameHashes.clear();
    for (const auto& p : params) nameHashes.push_back(nameHash(p.name.c_str()));
}

int NodeEntry::paramIndex(const char* paramName) const {
    if (!paramName) return -1;
    const uint32_t h = nameHash(paramName);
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
    }
    return "?";
}

namespace {

bool validOutputType(uint8_t t) {
    return t == AI_TYPE_FLOAT || t == AI_TYPE_RGB || t == AI_TYPE_VECTOR;
}

// Calls Parameters and checks what it declared.
bool declareParameters(NodeEntry& entry, std::string& problem) {
    ParamList list;
    entry.methods->cmethods->Parameters(&list);
    if (!list.problem.empty()) {
        problem = list.problem;
        return false;
    }
    for (size_t k = 0; k < list.decls.size(); ++k) {
        for (size_t j = 0; j < k; ++j) {
            if (list.decls[j].name == list.decls[k].name) {
                problem = "declares parameter '" + list.decls[k].name + "' twice";
                return false;
            }
        }
    }
    entry.params = std::move(list.decls);
    entry.description = std::move(list.description);
    entry.group = std::move(list.group);
    entry.indexNames();
    return true;
}

}  // namespace

bool Registry::add(NodeLoaderFn loader, const std::string& file, std::string& why) {
    NodeLibraryEntry record{};
    if (!loader(0, &record)) {
        why = "NodeLoader(0) returned false";
        return false;
    }
    if (record.node_type != AI_NODE_SHADER)
        why = "node type " + std::to_string(record.node_type) + ", expected 16";
    else if (!validOutputType(record.output_type))
        why = "output type " + std::to_string(record.output_type) + ", expected 4, 5 or 7";
    else if (memchr(record.version, 0, sizeof record.version) == nullptr ||
             std::strcmp(record.version, qd::kHostVersion) != 0)
        why = "version is not \"" + std::string(qd::kHostVersion) + "\"";
    else if (!record.name || !*record.name)
        why = "no node type name";
    else if (!record.methods || !record.methods->cmethods || !record.methods->smethods ||
             !record.methods->cmethods->Parameters || !record.methods->cmethods->Initialize ||
             !record.methods->cmethods->Update || !record.methods->cmethods->Finish ||
             !record.methods->smethods->Evaluate)
        why = "incomplete method table";
    if (!why.empty()) return false;
    if (types_.count(record.name)) return true;  // an earlier provider keeps it
    auto entry = std::make_unique<NodeEntry>();
    entry->name = record.name;
    entry->outputType = record.output_type;
    entry->methods = record.methods;
    entry->version = record.version;
    entry->file = file;
    if (!declareParameters(*entry, why)) return false;
    types_[entry->name] = std::move(entry);
    return true;
}

void Registry::addHostType(NodeLoaderFn loader) {
    std::string why;
    if (!add(loader, "", why)) throw std::logic_error("host node type not registered: " + why);
}

bool Registry::loadLibrary(const std::string& path, std::vector<std::string>& problems) {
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
    dlclose(handle);
    problems.push_back(path + ": not loaded: " + why);
    return false;
}

void Registry::loadDirectory(const std::string& dir, std::vector<std::string>& problems) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::vector<std::string> files;
    for (const auto& item : fs::directory_iterator(dir, ec))
        if (item.path().extension() == ".so") files.push_back(item.path().string());
    std::sort(files.begin(), files.end());
    // Only plug-ins are opened: a library that does not export NodeLoader
    // (any system library, a stray file) is passed over before dlopen could
    // run its initialisers.
    for (const auto& f : files)
        if (elfExport(f, "NodeLoader") == ElfExport::Exported) loadLibrary(f, problems);
}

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
        while (start <= s.size()) {
            size_t end = s.find(':', start);
            if (end == std::string::npos) end = s.size();
            if (end > start) dirs.push_back(s.substr(start, end - start));
            start = end + 1;
        }
    }
    if (std::string own = treePluginDir(); !own.empty()) dirs.push_back(own);
    return dirs;
}

void loadPlugins(Registry& registry, const std::vector<std::string>& explicitDirs) {
    for (const auto& dir : explicitDirs) {
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec))
            throw InputError("--plugins " + quotePath(dir) + ": no such folder");
    }
    std::vector<std::string> problems;
    for (const auto& dir : pluginSearchPath(explicitDirs)) registry.loadDirectory(dir, problems);
    for (const auto& p : problems) std::fprintf(stderr, "warning: %s\n", p.c_str());
}

}  // namespace qdhost
