/*
 * Builds a network of nodes, checks its links and runs the nodes' lifecycle. Nodes are added
 * first, then given values and links, then checked, then started; finishing runs the started ones
 * backwards. A node of a graph type is expanded into inner nodes when it is added, and what is
 * later set or linked on the instance is handed down through its bindings. Links to an instance
 * are stored as links to its inner output node, which the evaluation counts rely on. Node ids
 * index the node list and the per-node tables of the checks.
 */
#include "network.h"

#include <algorithm>

namespace qdhost {

namespace {

// These types hold three floats alike, so checkType lets a value for one be set on another.
bool isTriple(ParamType t) {
    return t == ParamType::RGB || t == ParamType::Vector || t == ParamType::Point;
}

bool isQuad(ParamType t) {
    return t == ParamType::RGBA || t == ParamType::Vector4;
}

// The types that take a single number; link refuses them the whole of an output that has
// components.
bool isScalar(ParamType t) {
    return t == ParamType::Float || t == ParamType::Int || t == ParamType::Enum ||
           t == ParamType::Bool;
}

bool isMatrixOutput(uint8_t out) {
    return out == AI_TYPE_MATRIX || out == AI_TYPE_MATRIX33;
}

std::string where(const Node& node, int index) {
    return "node " + quote(node.name) + ", parameter " + quote(node.entry->params[index].name);
}

}  // namespace

Network::~Network() {
    // Runs while the nodes still exist: the members are destroyed only after this body.
    finish();
}

Node& Network::addNode(const std::string& type, const std::string& name) {
    const NodeEntry* entry = registry_.find(type);
    // Asked before the plain unknown-type error, so that a type the registry knows it could not
    // provide is reported with its reason.
    if (!entry && !registry_.whyUnavailable(type).empty())
        throw InputError("node " + quote(name) + ": node type " + quote(type) + " is not available (" +
                         registry_.whyUnavailable(type) + ")");
    if (!entry) throw InputError("node " + quote(name) + ": unknown node type " + quote(type));
    if (find(name)) throw InputError("node " + quote(name) + ": the name is used twice");
    // No owner marks a node declared by name. Only such nodes enter byName_; inner nodes are
    // reached through their instance.
    Node& added = makeNode(*entry, name, nullptr);
    byName_.emplace(added.name, &added);
    if (entry->graph) expand(added);
    return added;
}

// Makes a node with its type's defaults and appends it. Names are not checked here, and a graph
// type is not expanded; both are left to the callers.
Node& Network::makeNode(const NodeEntry& entry, const std::string& name, const Node* owner) {
    auto node = std::make_unique<Node>();
    node->entry = &entry;
    node->network = this;
    node->name = name;
    node->owner = owner;
    // The id is the position the node is about to take, so nothing may be appended to nodes_
    // between here and the push_back.
    node->id = static_cast<uint32_t>(nodes_.size());
    const size_t n = entry.params.size();
    node->values.resize(n);
    node->links.resize(n);
    node->set.resize(n);
    // Sized once and for all: the values set below point into these vectors, so resizing one later
    // would leave those pointers dangling. Short strings too are held inside the string object
    // itself.
    node->strings.resize(n);
    node->matrices.resize(n);
    node->matrices33.resize(n);
    node->arrays.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const ParamDecl& d = entry.params[k];
        node->values[k] = d.defaultValue;
        // Types too large for a ParamValue are held by pointer. Each node points to its own copy
        // of the default, so that setting one node's value can't change the type or another node.
        if (d.type == ParamType::String) {
            node->strings[k] = d.defaultString;
            node->values[k].STR = node->strings[k].c_str();
        } else if (d.type == ParamType::Matrix) {
            node->matrices[k] = d.defaultMatrix;
            node->values[k].MTX = &node->matrices[k];
        } else if (d.type == ParamType::Matrix33) {
            node->matrices33[k] = d.defaultMatrix33;
            node->values[k].M33 = &node->matrices33[k];
        } else if (d.type == ParamType::FloatArray || d.type == ParamType::RGBArray) {
            node->arrays[k].elementType = d.type == ParamType::RGBArray ? AI_TYPE_RGB : AI_TYPE_FLOAT;
            node->values[k].ARRAY = &node->arrays[k];
        }
    }
    nodes_.push_back(std::move(node));
    return *nodes_.back();
}

