// MaterialX's standard library as the tools read it at run time: the
// nodedefs of stdlib_defs.mtlx (to resolve a document's nodes to node types,
// and to type their inputs) and the nodegraphs of stdlib_ng.mtlx, registered
// as node types defined by networks of the others.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/registry.h"
#include "stdlib.h"

namespace qdmtlx {

class StandardLibrary {
public:
    // The library of the tree the program runs in: materialx/ of its data
    // folder (share/qd, or $QD_DATA_DIR). Read once; InputError naming the
    // file when it is missing or not the library.
    static const StandardLibrary& get();

    // Reads the library in `folder` (stdlib_defs.mtlx, stdlib_ng.mtlx).
    explicit StandardLibrary(const std::string& folder);

    const stdlib::NodeDef* nodeDef(const std::string& name) const;
    std::vector<const stdlib::NodeDef*> allNodeDefs() const {
        std::vector<const stdlib::NodeDef*> all;
        for (const stdlib::NodeDef& d : defs_) all.push_back(&d);
        return all;
    }
    // The nodedefs of a category, in the library's order.
    const std::vector<const stdlib::NodeDef*>& category(const std::string& name) const;
    bool hasCategory(const std::string& name) const { return byCategory_.count(name) != 0; }

    // The nodedef a node of `category` resolves to by MaterialX's rules: the
    // first of the category whose output type is `type` ("multioutput" for
    // one of several outputs) and which has every input named in `inputs`
    // with that input's type. Null when none.
    const stdlib::NodeDef* resolve(const std::string& category, const std::string& type,
                                   const std::vector<std::pair<std::string, std::string>>& inputs) const;

    // The library's nodegraphs as graph types, in an order that registers
    // each after the types it uses; and those we cannot make, with why.
    const std::vector<qdhost::GraphType>& graphs() const { return graphs_; }
    const std::map<std::string, std::string>& unavailableGraphs() const { return unavailable_; }

    // A geometric property the library defines ("UV0", "Pobject"): the
    // node that gives it, its type and space.
    struct Geomprop {
        std::string geomprop, type, space;
        int index = 0;
    };
    const Geomprop* geomprop(const std::string& name) const {
        const auto it = geomprops_.find(name);
        return it == geomprops_.end() ? nullptr : &it->second;
    }
    std::vector<std::string> geompropNames() const {
        std::vector<std::string> all;
        for (const auto& [name, g] : geomprops_) all.push_back(name);
        return all;
    }

    const std::string& definitionsFile() const { return defsFile_; }
    const std::string& graphsFile() const { return graphsFile_; }

private:
    void readGraphs();
    std::string defsFile_, graphsFile_;
    std::vector<stdlib::NodeDef> defs_;
    std::map<std::string, const stdlib::NodeDef*> byName_;
    std::map<std::string, std::vector<const stdlib::NodeDef*>> byCategory_;
    std::map<std::string, Geomprop> geomprops_;
    std::vector<qdhost::GraphType> graphs_;
    std::map<std::string, std::string> unavailable_;
};

// A nodedef's input as a parameter of ours, with MaterialX's description.
qdhost::ParamDecl paramDecl(const stdlib::NodeDef& def, const stdlib::Input& input);

// Registers the library's nodegraph-defined types whose inner types are
// loaded (after the plug-ins: the families provide the types they use).
// Returns the graphs left out: name -> why.
std::map<std::string, std::string> addStandardGraphs(qdhost::Registry& registry);

}  // namespace qdmtlx
