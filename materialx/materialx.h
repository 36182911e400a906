// MaterialX 1.39 documents: the loaded node types as nodedefs, and networks
// in both directions.
//
// A network is one <nodegraph> (or nodes at the top level of the document):
// element name = node type, name = node name, type = the output's MaterialX
// type. Constant inputs carry `value` in MaterialX's value syntax; links
// name the upstream node with `nodename`. The root is the graph's single
// <output> (any name; written as "out"). MaterialX 1.39 has no per-channel
// links, so a link to one component of a color or vector output goes
// through a standard `extract` node (`in` linked, `index` 0..2), and a link
// whose types differ (a float or a vector into a color, a component into a
// triple) through a standard `convert` node; both are plumbing that reading
// folds back into our link. Enumerations are `integer` inputs holding the
// value's index, their names in the nodedef's `enum` list; MaterialX
// separates that list with commas, so a comma inside one of our names is
// written as ';' there (the index, not the label, is the value).
//
// A node of MaterialX's standard library is written as MaterialX's tools
// write it: the category as element name and the nodedef's output type
// ("multioutput" for separate2/3/4, whose outputs are our components,
// linked with `output`); its nodedef named only where matching the
// written inputs would find another. Reading resolves a category to its
// nodedef by MaterialX's rules, or by `nodedef`; a string input of a fixed
// set of values holds the value's name. A convert that MaterialX defines
// folds into our link (the host converts alike), others are nodes.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "toolkit/json_input.h"
#include "toolkit/json_output.h"
#include "host/network.h"

namespace qdmtlx {

// The MaterialX type of a parameter and of a node's output.
const char* parameterType(qd::ParamType type);
const char* outputType(uint8_t output);
// "ND_<type>_<output type>".
std::string nodeDefName(const NodeEntry& entry);

// Where nodes sit in a node editor, by node name: [x, y] in the editor's
// units (qdstudio's canvas pixels, y down). Our JSON keeps them in each
// node's "editor": {"pos": [x, y]}; MaterialX in a node's xpos and ypos, in
// units of a nominal node, kNodeWidth across and kNodeHeight down.
using Positions = std::map<std::string, std::array<double, 2>>;
inline constexpr double kNodeWidth = 200.0, kNodeHeight = 100.0;

// The positions the "editor" keys of a "nodes" array hold (entries that are
// not two finite numbers are left out).
Positions editorPositions(const qdhost::Json& nodes);

// A document declaring each of `types` as a nodedef.
std::string nodeDefsDocument(const std::vector<const NodeEntry*>& types);

// A network as a MaterialX document: its nodes in the nodegraph `graph`,
// parameters that differ from their defaults as values, links, `root`
// (when not null) as the graph's output "out", the nodes' `positions` as
// xpos and ypos, and each node's inputs in `order` (node name -> parameter
// names) first, the rest after them in the type's order. Throws
// InputError, naming the node and parameter, for a link MaterialX 1.39
// cannot express (a float into an integer or boolean parameter, the whole
// output of a separate node) and for a name it does not accept.
using InputOrder = std::map<std::string, std::vector<std::string>>;
std::string networkDocument(const qdhost::Network& network, const Node* root,
                            const std::string& graph = "network", const Positions& positions = {},
                            const InputOrder* order = nullptr);

// Reads a MaterialX document as a network in our JSON form: {"nodes":
// [...]} plus "root" when the document has an output (or one material),
// and "materials" ({material: its shader node}) when it has materials.
// Every fault (syntax,
// an unknown element, node type or input, a type mismatch, a bad value, a
// link to a missing node, an unsupported feature, a cycle) throws InputError
// "<file>:<line>: <element> '<name>': what is wrong". `forFile` writes
// floats in their shortest text, enumerations by name and a node's xpos and
// ypos as its "editor" position, for a JSON file; otherwise floats are exact
// and enumerations indices, for loading. A malformed xpos or ypos is an
// error either way.
// `material` picks one of several materials by name: the root, with only
// the nodes it reads.
qdhost::Json networkJson(const std::string& text, const qdhost::Registry& registry,
                         const std::string& file, bool forFile = false, const std::string& material = "");

// The document's materials and looks, for a scene to assign them:
// {"materials": {material: its shader node (as networkJson names it)},
//  "looks": {look: [{"material", "geom"}, ...]}}, each key only when the
// document has some.
qdhost::Json documentMaterials(const std::string& text, const qdhost::Registry& registry, const std::string& file);

// The document read for a JSON file (as networkJson with `forFile`),
// ordered as written: "graph" (the name of its one nodegraph, if it has
// one), "nodes", each node's inputs in the document's order, "root".
qdhost::OrderedJson networkFileJson(const std::string& text, const qdhost::Registry& registry,
                                    const std::string& file);

// The document in the file `path`, read as above.
qdhost::Json readNetworkFile(const std::string& path, const qdhost::Registry& registry);

// Lets qdhost::readNetworkFile (tools, scenes) read ".mtlx" files.
void registerNetworkReader();

}  // namespace qdmtlx