// A graph instance's inner nodes, named "<instance>/<inner>", with their
// constants and links; each of the instance's parameters passed on to the
// inner parameters bound to it, or, while unset, the node that stands for it.
void Network::expand(Node& outer) {
    const ResolvedGraph& g = *outer.entry->graph;
    std::vector<Node*> inner;
    for (size_t k = 0; k < g.types.size(); ++k) {
        Node& n = makeNode(*g.types[k], outer.name + "/" + g.names[k], &outer);
        // Nested graphs are expanded before any link below is made, since link needs the source's
        // graphOutput to be known.
        if (n.entry->graph) expand(n);
        inner.push_back(&n);
    }
    for (const ResolvedGraph::Constant& c : g.constants) setValue(*inner[c.node], c.param, c.value);
    // After this loop the graph's own wiring is in place; what follows ties in the instance's
    // parameters.
    for (const ResolvedGraph::Link& l : g.links) link(*inner[l.node], l.param, *inner[l.source], l.component);
    for (const ResolvedGraph::Binding& b : g.bindings) {
        outer.bindings.push_back({b.param, inner[b.node], b.innerParam});
        // Gives the inner parameter the instance's default, which may differ from the inner type's
        // own.
        copyValue(outer, b.param, *inner[b.node], b.innerParam);
        // The type's default is set on the inner parameter, unless it is a
        // geometric property the inner parameter reads by itself.
        if (outer.entry->params[b.param].defaultGeomprop.empty()) inner[b.node]->set[b.innerParam] = 1;
        // The inner node may be an instance itself, so the value has to travel on to whatever its
        // parameter is bound to.
        passOn(*inner[b.node], b.innerParam);
    }
    // Has to follow the bindings: passOn drops the links of the nodes below when it hands down a
    // set value, and would undo these in a nested instance. A value set later on the instance
    // drops them in the same way, as intended.
    for (const ResolvedGraph::UnsetLink& u : g.unsetLinks) link(*inner[u.node], u.innerParam, *inner[u.source], -1);
    const Node* out = inner[g.output];
    // An inner instance has already been resolved to its own innermost node, so graphOutput never
    // names another instance and one step always reaches a node that computes.
    outer.graphOutput = out->graphOutput ? out->graphOutput : out;
}

// Copies contents, never the pointer: a value held by pointer must lead to the receiving node's
// own storage, or a later change to one node would show in the other. It does not touch the set
// flags or links.
void Network::copyValue(const Node& from, int index, Node& to, int innerIndex) {
    const ParamType t = to.entry->params[innerIndex].type;
    switch (t) {
    case ParamType::String:
        to.strings[innerIndex] = from.values[index].STR ? from.values[index].STR : "";
        to.values[innerIndex].STR = to.strings[innerIndex].c_str();
        break;
    case ParamType::Matrix:
        to.matrices[innerIndex] = *from.values[index].MTX;
        to.values[innerIndex].MTX = &to.matrices[innerIndex];
        break;
    case ParamType::Matrix33:
        to.matrices33[innerIndex] = *from.values[index].M33;
        to.values[innerIndex].M33 = &to.matrices33[innerIndex];
        break;
    case ParamType::FloatArray:
    case ParamType::RGBArray:
        to.arrays[innerIndex] = from.arrays[index];
        to.values[innerIndex].ARRAY = &to.arrays[innerIndex];
        break;
    default: to.values[innerIndex] = from.values[index]; break;
    }
}

// Hands a parameter's value and set flag to each inner parameter bound to it, down through nested
// instances. The setters call it last, when value and flag are final.
void Network::passOn(Node& node, int index) {
    for (const Node::Binding& b : node.bindings) {
        if (b.param != index) continue;
        copyValue(node, index, *b.node, b.innerParam);
        b.node->set[b.innerParam] = node.set[index];
        if (node.set[index]) b.node->links[b.innerParam] = Link{};  // a value replaces the unset source
        passOn(*b.node, b.innerParam);
    }
}

// Goes through the public setters, so a constant also marks the parameter as set and reaches
// nested instances. An index out of range throws std::out_of_range from at().
void Network::setValue(Node& node, int index, const TypedValue& v) {
    switch (node.entry->params.at(index).type) {
    case ParamType::Float: setFloat(node, index, v.value.FLT); break;
    case ParamType::Int:
    case ParamType::Enum: setInt(node, index, v.value.INT); break;
    case ParamType::Bool: setBool(node, index, v.value.BOOL); break;
    case ParamType::RGB:
    case ParamType::Vector:
    case ParamType::Point: setTriple(node, index, v.value.vec); break;
    case ParamType::Vector2: setPair(node, index, v.value.vec2); break;
    case ParamType::RGBA:
    case ParamType::Vector4: setQuad(node, index, v.value.vec4); break;
    case ParamType::String: setString(node, index, v.text); break;
    case ParamType::Matrix: setMatrix(node, index, v.matrix); break;
    case ParamType::Matrix33: setMatrix33(node, index, v.matrix33); break;
    case ParamType::FloatArray:
    case ParamType::RGBArray: break;  // no graph constant is an array
    }
}

// Gives the declared nodes in the order they were added, without the inner nodes of graph
// instances.
std::vector<const Node*> Network::namedNodes() const {
    std::vector<const Node*> out;
    for (const auto& n : nodes_)
        if (!n->owner) out.push_back(n.get());
    return out;
}

// Room only, not a limit: inner nodes of graph instances also go into nodes_ and can exceed the
// count.
void Network::reserve(size_t count) {
    nodes_.reserve(count);
    byName_.reserve(count);
}

Node* Network::find(const std::string& name) {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

const Node* Network::find(const std::string& name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

// `expected` is the kind of value the setter was given, and the parameter's own type is t, which
// is why the message says "expects" t. An Int value fits an Enum, but not a Float.
void Network::checkType(const Node& node, int index, ParamType expected) const {
    const ParamType t = node.entry->params.at(index).type;
    const bool ok = t == expected || (expected == ParamType::Int && t == ParamType::Enum) ||
                    (isTriple(expected) && isTriple(t)) || (isQuad(expected) && isQuad(t));
    if (!ok)
        throw InputError(where(node, index) + ": expects " + typeName(t) + ", got " +
                         typeName(expected));
}

void Network::setFloat(Node& node, int index, float value) {
    setHeld(node, index, ParamType::Float, &ParamValue::FLT, value);
}
void Network::setInt(Node& node, int index, int value) {
    setHeld<int32_t>(node, index, ParamType::Int, &ParamValue::INT, value);
}
void Network::setBool(Node& node, int index, bool value) {
    setHeld(node, index, ParamType::Bool, &ParamValue::BOOL, value);
}
void Network::setTriple(Node& node, int index, Vec3 value) {
    setHeld(node, index, ParamType::Vector, &ParamValue::vec, value);
}
void Network::setPair(Node& node, int index, Vec2 value) {
    setHeld(node, index, ParamType::Vector2, &ParamValue::vec2, value);
}
void Network::setQuad(Node& node, int index, Vec4 value) {
    setHeld(node, index, ParamType::Vector4, &ParamValue::vec4, value);
}
void Network::setString(Node& node, int index, const std::string& value) {
    checkType(node, index, ParamType::String);
    node.set[index] = 1;
    node.strings[index] = value;
    // Taken again after each assignment, since the new text may have moved to another buffer.
    node.values[index].STR = node.strings[index].c_str();
    passOn(node, index);
}
void Network::setMatrix(Node& node, int index, const Matrix& value) {
    checkType(node, index, ParamType::Matrix);
    node.set[index] = 1;
    node.matrices[index] = value;
    node.values[index].MTX = &node.matrices[index];
    passOn(node, index);
}

void Network::setMatrix33(Node& node, int index, const Matrix33& value) {
    checkType(node, index, ParamType::Matrix33);
    node.set[index] = 1;
    node.matrices33[index] = value;
    node.values[index].M33 = &node.matrices33[index];
    passOn(node, index);
}

void Network::setFloatArray(Node& node, int index, std::vector<float> values) {
    checkType(node, index, ParamType::FloatArray);
    node.set[index] = 1;
    // ARRAY already points to this entry, and its element type is fixed, both since makeNode; only
    // the contents change.
    node.arrays[index].floats = std::move(values);
    passOn(node, index);
}
void Network::setRGBArray(Node& node, int index, std::vector<RGB> values) {
    checkType(node, index, ParamType::RGBArray);
    node.set[index] = 1;
    node.arrays[index].colors = std::move(values);
    passOn(node, index);
}

// Checks that the source's output can feed the parameter, then stores the link and repeats it for
// bound inner parameters. The target's own link is written only after its checks pass. A component
// of -1 means the whole output. Cycles are not looked for here but in walkLinks.
void Network::link(Node& target, int index, const Node& source, int component) {
    // A graph instance gives the output of its inner output node.
    const Node* from = source.graphOutput ? source.graphOutput : &source;
    const ParamType t = target.entry->params.at(index).type;
    // Types and names in the messages come from the node the caller named, not from the inner node
    // that stands for it.
    const uint8_t out = source.entry->outputType;
    const std::string at = where(target, index);
    const std::string components = componentLetters(out);
    if (t == ParamType::String || t == ParamType::FloatArray || t == ParamType::RGBArray)
        throw InputError(at + ": " + typeName(t) + " parameters cannot be linked");
    if (component >= 0 && components.empty())
        throw InputError(at + ": node " + quote(source.name) + " has " + (out == AI_TYPE_INT ? "an " : "a ") +
                         outputTypeName(out) + " output without components");
    // The cast keeps the comparison signed; against an unsigned size, -1 would turn into a huge
    // number and whole-output links would be refused.
    if (component >= static_cast<int>(components.size()))
        throw InputError(at + ": node " + quote(source.name) + " has no component " + std::to_string(component) +
                         " (its output is " + outputTypeName(out) + ")");
    const uint8_t matrix = t == ParamType::Matrix ? AI_TYPE_MATRIX : t == ParamType::Matrix33 ? AI_TYPE_MATRIX33 : 0;
    // Matrices pass only to their own size: `matrix` is 0 for other parameters, so a matrix output
    // to a Float fails here, as does a 3x3 output to a 4x4 parameter.
    if ((matrix || isMatrixOutput(out)) && matrix != out)
        throw InputError(at + ": a " + outputTypeName(out) + " output cannot reach a " + typeName(t) + " parameter");
    // An RGB output can't feed a Float as a whole, since nothing says which channel is meant; a
    // link to one component can.
    if (component < 0 && isScalar(t) && !components.empty())
        throw InputError(at + ": a " + outputTypeName(out) + " output reaches a " + typeName(t) +
                         " parameter only through a component link");
    // Stores `from`, so no stored link ever has a graph instance as its source.
    target.links[index] = Link{from, static_cast<int8_t>(component)};
    target.set[index] = 1;
    target.hasLinks = true;
    // A graph instance's parameter: the inner parameters bound to it read the source.
    for (const Node::Binding& b : target.bindings)
        if (b.param == index) link(*b.node, b.innerParam, *from, component);
}

// Walks the links depth first and appends each node to `order` after all those it reads. Returns
// the longest chain of links and sets `deepest` to the node on top of it, null for an empty
// network. If A reads B and B reads C, the order is C, B, A, the depths are 0, 1, 2 and the result
// is 2. Throws on a cycle.
int Network::walkLinks(const Node** deepest, std::vector<const Node*>& order) const {
    // kOnPath means that the node is on the current chain and its sources are still being walked;
    // meeting it again closes a cycle, a node linked to itself included.
    enum : uint8_t { kUnvisited, kOnPath, kDone };
    std::vector<uint8_t> state(nodes_.size(), kUnvisited);
    // Per node: the most links below it, known once it is done.
    std::vector<int> depth(nodes_.size(), 0);
    struct Frame {
        const Node* node;
        size_t next;  // the next parameter whose link to follow
    };
    // An explicit stack on the heap, so that a chain of any length can be walked before its depth
    // has been checked, without deep recursion.
    std::vector<Frame> path;
    int most = 0;
    *deepest = nullptr;
    order.reserve(order.size() + nodes_.size());
    for (const auto& start : nodes_) {
        if (state[start->id] != kUnvisited) continue;
        state[start->id] = kOnPath;
        path.push_back({start.get(), 0});
        while (!path.empty()) {
            Frame& f = path.back();
            const Node& n = *f.node;
            while (f.next < n.links.size() && !n.links[f.next].source) ++f.next;
            if (f.next < n.links.size()) {
                // `next` moves on before the source is pushed, so the walk resumes at the
                // following parameter when it comes back.
                const Node& source = *n.links[f.next++].source;
                if (state[source.id] == kOnPath)
                    throw InputError("node " + quote(n.name) + ": link cycle through node " + quote(source.name));
                if (state[source.id] == kUnvisited) {
                    state[source.id] = kOnPath;
                    path.push_back({&source, 0});  // invalidates f
                } else {
                    // A finished source is not walked again, as its depth is final; this keeps the
                    // walk linear in the number of links however many paths share a node.
                    depth[n.id] = std::max(depth[n.id], depth[source.id] + 1);
                }
                continue;
            }
            state[n.id] = kDone;
            order.push_back(&n);
            // The second test names a node even when no node has a link and each depth is 0.
            if (depth[n.id] > most || !*deepest) {
                most = depth[n.id];
                *deepest = &n;
            }
            path.pop_back();
            if (!path.empty()) {
                const uint32_t up = path.back().node->id;
                // The node just finished was pushed by the one now on top, which therefore has a
                // chain one link longer.
                depth[up] = std::max(depth[up], depth[n.id] + 1);
            }
        }
    }
    return most;
}

namespace {

// Stops at the maximum instead of wrapping, since a wrapped count could look small and pass the
// limit. The comparison is made before adding, and UINT64_MAX - b can't underflow.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// What one link to `source` adds to a sample of the node that reads it,
// given the evaluations of a sample of each node by id.
uint64_t linkCost(const Node& source, const std::vector<uint64_t>& evaluations) {
    // A node that reuses its result per point counts 1 per link whatever lies below it, so it ends
    // the multiplication along paths.
    return source.entry->reusesPerPoint ? 1 : evaluations[source.id];
}

// The evaluations of a sample of each node (by id), over `order` (every
// node after those it reads): the node itself and each link's cost. Stops
// after the first node whose count is over `limit`, returned in `over`.
std::vector<uint64_t> countEvaluations(size_t nodeCount, const std::vector<const Node*>& order, uint64_t limit,
                                       const Node** over) {
    std::vector<uint64_t> evaluations(nodeCount, 0);
    *over = nullptr;
    for (const Node* n : order) {
        // Links to a graph instance reach its inner output node directly, and
        // its inner nodes are counted as any: the instance itself runs only
        // as a root, once, then its inner output (counted below).
        if (n->graphOutput) continue;
        // Each link runs its source again, so counts multiply: in a chain where each node reads
        // the one before through two links they go 1, 3, 7, 15, doubling at every level. If the
        // source reuses its result, two links to it give 1 + 1 + 1 = 3.
        uint64_t count = 1;
        if (n->hasLinks)
            for (const Link& l : n->links)
                if (l.source) count = saturatingAdd(count, linkCost(*l.source, evaluations));
        evaluations[n->id] = count;
        if (count > limit) {
            *over = n;
            // The nodes it reads come earlier in `order`, so their counts are complete for the
            // message; later nodes still hold 0.
            return evaluations;
        }
    }
    // A second pass, because the walk follows links and an instance has none to its inner output,
    // which may therefore come later in `order`.
    for (const Node* n : order) {
        if (!n->graphOutput) continue;
        evaluations[n->id] = saturatingAdd(1, evaluations[n->graphOutput->id]);
        if (evaluations[n->id] > limit) {
            *over = n;
            break;
        }
    }
    return evaluations;
}

}  // namespace

void Network::checkEvaluations(const std::vector<const Node*>& order) const {
    const Node* over = nullptr;
    const std::vector<uint64_t> evaluations = countEvaluations(nodes_.size(), order, evaluationLimit_, &over);
    if (!over) return;
    // The node it reads that costs it most, and through how many links (a
    // graph instance runs its inner output).
    const Node* heaviest = over->graphOutput;
    // An instance runs its inner output once, which the message reports as one link.
    int links = heaviest ? 1 : 0;
    if (!heaviest)
        for (const Link& l : over->links) {
            if (!l.source) continue;
            // Strictly greater, so on a tie the first source stays. With links to A (5), B (9), A,
            // B, the count goes to 1 for A, restarts at 1 for B, skips A and ends at 2 for B. No
            // earlier link to the new heaviest can be missed, as it would have taken over then.
            if (!heaviest || linkCost(*l.source, evaluations) > linkCost(*heaviest, evaluations)) {
                heaviest = l.source;
                links = 0;
            }
            if (l.source == heaviest) ++links;
        }
    std::string message = "node " + quote(over->name) + ": one sample of it runs " +
                          std::to_string(evaluations[over->id]) + " node evaluations, over the limit of " +
                          std::to_string(evaluationLimit_) + "; it reads node " + quote(heaviest->name) + " (" +
                          std::to_string(evaluations[heaviest->id]) + " evaluations) through " +
                          std::to_string(links) + (links == 1 ? " link" : " links");
    message += ". Nodes reached by many paths of links run once per path: a qdCache node reading " +
               quote(heaviest->name) + " runs it once per shading point";
    throw InputError(message);
}

// The walk has to come first: it rejects cycles, and the count needs its order, with sources ahead
// of their readers.
void Network::checkLinks() const {
    const Node* deepest = nullptr;
    std::vector<const Node*> order;
    const int depth = walkLinks(&deepest, order);
    if (depth > kMaxLinkDepth)
        throw InputError("node " + quote(deepest->name) + ": a chain of " + std::to_string(depth) +
                         " links below it, deeper than the " + std::to_string(kMaxLinkDepth) +
                         " link levels the host evaluates");
    checkEvaluations(order);
}

// Like the other queries that walk the links, this throws an InputError when there is a cycle.
int Network::linkDepth() const {
    const Node* deepest = nullptr;
    std::vector<const Node*> order;
    return walkLinks(&deepest, order);
}

uint64_t Network::evaluationsPerSample(const Node& root) const {
    const Node* deepest = nullptr;
    std::vector<const Node*> order;
    walkLinks(&deepest, order);
    const Node* over = nullptr;
    // No count can exceed this limit, so every node gets one; a result of UINT64_MAX means that
    // many or more. `root` must belong to this network, as its id is the index.
    const std::vector<uint64_t> evaluations = countEvaluations(nodes_.size(), order, UINT64_MAX, &over);
    return evaluations[root.id];
}

// Starts only the nodes not yet started, so it can be called again after more were added. They
// start in the order they were added, an instance ahead of its inner nodes.
void Network::start() {
    while (started_ < nodes_.size()) {
        Node& n = *nodes_[started_];
        const CommonMethods* m = n.entry->methods->cmethods;
        m->Initialize(&n, n.values.data());
        // Counted between the two calls: once Initialize has returned, finish owes the node a
        // Finish even if Update throws; if Initialize throws, it does not.
        ++started_;
        m->Update(&n, n.values.data());
    }
}

// To be called after values of a started node change. It runs Update only, never Initialize, and
// recurses into nested instances.
void Network::update(Node& node) {
    node.entry->methods->cmethods->Update(&node, node.values.data());
    // A graph instance's parameters went on to its inner nodes.
    std::vector<Node*> done;
    for (const Node::Binding& b : node.bindings) {
        // Several parameters can be bound to one inner node, which needs only one Update.
        if (std::find(done.begin(), done.end(), b.node) != done.end()) continue;
        done.push_back(b.node);
        update(*b.node);
    }
}

namespace {

void graphEvaluate(Node* node, ShaderGlobals* sg) {
    // Goes through runNode so that the inner node is counted too: an instance run as root costs
    // itself plus its inner output, the same sum as in countEvaluations.
    runNode(node->graphOutput, sg);
}

// Instances have a full set of methods, so start, update and finish can call them like any other
// node's without asking whether the type is a graph.
constexpr CommonMethods kGraphCommon{[](ParamList*) {}, qd::nothing, qd::nothing, qd::nothing};
constexpr ShaderMethods kGraphShader{graphEvaluate};
constexpr NodeMethods kGraphMethods{&kGraphCommon, &kGraphShader};

}  // namespace

const NodeMethods& graphMethods() {
    return kGraphMethods;
}

void Network::finish() {
    while (started_ > 0) {
        // Last started, first finished. The count drops before the call, so no node is finished
        // twice, even when finish is called by hand and then again by the destructor.
        Node& n = *nodes_[--started_];
        n.entry->methods->cmethods->Finish(&n, nullptr);
    }
}

// A neutral starting point for a sample: the surface faces +z and a camera ray runs along -z, so
// it is hit head on. The caller fills in what its sample needs.
ShaderGlobals defaultShaderGlobals() {
    ShaderGlobals sg{};
    sg.N = sg.Nf = sg.Ng = sg.Ngf = sg.Ns = Vec3{0.0f, 0.0f, 1.0f};
    sg.Rd = Vec3{0.0f, 0.0f, -1.0f};
    sg.Rt = AI_RAY_CAMERA;
    sg.out_opacity = AI_RGB_WHITE;
    return sg;
}

}  // namespace qdhost
